#!/usr/bin/env bash
# Checks the Windows bundle as a host team uses it, under Wine: unzipped the way its README says
# (anywhere: here a folder with a space in its name), exactly the expected files, stripped
# binaries, the DLLs loaded from the unzipped folder both beside the program and from another
# folder, the sample hosts built with the README's MinGW lines and with clang + lld against the
# shipped import libraries, and import libraries made afresh from the shipped .def file.
#   bundle_test.sh BUNDLE_ZIP LOAD_TEST_EXE EXPECTED_FILE_LIST
# Tools from the environment: MINGW_GCC, MINGW_GXX, GNU_DLLTOOL, CLANG, CLANGXX, LLVM_DLLTOOL,
# READOBJ, GCC_LIB_DIR (the cross compiler's libgcc folder).
set -euo pipefail
zip=$(realpath "$1")
loader=$(realpath "$2")
expected=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "bundle: $*" >&2; exit 1; }

[[ -f $zip ]] || fail "no bundle at $zip"
top_name=$(basename "$zip" .zip)
mkdir "$work/un zipped"
(cd "$work/un zipped" && unzip -q "$zip")
top="$work/un zipped/$top_name"
[[ -d $top ]] || fail "the bundle has no top folder $top_name"
grep -q "The zip holds one folder, $top_name" "$top/README.txt" \
  || fail "README.txt does not name the folder the zip holds"

# ---- The file list, exactly (docs may grow: only their folder is fixed) ----
actual=$(cd "$top" && find . -type f ! -path './docs/*' | sed 's|^\./||' | LC_ALL=C sort)
want=$(grep -v '^#' "$expected" | LC_ALL=C sort)
if [[ $actual != "$want" ]]; then
  diff <(echo "$want") <(echo "$actual") >&2 || true
  fail "file list differs"
fi
[[ -n $(find "$top/docs" -name '*.md') ]] || fail "no docs"
# No notice sends a Windows reader to a Debian path.
if grep -l '/usr/share/common-licenses' "$top"/licenses/*.txt; then
  fail "licence notices refer to /usr/share/common-licenses"
fi
grep -q 'Redistribution and use in source and binary forms' "$top/licenses/word-list.txt" \
  || fail "the word list's licence text is not in full"
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$top/licenses/gcc-runtime.txt" \
  || fail "no GCC runtime library exception"
grep -q 'winpthreads' "$top/licenses/mingw-w64.txt" || fail "no winpthreads notice"
grep -q 'UNICODE, INC. LICENSE AGREEMENT' "$top/licenses/unicode.txt" \
  || fail "no Unicode licence for the Han character tables"

# ---- Shipped binaries: stripped, COFF symbols included (GNU strip leaves an empty string
# table behind, which holds no symbol) ----
for binary in KvoMavid.dll KvoBL70.dll hanjadb.exe; do
  headers=$("$READOBJ" --file-headers --sections "$top/$binary")
  grep -q 'SymbolCount: 0$' <<<"$headers" || fail "$binary keeps its COFF symbols"
  if grep -q 'Name: .debug_' <<<"$headers"; then fail "$binary keeps debug sections"; fi
done

# ---- One set of linker settings: operating system and subsystem version 6.0 in all three, the
# GUI subsystem for the DLLs, the console one for the tool ----
pe_settings() {
  "$READOBJ" --file-headers "$1" | sed -n \
    's/^ *\(MajorOperatingSystemVersion\|MinorOperatingSystemVersion\|MajorSubsystemVersion\|MinorSubsystemVersion\|Subsystem\): //p' |
    tr '\n' ' '
}
for binary in KvoMavid.dll KvoBL70.dll hanjadb.exe; do
  want="6 0 6 0 IMAGE_SUBSYSTEM_WINDOWS_GUI (0x2) "
  [[ $binary == *.exe ]] && want="6 0 6 0 IMAGE_SUBSYSTEM_WINDOWS_CUI (0x3) "
  got=$(pe_settings "$top/$binary")
  [[ $got == "$want" ]] || fail "$binary: OS version, subsystem version, subsystem: $got (want $want)"
done

# ---- Import libraries: the same bytes when made in other folders (no build path inside) ----
# (GNU dlltool would put the folder it was run from into member and symbol names.)
for folder in "$work/implib one" "$work/implib-two"; do
  mkdir -p "$folder"
  (cd "$folder" && "$LLVM_DLLTOOL" -m i386 -k -d "$top/lib/KvoMavid.def" -D KvoMavid.dll -l KvoMavid.lib \
     && "$GNU_DLLTOOL" -k -d "$top/lib/KvoMavid.def" -D KvoMavid.dll -l libKvoMavid.dll.a) \
    || fail "import libraries in $folder"
  for lib in KvoMavid.lib libKvoMavid.dll.a; do
    cmp -s "$folder/$lib" "$top/lib/$lib" || fail "lib/$lib differs when made in $folder"
  done
done

# ---- A host loads the DLLs from the unzipped folder ----
cp "$loader" "$top/"
(cd "$work" && wine "$top/$(basename "$loader")") >/dev/null || fail "loader beside the DLLs"
mkdir "$work/host"
cp "$loader" "$work/host/"
(cd "$work/host" && wine "./$(basename "$loader")" "Z:${top//\//\\}") >/dev/null \
  || fail "loader in another folder"
rm "$top/$(basename "$loader")"

# The tool finds the dictionary beside it.
(cd "$work" && wine "$top/hanjadb.exe" lookup 한국) | grep -q 韓國 \
  || fail "hanjadb.exe from the bundle gives no candidates for 한국"

# ---- Sample hosts ----
# A sample's output with the bundled dictionary: the candidates of 한국, then the added pair in
# both lists, then deleted again.
check_sample() {
  local name=$1 exe=$2 out user
  out=$(cd "$top" && wine "$exe" | tr -d "\r") || fail "$name: exit code $?"
  # It names its user dictionary in the temp folder and leaves neither it nor its journal.
  user=$(sed -n 's/^user dictionary: //p' <<<"$out")
  [[ $user == *'\hanjadb-sample-'*.dic ]] || fail "$name: no user dictionary named:"$'\n'"$out"
  user=$(winepath -u "$user" 2>/dev/null)
  [[ -n $user && -d $(dirname "$user") ]] || fail "$name: no temp folder for $user"
  [[ ! -e $user && ! -e $user-journal ]] || fail "$name: left $user or its journal"
  grep -q '^한국: .*韓國' <<<"$out" || fail "$name: no candidates for 한국:"$'\n'"$out"
  grep -q '^AddWord: 1$' <<<"$out" || fail "$name: AddWord failed:"$'\n'"$out"
  grep -q '^한국: .* 韓国$' <<<"$out" || fail "$name: 韓国 not added last:"$'\n'"$out"
  grep -q '^韓国: 한국$' <<<"$out" || fail "$name: no reverse pair:"$'\n'"$out"
  grep -q '^DeleteWord: 1$' <<<"$out" || fail "$name: DeleteWord failed:"$'\n'"$out"
  grep -q '^韓国: (none)$' <<<"$out" || fail "$name: pair not deleted:"$'\n'"$out"
  grep -q '^Convert: 대한민국(大韓民國)의 여자(女子)$' <<<"$out" \
    || fail "$name: IHanjaConvert:"$'\n'"$out"
}

# The README's MinGW lines, exactly as written there, run in the top folder.
mapfile -t lines < <(grep -E '^    i686-w64-mingw32-g(cc|\+\+) ' "$top/README.txt" | sed 's/^ *//; s/\r$//')
((${#lines[@]} == 2)) || fail "README.txt: want 2 MinGW build lines, found ${#lines[@]}"
for line in "${lines[@]}"; do
  line=${line/#i686-w64-mingw32-gcc/$MINGW_GCC}
  line=${line/#i686-w64-mingw32-g++/$MINGW_GXX}
  (cd "$top" && eval "$line") || fail "README line failed: $line"
done
check_sample "MinGW C" host_c.exe
check_sample "MinGW C++" host_cpp.exe
# From a folder whose name the ANSI code page (1252 here) cannot hold, they say why and how.
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
      tr -d '\r' | awk '/ACP/ {print $NF}')
if [[ $acp == 1252 ]]; then
  korean="$work/사전 폴더"
  mkdir "$korean"
  cp "$top/host_c.exe" "$top/host_cpp.exe" "$top/KvoMavid.dll" "$top/KvoBL70.dll" "$top/main.dic" "$korean/"
  for exe in host_c.exe host_cpp.exe; do
    if err=$(cd "$korean" && wine "./$exe" 2>&1 >/dev/null); then fail "$exe opened from $korean"; fi
    grep -q "ANSI code page" <<<"$err" && grep -q "README.txt" <<<"$err" \
      || fail "$exe: the message names neither the code-page rule nor README.txt: $err"
  done
fi
# The same lines stand at the top of the samples.
for sample in host.c host.cpp; do
  grep -qF "$(grep -E "^    i686-w64-mingw32-g.* samples/$sample " "$top/README.txt" | sed 's/\r$//; s/^ *//')" \
    "$top/samples/$sample" || fail "samples/$sample: its MinGW line differs from README.txt"
done

# The README's clang + lld lines (against the MSVC import library), exactly as written there,
# with GCC_LIB the cross compiler's library folder.
mapfile -t lines < <(grep -E '^    clang(\+\+)? ' "$top/README.txt" | sed 's/^ *//; s/\r$//')
((${#lines[@]} == 2)) || fail "README.txt: want 2 clang build lines, found ${#lines[@]}"
for line in "${lines[@]}"; do
  line=${line/#clang++ /$CLANGXX }
  line=${line/#clang /$CLANG }
  line=${line//-o host_/-o host_clang_}
  (cd "$top" && GCC_LIB=$GCC_LIB_DIR eval "$line" 2> >(grep -v 'failed to compute relocation' >&2)) \
    || fail "README line failed: $line"
done
check_sample "clang C" host_clang_c.exe
check_sample "clang C++" host_clang_cpp.exe

# Import libraries made afresh from lib/KvoMavid.def, as README.txt says, each linked and run.
def="$top/lib/KvoMavid.def"
"$GNU_DLLTOOL" -k -d "$def" -l "$work/gnu.dll.a" || fail "dlltool -k -d"
"$LLVM_DLLTOOL" -m i386 -k -d "$def" -l "$work/llvm.dll.a" || fail "llvm-dlltool -k -d"
"$MINGW_GCC" -Wall -Werror -I"$top/include" "$top/samples/host.c" "$work/gnu.dll.a" -o "$top/host_gnu_def.exe" \
  || fail "link with dlltool's library"
"$MINGW_GCC" -Wall -Werror -I"$top/include" "$top/samples/host.c" "$work/llvm.dll.a" -o "$top/host_llvm_def.exe" \
  || fail "link with llvm-dlltool's library"
check_sample "dlltool -k -d" host_gnu_def.exe
check_sample "llvm-dlltool -k -d" host_llvm_def.exe
echo "bundle: ok"
