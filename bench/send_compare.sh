#!/usr/bin/env bash
# Whole-process send comparison, side by side in one run:
#   hongyan-send   a message with one random attachment (10 MiB and 100 MiB) to a loopback SMTP sink
#   curl           the same MIME message built by curl itself (-F, base64) to the same sink
#   reference      the physical floor: `base64 -w 76` of the file pushed through a loopback socket
# Prints wall time (best of RUNS) and peak RSS for each, and the ratios against the targets:
# hongyan-send at most a fifth of curl's time, within 2x of the reference, peak RSS <= 16 MiB.
#
# Usage: bench/send_compare.sh BUILD_DIR        (RUNS=3 and SIZES="10 100" may be set)
set -euo pipefail

build=${1:?usage: send_compare.sh BUILD_DIR}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
BENCH_NAME=send_compare
# shellcheck source=bench/timed_send.sh
source "$here/timed_send.sh"
send="$build/hongyan-send"
sink="$build/bench/smtp_sink"
runs=${RUNS:-3}
sizes=${SIZES:-"10 100"}
for program in "$send" "$sink"; do
  [ -x "$program" ] || { echo "send_compare: $program is missing (build it first)" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "send_compare: curl is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/hongyan-bench.XXXXXX)
sink_pid=""
raw_pid=""
cleanup() {
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
  [ -n "$raw_pid" ] && kill "$raw_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A settings folder of its own, so that the user's settings never enter the measurement.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"

start_sink() {  # $1: output file, further arguments to the sink; prints the pid and port
  local out=$1
  shift
  "$sink" "$@" >"$out" &
  local pid=$!
  for _ in $(seq 1 100); do
    grep -q READY "$out" 2>/dev/null && break
    sleep 0.05
  done
  echo "$pid $(awk '/READY/ {print $2}' "$out")"
}
read -r sink_pid port < <(start_sink "$work/sink.out")
read -r raw_pid raw_port < <(start_sink "$work/raw.out" --raw)

printf 'A benchmark message.\nIt carries one attachment.\n' >"$work/body.txt"

# Runs a command once; sets WALL (seconds) and RSS (KiB) and checks that the sink counted bytes.
measure() {  # $1: sink output file, rest: command
  local out=$1
  shift
  timed_send "$out" '%M' "$work/rss" "$@"
  BYTES=$(grep RECEIVED "$out" | tail -1 | awk '{print $2}')
  RSS=$(tail -1 "$work/rss")
}

best() {  # $1: sink output, rest: command; sets BEST_WALL, BEST_RSS (max over runs), BEST_BYTES
  local out=$1
  shift
  BEST_WALL=""
  BEST_RSS=0
  for _ in $(seq 1 "$runs"); do
    measure "$out" "$@"
    if [ -z "$BEST_WALL" ] || awk -v a="$WALL" -v b="$BEST_WALL" 'BEGIN {exit !(a < b)}'; then
      BEST_WALL=$WALL
    fi
    [ "$RSS" -gt "$BEST_RSS" ] && BEST_RSS=$RSS
    BEST_BYTES=$BYTES
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN {print (v <= limit) ? "ok" : "MISSED"}'; }

printf '%-6s %-14s %10s %10s %14s\n' size program wall_s peak_MiB bytes_received
declare -a summary
for size in $sizes; do
  file="$work/random-$size.bin"
  head -c $((size * 1024 * 1024)) /dev/urandom >"$file"

  best "$work/sink.out" "$send" --host 127.0.0.1 --port "$port" --from "bench@example.com" \
    --to "sink@example.com" --subject "bench $size MiB" --body-file "$work/body.txt" --attach "$file"
  h_wall=$BEST_WALL h_rss=$BEST_RSS h_bytes=$BEST_BYTES
  printf '%-6s %-14s %10s %10s %14s\n' "${size}M" hongyan-send "$h_wall" "$(mib "$h_rss")" "$h_bytes"

  best "$work/sink.out" curl -sS "smtp://127.0.0.1:$port" --mail-from bench@example.com \
    --mail-rcpt sink@example.com -H "Subject: bench $size MiB" -H "From: bench@example.com" \
    -H "To: sink@example.com" -F "=<$work/body.txt;type=text/plain" \
    -F "=@$file;encoder=base64"
  c_wall=$BEST_WALL c_rss=$BEST_RSS c_bytes=$BEST_BYTES
  printf '%-6s %-14s %10s %10s %14s\n' "${size}M" curl "$c_wall" "$(mib "$c_rss")" "$c_bytes"

  best "$work/raw.out" bash -c 'base64 -w 76 "$1" >"/dev/tcp/127.0.0.1/$2"' _ "$file" "$raw_port"
  r_wall=$BEST_WALL r_rss=$BEST_RSS r_bytes=$BEST_BYTES
  printf '%-6s %-14s %10s %10s %14s\n' "${size}M" reference "$r_wall" "$(mib "$r_rss")" "$r_bytes"

  to_curl=$(ratio "$h_wall" "$c_wall")
  to_ref=$(ratio "$h_wall" "$r_wall")
  summary+=("$(printf '%-6s hongyan/curl %5s (target <= 0.20: %s)   hongyan/reference %5s (target <= 2.00: %s)   peak RSS %s MiB (target <= 16: %s)' \
    "${size}M" "$to_curl" "$(verdict "$to_curl" 0.20)" "$to_ref" "$(verdict "$to_ref" 2.00)" \
    "$(mib "$h_rss")" "$(verdict "$h_rss" 16384)")")
done
echo
printf '%s\n' "${summary[@]}"
