#!/usr/bin/env bash
# Makes the Windows bundle (a zip to unzip next to a host program) from the 32-bit cross build and
# prints its path. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target hanjadb_windows_bundle
ls "$root"/build/windows/bundle/HanjaDB-*-win32.zip
