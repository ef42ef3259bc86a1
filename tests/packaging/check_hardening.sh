#!/usr/bin/env bash
# The programs as built carry the hardening a Debian package would: position independent,
# full RELRO (GNU_RELRO and BIND_NOW), the stack protector and, in an optimising build that is
# not a sanitizer's, fortified libc calls.
# Usage: check_hardening.sh BIN_DIR fortify|nofortify PROGRAM...
set -euo pipefail
bin="$1"
fortify="$2"
shift 2
status=0
fail() { echo "$1: $2" >&2; status=1; }
for name in "$@"; do
  program="$bin/$name"
  [ -x "$program" ] || { fail "$name" "not built in $bin"; continue; }
  readelf -hW "$program" | grep -qE 'Type: +DYN' || fail "$name" "not position independent (not PIE)"
  readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$name" "no GNU_RELRO segment"
  readelf -dW "$program" | grep -qE '\(BIND_NOW\)|\(FLAGS(_1)?\).*\bNOW\b' || fail "$name" "no BIND_NOW (partial RELRO)"
  symbols="$(readelf --dyn-syms -W "$program")"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name" "no stack protector (__stack_chk_fail not referenced)"
  if [ "$fortify" = fortify ]; then
    grep -qE ' __[a-z_]+_chk(@|$)' <<<"$(grep -v __stack_chk_fail <<<"$symbols")" ||
      fail "$name" "no fortified call (_FORTIFY_SOURCE)"
  fi
done
[ "$status" -eq 0 ] && echo "hardened: $*"
exit "$status"
