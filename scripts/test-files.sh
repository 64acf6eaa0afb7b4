#!/usr/bin/env bash
# Captures every file the native tests write (HANJADB_TEST_CAPTURE, see tests/support/test_files.h)
# and compares captures: to show that a change leaves the bytes the tests write as they were.
#
#   scripts/test-files.sh capture DIR [ctest options]   run the native tests, files into DIR
#   scripts/test-files.sh compare BEFORE AFTER [AGAIN]   list the files that differ; AGAIN, a
#                                                        second capture of BEFORE's code, tells
#                                                        which files differ from run to run
#                                                        (random seeds, journals' nonces, several
#                                                        processes): those are left out
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

case "${1:-}" in
  capture)
    dir=$(realpath -m "$2")
    shift 2
    rm -rf "$dir"
    mkdir -p "$dir"
    cmake --build --preset native -j >/dev/null
    HANJADB_TEST_CAPTURE="$dir" ctest --preset native "$@" >/dev/null || true
    find "$dir" -type f | wc -l
    ;;
  compare)
    python3 - "$2" "$3" "${4:-}" <<'PY'
import hashlib, os, sys
def hashes(root):
    out = {}
    if not root:
        return out
    for base, _, files in os.walk(root):
        for f in files:
            p = os.path.join(base, f)
            if os.sep + 'bin' + os.sep in p:
                continue  # copies of the programs under test, not files they wrote
            with open(p, 'rb') as h:
                out[os.path.relpath(p, root)] = hashlib.sha256(h.read()).hexdigest()
    return out
before, after, again = (hashes(r) for r in sys.argv[1:4])
unstable = {k for k in before if k in again and again[k] != before[k]}
common = sorted(set(before) & set(after) - unstable)
changed = [k for k in common if before[k] != after[k]]
print(f"{len(before)} files before, {len(after)} after, {len(unstable)} unstable from run to run")
print(f"{len(common)} compared, {len(changed)} differ")
for k in changed:
    print("differs:", k)
for k in sorted(set(before) - set(after) - unstable):
    print("only before:", k)
for k in sorted(set(after) - set(before)):
    print("only after:", k)
digest = hashlib.sha256("".join(f"{k}={after[k]}\n" for k in common).encode()).hexdigest()
print("digest of the compared files:", digest)
PY
    ;;
  *)
    sed -n 2,11p "$0"
    exit 2
    ;;
esac
