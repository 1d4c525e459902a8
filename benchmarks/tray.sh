#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The tray application side by side with psensor, both idling in a real tray (trayer under
# Xvfb) on the same recorded hwmon tree (umockdev), six readings pinned, panel closed:
#   - CPU over SECONDS at the 3 s rate and at the 1 s rate (psensor's update interval the same),
#     from perf's task-clock of each whole process (every thread, short-lived ones too), and
#     context switches a minute; once with the values as recorded (static) and once with the
#     six pinned files written anew every 0.5 s (changing), as a real machine's do;
#   - memory (resident, and proportional: PSS) closed before the first opening, open, closed
#     again after it, closed for longer than the panel is kept (KELVANE_PANEL_RELEASE_MS, 30 s
#     by default), so that it has been given back, and open again; its growth while values change;
#   - click on the icon to the panel's window mapped: the first opening, later ones, and the
#     opening that makes the panel again after it was given back.
# Beside the idle CPU it runs tick-floor, the bare structure of a pinned tick (a main-thread
# timer, its task, a worker thread, the result back on the main thread) reading the same six
# files, and once more without reading: what is left above it is the program's own work.
#
#   benchmarks/tray.sh [--idle] [--values static|changing|both] BUILD_DIR [SECONDS] [TREE]
#   benchmarks/tray.sh --growth MINUTES BUILD_DIR
#
# --idle measures only the idle CPU (and its memory), not the openings; --values which values
# (both by default). --growth idles kelvane alone at 1 s with changing values for MINUTES and
# prints its memory each minute and the growth, and that growth taken to 60 minutes.
# SECONDS 0 skips the CPU figures: memory and openings only, psensor's idle memory beside them.
# BUILD_DIR needs the benchmarks (-DKELVANE_BUILD_BENCHMARKS=ON), RelWithDebInfo for figures;
# KELVANE_PANEL_TIMER names the timer of another build (to measure an older kelvane);
# KELVANE_TRAY_SMAPS=DIR keeps the tray's /proc/PID/smaps at each memory figure (closed, open, ...).
set -euo pipefail
only_idle=
values=both
growth=
while :; do
  case ${1:-} in
  --idle) only_idle=--idle; shift ;;
  --values) values=${2:?static, changing or both}; shift 2 ;;
  --growth) growth=${2:?minutes}; shift 2 ;;
  *) break ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-60}
tree=${3:-$here/../tests/bridge/linux/trees/desktop-it8728.umockdev}
kelvane=$build/shell/kelvane
timer=${KELVANE_PANEL_TIMER:-$build/benchmarks/panel-open-timer}
floor=$build/benchmarks/tick-floor
for tool in "$kelvane" "$timer" "$floor"; do [ -x "$tool" ] || { echo "no $tool" >&2; exit 2; }; done
if [ -z "${UMOCKDEV_DIR:-}" ]; then
  exec umockdev-run -d "$tree" -- "$0" $only_idle --values "$values" ${growth:+--growth "$growth"} \
    "$build" "$seconds" "$tree"
fi

# shellcheck source=tray-session.sh
. "$here/tray-session.sh"
echo "tree: $(basename "$tree"), $(grep -c '_input=' "$tree") inputs; pinned: $keys"

start_kelvane() {  # rate: fast or medium
  printf '{"KelvaneMenuBarKeys": [%s], "KelvaneSamplingRate": "%s"}\n' "$keys" "$1" \
    > "$XDG_CONFIG_HOME/Kelvane/Kelvane.json"
  "$kelvane" >/dev/null 2>&1 &
  app=$!
  pids+=($app)
}
start_psensor() {  # interval in seconds
  printf '[apps/psensor]\nsensor-update-interval=%d\ngraph-update-interval=%d\ninterface-hide-on-startup=true\nprovider-udisks2-enabled=false\nprovider-nvctrl-enabled=false\nprovider-atiadlsdk-enabled=false\nprovider-gtop2-enabled=false\n' \
    "$1" "$1" > "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
  psensor --new-instance >/dev/null 2>&1 &
  peer=$!
  pids+=($peer)
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }
rss_mb() { awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
pss_mb() { awk '/^Pss:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/smaps_rollup"; }
memory() { echo "$(rss_mb "$1") MB (PSS $(pss_mb "$1") MB)"; }
keep_smaps() {  # name
  [ -n "${KELVANE_TRAY_SMAPS:-}" ] || return 0
  mkdir -p "$KELVANE_TRAY_SMAPS" && cat "/proc/$app/smaps" > "$KELVANE_TRAY_SMAPS/$1.smaps"
}
cpu_ms() {  # pid seconds: "ms switches", milliseconds of CPU (task-clock) and context switches in that time
  perf stat -x, -e task-clock,context-switches -p "$1" -- sleep "$2" 2>&1 >/dev/null |
    awk -F, '/task-clock/ { t = $1 } /context-switches/ { c = $1 } END { printf "%.1f %d\n", t, c }'
}
cpu_split() {  # pid seconds: "total main other switches", ms of CPU of all threads, the main one, the rest
  perf stat --per-thread -x, -e task-clock,context-switches -p "$1" -- sleep "$2" 2>&1 >/dev/null |
    awk -F, -v pid="$1" '/task-clock/ && $2 ~ /^[0-9.]+$/ { n = split($1, a, "-"); t += $2; if (a[n] == pid) m += $2 }
      /context-switches/ && $2 ~ /^[0-9.]+$/ { c += $2 }
      END { printf "%.1f %.1f %.1f %d\n", t, m, t - m, c }'
}
per_minute() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.0f", n * 60 / s }'; }
percent() { awk -v ms="$1" -v s="$seconds" 'BEGIN { printf "%.4f", ms / 10 / s }'; }

# The files the six pins read: a key "chip/feature" names the hwmon device whose name is the
# chip's first part ("it8728-isa-0a30" is "it8728"), the first such one. The bare tick
# (tick-floor) reads them, and with changing values they are the ones that change, the first
# pin (the value the tray's icon shows) among them.
pinned_files() {
  local key chip feature h
  for key in $(printf '%s' "$keys" | tr -d '"' | tr ',' ' '); do
    chip=${key%%/*} feature=${key#*/}
    for h in /sys/class/hwmon/hwmon*; do
      if [ "$(cat "$h/name" 2>/dev/null)" = "${chip%%-*}" ] && [ -e "$h/${feature}_input" ]; then
        echo "$h/${feature}_input"
        break
      fi
    done
  done
}
floor_files=$(pinned_files)
[ "$(echo "$floor_files" | wc -w)" -eq 6 ] || { echo "the six pins' files not found: $floor_files" >&2; exit 2; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Changing values: the six pinned files written anew every 0.5 s in the tree umockdev serves, so
# both programs read them. In place, as a sysfs attribute keeps its file while its value moves:
# each value has the same number of digits as the one before, so one write replaces it whole.
changer=
start_changing() {
  (
    i=0
    while :; do
      i=$(((i + 1) % 40))
      for f in $floor_files; do
        real=$UMOCKDEV_DIR$(readlink -f "$f")
        case $f in
        *fan*) v=$((1000 + 7 * i)) ;;
        *) v=$((40000 + 250 * i)) ;;
        esac
        printf '%d\n' "$v" 1<> "$real"
      done
      sleep 0.5
    done
  ) &
  changer=$!
  pids+=($changer)
}
stop_changing() { [ -z "$changer" ] || { kill "$changer" 2>/dev/null || true; wait "$changer" 2>/dev/null || true; }; changer=; }

idle() {  # rate interval static|changing
  [ "$3" = static ] || start_changing
  start_kelvane "$1"
  start_psensor "$2"
  # shellcheck disable=SC2086
  "$floor" "$(($2 * 1000))" $floor_files &
  local bare=$!
  "$floor" "$(($2 * 1000))" &
  local hops=$!
  pids+=($bare $hops)
  sleep 5
  cpu_split "$app" "$seconds" > "$work/a" &
  local split=$!
  cpu_ms "$bare" "$seconds" > "$work/c" &
  local floor_cpu=$!
  cpu_ms "$hops" "$seconds" > "$work/d" &
  local hops_cpu=$!
  cpu_ms "$peer" "$seconds" > "$work/b"
  wait "$split" "$floor_cpu" "$hops_cpu"
  local a b c d main other switches peer_switches
  read -r a main other switches < "$work/a"
  read -r b peer_switches < "$work/b"
  read -r c _ < "$work/c"
  read -r d _ < "$work/d"
  echo "idle CPU, 6 pins, values $3, panel closed, every $2 s, over $seconds s: kelvane $(percent "$a") % of a core" \
       "($a ms), psensor $(percent "$b") % ($b ms), ratio $(ratio "$a" "$b")"
  echo "  context switches a minute: kelvane $(per_minute "$switches"), psensor $(per_minute "$peer_switches")"
  echo "  kelvane by thread: main $main ms, the others (passes, D-Bus) $other ms;" \
       "$(awk -v a="$a" -v s="$seconds" -v i="$2" 'BEGIN { printf "%.3f", a / (s / i) }') ms a tick"
  echo "  the bare tick (timer, task, worker reading the same six files, result back): $c ms," \
       "ratio $(ratio "$c" "$b") to psensor; without the reads $d ms, ratio $(ratio "$d" "$b")"
  echo "memory, idle: kelvane $(memory "$app"), psensor $(memory "$peer")"
  stop "$app"
  stop "$peer"
  stop "$bare"
  stop "$hops"
  stop_changing
}
if [ -n "$growth" ]; then
  start_changing
  start_kelvane fast
  sleep 5
  first=$(awk '/VmRSS/ { print $2 }' "/proc/$app/status")
  first_pss=$(awk '/^Pss:/ { print $2 }' "/proc/$app/smaps_rollup")
  echo "memory at 1 s with changing values, after 5 s: $(memory "$app")"
  for m in $(seq "$growth"); do
    sleep 60
    echo "  after $m min: $(memory "$app")"
  done
  awk -v a="$first" -v b="$(awk '/VmRSS/ { print $2 }' "/proc/$app/status")" -v pa="$first_pss" \
    -v pb="$(awk '/^Pss:/ { print $2 }' "/proc/$app/smaps_rollup")" -v m="$growth" 'BEGIN {
    printf "growth over %d min: RSS %+.2f MB (PSS %+.2f MB); taken to 60 min: RSS %+.2f MB\n",
      m, (b - a) / 1024, (pb - pa) / 1024, (b - a) / 1024 * 60 / m }'
  stop "$app"
  stop_changing
  exit 0
fi
if [ "$seconds" -gt 0 ]; then
  for v in static changing; do
    [ "$values" = both ] || [ "$values" = "$v" ] || continue
    idle medium 3 "$v"
    idle fast 1 "$v"
  done
else
  start_psensor 3
  psensor_pid=$peer
fi
[ -z "$only_idle" ] || exit 0

icon_centre() {
  xwininfo -root -tree | awk -v pid="$app" '/\("kelvane" "Kelvane"\)/ && $0 !~ /462x/ {
    split($(NF-1), g, /[x+]/); split($NF, a, /\+/); print a[2] + int(g[1] / 2), a[3] + int(g[2] / 2); exit }'
}
close_panel() { xdotool mousemove 100 900 click 1; sleep 1.5; }
# What no freeing of the panel gives back while the libraries stay loaded.
quick_pages() {
  awk '/^[0-9a-f]+-[0-9a-f]+ / { lib = ($6 ~ /libQt6(Quick|Qml|QmlModels|QmlWorkerScript|QuickLayouts|QuickShapes|QuickWidgets|Network|OpenGL)\.so|kelvane-panel\.so/) }
    /^Rss:/ && lib { kb += $2 } END { printf "%.1f", kb / 1024 }' "/proc/$app/smaps"
}
release_ms=${KELVANE_PANEL_RELEASE_MS:-30000}

start_kelvane medium
sleep 5
read -r ix iy < <(icon_centre)
echo "memory, closed, before the first opening: $(memory "$app")"
keep_smaps closed
read -r first grown < <("$timer" "$ix" "$iy" 462 || echo none none)
echo "first opening, click to panel mapped: $first ms; its grow's last resize at $grown ms"
sleep 2
echo "memory, panel open: $(memory "$app")"
keep_smaps open
close_panel
sleep 2
echo "memory, closed again after an opening: $(memory "$app")"
echo "  of which pages of the Qt Quick and QML libraries and the panel module: $(quick_pages) MB"
keep_smaps closed-again
later=()
for _ in 1 2 3 4 5 6 7; do
  read -r opened _ < <("$timer" "$ix" "$iy" 462 || echo none none)
  later+=("$opened")
  sleep 1
  close_panel
done
echo "later openings, click to panel mapped: $(printf '%s\n' "${later[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') ms (median of ${#later[@]}: ${later[*]})"
echo "memory, closed after $(( ${#later[@]} + 1 )) openings: $(memory "$app")"
keep_smaps closed-later
# Closed for longer than the panel stays loaded: it is given back, and the next opening makes it again.
sleep $(( release_ms / 1000 + 3 ))
echo "memory, closed $(( release_ms / 1000 + 3 )) s, the panel given back: $(memory "$app")"
echo "  of which pages of the Qt Quick and QML libraries and the panel module: $(quick_pages) MB"
keep_smaps released
read -r reloaded grown < <("$timer" "$ix" "$iy" 462 || echo none none)
echo "opening after the release, click to panel mapped: $reloaded ms; its grow's last resize at $grown ms"
sleep 2
echo "memory, panel open again: $(memory "$app")"
close_panel
stop "$app"
if [ -n "${psensor_pid:-}" ]; then
  echo "memory, idle: psensor $(memory "$psensor_pid")"
  stop "$psensor_pid"
fi
