#!/usr/bin/env bash
# Drains N queue files in one `tavelmor --once` pass against a loopback SMTP server and,
# in the same run, sends the same N messages with a plain shell loop of blat alone.
# Usage: [SESSAO_SMTP=S|N] [BENCH_KEEP=DIR] bench/queue_bench.sh [N]   (after scripts/build)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TAVELMOR_BUILD_DIR:-$top/build}/bin"
n="${1:-1000}"
# BENCH_KEEP=DIR: work inside DIR and leave the files for the caller to remove (see event_bench.sh).
if [ -n "${BENCH_KEEP:-}" ]; then
  work="$(mktemp -d -p "$BENCH_KEEP")"
  trap 'kill $sink_pid 2>/dev/null || true' EXIT
else
  work="$(mktemp -d)"
  trap 'kill $sink_pid 2>/dev/null || true; rm -rf "$work"' EXIT
fi
mkdir -p "$work/fila" "$work/logs" "$work/loop" "$work/received"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 "$top/tests/support/smtp_sink.py" --port "$port" --outdir "$work/received" --lifetime 3600 >/dev/null 2>&1 &
sink_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.2; done

"$bin/tavelmor" --settings "$work/TAVELMOR.INI" --set Manual=S Automatico=N Smtp=127.0.0.1 Porta="$port" \
  Tentativa=1 LocalLog=logs LocalFila=fila UrlCotacao=http://127.0.0.1:9/ ${SESSAO_SMTP:+SessaoSmtp=$SESSAO_SMTP}
for i in $(seq -w 1 "$n"); do
  printf 'fromaddress\r\nbench@x.com\r\nend-fromaddress\r\ntoaddress\r\nto%s@x.com\r\nend-toaddress\r\nsubject\r\nMensagem %s\r\nend-subject\r\nbody\r\nCorpo da mensagem %s, ação.\r\nend-body\r\n' \
    "$i" "$i" "$i" > "$work/fila/pedido $i.txt"
done

now() { date +%s.%N; }
t0=$(now)
summary=$("$bin/tavelmor" --settings "$work/TAVELMOR.INI" --once bench.log | grep 'Passagem concluída')
t1=$(now)
sent=$(ls "$work/fila" | grep -c '\.OKK$' || true)

printf 'Corpo da mensagem, ação.\r\n' > "$work/loop/body.txt"
t2=$(now)
for i in $(seq -w 1 "$n"); do
  "$bin/blat" "$work/loop/body.txt" -subject "Mensagem $i" -to "to$i@x.com" -f bench@x.com \
    -server 127.0.0.1 -port "$port" -try 1 -log "$work/loop/LB$i.tm1" -timestamp -logcmds
done
t3=$(now)

python3 - "$n" "$sent" "$t0" "$t1" "$t2" "$t3" "$summary" "$work/logs/tavelmor-status.json" <<'PY'
import json, re, sys
n, sent = int(sys.argv[1]), int(sys.argv[2])
t0, t1, t2, t3 = map(float, sys.argv[3:7])
cpu, mem = map(float, re.search(r"CPU ([\d.]+) s, memória máxima ([\d.]+) MB", sys.argv[7]).groups())
pass_rate, loop_rate = n / (t1 - t0), n / (t3 - t2)
print(f"messages: {n} (sent by the pass: {sent})")
print(f"tavelmor --once pass: {t1 - t0:.2f} s, {pass_rate:.1f} msg/s")
step = json.load(open(sys.argv[8]))["steps"]["queue"]["durationSeconds"]
print(f"queue step alone:     {step:.2f} s, {n / step:.1f} msg/s")
print(f"plain blat loop:      {t3 - t2:.2f} s, {loop_rate:.1f} msg/s")
print(f"ratio pass/loop:      {100 * pass_rate / loop_rate:.1f} %  (goal >= 85 %)")
print(f"tavelmor own CPU:     {1000 * cpu / n:.3f} ms/message  (goal < 2 ms)")
print(f"tavelmor peak memory: {mem:.1f} MB  (goal < 80 MB)")
PY
