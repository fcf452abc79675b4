#!/usr/bin/env bash
# The two commands of the README.
#   ./build.sh run    install dependencies, build (release) and run the whole system on simulated
#                     devices (scripts/demo)
#   ./build.sh test   install dependencies, build and run every test under AddressSanitizer +
#                     UBSan, then build and run every test under ThreadSanitizer
#   ./build.sh package  install dependencies, build (release), make the Debian package with
#                     CPack and check it (scripts/check-package)
# One preset only, for developers: ./build.sh test asan | tsan | dev | release
set -euo pipefail
cd "$(dirname "$0")"

verb=${1:-}
preset=${2:-}

scripts/install-deps

jobs=$(nproc)

# Builds a preset and runs its tests. A test that fails is run once more at the end (timing noise
# on a loaded machine); one that passes only then is listed, so a flaky test shows instead of
# hiding behind the retry.
test_preset() {
  local preset=$1
  local failed="build/$preset/Testing/Temporary/LastTestsFailed.log"
  # Called in a condition, where errexit is off: every step checks its own result.
  cmake --preset "$preset" >/dev/null || return 1
  cmake --build --preset "$preset" -j "$jobs" || return 1
  rm -f "$failed"
  if ctest --preset "$preset"; then
    return 0
  fi
  [ -s "$failed" ] || return 1
  local first
  first=$(cut -d: -f2- "$failed")
  echo "== $preset: running the failed tests once more =="
  ctest --preset "$preset" --rerun-failed || return 1
  retried+=$(printf '%s\n' "$first" | sed "s/^/  [$preset] /")$'\n'
}

report_retried() {
  [ -n "$retried" ] || return 0
  echo
  echo "Tests that passed only when run again (flaky: find the cause and fix it):"
  printf '%s' "$retried"
}

retried=""
case "$verb" in
  run)
    preset=${preset:-release}
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    exec scripts/demo "build/$preset"
    ;;
  package)
    preset=${preset:-release}
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    rm -f "build/$preset"/kova_*.deb
    (cd "build/$preset" && cpack -G DEB)
    exec scripts/check-package "build/$preset"/kova_*.deb
    ;;
  test)
    status=0
    for p in ${preset:-asan tsan}; do
      test_preset "$p" || { status=1; break; }
    done
    report_retried
    exit "$status"
    ;;
  *)
    echo "usage: $0 run|test|package [preset]" >&2
    exit 2
    ;;
esac
