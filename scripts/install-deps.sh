#!/usr/bin/env bash
# Installs every Debian 12 package Kelvane needs to build, run and test.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-declarative-dev qt6-svg-dev libqt6svg6-dev libxkbcommon-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes qml6-module-qtquick-window qml6-module-qtquick-templates
  qml6-module-qtqml-workerscript qml6-module-qttest qt6-qpa-plugins
  libfmt-dev libsensors-dev lm-sensors
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-material-design-icons-iconfont fonts-jetbrains-mono
  umockdev libumockdev-dev xvfb xauth trayer tint2 xdotool xclip dbus dbus-x11
  libxcb1-dev x11-utils libqt6opengl6-dev fonts-dejavu-core locales
)
# The Wayland desktops and Plasma of the real-host tests, and what builds their
# protocol clients. Without recommends: Plasma's would bring a whole desktop.
host_packages=(
  libwayland-dev wayland-protocols xwayland sway swaybg waybar grim qt6-wayland weston
  plasma-workspace kwin-x11 plasma-desktop
)
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
updated=""
install() {  # install [--no-install-recommends] PACKAGE...
  local options=()
  [ "$1" = --no-install-recommends ] && { options+=("$1"); shift; }
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ -z "$updated" ] && { $sudo_cmd apt-get update -qq; updated=1; }
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${options[@]}" "${missing[@]}"
}
# With recommends: the set the tests are known to pass with.
install "${packages[@]}"
install --no-install-recommends "${host_packages[@]}"
