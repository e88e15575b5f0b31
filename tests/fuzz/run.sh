#!/usr/bin/env bash
# Runs every fuzz target of the build folder $1 for $2 seconds each: first over its seed corpus in
# tests/fuzz/corpus/<target> (every seed must pass), then on inputs of its own. With a third
# argument N, each target instead runs N inputs from a fixed random seed and no time limit, so that
# every run on the same build explores the same inputs and a finding shows up every time or never
# (what make test does; exploring further is the job of make fuzz). New inputs go to a
# scratch folder (kept under the build folder), not into the tree. A crash, a leak, undefined
# behaviour, a broken invariant or a time-out fails the run; the input that did it is kept as
# <build>/fuzz-work/<target>/crash-* and the run stops with status 1.
set -euo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target}
runs=${3:-}
if [ -n "$runs" ]; then
  limit=(-runs="$runs" -seed=1)
  what="$runs inputs from seed 1"
else
  limit=(-max_total_time="$seconds")
  what="${seconds}s"
fi
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_address fuzz_address_list fuzz_header_list fuzz_header_words fuzz_reply
         fuzz_encoders fuzz_smtp_session)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus"
  echo "== $target: $what"
  if ! (cd "$work" && "$build/tests/fuzz/$target" "${limit[@]}" -timeout=10 \
        -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
        "$work/corpus" "$here/corpus/$target" 2>"$work/log"); then
    tail -40 "$work/log"
    echo "== $target FAILED (log: $work/log)"
    status=1
  else
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/log" || true
  fi
done
exit $status
