# shellcheck shell=bash
# The step the whole-process send comparisons share (sourced by send_compare.sh and
# tls_compare.sh, not run alone): one timed run of a command that sends to a loopback sink.
#
# timed_send SINK_OUTPUT TIME_FORMAT TIME_FILE COMMAND...
#   Runs COMMAND once under `/usr/bin/time -f TIME_FORMAT -o TIME_FILE`, its output dropped and its
#   input empty, then waits (a second at most) for the sink's RECEIVED line of what it sent. Sets
#   WALL, the seconds from its start to its exit. A command that fails, or a sink that counted
#   nothing, ends the script with the reason on standard error, after "$BENCH_NAME: " (the
#   command's own error output is kept in TIME_FILE.err).
timed_send() {
  local out=$1 format=$2 timefile=$3
  shift 3
  local before after t0 t1 err="$timefile.err"
  before=$(grep -c RECEIVED "$out" || true)
  t0=$(date +%s%N)
  /usr/bin/time -f "$format" -o "$timefile" "$@" >/dev/null 2>"$err" </dev/null || {
    echo "$BENCH_NAME: command failed: $*" >&2
    cat "$err" >&2
    exit 1
  }
  t1=$(date +%s%N)
  # The sink prints its count after the last byte; give it a moment to be written.
  for _ in $(seq 1 100); do
    after=$(grep -c RECEIVED "$out" || true)
    [ "$after" -gt "$before" ] && break
    sleep 0.01
  done
  [ "$after" -gt "$before" ] || {
    echo "$BENCH_NAME: the sink received nothing from: $*" >&2
    exit 1
  }
  # shellcheck disable=SC2034  # for the caller
  WALL=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')
}
