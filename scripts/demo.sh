#!/usr/bin/env bash
# The demo: installs missing Debian packages, builds both programs and runs the demo host, which
# starts the helpers the way the meeting application does and prints what they say.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/release.configure.log 2>&1 ||
  { cat build/release.configure.log; exit 1; }
cmake --build build/release -j"$(nproc)" --target sightline
exec python3 tools/demo_host.py --build-dir build/release
