#!/usr/bin/env bash
# Installs every Debian 12 package Kelvane needs to build, run, test and package;
# with --benchmarks also what the benchmarks measure with and against (the peers included).
# Only real package names: a virtual one is never reported installed, so it would send every
# run to apt-get (root, the network, the dpkg lock) although nothing is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git lld
  qt6-base-dev qt6-declarative-dev qt6-svg-dev libxkbcommon-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qttest qt6-qpa-plugins
  libfmt-dev libsensors-dev lm-sensors
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-material-design-icons-iconfont fonts-jetbrains-mono
  umockdev libumockdev-dev xvfb xauth trayer tint2 xdotool xclip dbus dbus-x11
  libxcb1-dev x11-utils libqt6opengl6-dev fonts-dejavu-core locales dunst libglib2.0-bin
  dpkg-dev lintian desktop-file-utils appstream man-db systemd prometheus prometheus-node-exporter
)
# The real desktop hosts the tray tests run in; without recommends, or gnome-shell brings a whole desktop.
hosts=(
  xfce4-panel xfconf xfwm4 lxqt-panel openbox lxqt-themes lxqt-config
  gnome-shell gnome-shell-extension-appindicator
  plasma-workspace kwin-x11 plasma-desktop
  sway swaybg waybar xwayland grim weston qt6-wayland libwayland-dev wayland-protocols
)
if [ "${1:-}" = --benchmarks ]; then
  packages+=(hyperfine time linux-perf psensor)
fi
# The names of "$@" that dpkg does not report installed (one query for all).
missing_packages() {
  local installed
  # dpkg-query fails when a name is unknown to it: under pipefail that must not end the list.
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null | awk '$1 == "ii" { print $2 }' || true)
  for p in "$@"; do
    grep -qx -- "$p" <<< "$installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_packages "${packages[@]}")
mapfile -t missing_hosts < <(missing_packages "${hosts[@]}")
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_hosts[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Another apt may hold the lock for a while (unattended upgrades, a parallel job): wait for it.
  apt_get() { DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 "$@"; }
  apt_get update -qq
  # With recommends: the set the tests are known to pass with.
  if [ ${#missing[@]} -gt 0 ]; then apt_get install -y -qq "${missing[@]}"; fi
  if [ ${#missing_hosts[@]} -gt 0 ]; then apt_get install -y -qq --no-install-recommends "${missing_hosts[@]}"; fi
  mapfile -t still < <(missing_packages "${packages[@]}" "${hosts[@]}")
  if [ ${#still[@]} -gt 0 ]; then
    echo "install-deps: still not installed after apt-get: ${still[*]} (a virtual package name?)" >&2
    exit 1
  fi
fi
# The snapshot is measured in a German locale too (a decimal comma, its own collation).
if [ "${1:-}" = --benchmarks ] && ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen > /dev/null
  $sudo_cmd locale-gen > /dev/null
fi
