#!/usr/bin/env bash
# The bash completion as bash calls it: the function gets COMP_WORDS split as readline splits
# them ("=" is a word of its own) and must offer the right words. Then the options and
# setting keys the built program lists in --help must all be offered, so that a new one is
# not left out of the completion.
# Usage: check_completion.sh COMPLETION_FILE TAVELMOR_PROGRAM
set -uo pipefail
completion="$1"
program="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/logs" "$work/fila"
touch "$work/main.ini" "$work/relay-ca.pem"

# shellcheck source=/dev/null
source "$completion"
complete -p tavelmor >/dev/null || { echo "the file registers no completion for tavelmor" >&2; exit 1; }
# compopt works only while readline completes; here it records what was asked.
compopt() { options+=("$*"); }

status=0
# Completes the words given (the last one is the word under the cursor) and compares the
# sorted replies, and the compopt options asked for, with what is expected.
expect() {
  local want="$1" want_options="$2"
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  options=()
  COMPREPLY=()
  _tavelmor tavelmor "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got got_options
  got="$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')"
  got_options="${options[*]}"
  if [ "$got" != "$want" ] || [ "$got_options" != "$want_options" ]; then
    echo "tavelmor ${COMP_LINE#tavelmor }<TAB>: got '$got' (compopt '$got_options'), want '$want' (compopt '$want_options')" >&2
    status=1
  fi
}

cd "$work" || exit 1
#      replies                                 compopt         words
expect 'LimiteEnvio='                          '-o nospace'    tavelmor --set Lim
expect 'OAuthCliente= OAuthEscopo= OAuthRenovacao= OAuthSegredo= OAuthUrl=' '-o nospace' tavelmor --set OAuth
expect 'SegurancaSmtp= SenhaID= Servidor= SessaoSmtp=' '-o nospace' tavelmor --settings main.ini --set Manual = S Se
expect 'N S'                                   ''              tavelmor --set Manual =
expect 'SSL STARTTLS'                          ''              tavelmor --set SegurancaSmtp = S
expect 'OAUTH2'                                ''              tavelmor --set Manual = S AutenticacaoSmtp = O
expect 'POSTGRESQL'                            ''              tavelmor --set Servidor = POS
expect 'fila logs'                             '-o filenames'  tavelmor --set LocalFila =
expect 'relay-ca.pem'                          '-o filenames'  tavelmor --set CertificadoCA = rel
expect ''                                      ''              tavelmor --set SenhaID = x
expect '--set --settings'                      ''              tavelmor --se
expect '--status'                              ''              tavelmor --sta
expect '--json'                                ''              tavelmor --status --j
expect '--pass-now'                            ''              tavelmor --pa
expect '--headless --help'                     ''              tavelmor --settings main.ini --set Manual = S --h
expect 'main.ini'                              '-o filenames'  tavelmor --settings ma
expect 'main.ini'                              '-o filenames'  tavelmor --settings = ma
expect ''                                      ''              tavelmor --interval 6
expect '--check --critical'                    ''              tavelmor --c
expect ''                                      ''              tavelmor --test-mail adm
expect ''                                      ''              tavelmor --status --warning 1
expect ''                                      ''              tavelmor --headless ma

# The same through readline itself: an interactive bash on a terminal, TAB typed after "Lim".
typed="$(python3 - "$completion" <<'PY'
import os, pty, select, sys, time
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
def read_until(text, seconds=10):
    seen, deadline = b"", time.monotonic() + seconds
    while text not in seen and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return seen
os.write(fd, b"PS1='$ '; source '%s'; echo SOURCED\n" % sys.argv[1].encode())
read_until(b"SOURCED\r\n")
os.write(fd, b"tavelmor --set Lim\t")
print(read_until(b"LimiteEnvio=").decode(errors="replace").splitlines()[-1])
os.kill(pid, 9)
PY
)"
[[ "$typed" == *"tavelmor --set LimiteEnvio=" ]] ||
  { echo "typing 'tavelmor --set Lim<TAB>' in bash gave '$typed'" >&2; status=1; }

# Every option and key the program names in its help is offered.
help="$("$program" --help)" || { echo "$program --help failed" >&2; exit 1; }
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
  [[ " $(tr '\n' ' ' <<<"$_tavelmor_options") " == *" $option "* ]] ||
    { echo "the completion lacks the option $option of tavelmor --help" >&2; status=1; }
done
keys="$(sed -n '/^Keys:/,/^$/p' <<<"$help" | sed 's/^Keys://')"
[ -n "$keys" ] || { echo "tavelmor --help lists no Keys:" >&2; status=1; }
for key in $keys; do
  [[ " $(tr '\n' ' ' <<<"$_tavelmor_keys") " == *" $key "* ]] ||
    { echo "the completion lacks the setting key $key of tavelmor --help" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "completion ok"
exit "$status"
