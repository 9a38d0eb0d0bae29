#!/bin/sh
# Runs a command as it would run where systemd is not running (a container, a chroot, some CI
# machines): in a mount namespace of its own, /run/systemd is an empty directory, so no logind
# seats or sessions are seen. Root gets the namespace directly; another user gets it inside a
# user namespace where it is mapped to root.
set -eu
# Without /run/systemd, systemd does not run here already: the command runs as it is.
[ -d /run/systemd ] || exec "$@"
if [ "$(id -u)" = 0 ]; then
  namespaces="--mount"
else
  namespaces="--user --map-root-user --mount"
fi
# A chroot's root is no mount point, so its mounts cannot be made private: there the command runs
# as it is (a chroot sees no systemd of its own; its /run/systemd holds only what packages made).
# shellcheck disable=SC2086 # the namespace options are words
if ! unshare $namespaces --propagation private true 2>/dev/null; then
  echo "without_systemd: no private mount namespace here; running the command as it is" >&2
  exec "$@"
fi
# shellcheck disable=SC2086
exec unshare $namespaces --propagation private sh -c '
  mount -t tmpfs -o mode=755 tmpfs /run/systemd
  exec "$@"' without-systemd "$@"
