#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 and runs each for a while (default 60 s).
#   scripts/fuzz.sh [seconds] [target-name-filter]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
secs=${1:-60}
filter=${2:-}
CC=clang-14 CXX=clang++-14 "$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOR_FUZZ=ON -DQOR_TESTS=OFF -DQOR_BENCH=OFF -DQOR_WITH_QT=OFF
for t in "$build"/fuzz/*; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  corpus=$build/fuzz-corpus/$name
  mkdir -p "$corpus"
  echo "== $name ($secs s)"
  "$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "$corpus" "$root/fuzz/corpus/$name" 2>&1 | tail -n 3
done
