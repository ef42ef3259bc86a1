#!/usr/bin/env bash
# The database benchmarks and the queue benchmark in one run, so that the event pass and the
# queue pass are measured under the same conditions; ends with their ratio per database (of
# the two medians, since the two programs take their rounds apart).
# Usage: bench/run_all.sh [db_bench options...]   (after: cmake --build build --target db_bench)
#   QUEUE_N=1000  queue files for bench/queue_bench.sh
#   ROUNDS=3      rounds of each (at least 3)
# Prints the command, the date and time at its start and end, and each program's own header.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TAVELMOR_BUILD_DIR:-$top/build}/bin"
queue_n="${QUEUE_N:-1000}"
rounds="${ROUNDS:-3}"
if [ "$rounds" -lt 3 ]; then
  echo "run_all: at least 3 rounds: a median of fewer is the best or the worst run" >&2
  exit 2
fi
for program in db_bench tavelmor blat; do
  if [[ ! -x "$bin/$program" ]]; then
    echo "run_all: $bin/$program is missing; build it first (cmake --build build --target db_bench)" >&2
    exit 2
  fi
done

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

echo "== QUEUE_N=$queue_n ROUNDS=$rounds bench/run_all.sh $*"
echo "== started $(date '+%Y-%m-%d %H:%M:%S %Z'), $rounds rounds, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
db_status=0
"$bin/db_bench" --rounds "$rounds" "$@" 2>"$out/db_bench.err" | tee "$out/db_bench.out" || db_status=$?
if [[ $db_status -ne 0 ]]; then
  echo "db_bench failed (status $db_status); its standard error:" >&2
  tail -20 "$out/db_bench.err" >&2
fi

echo
TAVELMOR_BUILD_DIR="${TAVELMOR_BUILD_DIR:-$top/build}" "$top/bench/queue_bench.sh" "$queue_n" "$rounds" | tee "$out/queue.out"

echo
echo "event pass against the queue pass, medians:"
queue_rate=$(sed -n 's/^tavelmor --once pass, msg\/s: \([0-9.]*\) .*$/\1/p' "$out/queue.out")
if [[ -z "$queue_rate" ]]; then
  echo "no queue-pass rate in the queue benchmark's output" >&2
  exit 1
fi
found=0
while read -r _ _ backend rate; do
  found=1
  awk -v b="$backend" -v e="$rate" -v q="$queue_rate" 'BEGIN {
    r = 100 * e / q
    printf "%-11s event pass %.1f rows/s / queue pass %.1f msg/s = %.1f %%  (goal >= 80 %%): %s\n",
      b, e, q, r, (r >= 80 ? "met" : "NOT met")
  }'
done < <(grep '^RATE event-pass ' "$out/db_bench.out")
if [[ $found -eq 0 ]]; then
  echo "no event-pass rate in db_bench's output" >&2
  exit 1
fi
echo "== finished $(date '+%Y-%m-%d %H:%M:%S %Z'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$db_status"
