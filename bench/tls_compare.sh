#!/usr/bin/env bash
# Whole-process comparisons of the encrypted and the pipelined send, side by side in one run.
#
# 1. A 100 MiB random attachment to a loopback sink that offers STARTTLS (a test certificate made
#    here with the openssl command): hongyan-send over STARTTLS, hongyan-send in plaintext to the
#    same sink, and `curl --ssl-reqd` building the same MIME message, with the TLS suite each of
#    the two encrypted sends agreed on. Target: STARTTLS within 1.5x of the plaintext send.
# 2. One small message to 10 recipients against a sink that answers every flight of commands 50 ms
#    after it came (a distant server) and offers PIPELINING: the round trips after the greeting
#    (target: at most 4: EHLO, the envelope, the data, QUIT) and the time, against msmtp (which
#    pipelines too) and against hongyan-send with a sink that does not offer PIPELINING.
#
# Usage: bench/tls_compare.sh BUILD_DIR        (RUNS=3 and SIZE=100 (MiB) may be set)
set -euo pipefail

build=${1:?usage: tls_compare.sh BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
BENCH_NAME=tls_compare
# shellcheck source=bench/timed_send.sh
source "$here/timed_send.sh"
send="$build/hongyan-send"
sink="$build/bench/smtp_sink"
runs=${RUNS:-3}
size=${SIZE:-100}
for program in "$send" "$sink"; do
  [ -x "$program" ] || { echo "tls_compare: $program is missing (build it first)" >&2; exit 1; }
done
for tool in curl msmtp openssl; do
  command -v "$tool" >/dev/null || { echo "tls_compare: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/hongyan-tls-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME" "$work/certs"
sh "$here/../tests/tools/make_test_certs.sh" "$work/certs"
printf 'A benchmark message.\nIt carries one attachment.\n' >"$work/body.txt"

start_sink() {  # $1: output file, further arguments to the sink; sets PORT
  local out=$1
  shift
  "$sink" "$@" >"$out" &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q READY "$out" 2>/dev/null && break
    sleep 0.05
  done
  PORT=$(awk '/READY/ {print $2}' "$out")
}

# Runs a command RUNS times; sets BEST (wall seconds) and CPU (the client's user + system seconds,
# least over the runs: what it costs the sending machine, whatever else runs meanwhile) and checks
# that the sink counted a message.
best() {  # $1: sink output file, rest: command
  local out=$1
  shift
  BEST=""
  CPU=""
  for _ in $(seq 1 "$runs"); do
    local wall cpu
    timed_send "$out" '%U %S' "$work/cpu" "$@"
    wall=$WALL
    if [ -z "$BEST" ] || awk -v a="$wall" -v b="$BEST" 'BEGIN {exit !(a < b)}'; then BEST=$wall; fi
    cpu=$(tail -1 "$work/cpu" | awk '{printf "%.2f", $1 + $2}')
    if [ -z "$CPU" ] || awk -v a="$cpu" -v b="$CPU" 'BEGIN {exit !(a < b)}'; then CPU=$cpu; fi
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit) ? "ok" : "MISSED"}'; }

# The TLS suite of the sink's last handshake (the sink prints "CIPHER <protocol> <suite>").
suite() { grep CIPHER "$1" | tail -1 | awk '{print $3}'; }

# --- 1. the encrypted send ---
start_sink "$work/tls.out" --tls "$work/certs/server.pem" "$work/certs/server.key"
tls_port=$PORT
file="$work/random.bin"
head -c $((size * 1024 * 1024)) /dev/urandom >"$file"
common=(--host localhost --port "$tls_port" --from bench@example.com --to sink@example.com
  --subject "bench $size MiB" --body-file "$work/body.txt" --attach "$file")

best "$work/tls.out" "$send" "${common[@]}" --security starttls --cafile "$work/certs/ca.pem"
h_tls=$BEST h_tls_cpu=$CPU
h_suite=$(suite "$work/tls.out")
best "$work/tls.out" "$send" "${common[@]}" --security none
h_plain=$BEST h_plain_cpu=$CPU
best "$work/tls.out" curl -sS --ssl-reqd --cacert "$work/certs/ca.pem" "smtp://localhost:$tls_port" \
  --mail-from bench@example.com --mail-rcpt sink@example.com -H "Subject: bench $size MiB" \
  -H "From: bench@example.com" -H "To: sink@example.com" -F "=<$work/body.txt;type=text/plain" \
  -F "=@$file;encoder=base64"
c_tls=$BEST c_tls_cpu=$CPU
c_suite=$(suite "$work/tls.out")

printf '%-34s %8s %8s\n' "${size} MiB attachment" wall_s cpu_s
printf '%-34s %8s %8s\n' "hongyan-send, STARTTLS" "$h_tls" "$h_tls_cpu" \
  "hongyan-send, plaintext" "$h_plain" "$h_plain_cpu" "curl --ssl-reqd" "$c_tls" "$c_tls_cpu"
printf '%-34s hongyan-send %s, curl %s\n' "TLS suite" "$h_suite" "$c_suite"
to_plain=$(ratio "$h_tls" "$h_plain")
cpu_to_plain=$(ratio "$h_tls_cpu" "$h_plain_cpu")
to_curl=$(ratio "$h_tls" "$c_tls")

# --- 2. round trips ---
start_sink "$work/pipe.out" --delay 50 --pipelining
pipe_port=$PORT
start_sink "$work/lock.out" --delay 50
lock_port=$PORT
recipients=()
for i in $(seq 1 10); do recipients+=("r$i@example.com"); done
to_list=$(IFS=,; echo "${recipients[*]}")
printf 'Subject: ten\nFrom: bench@example.com\n\nTen recipients.\n' >"$work/ten.eml"

flights() { grep FLIGHTS "$1" | tail -1 | awk '{print $2}'; }

best "$work/pipe.out" "$send" --host 127.0.0.1 --port "$pipe_port" --from bench@example.com \
  --to "$to_list" --subject ten --body-file "$work/body.txt"
p_wall=$BEST
sleep 0.2
p_trips=$(flights "$work/pipe.out")
best "$work/pipe.out" bash -c 'msmtp --host=127.0.0.1 --port="$1" --tls=off --auth=off \
  --from=bench@example.com "${@:3}" <"$2"' _ "$pipe_port" "$work/ten.eml" "${recipients[@]}"
m_wall=$BEST
sleep 0.2
m_trips=$(flights "$work/pipe.out")
best "$work/lock.out" "$send" --host 127.0.0.1 --port "$lock_port" --from bench@example.com \
  --to "$to_list" --subject ten --body-file "$work/body.txt"
l_wall=$BEST
sleep 0.2
l_trips=$(flights "$work/lock.out")

echo
printf '%-44s %8s %12s\n' "10 recipients, replies 50 ms late" wall_s round_trips
printf '%-44s %8s %12s\n' "hongyan-send, PIPELINING offered" "$p_wall" "$p_trips" \
  "msmtp, PIPELINING offered" "$m_wall" "$m_trips" \
  "hongyan-send, no PIPELINING" "$l_wall" "$l_trips"

echo
printf 'STARTTLS/plaintext wall %s (target <= 1.50: %s), client CPU %s   STARTTLS hongyan/curl %s\n' \
  "$to_plain" "$(verdict "$to_plain" 1.50)" "$cpu_to_plain" "$to_curl"
printf 'round trips with PIPELINING %s (target <= 4: %s)   hongyan/msmtp time %s\n' \
  "$p_trips" "$(verdict "$p_trips" 4)" "$(ratio "$p_wall" "$m_wall")"
