#!/usr/bin/env bash
# The main job of HanjaDB, end to end: installs what is missing, builds the native preset (the
# hanjadb tool and the default dictionary made from libhangul's word list), then looks words up
# in both directions, adds a word to a user dictionary in a demo folder and shows the overlay.
#
#   ./scripts/demo.sh
#
# Environment: HANJADB_DEMO_BUILD_DIR (default build/native), HANJADB_JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh >&2

build=${HANJADB_DEMO_BUILD_DIR:-build/native}
cmake --preset native -B "$build" >&2
cmake --build "$build" -j"${HANJADB_JOBS:-2}" --target hanjadb hanjadb_default_dictionary >&2

tool="$build/tools/hanjadb"
main="$build/share/hanjadb/main.dic"
demo=$(mktemp -d "${TMPDIR:-/tmp}/hanjadb-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
export HANJADB_USER="$demo/user.dic"   # keep the demo away from your own user dictionary

show() {
  echo "\$ hanjadb $*"
  "$tool" "$@"
  echo
}

echo "== The default dictionary ($main)"
show stats "$main"
echo "== Look-ups in both directions"
show lookup 한국 韓國 대한민국
show lookup --prefix 한국어사전
echo "== A user word in $HANJADB_USER overlays the main dictionary"
show add 한국 韓国
show add 하늘 天空
show lookup 한국 하늘 天空
show registered 天空 --user-only
show check "$HANJADB_USER"
