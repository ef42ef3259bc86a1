#!/usr/bin/env bash
# The event pass as the service runs it: `tavelmor --once` on an SQLite database of ROWS
# event rows of which DUE are due, sending through blat to a loopback SMTP server; then, in
# the same run, bench/queue_bench.sh DUE for the queue pass's rate.
# Usage: bench/event_bench.sh [DUE] [ROWS]   (after scripts/build)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bin="${TAVELMOR_BUILD_DIR:-$top/build}/bin"
due="${1:-1000}"
rows="${2:-100000}"
work="$(mktemp -d)"
trap 'kill $sink_pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/received"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
/usr/bin/python3 "$top/tests/support/smtp_sink.py" --port "$port" --outdir "$work/received" --lifetime 3600 >/dev/null 2>&1 &
sink_pid=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.2; done

"$bin/tavelmor" --settings "$work/TAVELMOR.INI" --set Manual=N Automatico=S Smtp=127.0.0.1 Porta="$port" \
  Tentativa=1 LocalLog=logs Servidor=SQLITE Conexao=eventos.sqlite UrlCotacao=http://127.0.0.1:9/ \
  SessaoSmtp="${SESSAO_SMTP:-S}"
# Fill the event table: DUE rows due within the last hour, the
# rest sent over the last month or due from tomorrow on.
/usr/bin/python3 - "$work/eventos.sqlite" "$rows" "$due" <<'PY'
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

t0=$(date +%s.%N)
summary=$("$bin/tavelmor" --settings "$work/TAVELMOR.INI" --once eventos.log | grep 'Passagem concluída')
t1=$(date +%s.%N)
received=$(ls "$work/received" | grep -c '\.eml$' || true)
stamped=$(/usr/bin/python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT COUNT(*) FROM GRLAEVML WHERE DATAEFE IS NULL AND DATAENVIO < datetime('now','localtime')\").fetchone()[0])" "$work/eventos.sqlite")
event_rate=$(/usr/bin/python3 -c "print(f'{$due / ($t1 - $t0):.1f}')")
echo "event pass (tavelmor --once, SQLite, $due due of $rows rows): $(/usr/bin/python3 -c "print(f'{$t1 - $t0:.2f}')") s, $event_rate rows/s; received $received, still due $stamped"
echo "  $summary"
queue_out=$("$top/bench/queue_bench.sh" "$due")
echo "$queue_out" | sed 's/^/  queue: /'
queue_rate=$(echo "$queue_out" | sed -n 's/^tavelmor --once pass: .* s, \([0-9.]*\) msg\/s$/\1/p')
/usr/bin/python3 -c "print(f'event pass / queue pass: {100 * $event_rate / $queue_rate:.1f} %  (goal >= 80 %)')"
