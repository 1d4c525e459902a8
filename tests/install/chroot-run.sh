#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# On a clean Debian 12 (debootstrap minbase, in a chroot), `bash scripts/run.sh --version` installs
# what building and running need and nothing of the tests: no test desktop, no server, no test
# tool; no service of it is left enabled; and the program it built runs.
# Needs root, debootstrap and the network (it downloads some 250 MB), so ctest does not run it.
#   tests/install/chroot-run.sh [FOLDER]   (FOLDER: the chroot, made when missing; /tmp/kelvane-chroot)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
root=${1:-/tmp/kelvane-chroot}
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot)"

if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
fi
mounted=()
cleanup() { for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done; }
trap cleanup EXIT
for fs in proc sys dev; do
  mkdir -p "$root/$fs"
  mount --bind "/$fs" "$root/$fs" && mounted=("$root/$fs" "${mounted[@]}")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
rm -rf "$root/src" && mkdir "$root/src"
(cd "$source_dir" && git archive HEAD) | tar -x -C "$root/src"

packages() { chroot "$root" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
size() { chroot "$root" du -sxm / 2>/dev/null | cut -f1; }
packages > "$root/before.txt"
before_size=$(size)
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CMAKE_BUILD_PARALLEL_LEVEL="${KELVANE_BUILD_JOBS:-4}" \
  bash -c 'cd /src && bash scripts/run.sh --version' 2>&1 | tee "$root/run.log"
packages > "$root/after.txt"
echo "packages: $(wc -l < "$root/before.txt") -> $(wc -l < "$root/after.txt"); size: ${before_size} MB -> $(size) MB"
grep -q "^kelvane [0-9]" "$root/run.log" || fail "the program did not run"
grep -q "^install-deps: installing with apt-get: " "$root/run.log" || fail "run.sh did not say what it installs"
forbidden='^(prometheus|prometheus-node-exporter|gnome-shell|plasma-desktop|plasma-workspace|kwin-x11|sway|weston|xfce4-panel|lxqt-panel|openbox|lintian|dunst|xvfb|trayer|tint2|xdotool|umockdev|googletest|hyperfine|psensor|appstream|openssh-server)$'
if grep -E "$forbidden" "$root/after.txt"; then fail "run.sh installed the above"; fi
# No network server among what came: no unit that listens, none enabled but the base system's.
enabled=$(chroot "$root" systemctl list-unit-files --state=enabled --no-legend 2>/dev/null | awk '{ print $1 }' | sort)
echo "enabled units: $(echo $enabled)"
if grep -E 'prometheus|ssh|apache|nginx|avahi|cups' <<< "$enabled"; then fail "a server is enabled"; fi
echo "chroot: run.sh installed what building and running need, and nothing of the tests"
