#!/usr/bin/env bash
# Runs every test: installs missing Debian packages, then builds and tests the normal build, runs
# the demo on that build (a failing step fails the command), runs the same tests under
# AddressSanitizer+UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and
# the command fuzzer for about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh
jobs=$(nproc)

phase 1/8 "Debian packages" "first run about 8 min (about 1180 packages, 690 MB), later runs a second"
bash scripts/install-deps.sh
continue_as_checkout_owner "$@"

phase 2/8 "normal build" "first run about 11 min on two cores, later runs seconds"
configure_and_build build/release

phase 3/8 "tests of the normal build" "about 5 min"
ctest --no-tests=error --test-dir build/release --output-on-failure -j"$jobs"

phase 4/8 "the demo" "about 10 s"
python3 tools/demo_host.py --build-dir build/release --output-dir build/demo-output

phase 5/8 "AddressSanitizer + UndefinedBehaviorSanitizer build" "first run about 15 min, later runs seconds"
configure_and_build build/asan -DSANITIZE_ADDRESS=ON -DBUILD_BENCHMARKS=OFF

phase 6/8 "tests under AddressSanitizer + UndefinedBehaviorSanitizer" "about 6 min"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --no-tests=error --test-dir build/asan --output-on-failure -j"$jobs"

phase 7/8 "ThreadSanitizer build and the concurrency tests" "first run about 8 min, later runs a minute"
configure_and_build build/tsan -DSANITIZE_THREAD=ON -DBUILD_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --no-tests=error --test-dir build/tsan --output-on-failure -j"$jobs" -L concurrency

phase 8/8 "command fuzzer (clang, AddressSanitizer + UndefinedBehaviorSanitizer)" "first run about 3 min, then 1 min of fuzzing"
CC=clang CXX=clang++ configure_and_build build/fuzz -DBUILD_FUZZERS=ON -DSANITIZE_ADDRESS=ON \
  -DBUILD_BENCHMARKS=OFF -- command_fuzzer
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/seeds/* "$corpus"/
echo "   fuzzing for 60 s (full output: build/fuzz.log)"
if ! build/fuzz/tests/fuzz/command_fuzzer -max_total_time=60 -timeout=10 "$corpus" \
    >build/fuzz.log 2>&1; then
  tail -n 60 build/fuzz.log
  echo "command fuzzer: FAILED"
  exit 1
fi
grep -E '^Done [0-9]+ runs' build/fuzz.log || true
echo "command fuzzer: passed"
finished "all tests passed"
