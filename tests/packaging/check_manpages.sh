#!/usr/bin/env bash
# The manual pages render without a single complaint of mandoc's checker (style notes
# included), and name every option and setting key the built programs list in their help,
# so that a new one is not left out of them.
# Usage: check_manpages.sh MAN_DIR TAVELMOR_PROGRAM BLAT_PROGRAM
set -uo pipefail
man="$1"
tavelmor="$2"
blat="$3"
command -v mandoc >/dev/null || { echo "mandoc is missing (Debian package mandoc, installed by scripts/install-deps)" >&2; exit 1; }
status=0
for page in "$man/tavelmor.8" "$man/blat.1"; do
  complaints="$(mandoc -T lint -W style "$page" 2>&1)"
  [ -z "$complaints" ] || { echo "$complaints" >&2; status=1; }
done

# Options as the roff source writes them: each "-" as "\-".
names() { grep -oE -- "$1" | sed 's/^[ [(]//' | sort -u; }
lacks() {
  local page="$1" what="$2" name="$3"
  grep -qF -- "${name//-/\\-}" "$page" || { echo "$(basename "$page") lacks the $what $name" >&2; status=1; }
}
help="$("$tavelmor" --help)" || { echo "$tavelmor --help failed" >&2; exit 1; }
for option in $(names '--[a-z][a-z-]*' <<<"$help"); do lacks "$man/tavelmor.8" option "$option"; done
keys="$(sed -n '/^Keys:/,/^$/p' <<<"$help" | sed 's/^Keys://')"
[ -n "$keys" ] || { echo "tavelmor --help lists no Keys:" >&2; status=1; }
for key in $keys; do
  grep -qE "^\.BR? (\\\\%)?$key( |$)|^\.BR (\\\\%)?[A-Za-z]+ \", \" $key" "$man/tavelmor.8" ||
    { echo "tavelmor.8 has no entry for the setting $key" >&2; status=1; }
done
usage="$("$blat" -help)" || { echo "$blat -help failed" >&2; exit 1; }
for option in $(names '(^|[ [(])-[a-z][a-z0-9]*' <<<"$usage"); do lacks "$man/blat.1" option "$option"; done
[ "$status" -eq 0 ] && echo "manual pages ok"
exit "$status"
