#!/usr/bin/env bash
# No function of the program (src, tools) runs over 80 lines, from the line that names it to
# its closing brace, as universal-ctags finds the functions' ends. A function that grew past
# that does more than one job: split it by job.
# Usage: check_function_length.sh SOURCE_DIR [LIMIT]
set -euo pipefail
root="$1"
limit="${2:-80}"
cd "$root"
tags="$(ctags-universal -R --languages=C++ --kinds-C++=f --fields=+ne -x --_xformat='%{end}|%{line}|%N|%F' src tools)"
if [ -z "$tags" ]; then
  echo "ctags found no function under $root/src and $root/tools" >&2
  exit 1
fi
long="$(awk -F'|' -v limit="$limit" '$1 - $2 + 1 > limit { printf "%s:%s %s: %d lines\n", $4, $2, $3, $1 - $2 + 1 }' <<<"$tags")"
if [ -n "$long" ]; then
  echo "functions over $limit lines:" >&2
  echo "$long" >&2
  exit 1
fi
