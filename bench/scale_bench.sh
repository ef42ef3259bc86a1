#!/usr/bin/env bash
# What a pass costs against what an installation has piled up, on the built program.
#   bench/scale_bench.sh queue N [FINISHED] [ROUNDS]
#       `tavelmor --once` (session mode) on N queue files beside FINISHED .OKK files left
#       from earlier passes, against the tests' loopback SMTP sink: wall time, own CPU and
#       peak memory (from the pass's own summary line), per message; the median of ROUNDS.
#   bench/scale_bench.sh idle SECONDS
#       `tavelmor --headless` on an empty queue: voluntary context switches a second of all
#       its threads over SECONDS once its first pass is over (how often it wakes up idle).
# TAVELMOR_BUILD_DIR picks the build (default build/).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TAVELMOR_BUILD_DIR:-$top/build}/bin"
mode="${1:?queue or idle}"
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
  n="${2:-1000}"; finished="${3:-0}"; rounds="${4:-3}"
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
wall, cpu, mem = (statistics.median(r[i] for r in rows) for i in range(3))
ok = all(int(r[3]) == n for r in rows)
print(f"queue {n} files beside {finished} finished (median of {len(rows)}): {wall:.2f} s, CPU {cpu:.2f} s,"
      f" peak {mem:.1f} MB; per message {1000 * wall / n:.2f} ms wall, {1000 * cpu / n:.2f} ms CPU,"
      f" {1024 * mem / n:.2f} KB of peak{'' if ok else '  (NOT every message sent)'}")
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
  a=$(switches); sleep "$seconds"; b=$(switches)
  kill -TERM "$pid"; wait "$pid" || true
  /usr/bin/python3 -c "print(f'idle {$seconds} s, {$threads} threads: {($b - $a) / $seconds:.2f} voluntary context switches a second')"
  ;;
*)
  echo "usage: $0 queue N [FINISHED] [ROUNDS] | idle SECONDS" >&2; exit 2 ;;
esac
