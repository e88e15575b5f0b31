#!/usr/bin/env bash
# Runs every fuzz target of the build folder $1 for $2 seconds each: first over its seed corpus in
# tests/fuzz/corpus/<target> (every seed must pass), then on inputs of its own. With a third
# argument N, each target instead runs N inputs from a fixed random seed and no time limit, starting
# from an empty scratch folder and the seeds in the order of their names, so that every run with the
# same toolchain explores the same inputs and a finding shows up every time or never (what make test
# does; exploring further is the job of make fuzz). New inputs go to a scratch folder (kept under
# the build folder, and kept between timed runs), not into the tree. A crash, a leak, undefined
# behaviour, a broken invariant or a time-out fails the run; the input that did it is kept as
# <build>/fuzz-work/<target>/crash-* and the run stops with status 1.
set -euo pipefail
build=${1:?build folder}
seconds=${2:?seconds per target}
runs=${3:-}
if [ -n "$runs" ]; then
  # Comparison tracing and reloading the scratch folder each second make runs differ, by the
  # addresses compared and by the clock; without them a run is the same each time.
  limit=(-runs="$runs" -seed=1 -use_cmp=0 -reload=0)
  what="$runs inputs from seed 1"
else
  limit=(-max_total_time="$seconds")
  what="${seconds}s"
fi
# Where the heap and the stack lie changes some runs too (the encoders'), so fixed runs go
# without address randomisation where the system allows it.
fixed=()
if [ -n "$runs" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed=(setarch "$(uname -m)" -R)
fi
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_address fuzz_address_list fuzz_header_list fuzz_header_words fuzz_reply
         fuzz_encoders fuzz_smtp_session)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  seeds="$here/corpus/$target"
  if [ -n "$runs" ]; then
    # A folder's files come in the order the file system keeps them, which differs between
    # machines and changes what the fuzzer goes on to try; a list fixes it.
    rm -rf "$work/corpus"
    inputs=(-seed_inputs="$(find "$seeds" -type f | LC_ALL=C sort | paste -sd,)")
  else
    inputs=("$seeds")
  fi
  mkdir -p "$work/corpus"
  echo "== $target: $what"
  if ! (cd "$work" && "${fixed[@]}" "$build/tests/fuzz/$target" "${limit[@]}" -timeout=10 \
        -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
        "$work/corpus" "${inputs[@]}" 2>"$work/log"); then
    tail -40 "$work/log"
    echo "== $target FAILED (log: $work/log)"
    status=1
  else
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/log" || true
  fi
done
exit $status
