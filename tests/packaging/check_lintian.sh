#!/usr/bin/env bash
# Debian's own checker on the package as scripts/package builds it from the current build
# directory: not one error or warning may be left (informational notes may).
# Usage: check_lintian.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top="$1"
build="$2"
command -v lintian >/dev/null || { echo "lintian is missing (Debian package lintian, installed by scripts/install-deps)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/build_package.sh"
build_package

# --fail-on none: a non-zero status then means lintian itself could not check the package.
# It says so when it runs as root, which CI does; that is no finding about the package.
status=0
lintian --fail-on none --info --display-info "$deb" >"$work/lintian.log" 2>"$work/lintian.err" || status=$?
cat "$work/lintian.log"
grep -v 'running with root privileges' "$work/lintian.err" >&2 || true
[ "$status" -eq 0 ] || { echo "lintian could not check the package (status $status)" >&2; exit 1; }
if grep -qE '^[EW]: ' "$work/lintian.log"; then
  echo "lintian: errors or warnings above (the N: lines explain each tag)" >&2
  exit 1
fi
echo "lintian: no error, no warning on $(basename "$deb")"
