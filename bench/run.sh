#!/usr/bin/env bash
# Builds the benchmark program (preset "bench") and prints one table: look-ups (mapped and through
# pread) and word edits on the whole libhangul word list against a minimal reader of the same
# file, libhangul, SQLite, the I/O floor and the in-memory limit, each comparison timed in paired
# rounds, with instructions (callgrind), system calls (strace), page faults and memory of
# look-ups.
#
#   bench/run.sh [hanjadb_bench options, e.g. --edits 20000 --rounds 7, --only floor]
#
# Environment: HANJADB_BENCH_BUILD_DIR (default build/bench), HANJADB_JOBS (default 2).
# Progress goes to standard error, the table to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh >&2

build=${HANJADB_BENCH_BUILD_DIR:-build/bench}
cmake --preset bench -B "$build" >&2
cmake --build "$build" -j"${HANJADB_JOBS:-2}" --target hanjadb_bench KvoMavid hanjadb \
  hanjadb_hangul_bench hanjadb_hangul >&2

# Scratch files beside the build (the same file system as an installed dictionary would use).
work=$(mktemp -d "$(cd "$build" && pwd)/bench-work.XXXXXX")
trap 'rm -rf "$work"' EXIT

words=/usr/share/libhangul/hanja/hanja.txt

# The main dictionary, made as a user makes it (the tool lists the lines it skips: not shown), in
# the word list's own order: the same lists as libhangul's table and the SQLite peer's rows.
"$build/tools/hanjadb" build --initial-sound-rule=none "$work/main.dic" "$words" 2>/dev/null

"$build/bench/hanjadb_bench" \
  --library "$build/src/component/libKvoMavid.so" \
  --main "$work/main.dic" \
  --words "$words" \
  --work "$work" "$@"

# The Linux input methods' hanja backend against libhangul, on the same main dictionary.
echo
"$build/bench/hanjadb_hangul_bench" --backend "$build/lib/libhanjadb-hangul.so" \
  --main "$work/main.dic"
