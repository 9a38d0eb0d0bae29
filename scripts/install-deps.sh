#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, skipping those already
# present. Non-interactive, and waits for the dpkg lock instead of failing when another apt runs.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config clang libclang-rt-14-dev
  # the fuzzer build: clang's OpenMP header (omp.h), which libFuzzer's build includes
  libomp-dev
  nlohmann-json3-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  # X11 capture
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev
  libxcb-xfixes0-dev libyuv-dev
  # OCR
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  # audio
  libpulse-dev
  # test window program (cairo text rendering) and fonts
  libcairo2-dev fonts-dejavu-core
  # servers and tools used by tests, benchmarks and the demo
  xvfb openbox x11-xserver-utils x11-utils xdotool wmctrl pulseaudio pulseaudio-utils
  pipewire pipewire-pulse pipewire-bin wireplumber dbus-daemon
  # real recording programs earshot is tested against: a browser whose helper process records
  chromium
  python3 procps psmisc
  # the Node host kit's tests: the TypeScript compiler that checks its types
  node-typescript
  # the Python reader installed with pip from the checkout: venv, setuptools and wheel
  python3-venv python3-setuptools python3-wheel
  # benchmarks: the reference screen grabber
  ffmpeg
)

# Node and npm for the Node host kit: Debian's, unless a node with its npm is there already (such
# as NodeSource's nodejs, which bundles npm and conflicts with Debian's npm package).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo -E); else sudo=(); fi
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
"${sudo[@]}" apt-get install "${apt_opts[@]}" --no-install-recommends "${missing[@]}"
