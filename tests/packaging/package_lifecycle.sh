#!/usr/bin/env bash
# The package installed, removed, installed again and purged with dpkg itself, in a chroot on
# a throw-away overlay of this machine's root: what each step creates, keeps and removes is
# what README says ("Upgrading, removing, purging"), and logrotate accepts the installed
# snippet with the real service user. Nothing reaches the machine's disk; the mounts go with
# this script's mount namespace. Needs root and overlayfs.
# Usage: package_lifecycle.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
if [ -z "${TAVELMOR_LIFECYCLE_NAMESPACE:-}" ]; then
  exec env TAVELMOR_LIFECYCLE_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi
top="$1"
build="$2"
work="$(mktemp -d)"
cleanup() {
  umount -R "$work/root" 2>/dev/null || true
  umount "$work/layer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package lifecycle: $*" >&2; exit 1; }

. "$(dirname "$0")/build_package.sh"
build_package

mkdir -p "$work/layer" "$work/root"
mount -t tmpfs -o size=1g tmpfs "$work/layer"
mkdir -p "$work/layer/upper" "$work/layer/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/layer/upper,workdir=$work/layer/work" "$work/root"
root="$work/root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
# A machine where the package was never installed.
if [ -e "$root/var/lib/dpkg/info/tavelmor.list" ]; then
  chroot "$root" dpkg --purge tavelmor >/dev/null 2>&1 || true
fi
rm -rf "$root/etc/tavelmor" "$root/var/log/tavelmor" "$root/var/lib/tavelmor" "$root/var/spool/tavelmor"
cp "$deb" "$root/tmp/tavelmor.deb"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive "$@"; }
dpkg_step() { in_root dpkg "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $* failed"; }; }
present() { for p in "$@"; do [ -e "$root$p" ] || fail "$p is missing after $step"; done; }
absent() { for p in "$@"; do [ ! -e "$root$p" ] || fail "$p is still there after $step"; done; }

step="install"
dpkg_step -i /tmp/tavelmor.deb
present /usr/bin/tavelmor /usr/lib/tavelmor/blat /etc/logrotate.d/tavelmor /usr/share/man/man8/tavelmor.8.gz \
  /usr/share/bash-completion/completions/tavelmor /etc/tavelmor /var/log/tavelmor /var/spool/tavelmor /var/lib/tavelmor
in_root id tavelmor >/dev/null || fail "no tavelmor user after install"
in_root getent group tavelmor-fila >/dev/null || fail "no tavelmor-fila group after install"
# The shipped snippet with the real user and folder (as logrotate's daily run reads it).
echo "12/12/2026 10:00:00linha" | in_root runuser -u tavelmor -- tee /var/log/tavelmor/main.log >/dev/null
in_root logrotate -d /etc/logrotate.d/tavelmor >"$work/logrotate.log" 2>&1 ||
  { cat "$work/logrotate.log" >&2; fail "logrotate -d refuses the installed snippet"; }
if grep -v 'in debug mode does nothing' "$work/logrotate.log" | grep -qiE '^error|warning'; then
  cat "$work/logrotate.log" >&2
  fail "logrotate -d complains about the installed snippet"
fi
in_root logrotate -f -s /tmp/logrotate.state /etc/logrotate.d/tavelmor ||
  fail "logrotate -f fails on the installed snippet"
[ -s "$root/var/log/tavelmor/main.log.1" ] && [ ! -e "$root/var/log/tavelmor/main.log" ] ||
  fail "logrotate -f did not rename main.log to main.log.1"
[ "$(stat -c %u "$root/var/log/tavelmor/main.log.1")" = "$(in_root id -u tavelmor)" ] ||
  fail "the rotated log changed hands"

# What an installation in use has: settings, logs, state, a dropped request file.
in_root runuser -u tavelmor -- tavelmor --settings /etc/tavelmor/main.ini --set Manual=S Smtp=127.0.0.1 Porta=25 \
  Tentativa=1 LocalLog=/var/log/tavelmor LocalFila=/var/spool/tavelmor || fail "cannot write the settings as the service user"
in_root runuser -u tavelmor -- touch /var/log/tavelmor/.tavelmor.journal /var/lib/tavelmor/erp.db \
  /var/spool/tavelmor/.tavelmor-fila.lock
in_root runuser -u nobody -g tavelmor-fila -- sh -c 'umask 027; echo pedido >/var/spool/tavelmor/pedido.txt'

step="remove"
dpkg_step -r tavelmor
absent /usr/bin/tavelmor /usr/lib/tavelmor /usr/share/man/man8/tavelmor.8.gz /usr/share/bash-completion/completions/tavelmor
present /etc/tavelmor/main.ini /etc/logrotate.d/tavelmor /var/log/tavelmor/main.log.1 /var/log/tavelmor/.tavelmor.journal \
  /var/lib/tavelmor/erp.db /var/spool/tavelmor/pedido.txt

step="install again"
dpkg_step -i /tmp/tavelmor.deb
in_root runuser -u tavelmor -- tavelmor --settings /etc/tavelmor/main.ini --show | grep -qx 'Manual=S' ||
  fail "the settings did not survive remove and install"

step="purge"
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /usr/lib/systemd/system/tavelmor@.service "$root/etc/systemd/system/multi-user.target.wants/tavelmor@main.service"
dpkg_step --purge tavelmor
absent /etc/tavelmor /etc/logrotate.d/tavelmor /var/log/tavelmor /var/lib/tavelmor \
  /etc/systemd/system/multi-user.target.wants/tavelmor@main.service /var/spool/tavelmor/.tavelmor-fila.lock
present /var/spool/tavelmor/pedido.txt
in_root id tavelmor >/dev/null || fail "purge removed the system user"
in_root getent group tavelmor-fila >/dev/null || fail "purge removed the writers' group"

step="purge with an empty queue"
rm "$root/var/spool/tavelmor/pedido.txt"
dpkg_step -i /tmp/tavelmor.deb
dpkg_step --purge tavelmor
absent /var/spool/tavelmor
echo "package lifecycle: install, remove, install, purge as README says"
