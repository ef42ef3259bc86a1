#!/usr/bin/env bash
# systemd-analyze verify on the shipped unit, which must pass without a single complaint.
# verify also checks that ExecStart's program exists, and /usr/bin/tavelmor is not installed
# on a build machine: the copy verified names the program just built there, every other line
# is the shipped one. verify does not look up User=, so the tavelmor user need not exist.
# Then systemd-analyze security on the same copy: its exposure score must stay at or below 2.0.
# Usage: verify_unit.sh UNIT_FILE BIN_DIR
set -euo pipefail
unit="$1"
bin="$2"
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is missing (Debian package systemd, installed by scripts/install-deps)" >&2
  exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for directive in 'User=tavelmor' 'ProtectSystem=strict' 'ReadWritePaths=/var/log/tavelmor /var/spool/tavelmor' \
  'NoNewPrivileges=yes' 'PrivateTmp=yes' 'Restart=on-failure' 'KillSignal=SIGTERM' 'KillMode=control-group' \
  'TimeoutStopSec=11min' 'LimitCORE=0' 'UMask=0027' 'CapabilityBoundingSet=' 'SystemCallFilter=@system-service' \
  'StateDirectory=tavelmor' 'StateDirectoryMode=0750'; do
  grep -qxF "$directive" "$unit" || { echo "the unit lacks $directive" >&2; exit 1; }
done
grep -qE '^ExecStart=/usr/bin/tavelmor --settings /etc/tavelmor/%i\.ini --headless ' "$unit" || {
  echo "the unit does not start /usr/bin/tavelmor --headless with its instance's settings" >&2
  exit 1
}

copy="$work/$(basename "$unit")"
sed "s|^ExecStart=/usr/bin/tavelmor |ExecStart=$bin/tavelmor |" "$unit" >"$copy"
if [ "$(diff "$unit" "$copy" | grep -c '^[<>]')" -ne 2 ]; then
  echo "only the ExecStart line may differ in the verified copy" >&2
  exit 1
fi
status=0
output="$(systemd-analyze verify "$copy" 2>&1)" || status=$?
echo "$output"
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "systemd-analyze verify: status $status, complaints above" >&2
  exit 1
fi
echo "systemd-analyze verify: no complaints"

# The score is printed as "Overall exposure level for NAME: 1.2 OK"; --threshold counts tenths.
report="$(systemd-analyze security --offline=true --threshold=20 "$copy" 2>&1)" && status=0 || status=$?
score="$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$report")"
if [ "$status" -ne 0 ] || [ -z "$score" ]; then
  grep '✗' <<<"$report" >&2 || echo "$report" >&2
  echo "systemd-analyze security: exposure ${score:-unknown} (status $status), above 2.0" >&2
  exit 1
fi
echo "systemd-analyze security: exposure $score"
