#!/usr/bin/env bash
# Checks the Windows bundle: exactly the expected files, and the DLLs load from the unzipped
# folder under Wine.
#   bundle_test.sh BUNDLE_ZIP LOAD_TEST_EXE EXPECTED_FILE_LIST
set -euo pipefail
zip=$(realpath "$1")
loader=$(realpath "$2")
expected=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[[ -f $zip ]] || { echo "no bundle at $zip" >&2; exit 1; }
(cd "$work" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
[[ -d $work/$top ]] || { echo "the bundle has no top folder $top" >&2; exit 1; }

# The file list, exactly (docs may grow: only their folder is fixed).
actual=$(cd "$work/$top" && find . -type f ! -path './docs/*' | sed 's|^\./||' | LC_ALL=C sort)
want=$(grep -v '^#' "$expected" | LC_ALL=C sort)
if [[ $actual != "$want" ]]; then
  echo "bundle file list differs:" >&2
  diff <(echo "$want") <(echo "$actual") >&2 || true
  exit 1
fi
[[ -n $(find "$work/$top/docs" -name '*.md') ]] || { echo "no docs in the bundle" >&2; exit 1; }

# The MSVC import library names the undecorated export of KvoMavid.dll.
if command -v llvm-nm-14 >/dev/null; then
  llvm-nm-14 "$work/$top/lib/KvoMavid.lib" | grep -q '_CreateMavidModule@4' \
    || { echo "KvoMavid.lib lacks _CreateMavidModule@4" >&2; exit 1; }
fi

cp "$loader" "$work/$top/"
(cd "$work" && wine "$work/$top/$(basename "$loader")")

# The tool finds the dictionary beside it.
(cd "$work" && wine "$work/$top/hanjadb.exe" lookup 한국) | grep -q 韓國 \
  || { echo "hanjadb.exe from the bundle gives no candidates for 한국" >&2; exit 1; }
