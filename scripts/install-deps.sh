#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, skipping those already
# present. Non-interactive, and waits for the dpkg lock instead of failing when another apt runs.
# Runs apt as root: directly when run as root, otherwise with sudo. Prints a summary and a line of
# progress now and then; apt's full output goes to build/install-deps.log.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/progress.sh

packages=(
  # build
  cmake g++ make pkg-config clang libclang-rt-14-dev
  # the fuzzer build: clang's OpenMP header (omp.h), which libFuzzer's build includes
  libomp-dev
  nlohmann-json3-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  # X11 capture
  libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-damage0-dev
  libxcb-xfixes0-dev libpixman-1-dev
  # GNOME on Wayland: the session-bus client (GDBus) that reads the Shell extension's window list
  # and asks Mutter for window screen casts
  libglib2.0-dev
  # OCR
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  # audio
  libpulse-dev
  # KDE Plasma on Wayland: the Wayland client library and KWin's screencast protocol, from which
  # wayland-scanner (in libwayland-bin, with libwayland-dev) makes the client code
  libwayland-dev plasma-wayland-protocols
  # Wayland window capture: the PipeWire video consumer (its tests also stream from GStreamer's
  # pipewiresink, in gstreamer1.0-pipewire below)
  libpipewire-0.3-dev
  # test window program (cairo text rendering) and fonts
  libcairo2-dev fonts-dejavu-core
  # a second font family for the OCR corpus: Liberation, metric-compatible with the fonts browsers
  # show meeting apps in
  fonts-liberation2
  # servers and tools used by tests, benchmarks and the demo
  xvfb openbox x11-xserver-utils x11-utils xdotool wmctrl pulseaudio pulseaudio-utils
  pipewire pipewire-pulse pipewire-bin wireplumber dbus-daemon
  # a private headless GNOME Shell on Wayland for the GNOME tests: the shell with Xwayland for X
  # clients, Mesa's software renderer, gsettings to enable extensions, PipeWire for screen casts,
  # weston for weston-terminal (a Wayland client)
  gnome-shell mutter xwayland gjs libglib2.0-bin dbus-user-session pipewire wireplumber
  pipewire-bin libgl1-mesa-dri weston
  # a private headless KWin (KDE Plasma) on Wayland for the KDE tests: KWin with its Xwayland, and
  # dbus-send, whose typed arguments pick the overload of KWin's loadScript that the tests call
  kwin-wayland dbus-bin
  # real recording programs earshot is tested against: a browser whose helper process records
  # (sightline's tests also read the titles it sets)
  chromium
  # a legacy X client whose titles are COMPOUND_TEXT only, for sightline's title tests
  xterm
  python3 procps psmisc
  # the Node host kit's tests: the TypeScript compiler that checks its types
  node-typescript
  # the Python reader installed with pip from the checkout: venv, setuptools and wheel
  python3-venv python3-setuptools python3-wheel
  # benchmarks: the reference screen grabbers (ffmpeg's x11grab; GStreamer's ximagesrc from
  # plugins-good, videoscale and videoconvert from plugins-base, gst-launch-1.0 from the tools)
  ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # benchmarks: GStreamer's pipewiresrc, the reference consumer of a GNOME Shell window screen cast
  gstreamer1.0-pipewire
  # benchmarks: libyuv's scaling filters, which the scaling benchmark compares with sightline's
  libyuv-dev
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
if [ ${#missing[@]} -eq 0 ]; then
  echo "   all ${#packages[@]} packages the project needs are installed"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
  echo "   ${#missing[@]} packages are missing; installing them with sudo"
  sudo -v  # asks for the password now, before apt's output is summarised
else
  cat >&2 <<EOT
install-deps: ${#missing[@]} Debian packages are missing, and installing them needs root, but this
user is not root and sudo is not installed. Either run the command as root, or, as root, install
sudo and let this user use it (apt-get install sudo && adduser $(id -un) sudo, then log in
again), or install the packages as root yourself:
  apt-get install --no-install-recommends ${missing[*]}
EOT
  exit 1
fi

mkdir -p build
log=build/install-deps.log
: >"$log"
# Root in someone's checkout (sudo bash scripts/...): the log and build/ stay the owner's.
[ "$(id -u)" -eq 0 ] && chown --reference=. build "$log"
apt_env=(env DEBIAN_FRONTEND=noninteractive)
apt_opts=(-y -q -o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-confdef
          -o Dpkg::Options::=--force-confold)
started=$SECONDS
echo "   updating the package lists (full output: $log)"
if ! "${as_root[@]}" "${apt_env[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q >>"$log" 2>&1; then
  tail -n 20 "$log"
  echo "install-deps: apt-get update failed; full output: $log" >&2
  exit 1
fi
total=$(apt-get install -s --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst ') ||
  true
echo "   installing ${#missing[@]} packages the project names, $total with their dependencies"

update_gets=$(grep -c '^Get:' "$log") || true
# A line every 20 seconds, while apt runs: how far it has got.
count() { grep -c "$1" "$log" || true; }
report_progress() {
  local said_size= reported=$SECONDS
  while sleep 2; do
    if [ -z "$said_size" ] && grep -q '^Need to get' "$log"; then
      echo "   $(grep -m1 '^Need to get' "$log")"
      said_size=1
    fi
    if [ $((SECONDS - reported)) -ge 20 ]; then
      reported=$SECONDS
      echo "   $(duration $((SECONDS - started))): downloaded $(($(count '^Get:') - update_gets))" \
        "of $total, unpacked $(count '^Unpacking '), set up $(count '^Setting up ')"
    fi
  done
}
report_progress &
reporter=$!
status=0
"${as_root[@]}" "${apt_env[@]}" apt-get install "${apt_opts[@]}" --no-install-recommends \
  "${missing[@]}" >>"$log" 2>&1 || status=$?
kill "$reporter"
if [ "$status" -ne 0 ]; then
  tail -n 30 "$log"
  echo "install-deps: apt-get install failed; full output: $log" >&2
  exit 1
fi
echo "   installed $total packages in $(duration $((SECONDS - started)))"
