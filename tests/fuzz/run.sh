#!/usr/bin/env bash
# Runs every fuzz target of the build folder $1 for $2 seconds each: first over its seed corpus in
# tests/fuzz/corpus/<target> (every seed must pass), then on inputs of its own. With a third
# argument N, each target instead runs N inputs from a fixed random seed and no time limit, starting
# from an empty scratch folder and the seeds in the order of their names, so that every run with the
# same toolchain explores the same inputs wherever the checkout lies, and a finding shows up every
# time or never (what make test does; exploring further is the job of make fuzz). New inputs go to
# a scratch folder (kept under the build folder, and kept between timed runs), not into the tree. A crash, a leak, undefined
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
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_address fuzz_address_list fuzz_header_list fuzz_header_words fuzz_reply
         fuzz_encoders fuzz_smtp_session)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A fixed run must not depend on where the checkout lies or what the environment holds: a run
# changes with the size of the environment and the arguments, which lie at the top of the stack,
# and with address randomisation (the encoders' runs most). So it runs with a fixed environment,
# by relative paths, and without address randomisation where the system allows it.
fixed=(env -i PATH=/usr/bin:/bin "ASAN_OPTIONS=$ASAN_OPTIONS" "UBSAN_OPTIONS=$UBSAN_OPTIONS")
if setarch "$(uname -m)" -R true 2>/dev/null; then
  fixed+=(setarch "$(uname -m)" -R)
fi
status=0
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  seeds="$here/corpus/$target"
  if [ -n "$runs" ]; then
    # Fresh each time, with the seeds copied beside the program and listed by name: a folder's
    # files come in the order the file system keeps them, which differs between machines.
    rm -rf "$work/corpus" "$work/seeds"
    mkdir -p "$work/corpus" "$work/seeds"
    cp "$seeds"/* "$work/seeds/"
    ln -sfn "$build/tests/fuzz/$target" "$work/$target"
    program=("${fixed[@]}" "./$target")
    folders=(corpus -seed_inputs="$(cd "$work" && find seeds -type f | LC_ALL=C sort | paste -sd,)")
  else
    mkdir -p "$work/corpus"
    program=("$build/tests/fuzz/$target")
    folders=("$work/corpus" "$seeds")
  fi
  echo "== $target: $what"
  if ! (cd "$work" && "${program[@]}" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -print_final_stats=1 "${folders[@]}" 2>"$work/log"); then
    tail -40 "$work/log"
    echo "== $target FAILED (log: $work/log)"
    status=1
  else
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/log" || true
  fi
done
exit $status
