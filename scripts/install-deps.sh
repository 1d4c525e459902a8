#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages Kelvane needs, in three sets:
#   (no option)    building and running it (scripts/run.sh, scripts/package.sh);
#   --tests        also what the tests add (scripts/test.sh, CI): real tray hosts, Xvfb, validators;
#   --benchmarks   also what the benchmarks add (tools and the peer psensor), with the tests' set.
# --list prints the packages of the chosen set, one a line, and installs nothing.
# Nothing installed is left running or enabled as a server: a package that enables one (the
# Prometheus pair, for promtool and the node exporter the tests start on loopback themselves) is
# installed with its services kept stopped and then disabled, unless the machine already had it.
# Only real package names: a virtual one is never reported installed, so it would send every
# run to apt-get (root, the network, the dpkg lock) although nothing is missing.
set -euo pipefail

tests=0 benchmarks=0 list=0
for arg in "$@"; do
  case $arg in
    --tests) tests=1 ;;
    --benchmarks) tests=1 benchmarks=1 ;;
    --list) list=1 ;;
    *) echo "install-deps: unknown option $arg (--tests, --benchmarks, --list)" >&2; exit 2 ;;
  esac
done

# Building and running; `file` and dpkg-dev (through build-essential) are what CPack's Debian
# generator calls.
build_packages=(
  build-essential cmake ninja-build pkg-config file
  qt6-base-dev qt6-declarative-dev qt6-svg-dev qt6-wayland libxkbcommon-dev libgl-dev
  libxcb1-dev libxcb-xfixes0-dev libwayland-dev wayland-protocols
  qml6-module-qtquick qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qt6-qpa-plugins
  libfmt-dev libsensors-dev lm-sensors fonts-dejavu-core hicolor-icon-theme
)
test_packages=(
  git googletest libgtest-dev libgmock-dev libbenchmark-dev qml6-module-qttest libqt6opengl6-dev
  fonts-material-design-icons-iconfont fonts-jetbrains-mono
  umockdev libumockdev-dev xvfb xauth trayer tint2 xdotool xclip dbus dbus-x11 python3-dbusmock
  x11-utils locales dunst libglib2.0-bin
  at-spi2-core python3-pyatspi
  lintian desktop-file-utils appstream man-db systemd clang-format-14
)
# Packages whose installation enables and starts a network server.
test_servers=(prometheus prometheus-node-exporter)
# The real desktop hosts the tray tests run in; without recommends, or gnome-shell brings a whole desktop.
test_hosts=(
  xfce4-panel xfconf xfwm4 lxqt-panel openbox lxqt-themes lxqt-config
  gnome-shell gnome-shell-extension-appindicator
  plasma-workspace kwin-x11 plasma-desktop kwin-wayland qtwayland5
  sway swaybg waybar xwayland grim weston wtype
)
benchmark_packages=(hyperfine time linux-perf psensor)

packages=("${build_packages[@]}")
servers=() hosts=()
if [ $tests = 1 ]; then
  packages+=("${test_packages[@]}")
  servers=("${test_servers[@]}")
  hosts=("${test_hosts[@]}")
fi
[ $benchmarks = 1 ] && packages+=("${benchmark_packages[@]}")

if [ $list = 1 ]; then
  printf '%s\n' "${packages[@]}" "${servers[@]}" "${hosts[@]}"
  exit 0
fi

# The names of "$@" that dpkg does not report installed (one query for all).
missing_packages() {
  [ $# -gt 0 ] || return 0
  local installed
  # dpkg-query fails when a name is unknown to it: under pipefail that must not end the list.
  installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null | awk '$1 == "ii" { print $2 }' || true)
  for p in "$@"; do
    grep -qx -- "$p" <<< "$installed" || echo "$p"
  done
}
mapfile -t missing < <(missing_packages "${packages[@]}")
mapfile -t missing_servers < <(missing_packages "${servers[@]}")
mapfile -t missing_hosts < <(missing_packages "${hosts[@]}")
# The snapshot is measured in a German locale too (a decimal comma, its own collation).
benchmark_locale() {
  [ $benchmarks = 1 ] || return 0
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen > /dev/null
  $sudo_cmd locale-gen > /dev/null
}
if [ ${#missing[@]} -eq 0 ] && [ ${#missing_servers[@]} -eq 0 ] && [ ${#missing_hosts[@]} -eq 0 ]; then
  benchmark_locale
  exit 0
fi

to_install=("${missing[@]}" "${missing_servers[@]}" "${missing_hosts[@]}")
echo "install-deps: installing with apt-get: ${to_install[*]}" >&2
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
# Another apt may hold the lock for a while (unattended upgrades, a parallel job): wait for it.
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 "$@"; }
apt_get update -qq
# With recommends: the set the tests are known to pass with.
if [ ${#missing[@]} -gt 0 ]; then apt_get install -y -qq "${missing[@]}"; fi
if [ ${#missing_servers[@]} -gt 0 ]; then
  # policy-rc.d answering 101 keeps the maintainer scripts from starting the services; the
  # enabling that they do anyway is undone below. An administrator's own policy-rc.d stays.
  # (KELVANE_POLICY_RC_D names another path, for the tests.)
  policy=${KELVANE_POLICY_RC_D:-/usr/sbin/policy-rc.d} made_policy=0
  if [ ! -e $policy ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee $policy > /dev/null
    $sudo_cmd chmod 755 $policy
    made_policy=1
    trap '[ $made_policy = 1 ] && $sudo_cmd rm -f $policy' EXIT
  fi
  apt_get install -y -qq --no-install-recommends "${missing_servers[@]}"
  for p in "${missing_servers[@]}"; do
    mapfile -t units < <(dpkg-query -L "$p" | grep -E '^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer)$' | xargs -r -n1 basename)
    if [ ${#units[@]} -gt 0 ]; then
      $sudo_cmd systemctl disable "${units[@]}" > /dev/null 2>&1 || true
      if [ -d /run/systemd/system ]; then $sudo_cmd systemctl stop "${units[@]}" > /dev/null 2>&1 || true; fi
    fi
  done
  if [ $made_policy = 1 ]; then $sudo_cmd rm -f $policy; made_policy=0; fi
fi
if [ ${#missing_hosts[@]} -gt 0 ]; then apt_get install -y -qq --no-install-recommends "${missing_hosts[@]}"; fi
mapfile -t still < <(missing_packages "${packages[@]}" "${servers[@]}" "${hosts[@]}")
if [ ${#still[@]} -gt 0 ]; then
  echo "install-deps: still not installed after apt-get: ${still[*]} (a virtual package name?)" >&2
  exit 1
fi
benchmark_locale
