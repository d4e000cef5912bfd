#!/usr/bin/env bash
# Runs the CPU benchmarks and prints BENCHMARKS.md's table; writes bench/chart.png.
#   bash bench/report.sh [build-dir] [bench_core arguments...]
# e.g. bash bench/report.sh build --rows=16   (every 16th row, for slow builds)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
shift || true
json="$(mktemp --suffix=.json)"
trap 'rm -f "$json"' EXIT
"$build/bin/bench_core" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out="$json" --benchmark_out_format=json "$@" >&2
"$build/bin/bench_report" "$json" --chart "$here/chart.png"
# What one render holds at its peak, at 1080p and 4K (a process each).
echo
for size in 1920x1080 3840x2160; do
    "$build/bin/bench_core" --peak="$size" | { [ "$size" = 1920x1080 ] && cat || tail -n +3; }
done
