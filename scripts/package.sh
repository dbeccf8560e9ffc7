#!/usr/bin/env bash
# The Debian package of the suite, from a release build of its own:
#   scripts/package.sh [build folder]      (default ./build-package)
# Configures the folder (Release, no tests or benchmarks) when needed, builds, packs and lets
# lintian check the package. The package lands in <build folder>/packages/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF -DQOR_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/packages/*.deb
(cd "$build" && cpack --config CPackConfig.cmake)
deb=$(ls "$build"/packages/*.deb)
echo "package: $deb"
# Errors fail; the warnings that are left are explained in the README.
lintian --fail-on error --no-tag-display-limit "$deb"
