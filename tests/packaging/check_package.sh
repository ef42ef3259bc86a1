#!/usr/bin/env bash
# Builds the Debian package with scripts/package from the current build directory (only the
# install step and cpack run; the programs are already built) and checks what it holds.
# Usage: check_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/build_package.sh"
build_package
fail() { echo "package: $*" >&2; exit 1; }

dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$work/contents"
for entry in ./usr/lib/tavelmor/tavelmor ./usr/lib/tavelmor/blat './usr/bin/tavelmor -> ../lib/tavelmor/tavelmor' \
  ./usr/lib/systemd/system/tavelmor@.service ./usr/lib/sysusers.d/tavelmor.conf ./usr/lib/tmpfiles.d/tavelmor.conf \
  ./etc/tavelmor/ ./usr/share/doc/tavelmor/README.md ./usr/share/doc/tavelmor/copyright \
  ./usr/share/doc/tavelmor/changelog.gz ./usr/share/man/man8/tavelmor.8.gz ./usr/share/man/man1/blat.1.gz \
  ./etc/logrotate.d/tavelmor ./usr/share/bash-completion/completions/tavelmor; do
  grep -qxF "$entry" "$work/contents" || { cat "$work/contents" >&2; fail "lacks $entry"; }
done
if grep -q '/usr/local\|/build/' "$work/contents"; then
  fail "holds paths of the build machine"
fi

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for package in libqt6core6 libqt6sql6 libqt6network6 libqt6widgets6 libcurl4 libpq5 libc6 \
  libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql qt6-translations-l10n systemd; do
  echo "$depends" | tr ',' '\n' | grep -qE "^ *$package( |\$)" || fail "does not depend on $package"
done

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "has no executable $script"
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done
grep -q 'systemd-sysusers' "$work/control/postinst" || fail "postinst does not create the service user"
grep -q "deb-systemd-invoke try-restart 'tavelmor@\*.service'" "$work/control/postinst" ||
  fail "postinst does not restart the running instances on upgrade"
grep -qxF /etc/logrotate.d/tavelmor "$work/control/conffiles" || fail "the logrotate snippet is no conffile"
# A new version needs its changelog entry.
[ "$(dpkg-parsechangelog -l "$top/packaging/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "packaging/changelog has no entry for version $(dpkg-deb -f "$deb" Version)"

dpkg-deb -x "$deb" "$work/root"
grep -qx 'ExecStart=/usr/bin/tavelmor --settings /etc/tavelmor/%i.ini --headless %i.log' \
  "$work/root/usr/lib/systemd/system/tavelmor@.service" || fail "the installed unit does not start /usr/bin/tavelmor"
# What the install script does, inside the unpacked tree: the user, then its folders.
cp /etc/passwd /etc/group "$work/root/etc/"
systemd-sysusers --root="$work/root" tavelmor.conf >/dev/null 2>&1 || fail "systemd-sysusers refuses tavelmor.conf"
grep -q '^tavelmor:x:[0-9]*:[0-9]*:.*:/usr/sbin/nologin$' "$work/root/etc/passwd" || fail "no tavelmor system user"
systemd-tmpfiles --root="$work/root" --create tavelmor.conf 2>&1 | { grep -v '^$' || true; } >"$work/tmpfiles.log"
for folder in etc/tavelmor var/log/tavelmor var/spool/tavelmor var/lib/tavelmor; do
  [ -d "$work/root/$folder" ] || { cat "$work/tmpfiles.log" >&2; fail "tmpfiles.d does not create /$folder"; }
done
# Request writers reach the queue alone; settings and logs are the service user's. (stat names
# owners from this machine's files, so the ids are compared with the unpacked tree's.)
grep -q '^tavelmor-fila:x:[0-9]*:tavelmor$' "$work/root/etc/group" || fail "no tavelmor-fila group with the service user in it"
uid="$(awk -F: '$1 == "tavelmor" { print $3 }' "$work/root/etc/passwd")"
queue_gid="$(awk -F: '$1 == "tavelmor-fila" { print $3 }' "$work/root/etc/group")"
[ "$(stat -c '%a %u %g' "$work/root/var/spool/tavelmor")" = "3770 $uid $queue_gid" ] ||
  fail "the queue folder is not 3770 tavelmor:tavelmor-fila"
for folder in etc/tavelmor var/log/tavelmor var/lib/tavelmor; do
  [ "$(stat -c '%a %u' "$work/root/$folder")" = "750 $uid" ] || fail "/$folder is not 0750 for the service user alone"
done
# The same as a request writer would find it: a user of its own in tavelmor-fila only may drop
# a file into the queue and write nowhere else of Tavelmor's (as root, which CI runs as).
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$work" "$work/root"
  writer=(setpriv --reuid=65534 --regid=65534 --groups="$queue_gid" --)
  "${writer[@]}" sh -c "echo pedido > '$work/root/var/spool/tavelmor/pedido.txt'" ||
    fail "a member of tavelmor-fila cannot drop a request file into the queue"
  [ "$(stat -c %g "$work/root/var/spool/tavelmor/pedido.txt")" = "$queue_gid" ] || fail "a dropped file does not take the queue's group"
  for folder in etc/tavelmor var/log/tavelmor var/lib/tavelmor; do
    if "${writer[@]}" sh -c "echo x > '$work/root/$folder/plantado'" 2>/dev/null; then
      fail "a member of tavelmor-fila can write into /$folder"
    fi
  done
fi

# tavelmor runs the blat of its own directory, which the link resolves to.
[ -x "$(dirname "$(readlink -f "$work/root/usr/bin/tavelmor")")/blat" ] || fail "blat is not beside the program the link names"

version="$("$work/root/usr/bin/tavelmor" --version)"
[ "$version" = "Tavelmor $(dpkg-deb -f "$deb" Version)" ] || fail "tavelmor --version says '$version'"
echo "package ok: $(basename "$deb")"
