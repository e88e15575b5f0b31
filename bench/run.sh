#!/usr/bin/env bash
# Runs every benchmark of a Release build folder and prints their figures:
#   bench/run.sh BUILD_DIR
# The Google Benchmark programs (line reading, header text, encoders, message writer), the encoder
# against `base64 -w 76` in fresh processes (throughput and peak memory), then the whole-process
# send comparison against curl, and the STARTTLS and round-trip comparison against
# `curl --ssl-reqd` and msmtp.
set -euo pipefail
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

for program in readline_bench headers_bench encoder_bench message_writer_bench; do
  if [ -x "$build/bench/$program" ]; then
    echo "== $program"
    "$build/bench/$program" --benchmark_min_time=0.2
    echo
  fi
done

if [ -x "$build/bench/attachment_encoder_bench" ]; then
  echo "== attachment encoder against base64 -w 76"
  "$build/bench/attachment_encoder_bench"
  echo
fi

if [ -x "$build/bench/window_responsiveness" ]; then
  echo "== the window's event loop while it sends 40 MiB to a sink reading 2 MiB/s"
  "$build/bench/window_responsiveness" 40
  echo
fi

echo "== sending with hongyan-send against curl"
bash "$here/send_compare.sh" "$build"

echo
echo "== TLS and round trips: hongyan-send against curl --ssl-reqd and msmtp"
bash "$here/tls_compare.sh" "$build"
