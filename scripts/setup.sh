#!/usr/bin/env bash
# Installs the Debian packages the suite needs (only those missing), then configures and builds.
#   scripts/setup.sh [BUILD_DIR] [extra cmake options...]
#   scripts/setup.sh --packages-only      only the packages (the demo configures and builds itself)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages_only=
if [ "${1:-}" = --packages-only ]; then packages_only=1; shift; fi
build=${1:-$root/build}
shift || true

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$root/scripts/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ -z "$packages_only" ] || exit 0

jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "$jobs"
