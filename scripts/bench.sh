#!/usr/bin/env bash
# Builds in release mode and runs every benchmark; each reports its ratio against a reference.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
