#!/bin/sh
# A long fuzz campaign: JOBS parallel libFuzzer processes of one target, each for SECONDS, all
# adding to one corpus; prints the executions of every job and their sum.
#
#   fuzz/campaign.sh ops_fast_fuzzer 3600 12        # target, seconds per job, jobs
#
# It builds the target in build/fuzz-campaign: AddressSanitizer and UndefinedBehaviorSanitizer as
# in the fuzz preset, with edge coverage guiding the fuzzer, but without comparison tracing
# (-fno-sanitize-coverage=trace-cmp), which takes over half the time of an input of word edits
# and guides little here (the inputs are op codes, not bytes the library compares). Findings are
# written into the campaign folder as crash-* or timeout-* files; the script exits 1 on any.
set -eu
target=${1:?target}
seconds=${2:-3600}
jobs=${3:-8}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HANJADB_CAMPAIGN_BUILD:-$root/build/fuzz-campaign}
work=${HANJADB_CAMPAIGN_DIR:-$build/campaign-$target}

cmake --preset fuzz -B "$build" -DCMAKE_CXX_FLAGS=-fno-sanitize-coverage=trace-cmp >/dev/null
cmake --build "$build" -j"$jobs" --target "$target" >/dev/null
mkdir -p "$work/corpus" "$work/findings" "$work/logs"
seeds=$build/fuzz/seeds/${target%_fuzzer}
case $target in ops_*) seeds=$build/fuzz/seeds/ops ;; esac

i=0
while [ "$i" -lt "$jobs" ]; do
  ASAN_OPTIONS=malloc_context_size=0:detect_leaks=1 nice -n 10 "$build/fuzz/$target" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -entropic=0 -reduce_inputs=0 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" \
    "$work/corpus" "$seeds" >"$work/logs/job$i.log" 2>&1 &
  i=$((i + 1))
done
wait || true

total=0
for log in "$work"/logs/job*.log; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$(basename "$log"): ${runs:-no stats}"
  total=$((total + ${runs:-0}))
done
echo "executions: $total"
if ls "$work/findings" | grep -q .; then
  echo "findings:"; ls "$work/findings"; exit 1
fi
