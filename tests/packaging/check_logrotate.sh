#!/usr/bin/env bash
# The shipped logrotate snippet: logrotate -d accepts it, and real forced rotations while
# a headless Tavelmor sends a queue of request files lose no line of the operations log,
# cut none, and leave the service writing (the log it renamed away is made anew).
# The copy rotated names a folder of this test and the user running it; every other line is
# the shipped one.
# Usage: check_logrotate.sh SOURCE_DIR BIN_DIR
set -euo pipefail
top="$1"
bin="$2"
command -v logrotate >/dev/null || { echo "logrotate is missing (Debian package logrotate, installed by scripts/install-deps)" >&2; exit 1; }
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "log rotation: $*" >&2; exit 1; }
mkdir -p "$work/logs" "$work/fila" "$work/out"

snippet="$top/packaging/tavelmor.logrotate"
conf="$work/tavelmor.logrotate"
sed -e "s|^/var/log/tavelmor/|$work/logs/|" -e "s|^\(\s*\)su tavelmor tavelmor$|\1su $(id -un) $(id -gn)|" \
  "$snippet" >"$conf"
[ "$(diff "$snippet" "$conf" | grep -c '^[<>]')" -eq 4 ] || fail "only the folder and su lines may differ in the copy"
rotate() { logrotate "$@" -s "$work/logrotate.state" "$conf"; }

output="$(rotate -d 2>&1)" || { echo "$output" >&2; fail "logrotate -d refuses the snippet"; }
echo "$output"
if grep -v 'in debug mode does nothing' <<<"$output" | grep -qiE '^error|warning'; then fail "logrotate -d complains"; fi

# A relay on loopback, and a queue Tavelmor sends with three operations-log lines a file.
"$top/tests/support/smtp_sink.py" --port 0 --port-file "$work/port" --outdir "$work/out" --lifetime 110 \
  >"$work/sink.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { cat "$work/sink.log" >&2; fail "the SMTP sink did not start"; }
"$bin/tavelmor" --settings "$work/t.ini" --set Manual=S Automatico=N Smtp=127.0.0.1 "Porta=$(cat "$work/port")" \
  Tentativa=1 "LocalLog=$work/logs" "LocalFila=$work/fila"
files=300
request() {
  printf 'fromaddress\r\nerp@empresa.com.br\r\nend-fromaddress\r\ntoaddress\r\nc%s@cliente.com\r\nend-toaddress\r\nsubject\r\nPedido %s\r\nend-subject\r\nbody\r\nOla\r\nend-body\r\n' \
    "$1" "$1" >"$work/fila/p$1.tmp"
  mv "$work/fila/p$1.tmp" "$work/fila/p$1.txt"
}
for i in $(seq -w 1 "$files"); do request "$i"; done

"$bin/tavelmor" --settings "$work/t.ini" --headless --interval 1 main.log >"$work/tavelmor.out" 2>&1 &
tavelmor=$!
pids+=("$tavelmor")
# Waits until COUNT files are sent; rotates after every tenth of the queue meanwhile.
rotations=0
sent=0
wait_sent() {
  local count="$1"
  for _ in $(seq 1 1200); do
    sent="$(find "$work/fila" -name '*.OKK' | wc -l)"
    [ "$sent" -ge "$count" ] && return 0
    if [ "$rotations" -lt 9 ] && [ "$sent" -ge $(((rotations + 1) * files / 10)) ]; then
      rotate -f
      rotations=$((rotations + 1))
    fi
    kill -0 "$tavelmor" 2>/dev/null || { cat "$work/tavelmor.out" >&2; fail "tavelmor ended"; }
    sleep 0.05
  done
  fail "$sent of $count files sent within 60 s"
}
wait_sent "$files"
# Rotated once more with the queue empty: the next file's lines start a new log.
rotate -f
rotations=$((rotations + 1))
files=$((files + 1))
request "$files"
wait_sent "$files"
kill -TERM "$tavelmor"
wait "$tavelmor" || fail "tavelmor did not stop cleanly"

ls -l "$work"/logs/main.log*
rotated=("$work"/logs/main.log.*)
[ "${#rotated[@]}" -ge 6 ] || fail "only ${#rotated[@]} rotated logs: rotation did not happen during the pass"
grep -q "Arquivo enviado com sucesso: P$files.TXT " "$work/logs/main.log" ||
  fail "main.log after the last rotation lacks the last file's line: the service stopped writing"
# Every line whole (time stamp first, CR LF last), and each file's three lines there once.
all="$work/all.log"
for log in "${rotated[@]}" "$work/logs/main.log"; do zcat -f "$log"; done >"$all"
lines="$(wc -l <"$all")"
[ "$lines" -eq $((3 * files)) ] || fail "$lines lines in the rotated and current logs, $((3 * files)) written"
bad="$(LC_ALL=C grep -cvE $'^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}.*\r$' "$all" || true)"
[ "$bad" -eq 0 ] || fail "$bad lines cut or joined"
for i in $(seq -w 1 "$files"); do
  [ "$(grep -c "Arquivo enviado com sucesso: P$i.TXT " "$all")" -eq 1 ] || fail "the line of P$i.TXT is not there once"
  [ "$(grep -c -- "-subject \"Pedido $i\"" "$all")" -eq 1 ] || fail "the mailer line of P$i.TXT is not there once"
done
echo "log rotation: $rotations forced rotations while $files files were sent, $lines lines, none lost"
