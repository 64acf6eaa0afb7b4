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
  local name=$1 exe=$2 out
  out=$(cd "$top" && wine "$exe" | tr -d "\r") || fail "$name: exit code $?"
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
# The same lines stand at the top of the samples.
for sample in host.c host.cpp; do
  grep -qF "$(grep -E "^    i686-w64-mingw32-g.* samples/$sample " "$top/README.txt" | sed 's/\r$//; s/^ *//')" \
    "$top/samples/$sample" || fail "samples/$sample: its MinGW line differs from README.txt"
done

# clang + lld against the MSVC import library. clang does not find the cross compiler's C++
# headers and runtime by itself: they are named.
cxx_include=$GCC_LIB_DIR/include/c++
clang_link=(--target=i686-w64-mingw32 -fuse-ld=lld -Wall -Werror -I"$top/include" -L"$GCC_LIB_DIR")
"$CLANG" "${clang_link[@]}" "$top/samples/host.c" "$top/lib/KvoMavid.lib" -o "$top/host_c_clang.exe" \
  || fail "clang C sample"
"$CLANGXX" "${clang_link[@]}" -isystem "$cxx_include" -isystem "$cxx_include/i686-w64-mingw32" \
  "$top/samples/host.cpp" "$top/lib/KvoMavid.lib" -static -lwinpthread -o "$top/host_cpp_clang.exe" \
  2> >(grep -v 'failed to compute relocation' >&2) || fail "clang C++ sample"
check_sample "clang C" host_c_clang.exe
check_sample "clang C++" host_cpp_clang.exe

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
