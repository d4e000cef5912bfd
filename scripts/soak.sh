#!/usr/bin/env bash
# The whole test suite run many times while a second copy of it runs beside it, as
# on a machine where several people test at once: both use the machine's shared
# things (/tmp/dovedadi.log, X display numbers, the CPU) at the same moment.
#
#   bash scripts/soak.sh [RUNS]        (10 runs by default; BUILD_JOBS=N builds with N jobs)
#
# Clones the current commit twice into build-soak/ (a and b, fresh clones), builds
# both as the test command does, runs b's suite over and over in the background
# and a's RUNS times, each at -j$(nproc). Afterwards no process either started may
# be left (an X server, xdotool, the tool): each run carries a mark in its
# environment that its children inherit, and the script looks for it in every
# process. One line a run, then a summary; non-zero when any run of either copy
# failed or something was left.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-10}
jobs=$(nproc)
soak=$root/build-soak
sha=$(git rev-parse HEAD)
mark=DOVEDADI_SOAK_$$_$RANDOM

rm -rf "$soak"
mkdir -p "$soak/logs"
for copy in a b; do
  git clone -q "$root" "$soak/$copy"
  git -C "$soak/$copy" checkout -q "$sha"
  cmake -S "$soak/$copy" -B "$soak/$copy/build" -G Ninja \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build "$soak/$copy/build" -j"${BUILD_JOBS:-$jobs}" >"$soak/logs/build-$copy.log"
done
echo "soak: $(git log -1 --format='%h %s' "$sha"), $runs runs of a beside b, -j$jobs on $(nproc) cores"

suite() { # copy, log
  env "$mark=1" ctest --test-dir "$soak/$1/build" -j"$jobs" --timeout 600 --output-on-failure >"$2" 2>&1
}
failures() { grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Child aborted|Not Run)' "$1" || true; }

# The copy beside: run after run until told to stop (it finishes the run it is in).
touch "$soak/b.running"
(
  n=0
  while [[ -e $soak/b.running ]]; do
    n=$((n + 1))
    if suite b "$soak/logs/b-$n.log"; then echo "b $n passed"; else echo "b $n FAILED"; fi >>"$soak/logs/b.txt"
  done
) &
beside=$!

failed=0
for ((i = 1; i <= runs; i++)); do
  start=$SECONDS
  log=$soak/logs/a-$i.log
  if suite a "$log"; then
    echo "run $i: passed ($((SECONDS - start)) s: $(grep -E 'tests passed' "$log" | tail -n1))"
  else
    failed=$((failed + 1))
    echo "run $i: FAILED ($((SECONDS - start)) s)"
    failures "$log" | sed 's/^/    /'
  fi
done

rm -f "$soak/b.running"
wait "$beside"
b_runs=$(grep -c . "$soak/logs/b.txt" || true)
b_failed=$(grep -c FAILED "$soak/logs/b.txt" || true)
for f in "$soak"/logs/b-*.log; do
  [[ -e $f ]] && failures "$f" | sed "s|^|    b $(basename "$f" .log): |"
done

# Whatever still carries the mark was started by a run and outlived it.
sleep 2
left=()
for env in /proc/[0-9]*/environ; do
  pid=${env#/proc/}
  pid=${pid%/environ}
  # Processes that end meanwhile, and others' that we may not read, are not ours.
  if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -q "^$mark="; then
    left+=("$pid $({ tr '\0' ' ' </proc/"$pid"/cmdline; } 2>/dev/null | cut -c1-120)")
  fi
done

echo "soak: a $((runs - failed))/$runs passed; b beside it $((b_runs - b_failed))/$b_runs passed"
if ((${#left[@]})); then
  echo "soak: left running:"
  printf '    %s\n' "${left[@]}"
else
  echo "soak: no process left"
fi
[[ $failed == 0 && $b_failed == 0 && ${#left[@]} == 0 ]]
