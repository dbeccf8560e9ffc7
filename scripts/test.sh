#!/usr/bin/env bash
# The whole test suite: set-up, an ASan+UBSan build, then every test through CTest.
#   scripts/test.sh [ctest options...]     e.g. scripts/test.sh -R Profile
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_TEST_BUILD:-$root/build-test}
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=ON -DQOR_BENCH=OFF
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
