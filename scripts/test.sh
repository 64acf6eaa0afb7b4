#!/usr/bin/env bash
# Builds and runs every test: natively, with sanitizers, and for 32-bit Windows under Wine.
#
#   scripts/test.sh                 all of: native asan windows fuzz
#   scripts/test.sh native windows  only these presets
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

presets=("$@")
if ((${#presets[@]} == 0)); then
  presets=(native asan windows fuzz)
fi

./scripts/install-deps.sh

export WINEDEBUG=${WINEDEBUG:--all}

summary=()
current=""
start=0
print_summary() {
  local status=$?
  if [[ -n $current ]]; then
    summary+=("$current: FAILED after $((SECONDS - start)) s")
  fi
  if ((${#summary[@]})); then
    echo
    echo "== summary =="
    printf '  %s\n' "${summary[@]}"
  fi
  return $status
}
trap print_summary EXIT

for preset in "${presets[@]}"; do
  echo
  echo "== preset $preset =="
  current=$preset
  start=$SECONDS
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j
  ctest --preset "$preset"
  summary+=("$preset: ok in $((SECONDS - start)) s")
  current=""
done
