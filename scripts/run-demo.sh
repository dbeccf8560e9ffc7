#!/usr/bin/env bash
# The main job: builds the suite and runs the print tool against the office server simulator.
# Until the print client lands this builds everything and lists the staged program folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_BUILD:-$root/build}
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "The suite is built in $build/bin:"
for f in "$build"/bin/*; do
  [ -f "$f" ] || continue
  printf '  %-24s %s\n' "$(basename "$f")" "$("$build/bin/QorVersion" "$f" 2>/dev/null | cut -f2)"
done
echo "The print-tool demo (simulator, private cupsd, QorPrint printing a job to PDF) is not wired in yet."
