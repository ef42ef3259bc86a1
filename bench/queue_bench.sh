#!/usr/bin/env bash
# Drains N queue files in one `tavelmor --once` pass against a loopback SMTP server and,
# in the same run, sends the same N messages with a plain shell loop of blat alone; ROUNDS
# rounds, the two in turn first. Each round works in a folder of its own, and nothing is
# deleted before the end, so that neither way pays for the other's freed files.
# Usage: [SESSAO_SMTP=S|N] [BENCH_KEEP=DIR] bench/queue_bench.sh [N] [ROUNDS]   (after scripts/build;
# ROUNDS >= 3, default 3). Prints the command, the date and time at its start and end, each
# round, and each figure as the median of the rounds with their lowest and highest.
# BENCH_KEEP=DIR: one round inside DIR, its files left for the caller to remove, and no
# header: the caller (bench/event_bench.sh) owns the rounds and the medians.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TAVELMOR_BUILD_DIR:-$top/build}/bin"
n="${1:-1000}"
if [ -n "${BENCH_KEEP:-}" ]; then
  rounds=1
  work="$(mktemp -d -p "$BENCH_KEEP")"
  trap 'kill $sink_pid 2>/dev/null || true' EXIT
else
  rounds="${2:-3}"
  if [ "$rounds" -lt 3 ]; then
    echo "queue_bench: at least 3 rounds: a median of fewer is the best or the worst run" >&2
    exit 2
  fi
  echo "== ${SESSAO_SMTP:+SESSAO_SMTP=$SESSAO_SMTP }bench/queue_bench.sh $n $rounds"
  echo "== started $(date '+%Y-%m-%d %H:%M:%S %Z'), $rounds rounds, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  work="$(mktemp -d)"
  trap 'kill $sink_pid 2>/dev/null || true; rm -rf "$work"' EXIT
fi
mkdir -p "$work/received"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 "$top/tests/support/smtp_sink.py" --port "$port" --outdir "$work/received" --lifetime 3600 >/dev/null 2>&1 &
sink_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.2; done

now() { date +%s.%N; }

# One tavelmor --once pass of N files in round folder $1; sets t0 t1 summary sent.
pass_round() {
  local dir="$1"
  mkdir -p "$dir/fila" "$dir/logs"
  "$bin/tavelmor" --settings "$dir/TAVELMOR.INI" --set Manual=S Automatico=N Smtp=127.0.0.1 Porta="$port" \
    Tentativa=1 LocalLog=logs LocalFila=fila UrlCotacao=http://127.0.0.1:9/ ${SESSAO_SMTP:+SessaoSmtp=$SESSAO_SMTP}
  for i in $(seq -w 1 "$n"); do
    printf 'fromaddress\r\nbench@x.com\r\nend-fromaddress\r\ntoaddress\r\nto%s@x.com\r\nend-toaddress\r\nsubject\r\nMensagem %s\r\nend-subject\r\nbody\r\nCorpo da mensagem %s, ação.\r\nend-body\r\n' \
      "$i" "$i" "$i" > "$dir/fila/pedido $i.txt"
  done
  t0=$(now)
  summary=$("$bin/tavelmor" --settings "$dir/TAVELMOR.INI" --once bench.log | grep 'Passagem concluída')
  t1=$(now)
  sent=$(ls "$dir/fila" | grep -c '\.OKK$' || true)
}

# The same N messages by a shell loop of blat in round folder $1; sets t2 t3.
loop_round() {
  local dir="$1/loop"
  mkdir -p "$dir"
  printf 'Corpo da mensagem, ação.\r\n' > "$dir/body.txt"
  t2=$(now)
  for i in $(seq -w 1 "$n"); do
    "$bin/blat" "$dir/body.txt" -subject "Mensagem $i" -to "to$i@x.com" -f bench@x.com \
      -server 127.0.0.1 -port "$port" -try 1 -log "$dir/LB$i.tm1" -timestamp -logcmds
  done
  t3=$(now)
}

rows=()
for r in $(seq 1 "$rounds"); do
  dir="$work/round$r"
  if [ $((r % 2)) -eq 1 ]; then pass_round "$dir"; loop_round "$dir"; else loop_round "$dir"; pass_round "$dir"; fi
  # One line per round: pass s, pass msg/s, step s, step msg/s, loop s, loop msg/s, ratio %, CPU ms/msg, peak MB, sent.
  row=$(python3 - "$n" "$sent" "$t0" "$t1" "$t2" "$t3" "$summary" "$dir/logs/tavelmor-status.json" <<'PY'
import json, re, sys
n, sent = int(sys.argv[1]), int(sys.argv[2])
t0, t1, t2, t3 = map(float, sys.argv[3:7])
cpu, mem = map(float, re.search(r"CPU ([\d.]+) s, memória máxima ([\d.]+) MB", sys.argv[7]).groups())
step = json.load(open(sys.argv[8]))["steps"]["queue"]["durationSeconds"]
pass_rate, loop_rate = n / (t1 - t0), n / (t3 - t2)
print(t1 - t0, pass_rate, step, n / step, t3 - t2, loop_rate, 100 * pass_rate / loop_rate, 1000 * cpu / n, mem, sent)
PY
)
  rows+=("$row")
  prefix=""
  [ -z "${BENCH_KEEP:-}" ] && prefix="round $r "
  python3 - "$n" "$prefix" $row <<'PY'
import sys
n, prefix = int(sys.argv[1]), sys.argv[2]
pw, pr, sw, sr, lw, lr, ratio, cpu, mem, sent = map(float, sys.argv[3:])
print(f"{prefix}messages: {n} (sent by the pass: {int(sent)})")
print(f"{prefix}tavelmor --once pass: {pw:.2f} s, {pr:.1f} msg/s")
print(f"{prefix}queue step alone:     {sw:.2f} s, {sr:.1f} msg/s")
print(f"{prefix}plain blat loop:      {lw:.2f} s, {lr:.1f} msg/s")
print(f"{prefix}ratio pass/loop:      {ratio:.1f} %  (goal >= 85 %)")
print(f"{prefix}tavelmor own CPU:     {cpu:.3f} ms/message  (goal < 2 ms)")
print(f"{prefix}tavelmor peak memory: {mem:.1f} MB  (goal < 80 MB)")
PY
done

[ -n "${BENCH_KEEP:-}" ] && exit 0
python3 - "$n" "${rows[@]}" <<'PY'
import statistics, sys
n = int(sys.argv[1])
rows = [list(map(float, r.split())) for r in sys.argv[2:]]
def spread(i, form="%.1f"):
    v = [r[i] for r in rows]
    return "%s (min %s, max %s, %d rounds)" % (form % statistics.median(v), form % min(v), form % max(v), len(v))
print(f"messages: {n}{'' if all(int(r[9]) == n for r in rows) else '  (NOT every message sent in every round)'}")
print(f"tavelmor --once pass, msg/s: {spread(1)}")
print(f"queue step alone, msg/s:     {spread(3)}")
print(f"plain blat loop, msg/s:      {spread(5)}")
print(f"ratio pass/loop, %:          {spread(6)}  (goal >= 85 %, each ratio within its round)")
print(f"tavelmor own CPU, ms/message: {spread(7, '%.3f')}  (goal < 2 ms)")
print(f"tavelmor peak memory, MB:    {spread(8)}  (goal < 80 MB)")
PY
echo "== finished $(date '+%Y-%m-%d %H:%M:%S %Z'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
