#!/usr/bin/env bash
# What a pass costs against what an installation has piled up, on the built program.
#   bench/scale_bench.sh queue N [FINISHED] [ROUNDS]
#       `tavelmor --once` (session mode) on N queue files beside FINISHED .OKK files left
#       from earlier passes, against the tests' loopback SMTP sink: wall time, own CPU and
#       peak memory (from the pass's own summary line), per message.
#   bench/scale_bench.sh idle SECONDS [ROUNDS]
#       `tavelmor --headless` on an empty queue: voluntary context switches a second of all
#       its threads over SECONDS, ROUNDS times in a row, once its first pass is over (how
#       often it wakes up idle).
# ROUNDS >= 3, default 3. Prints the command, the date and time at its start and end, each
# round, and each figure as the median of the rounds with their lowest and highest.
# TAVELMOR_BUILD_DIR picks the build (default build/).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TAVELMOR_BUILD_DIR:-$top/build}/bin"
mode="${1:?queue or idle}"
case "$mode" in
queue) rounds="${4:-3}" ;;
idle) rounds="${3:-3}" ;;
*) echo "usage: $0 queue N [FINISHED] [ROUNDS] | idle SECONDS [ROUNDS]" >&2; exit 2 ;;
esac
if [ "$rounds" -lt 3 ]; then
  echo "scale_bench: at least 3 rounds: a median of fewer is the best or the worst run" >&2
  exit 2
fi
echo "== bench/scale_bench.sh $*"
echo "== started $(date '+%Y-%m-%d %H:%M:%S %Z'), $rounds rounds, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
work="$(mktemp -d)"
sink_pid=
cleanup() { [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/fila" "$work/logs" "$work/received"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 "$top/tests/support/smtp_sink.py" --port "$port" --outdir "$work/received" --lifetime 7200 >/dev/null 2>&1 &
sink_pid=$!
for _ in $(seq 150); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.2; done
"$bin/tavelmor" --settings "$work/TAVELMOR.INI" --set Manual=S Automatico=N Smtp=127.0.0.1 Porta="$port" \
  Tentativa=1 LocalLog=logs LocalFila=fila UrlCotacao=http://127.0.0.1:9/ SessaoSmtp=S

# N queue files and FINISHED finished ones, as earlier passes leave them.
fill_queue() {
  /usr/bin/python3 - "$work/fila" "$1" "$2" <<'PY'
import os, sys
folder, n, finished = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for name in os.listdir(folder):
    os.unlink(os.path.join(folder, name))
for i in range(1, n + 1):
    with open(os.path.join(folder, f"pedido {i:06}.txt"), "wb") as f:
        f.write((f"fromaddress\r\nbench@x.com\r\nend-fromaddress\r\ntoaddress\r\nto{i}@x.com\r\nend-toaddress\r\n"
                 f"subject\r\nMensagem {i}\r\nend-subject\r\nbody\r\nCorpo da mensagem {i}, ação.\r\nend-body\r\n")
                .encode("cp1252"))
for i in range(1, finished + 1):
    with open(os.path.join(folder, f"ANTIGO {i:06}.{'OKK' if i % 20 else 'ERR'}"), "wb") as f:
        f.write(b"fromaddress\r\nbench@x.com\r\nend-fromaddress\r\n")
PY
}

queue_round() {
  local n="$1" finished="$2" t0 t1 summary sent
  fill_queue "$n" "$finished"
  rm -f "$work/logs/"*
  sync
  t0=$(date +%s.%N)
  summary=$("$bin/tavelmor" --settings "$work/TAVELMOR.INI" --once bench.log | grep 'Passagem concluída')
  t1=$(date +%s.%N)
  sent=$(find "$work/fila" -iname 'pedido*.OKK' | wc -l)
  /usr/bin/python3 - "$n" "$sent" "$t0" "$t1" "$summary" <<'PY'
import re, sys
n, sent = int(sys.argv[1]), int(sys.argv[2])
wall = float(sys.argv[4]) - float(sys.argv[3])
cpu, mem = map(float, re.search(r"CPU ([\d.]+) s, memória máxima ([\d.]+) MB", sys.argv[5]).groups())
print(f"{wall:.3f} {cpu:.3f} {mem:.1f} {sent}")
PY
}

case "$mode" in
queue)
  n="${2:-1000}"; finished="${3:-0}"
  results=()
  for r in $(seq 1 "$rounds"); do
    line=$(queue_round "$n" "$finished")
    echo "round $r: wall s, own CPU s, peak MB, sent: $line"
    results+=("$line")
  done
  /usr/bin/python3 - "$n" "$finished" "${results[@]}" <<'PY'
import sys, statistics
n, finished = int(sys.argv[1]), int(sys.argv[2])
rows = [list(map(float, r.split())) for r in sys.argv[3:]]
def spread(values, form):
    values = list(values)
    return "%s (min %s, max %s)" % (form % statistics.median(values), form % min(values), form % max(values))
ok = all(int(r[3]) == n for r in rows)
print(f"queue {n} files beside {finished} finished, median (min, max) of {len(rows)} rounds:"
      f"{'' if ok else '  (NOT every message sent)'}")
print(f"  wall {spread((r[0] for r in rows), '%.2f')} s, CPU {spread((r[1] for r in rows), '%.2f')} s,"
      f" peak {spread((r[2] for r in rows), '%.1f')} MB")
print(f"  per message: {spread((1000 * r[0] / n for r in rows), '%.2f')} ms wall,"
      f" {spread((1000 * r[1] / n for r in rows), '%.2f')} ms CPU,"
      f" {spread((1024 * r[2] / n for r in rows), '%.2f')} KB of peak")
PY
  ;;
idle)
  seconds="${2:-60}"
  "$bin/tavelmor" --settings "$work/TAVELMOR.INI" --headless bench.log >/dev/null 2>&1 &
  pid=$!
  state="$work/logs/tavelmor-status.json"
  for _ in $(seq 300); do
    if [ -f "$state" ] && /usr/bin/python3 -c "import json,sys; sys.exit(0 if json.load(open(sys.argv[1])).get('nextPass') else 1)" "$state" 2>/dev/null; then break; fi
    sleep 0.2
  done
  sleep 2
  switches() { cat /proc/"$pid"/task/*/status | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s }'; }
  threads=$(ls /proc/"$pid"/task | wc -l)
  rates=()
  for r in $(seq 1 "$rounds"); do
    a=$(switches); sleep "$seconds"; b=$(switches)
    rates+=("$(/usr/bin/python3 -c "print(f'{($b - $a) / $seconds:.2f}')")")
    echo "round $r: ${rates[-1]} voluntary context switches a second"
  done
  kill -TERM "$pid"; wait "$pid" || true
  /usr/bin/python3 - "$seconds" "$threads" "${rates[@]}" <<'PY'
import statistics, sys
seconds, threads, rates = sys.argv[1], sys.argv[2], list(map(float, sys.argv[3:]))
print(f"idle {seconds} s a round, {threads} threads: {statistics.median(rates):.2f} voluntary context switches"
      f" a second (min {min(rates):.2f}, max {max(rates):.2f}, {len(rates)} rounds)")
PY
  ;;
esac
echo "== finished $(date '+%Y-%m-%d %H:%M:%S %Z'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
