#!/usr/bin/env bash
# Runs every test: installs missing Debian packages, then builds and tests the normal build, runs
# the demo on that build (a failing step fails the command), runs the same tests under
# AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and
# the command fuzzer for about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
  cmake --build "$dir" -j"$jobs"
}
mkdir -p build

echo "== normal build"
configure_and_build build/release
ctest --no-tests=error --test-dir build/release --output-on-failure -j"$jobs"

echo "== the demo"
python3 tools/demo_host.py --build-dir build/release --output-dir build/demo-output

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build/asan -DSANITIZE_ADDRESS=ON -DBUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --no-tests=error --test-dir build/asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer (concurrency tests)"
configure_and_build build/tsan -DSANITIZE_THREAD=ON -DBUILD_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --no-tests=error --test-dir build/tsan --output-on-failure -j"$jobs" -L concurrency

echo "== command fuzzer (about a minute, AddressSanitizer+UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_FUZZERS=ON \
  -DSANITIZE_ADDRESS=ON -DBUILD_BENCHMARKS=OFF >build/fuzz.configure.log 2>&1 ||
  { cat build/fuzz.configure.log; exit 1; }
cmake --build build/fuzz --target command_fuzzer -j"$jobs"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/seeds/* "$corpus"/
if ! build/fuzz/tests/fuzz/command_fuzzer -max_total_time=60 -timeout=10 "$corpus" \
    >build/fuzz.log 2>&1; then
  tail -n 60 build/fuzz.log
  echo "command fuzzer: FAILED"
  exit 1
fi
grep -E '^Done [0-9]+ runs' build/fuzz.log || true
echo "command fuzzer: passed"
