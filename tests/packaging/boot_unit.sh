#!/usr/bin/env bash
# The shipped unit under a real systemd: PID 1 of a container (systemd-nspawn) booted from a
# throw-away overlay of this machine's root, with the user, folders and unit installed as the
# package installs them and the programs just built as /usr/bin/tavelmor and /usr/bin/blat.
# tavelmor@probe then runs with every option of the unit (system call filter, no writable
# code, no capabilities, private /proc, ...) and must mail a request file and an event row over
# STARTTLS to a relay on the container's own loopback, reading and stamping the row in
# PostgreSQL through libpq, and stop cleanly. The container has a network of its own; nothing
# it writes reaches the machine's disk, and the mounts go with this script's mount namespace.
# Needs root, overlayfs and systemd-nspawn (Debian package systemd-container).
# Usage: boot_unit.sh BIN_DIR
set -euo pipefail
if [ -z "${TAVELMOR_PROBE_NAMESPACE:-}" ]; then
  exec env TAVELMOR_PROBE_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi
bin="$(cd "$1" && pwd)"
top="$(cd "$(dirname "$0")/../.." && pwd)"
command -v systemd-nspawn >/dev/null || { echo "systemd-nspawn is missing (Debian package systemd-container)" >&2; exit 1; }

work="$(mktemp -d)"
nspawn=""
cleanup() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  umount -R "$work/root" 2>/dev/null || true
  umount "$work/layer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# systemd-nspawn keeps its locks under /run/systemd: in this namespace, on a tmpfs of its own.
if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 tmpfs /run/systemd; fi
# The machine's root below, a tmpfs above: what the container writes stays in memory.
mkdir -p "$work/layer" "$work/root"
mount -t tmpfs -o size=1g tmpfs "$work/layer"
mkdir -p "$work/layer/upper" "$work/layer/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layer/upper,workdir=$work/layer/work" "$work/root"
root="$work/root"

# Installed as the package does it.
systemd-sysusers --root="$root" "$top/packaging/tavelmor.sysusers"
systemd-tmpfiles --root="$root" --create "$top/packaging/tavelmor.tmpfiles"
install -m 0755 "$bin/tavelmor" "$bin/blat" "$root/usr/bin/"
install -m 0644 "$top/packaging/tavelmor@.service" "$root/etc/systemd/system/"
uid="$(awk -F: '$1 == "tavelmor" { print $3 }' "$root/etc/passwd")"

# The relay's certificate, from a CA of its own that the settings name.
probe="$root/srv/probe"
mkdir -p "$probe/out"
(
  cd "$probe"
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=Tavelmor probe CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
    -extfile server.ext 2>/dev/null
)
cp "$top/tests/support/smtp_sink.py" "$top/tests/support/erp-postgresql.sql" "$probe/"
install -m 0640 -o "$uid" -g "$uid" "$probe/ca.pem" "$root/etc/tavelmor/relay-ca.pem"
"$bin/tavelmor" --settings "$root/etc/tavelmor/probe.ini" --set Manual=S Automatico=S Smtp=127.0.0.1 Porta=2525 \
  UserID=relay SenhaID=Relay-Senha1 SegurancaSmtp=STARTTLS CertificadoCA=relay-ca.pem Tentativa=1 \
  LocalLog=/var/log/tavelmor LocalFila=/var/spool/tavelmor Servidor=POSTGRESQL \
  "Conexao=host=127.0.0.1 port=5499 dbname=erp user=tavelmor password=Pg-Senha1" UrlCotacao=http://127.0.0.1:9/
chown "$uid:$uid" "$root/etc/tavelmor/probe.ini"

name="tavelmor-probe-$$"
systemd-nspawn -D "$root" --boot --register=no --keep-unit --private-network --console=passive -M "$name" \
  >"$work/nspawn.log" 2>&1 &
nspawn=$!
pid1=""
for _ in $(seq 1 100); do
  for child in $(cat /proc/"$nspawn"/task/*/children 2>/dev/null); do
    [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ] && pid1="$child"
  done
  [ -n "$pid1" ] && break
  sleep 0.1
done
[ -n "$pid1" ] || { cat "$work/nspawn.log" >&2; echo "no systemd came up in the container" >&2; exit 1; }
inside() { nsenter -t "$pid1" -a "$@"; }
# Its manager answers once its private socket is up; then it is waited for until booted.
state=""
for _ in $(seq 1 300); do
  state="$(timeout 120 nsenter -t "$pid1" -a systemctl is-system-running --wait 2>/dev/null || true)"
  [ -n "$state" ] && break
  sleep 0.1
done
echo "systemd $(inside systemctl --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p') is PID 1 of the container: $state"

version="$(ls /usr/lib/postgresql | sort -n | tail -1)"
inside pg_createcluster "$version" probe -p 5499 --start >/dev/null
inside runuser -u postgres -- psql -p 5499 -qc "CREATE ROLE tavelmor LOGIN PASSWORD 'Pg-Senha1'" \
  -c "CREATE DATABASE erp OWNER tavelmor"
sql() { inside env PGPASSWORD=Pg-Senha1 psql -h 127.0.0.1 -p 5499 -U tavelmor -d erp -qAt "$@"; }
sql -f /srv/probe/erp-postgresql.sql 2>/dev/null
sql -c "INSERT INTO GRLAEVML (DE, PARA, DATAENVIO, ASSUNTO, MENSAGEM) VALUES ('erp@empresa.com.br',
  'evento@cliente.com', '2020-01-02 10:00:00', 'Evento', 'Texto')"

inside systemd-run --unit=probe-relay --quiet /usr/bin/python3 /srv/probe/smtp_sink.py --outdir /srv/probe/out \
  --port 2525 --tls /srv/probe/server.pem /srv/probe/server.key --auth relay:Relay-Senha1 --lifetime 600
printf 'fromaddress\r\nerp@empresa.com.br\r\nend-fromaddress\r\ntoaddress\r\nfila@cliente.com\r\nend-toaddress\r\nsubject\r\nPedido\r\nend-subject\r\nbody\r\nOla\r\nend-body\r\n' \
  | inside runuser -u nobody -g tavelmor-fila -- sh -c 'umask 027; cat >/var/spool/tavelmor/pedido.txt'

inside systemctl start tavelmor@probe
sent=""
for _ in $(seq 1 600); do
  if [ -e "$root/var/spool/tavelmor/PEDIDO.OKK" ] && [ -n "$(sql -c 'SELECT DATAEFE FROM GRLAEVML')" ]; then
    sent=yes
    break
  fi
  sleep 0.1
done
main="$(inside systemctl show -P MainPID tavelmor@probe)"
echo "tavelmor@probe: $(inside systemctl show -P ActiveState tavelmor@probe), process $main:" \
  "$(inside grep -E '^(CapEff|NoNewPrivs|Seccomp):' "/proc/$main/status" | tr -s '\t\n' '  ')"
inside journalctl -u tavelmor@probe --no-pager -o cat
inside systemd-analyze security --no-pager tavelmor@probe.service | tail -1
# On a machine whose memory controller is on the cgroup v1 hierarchy of the host, the
# container cannot enforce MemoryMax=: say what systemd holds, not that it was tried.
echo "MemoryMax=$(inside systemctl show -P MemoryMax tavelmor@probe) (cgroups: $(inside stat -fc %T /sys/fs/cgroup))"
if [ -z "$sent" ]; then
  inside cat /var/log/tavelmor/probe.log | iconv -f WINDOWS-1252 -t UTF-8 >&2 || true
  echo "the request file or the event row was not sent within 60 s" >&2
  exit 1
fi
received="$(for f in "$probe"/out/*.json; do cat "$f"; echo; done)"
echo "$received"
[ "$(grep -c '"auth_login": "relay", "tls": true' <<<"$received")" -eq 2 ] || {
  echo "the relay did not get both messages over TLS with the login" >&2
  exit 1
}
inside systemctl stop tavelmor@probe
result="$(inside systemctl show -P Result tavelmor@probe)"
[ "$result" = success ] || { echo "tavelmor@probe stopped with $result" >&2; exit 1; }
echo "tavelmor@probe stopped: $result"
inside systemctl poweroff || true
wait "$nspawn" || true
nspawn=""
echo "the unit ran under systemd with all its options"
