#!/usr/bin/env bash
# The demo: installs missing Debian packages, builds both programs and the tools the demo needs,
# and runs the demo host on a virtual desktop and sound server of its own. Pictures go to
# demo-output/. Exits 0 when every step was seen, non-zero naming the step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh

phase 1/3 "Debian packages" "first run about 8 min (about 1180 packages, 690 MB), later runs a second"
bash scripts/install-deps.sh
continue_as_checkout_owner "$@"

phase 2/3 "build sightline, earshot and the demo's tools" "first run about 5 min on two cores, later runs seconds"
configure_and_build build/release -- sightline earshot test_window pulse_record_stream

phase 3/3 "the demo" "about 10 s"
python3 tools/demo_host.py --build-dir build/release --output-dir demo-output
finished "the demo ran"
