#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 and runs each for a while (default 60 s), then says per
# target how many runs it made and what it found. A finding does not stop the round: every target
# gets its turn, and the command fails at the end when anything was found.
#   scripts/fuzz.sh [seconds] [target-name-filter]
# Crashing inputs are kept in build-fuzz/findings/<target>/; the corpus grown by a run stays in
# build-fuzz/fuzz-corpus/<target>/ (the seeds in fuzz/corpus/<target>/ are only read).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
secs=${1:-60}
filter=${2:-}
CC=clang-14 CXX=clang++-14 "$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOR_FUZZ=ON -DQOR_TESTS=OFF -DQOR_BENCH=OFF -DQOR_WITH_QT=OFF

export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
# GLib's slice allocator carves objects out of blocks it keeps, which hides every lost GObject (a
# pango layout, say) from the leak check; plain malloc makes them visible.
export G_SLICE=${G_SLICE:-always-malloc}

targets=()
for t in "$build"/fuzz/fuzz_*; do
  [[ -f "$t" && -x "$t" ]] || continue  # CMake keeps its own folders beside the programs
  name=$(basename "$t")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  targets+=("$name")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz: no target in $build/fuzz${filter:+ matches \"$filter\"}" >&2
  exit 1
fi

summary=()
found=0
for name in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$name
  findings=$build/findings/$name
  log=$build/findings/$name.log
  mkdir -p "$corpus" "$findings"
  marker=$build/findings/.$name.start
  touch "$marker"  # what lands in findings after this moment is this run's
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "== $name ($secs s)"
  rc=0
  "$build/fuzz/$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
  what=$(grep -m 1 -E '^(==[0-9]+==ERROR|SUMMARY):|deadly signal|^.*runtime error:' "$log" || true)
  artifacts=$(find "$findings" -maxdepth 1 -type f -newer "$marker" | sort | tr '\n' ' ')
  if ((rc != 0)); then
    found=1
    tail -n 25 "$log"
    line="$name: ${runs:-?} runs, FOUND (exit $rc): ${what:-see $log}"
    [ -n "$artifacts" ] && line+=" -> $artifacts"
  else
    line="$name: ${runs:-?} runs, nothing found"
  fi
  echo "   $line"
  summary+=("$line")
done

echo
echo "== fuzzing summary (logs in $build/findings/)"
printf '%s\n' "${summary[@]}"
exit "$found"
