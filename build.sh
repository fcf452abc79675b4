#!/usr/bin/env bash
# The two commands of the README.
#   ./build.sh run    install dependencies, build (release) and run the demo of what exists
#   ./build.sh test   install dependencies, build under AddressSanitizer + UBSan, run every test
# Other presets for developers: ./build.sh test dev | tsan | release
set -euo pipefail
cd "$(dirname "$0")"

verb=${1:-}
preset=${2:-}

scripts/install-deps

jobs=$(nproc)
case "$verb" in
  run)
    preset=${preset:-release}
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    exec scripts/demo "build/$preset"
    ;;
  test)
    preset=${preset:-asan}
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    exec ctest --preset "$preset"
    ;;
  *)
    echo "usage: $0 run|test [preset]" >&2
    exit 2
    ;;
esac
