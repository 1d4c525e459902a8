#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package, installs it on this machine with apt, checks what it installed
# (the program on a sample machine, the metrics unit's command, the launcher entry, the
# metainfo, the man page and the units), then purges it and every package apt brought with it.
set -euo pipefail
cd "$(dirname "$0")/.."
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@"; }

if dpkg-query -W -f='${Status}' kelvane 2>/dev/null | grep -q "installed"; then
  echo "package-test: kelvane is installed on this machine; this test would purge it, so it stops" >&2
  exit 1
fi

bash scripts/package.sh
version=$(sed -n 's/^project(Kelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="dist/kelvane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package-test: $deb was not built" >&2; exit 1; }
echo "== lintian"
lintian --fail-on error "$deb"

grep -Eq "(^|, )hicolor-icon-theme(,|$| )" <<< "$(dpkg-deb -f "$deb" Depends)" ||
  { echo "package-test: hicolor-icon-theme is not in Depends" >&2; exit 1; }
# The README names the folder the package puts the modules in.
module_dir=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -n 's|^\./usr/\(lib/.*kelvane\)/kelvane-tray\.so$|\1|p')
grep -qF "/usr/$module_dir/" README.md || { echo "package-test: README does not name /usr/$module_dir/" >&2; exit 1; }
echo "== the QML modules the panel imports are in Depends"
depends=$(dpkg-deb -f "$deb" Depends)
qml=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/qml
for module in $(sed -n 's/^import \([A-Za-z][A-Za-z0-9.]*\).*/\1/p' panel/*.qml | grep -v '^Kelvane' | sort -u); do
  owner=$(dpkg -S "$qml/${module//.//}/qmldir" | cut -d: -f1)
  grep -Eq "(^|, )$owner(,|$| )" <<< "$depends" || { echo "package-test: $module ($owner) is not in Depends" >&2; exit 1; }
done

work=$(mktemp -d)
metrics_dir=/var/lib/prometheus/node-exporter
ours_prom=""
# What apt will bring with it, and only that, goes again afterwards (never a package that
# something else installs meanwhile).
$sudo_cmd apt-get -s -o DPkg::Lock::Timeout=600 install "./$deb" | sed -n 's/^Inst \([^ :]*\).*/\1/p' |
  grep -vx kelvane | sort > "$work/brought" || true
cleanup() {
  status=$?
  if dpkg-query -W -f='${Status}' kelvane 2>/dev/null | grep -q "installed\|config-files"; then
    apt_get purge kelvane >/dev/null
  fi
  brought=$(cat "$work/brought")
  if [ -n "$brought" ]; then
    # shellcheck disable=SC2086
    apt_get purge $brought >/dev/null
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

echo "== apt-get install ./$deb"
apt_get install "./$deb" >/dev/null
dpkg-query -L kelvane > "$work/files"

fail() { echo "package-test: $*" >&2; exit 1; }
echo "== the installed program, outside the source tree"
(cd / && /usr/bin/kelvane --snapshot --smc-dump /usr/share/kelvane/samples/intel-mac.smcdump) > "$work/snapshot"
head -1 "$work/snapshot" | grep -qx "Kelvane snapshot" || fail "no snapshot: $(head -3 "$work/snapshot")"
grep -q "^TC0P	sp78	CPU Proximity	" "$work/snapshot" || fail "the sample's CPU proximity is missing"
(cd / && /usr/bin/kelvane --snapshot --format openmetrics --smc-dump /usr/share/kelvane/samples/intel-mac.smcdump) |
  promtool check metrics
[ "$(man -w kelvane)" = /usr/share/man/man1/kelvane.1.gz ] || fail "man -w kelvane: $(man -w kelvane)"
warnings=$(MANWIDTH=80 man --warnings kelvane 2>&1 >/dev/null) || fail "man kelvane failed"
[ -z "$warnings" ] || fail "man page warnings: $warnings"

# The tray and its panel from the installed files, under Xvfb with a real tray (when the test
# build is here, as in CI after scripts/test.sh).
tray_test=${KELVANE_BUILD_DIR:-build}/tests/shell/tray/tray_end_to_end_test
if [ -x "$tray_test" ]; then
  echo "== the installed tray and panel"
  KELVANE_BINARY=/usr/bin/kelvane KELVANE_SOURCE_DIR=$PWD KELVANE_MACHINES_DIR=$PWD/tests/machines \
    "$tray_test" --gtest_brief=1
fi

echo "== launcher entry, metainfo, icons, units"
desktop-file-validate /usr/share/applications/io.kelvane.Kelvane.desktop
appstreamcli validate --no-net /usr/share/metainfo/io.kelvane.Kelvane.metainfo.xml
for size in 16 22 24 32 48 64 128 256; do
  [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/io.kelvane.Kelvane.png" ] || fail "no ${size}px icon"
done
[ -f /usr/share/icons/hicolor/scalable/apps/io.kelvane.Kelvane.svg ] || fail "no scalable icon"
units=$(grep -E '/systemd/system/kelvane-metrics\.(service|timer)$' "$work/files")
[ "$(echo "$units" | wc -l)" -eq 2 ] || fail "the metrics units are not both installed: $units"
# shellcheck disable=SC2086
verify=$(systemd-analyze verify $units 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
[ ! -e /etc/systemd/system/timers.target.wants/kelvane-metrics.timer ] || fail "the metrics timer is enabled"
exposure=$(systemd-analyze security --offline=true --no-pager "$(echo "$units" | grep service)" 2>&1 |
  sed -n 's/.*Overall exposure level for kelvane-metrics.service: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "the installed service's exposure is ${exposure:-unknown}"
echo "installed metrics service exposure: $exposure"

# The unit's own command, run as the timer would run it, when the node exporter's folder is here.
if [ -d "$metrics_dir" ] && [ ! -e "$metrics_dir/kelvane.prom" ]; then
  echo "== the metrics unit's command"
  command=$(sed -n 's/^ExecStart=//p' $(echo "$units" | grep service))
  # shellcheck disable=SC2086
  $sudo_cmd $command
  ours_prom="$metrics_dir/kelvane.prom"
  promtool check metrics < "$ours_prom"
  [ "$(stat -c %a "$ours_prom")" = 644 ] || fail "$ours_prom has mode $(stat -c %a "$ours_prom")"
fi

# Where systemd runs: a timer the administrator enabled runs again after a remove and a reinstall,
# not only after the next boot.
if [ -d /run/systemd/system ]; then
  echo "== an enabled timer after a reinstall"
  $sudo_cmd systemctl enable kelvane-metrics.timer >/dev/null 2>&1
  apt_get remove kelvane >/dev/null
  apt_get install "./$deb" >/dev/null
  systemctl is-active --quiet kelvane-metrics.timer || fail "the enabled timer is not active after a reinstall"
  $sudo_cmd systemctl disable --now kelvane-metrics.timer >/dev/null 2>&1
fi

echo "== purge"
apt_get purge kelvane >/dev/null
while read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then fail "$path is left after the purge"; fi
done < "$work/files"
[ -z "$ours_prom" ] || [ ! -e "$ours_prom" ] || fail "$ours_prom is left after the purge"
[ ! -e /etc/systemd/system/kelvane-metrics.timer ] || fail "the metrics timer is left masked"
if ls /var/lib/systemd/deb-systemd-helper-*/ 2>/dev/null | grep -q kelvane; then
  fail "deb-systemd-helper still remembers kelvane"
fi
echo "package-test: the package installs, works, validates and purges cleanly"
