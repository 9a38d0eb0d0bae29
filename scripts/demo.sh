#!/usr/bin/env bash
# The demo: installs missing Debian packages, builds both programs and the tools the demo needs,
# and runs the demo host on a virtual desktop and sound server of its own. Pictures go to
# demo-output/. Exits 0 when every step was seen, non-zero naming the step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/release.configure.log 2>&1 ||
  { cat build/release.configure.log; exit 1; }
cmake --build build/release -j"$(nproc)" --target sightline earshot test_window pulse_record_stream
exec python3 tools/demo_host.py --build-dir build/release --output-dir demo-output
