# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by tray.sh (inside umockdev-run): a private X server (Xvfb), session
# bus and real tray (trayer), a scratch home in $work, and the six readings to pin in $keys
# (the snapshot's first six). Processes started after it go into pids, which end with the script.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache QT_QPA_PLATFORM=xcb
export GSETTINGS_BACKEND=keyfile NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
dbus-daemon --session --fork --print-address=4 --print-pid=5 4> "$work/bus" 5> "$work/bus.pid"
export DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus")
pids+=($(cat "$work/bus.pid"))
mkdir -p "$XDG_CONFIG_HOME/Kelvane" "$XDG_CONFIG_HOME/glib-2.0/settings"

trayer --edge top --align right --widthtype request --height 22 --SetDockType false --SetPartialStrut false \
  >/dev/null 2>&1 &
pids+=($!)
sleep 1

keys=$("$kelvane" --snapshot | awk -F'\t' 'NF > 3 { print "\"" $1 "\"" }' | head -6 | paste -sd,)
