#!/usr/bin/env bash
# The Debian package of the suite, from a release build of its own:
#   scripts/package.sh [build folder]      (default ./build-package)
# Configures the folder (Release with Debian's hardening flags, no tests or benchmarks), builds,
# packs and lets lintian check the package. The package lands in <build folder>/packages/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-package}
# Debian's hardening flags (fortified functions, full RELRO with immediate binding, stack protector).
# From the checkout's root, so that debug paths are recorded relative to it whoever runs this.
flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF -DQOR_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/packages/*.deb
(cd "$build" && cpack --config CPackConfig.cmake)
deb=$(ls "$build"/packages/*.deb)
echo "package: $deb"
# Errors fail; the warnings that are left are explained in the README.
lintian --fail-on error --tag-display-limit 0 "$deb"
