#!/usr/bin/env bash
# Conversion throughput: `hanjadb convert` and CConverter on a large mixed text made from the
# word list, against the npm hanja package's translate on the same text (one run each).
#
#   bench/convert_bench.sh [MEGABYTES]        (default 20; the npm package takes about 4 s a MB)
#
# Environment: HANJADB_BENCH_BUILD_DIR (default build/bench), HANJADB_JOBS (default 2). The npm
# package is installed into a scratch folder beside the build, never into the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh >&2
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "convert_bench: $tool is needed (apt-get install nodejs npm)" >&2; exit 1; }
done

megabytes=${1:-20}
build=${HANJADB_BENCH_BUILD_DIR:-build/bench}
cmake --preset bench -B "$build" >&2
cmake --build "$build" -j"${HANJADB_JOBS:-2}" --target hanjadb hanjadb_convert_bench >&2

work=$(mktemp -d "$(cd "$build" && pwd)/convert-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
words=/usr/share/libhangul/hanja/hanja.txt

"$build/tools/hanjadb" --quiet build "$work/main.dic" "$words" 2>/dev/null
python3 bench/make_mixed_text.py "$words" "$work/text.txt" "$megabytes"
(cd "$work" && npm install --no-save --no-audit --no-fund --silent hanja@1.1.5 >&2)
version=$(node -p "require('$work/node_modules/hanja/package.json').version")

bytes=$(stat -c %s "$work/text.txt")
start=$(date +%s.%N)
"$build/tools/hanjadb" --main "$work/main.dic" convert "$work/text.txt" > "$work/ours.txt"
tool_seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN {print b - a}')

echo "mixed text: $bytes bytes made from $(basename "$words")"
"$build/bench/hanjadb_convert_bench" --main "$work/main.dic" --text "$work/text.txt"
npm_line=$(node bench/npm_hanja_translate.js "$work/node_modules" "$work/text.txt")
npm_seconds=$(awk '{print $(NF-1)}' <<<"$npm_line")
awk -v b="$bytes" -v t="$tool_seconds" -v n="$npm_seconds" -v v="$version" 'BEGIN {
  printf "hanjadb convert:     %.3f s, %.1f MB/s (reading the file, writing the result)\n", t, b / 1e6 / t
  printf "npm hanja %s:     %.3f s, %.1f MB/s (translate, SUBSTITUTION, the text in memory)\n", v, n, b / 1e6 / n
  printf "ratio:               %.1f (hanjadb convert / npm hanja, throughput)\n", n / t
}'
# Where the two read differently: the lines that differ, of the first 10,000.
differ=$(paste -d '\n' <(head -n 10000 "$work/ours.txt") <(head -n 10000 "$work/text.txt.npm.txt") \
  | paste - - | awk -F '\t' '$1 != $2' | wc -l)
echo "lines read differently by the two (of the first 10000): $differ"
# The first three of them, side by side.
paste -d '\n' <(head -n 10000 "$work/text.txt") <(head -n 10000 "$work/ours.txt") \
  <(head -n 10000 "$work/text.txt.npm.txt") | paste - - - | awk -F '\t' '$2 != $3' | head -n 3 \
  | awk -F '\t' '{print "  text:      " $1 "\n  hanjadb:   " $2 "\n  npm hanja: " $3}'

