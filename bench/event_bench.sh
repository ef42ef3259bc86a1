#!/usr/bin/env bash
# The event pass as the service runs it: `tavelmor --once` on an SQLite database of ROWS
# event rows of which DUE are due, sending through blat to a loopback SMTP server; and, in
# the same run, bench/queue_bench.sh DUE for the queue pass's rate. ROUNDS rounds, the two
# in turn first; nothing is deleted before the end, since deleting thousands of files just
# before a pass makes its file creations slower (ext4 without a journal scans recently
# freed inodes) and would favour whichever pass runs second. Each ratio is given twice: for
# the whole `--once` (the event run also imports logs, refreshes the dashboard and updates
# rates on the 100,000-row database; the queue run has no database) and for the two steps
# alone, from the job overview's durationSeconds.
# Usage: bench/event_bench.sh [DUE] [ROWS] [ROUNDS]   (after scripts/build; ROUNDS >= 3, default 3)
# Prints the command, the date and time at its start and end, and each ratio as the median of
# the rounds with their lowest and highest.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TAVELMOR_BUILD_DIR:-$top/build}/bin"
due="${1:-1000}"
rows="${2:-100000}"
rounds="${3:-3}"
if [ "$rounds" -lt 3 ]; then
  echo "event_bench: at least 3 rounds: a median of fewer is the best or the worst run" >&2
  exit 2
fi
echo "== bench/event_bench.sh $due $rows $rounds"
echo "== started $(date '+%Y-%m-%d %H:%M:%S %Z'), $rounds rounds, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
work="$(mktemp -d)"
trap 'kill $sink_pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/received"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 "$top/tests/support/smtp_sink.py" --port "$port" --outdir "$work/received" --lifetime 3600 >/dev/null 2>&1 &
sink_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.2; done

# One event pass in a folder of its own; sets event_rate.
event_round() {
  local dir="$work/event$1"
  mkdir -p "$dir/logs"
  "$bin/tavelmor" --settings "$dir/TAVELMOR.INI" --set Manual=N Automatico=S Smtp=127.0.0.1 Porta="$port" \
    Tentativa=1 LocalLog=logs Servidor=SQLITE Conexao=eventos.sqlite UrlCotacao=http://127.0.0.1:9/ \
    SessaoSmtp="${SESSAO_SMTP:-S}"
  # Fill the event table: DUE rows due within the last hour, the
  # rest sent over the last month or due from tomorrow on.
  /usr/bin/python3 - "$dir/eventos.sqlite" "$rows" "$due" <<'PY'
import sqlite3, sys, datetime
path, rows, due = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
db = sqlite3.connect(path)
db.execute("""CREATE TABLE IF NOT EXISTS GRLAEVML (DE TEXT, DENOME TEXT, PARA TEXT, PARANOME TEXT, DATAENVIO TEXT,
    DATAEFE TEXT, COPIAESC TEXT, COPIA TEXT, ASSUNTO TEXT, DOCUMENTO TEXT, NUMERO TEXT, ANEXO1 TEXT, ANEXO2 TEXT,
    MENSAGEM TEXT)""")
now = datetime.datetime.now().replace(microsecond=0)
def fmt(t): return t.strftime("%Y-%m-%d %H:%M:%S")
data = []
for i in range(1, rows + 1):
    if i <= due:
        sent_at, due_at = None, now - datetime.timedelta(seconds=3600 - i * 3)
    elif i <= rows - rows // 10:
        due_at = now - datetime.timedelta(seconds=2592000 - i * 10)
        sent_at = fmt(due_at + datetime.timedelta(seconds=30))
    else:
        sent_at, due_at = None, now + datetime.timedelta(days=1, seconds=i)
    data.append(("erp@x.com", "ERP", f"dest{i}@x.com", f"Destino {i}", fmt(due_at), sent_at, "", "",
                 f"Evento {i}", "NF", str(i), "", "", f"Mensagem do evento {i}."))
db.executemany("INSERT INTO GRLAEVML VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)", data)
db.commit()
PY
  local before t0 t1 summary received stamped
  before=$(ls "$work/received" | grep -c '\.eml$' || true)
  t0=$(date +%s.%N)
  summary=$("$bin/tavelmor" --settings "$dir/TAVELMOR.INI" --once eventos.log | grep 'Passagem concluída')
  t1=$(date +%s.%N)
  received=$(( $(ls "$work/received" | grep -c '\.eml$' || true) - before ))
  stamped=$(/usr/bin/python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL AND DATAENVIO < datetime('now','localtime')\").fetchone()[0])" "$dir/eventos.sqlite")
  event_rate=$(/usr/bin/python3 -c "print(f'{$due / ($t1 - $t0):.1f}')")
  echo "event pass (tavelmor --once, SQLite, $due due of $rows rows): $(/usr/bin/python3 -c "print(f'{$t1 - $t0:.2f}')") s, $event_rate rows/s; received $received, still due $stamped"
  echo "  $summary"
  event_step=$(/usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['steps']['events']['durationSeconds'])" "$dir/logs/tavelmor-status.json")
  event_step_rate=$(/usr/bin/python3 -c "print(f'{$due / $event_step:.1f}')")
  echo "  event step alone: $event_step s, $event_step_rate rows/s"
}

# One queue pass of DUE files; sets queue_rate.
queue_round() {
  local out
  out=$(BENCH_KEEP="$work" "$top/bench/queue_bench.sh" "$due")
  echo "$out" | sed 's/^/  queue: /'
  queue_rate=$(echo "$out" | sed -n 's/^tavelmor --once pass: .* s, \([0-9.]*\) msg\/s$/\1/p')
  queue_step_rate=$(echo "$out" | sed -n 's/^queue step alone: .* s, \([0-9.]*\) msg\/s$/\1/p')
}

ratios=()
step_ratios=()
for r in $(seq 1 "$rounds"); do
  echo "round $r"
  if [ $((r % 2)) -eq 1 ]; then event_round "$r"; queue_round; else queue_round; event_round "$r"; fi
  ratio=$(/usr/bin/python3 -c "print(f'{100 * $event_rate / $queue_rate:.1f}')")
  ratios+=("$ratio")
  step_ratio=$(/usr/bin/python3 -c "print(f'{100 * $event_step_rate / $queue_step_rate:.1f}')")
  step_ratios+=("$step_ratio")
  echo "event pass / queue pass: $ratio % for the whole --once, $step_ratio % for the steps alone  (goal >= 80 %)"
done
spread() { /usr/bin/python3 -c "import statistics, sys; r = list(map(float, sys.argv[1:])); print(f'{statistics.median(r):.1f} % (min {min(r):.1f}, max {max(r):.1f}, {len(r)} rounds)')" "$@"; }
echo "event pass / queue pass, whole --once: $(spread "${ratios[@]}")  (goal >= 80 %)"
echo "event pass / queue pass, steps alone: $(spread "${step_ratios[@]}")"
echo "== finished $(date '+%Y-%m-%d %H:%M:%S %Z'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
