#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: a gnome-keyring daemon
# on the current session bus (run this under dbus-run-session), in a
# temporary HOME, whose login keyring is created and unlocked with a test
# password. The real-store switch is lifted for the command only.
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# No display: nothing may try to show an unlock prompt.
unset DISPLAY WAYLAND_DISPLAY
printf '%s' 'quarn-test-keyring-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
gnome-keyring-daemon --start --components=secrets >/dev/null
unset VORNA_CLI_TEST_FORBID_REAL_KEYRING
export QUARN_KEYRING_SESSION=1
"$@"
