#!/usr/bin/env bash
# Opens the composer window built in BUILD_DIR:
#
#   scripts/run.sh BUILD_DIR [--host HOST] [--port PORT] [--user USER] [--locale LOCALE] [--settings FILE]
#
# When no mail server is set (no --host, and no ServerHost in the settings file), it first starts a
# local SMTP server on 127.0.0.1 that saves every message it receives as a file under outbox/,
# points the window at it, and stops it when the window closes.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: scripts/run.sh BUILD_DIR [window options]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$1" && pwd)/hongyan
shift
if [ ! -x "$program" ]; then
  echo "run: $program is not built (make build)" >&2
  exit 1
fi

# Is a server given, on the command line or in the settings file?
settings="${XDG_CONFIG_HOME:-$HOME/.config}/hongyan/hongyan.ini"
host_given=0
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --host | --host=*) host_given=1 ;;
    --settings) settings="${args[i + 1]:-}" ;;
    --settings=*) settings="${args[i]#--settings=}" ;;
  esac
done
if [ "$host_given" -eq 0 ] && [ -r "$settings" ] &&
  awk -F= 'tolower($1) ~ /^[ \t]*serverhost[ \t]*$/ {
             v = $0; sub(/^[^=]*=/, "", v); gsub(/^[ \t]+|[ \t\r]+$/, "", v)
             if (v != "") found = 1
           }
           END { exit !found }' "$settings"; then
  host_given=1
fi

if [ "$host_given" -eq 1 ]; then
  exec "$program" "$@"
fi

# A local server for this run. It also stops by itself when this script's end of its standard
# input closes, so it never outlives the window.
outbox="$root/outbox"
coproc SMTP { exec /usr/bin/python3 "$root/tests/tools/smtp_server.py" --outbox "$outbox" --port 0 --exit-on-eof; }
server_pid=$SMTP_PID
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT

ready=""
if ! read -r -t 30 ready <&"${SMTP[0]}" || [[ ! "$ready" =~ ^READY\ ([0-9]+)$ ]]; then
  echo "run: the local SMTP server did not start (${ready:-no answer})" >&2
  exit 1
fi
port=${BASH_REMATCH[1]}
echo "run: no mail server set; sending to a local one on 127.0.0.1:$port, messages land in $outbox/" >&2

# The local server's address goes last, so that a --port given without a host does not point the
# window away from it.
status=0
"$program" "$@" --host 127.0.0.1 --port "$port" || status=$?
exit "$status"
