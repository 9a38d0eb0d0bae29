# Sourced by demo.sh and test.sh: phase headings, builds that show their progress and keep their
# full output in a log under build/, and running as the checkout's owner.

script_started=$SECONDS

# Minutes and seconds, for a duration in seconds.
duration() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%d min %d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}

# phase NUMBER/COUNT TITLE EXPECTED: a heading with the phase's expected duration.
phase_started=
phase() {
  [ -n "$phase_started" ] && echo "   (took $(duration $((SECONDS - phase_started))))"
  phase_started=$SECONDS
  printf '\n== [%s] %s — %s\n' "$1" "$2" "$3"
}

# Prints the total time taken; call at the end.
finished() {
  [ -n "$phase_started" ] && echo "   (took $(duration $((SECONDS - phase_started))))"
  echo
  echo "== $1 in $(duration $((SECONDS - script_started)))"
}

# Reads a build's output and prints "built N%" at each further tenth. (A shell loop, since mawk
# reads a pipe in large blocks and would print everything at the end.)
show_build_progress() {
  local line percent shown=0
  while IFS= read -r line; do
    [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
    percent=${BASH_REMATCH[1]}
    if ((percent >= shown + 10 || (percent == 100 && shown < 100))); then
      shown=$((percent - percent % 10))
      echo "   built $percent%"
    fi
  done
}

# configure_and_build DIR [cmake options...] [-- targets...]: configures with CMake and builds,
# printing a line at each further tenth of the build; the full output goes to DIR.build.log (and
# the configure output to DIR.configure.log), whose end is shown when a step fails.
configure_and_build() {
  local dir=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for t in "$@"; do targets+=(--target "$t"); done
  mkdir -p build
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" \
      >"$dir.configure.log" 2>&1; then
    tail -n 40 "$dir.configure.log"
    echo "configuring $dir failed; full output: $dir.configure.log"
    exit 1
  fi
  echo "   configured $dir; building with $(nproc) jobs (full output: $dir.build.log)"
  if ! cmake --build "$dir" -j"$(nproc)" "${targets[@]}" 2>&1 | tee "$dir.build.log" |
      show_build_progress; then
    grep -E -B2 -A12 'error|Error' "$dir.build.log" | tail -n 60
    echo "building $dir failed; full output: $dir.build.log"
    exit 1
  fi
}

# Run as root (sudo bash scripts/...) in a checkout that belongs to someone else: once the
# packages are installed, run the rest as the checkout's owner, so that nothing in it becomes
# root's. Call with the script's own arguments.
continue_as_checkout_owner() {
  local owner
  owner=$(stat -c %u .)
  if [ "$(id -u)" = 0 ] && [ "$owner" != 0 ]; then
    echo "   running as root in a checkout of user $(id -nu "$owner"): continuing as that user"
    exec runuser -u "$(id -nu "$owner")" -- bash "$PWD/scripts/$(basename "$0")" "$@"
  fi
}
