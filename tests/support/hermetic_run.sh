#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a command as a fresh login of its own would: a new home folder with its XDG folders, and no
# session bus, so that nothing of the machine's own set-up (a D-Bus autolaunch, a user's
# settings) reaches the program or is written by it.
# Usage: hermetic_run.sh COMMAND [ARGS...]
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/runtime"
# A bus address that never connects: without one, libdbus would autolaunch a bus and write under
# the home folder.
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset DBUS_SYSTEM_BUS_ADDRESS SESSION_MANAGER
status=0
"$@" || status=$?
exit "$status"
