#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# cmake --install into a scratch root, then what a desktop and a fleet rely on: the exact set of
# files, the validators, icon sizes, a man page that covers every option, units systemd
# accepts, and the installed program running on an installed sample, away from the source tree.
# check-install.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$dest" cmake --install "$build" >/dev/null
root="$dest$prefix"
app=io.kelvane.Kelvane

expected="bin/kelvane
share/applications/$app.desktop
share/metainfo/$app.metainfo.xml
share/icons/hicolor/scalable/apps/$app.svg"
for size in 16 22 24 32 48 64 128 256; do
  expected+=$'\n'"share/icons/hicolor/${size}x${size}/apps/$app.png"
done
expected+="
share/man/man1/kelvane.1
share/kelvane/samples/README.md
share/kelvane/samples/apple-silicon.smcdump
share/kelvane/samples/emulator.smcdump
share/kelvane/samples/intel-mac.smcdump
share/kelvane/prometheus/kelvane.rules.yml
lib/systemd/system/kelvane-metrics.service
lib/systemd/system/kelvane-metrics.timer
share/doc/kelvane/copyright
share/doc/kelvane/changelog"
installed=$(cd "$dest" && find . -type f -o -type l | sed "s|^\./${prefix#/}/||" | sort)
# The program's own modules (lib/kelvane or lib/<multiarch>/kelvane), whichever there are.
modules_re='^lib/([^/]+/)?kelvane/[^/]+\.so$'
for module in tray panel; do
  grep -Eq "^lib/([^/]+/)?kelvane/kelvane-$module\\.so\$" <<< "$installed" || fail "the $module module is not installed"
done
actual=$(grep -Ev "$modules_re" <<< "$installed")
diff <(sort <<< "$expected") <(echo "$actual") || fail "installed files differ from the layout (< expected, > installed)"

echo "== launcher entry and metainfo"
desktop-file-validate "$root/share/applications/$app.desktop"
grep -qx "Exec=kelvane" "$root/share/applications/$app.desktop" || fail "the entry's Exec is not kelvane"
grep -qx "Icon=$app" "$root/share/applications/$app.desktop" || fail "the entry's icon is not $app"
appstreamcli validate --no-net "$root/share/metainfo/$app.metainfo.xml"
version=$("$root/bin/kelvane" --version | sed 's/^kelvane //')
grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$root/share/metainfo/$app.metainfo.xml" ||
  fail "no release $version in the metainfo"
grep -q "<image [^>]*>https://[^<]*/panel.png</image>" "$root/share/metainfo/$app.metainfo.xml" ||
  fail "the metainfo lacks the README's screenshot"
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$root/share/metainfo/$app.metainfo.xml" ||
  fail "the metainfo does not name the launcher entry"

echo "== icons"
for size in 16 22 24 32 48 64 128 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$app.png"
  # The PNG header's width and height, big-endian at bytes 16 to 23.
  read -r -a wh <<< "$(od -An -tu1 -j16 -N8 "$png")"
  width=$(( (wh[0] << 24) | (wh[1] << 16) | (wh[2] << 8) | wh[3] ))
  height=$(( (wh[4] << 24) | (wh[5] << 16) | (wh[6] << 8) | wh[7] ))
  [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x$height"
done

echo "== man page"
man="$root/share/man/man1/kelvane.1"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man page warnings: $warnings"
for option in $("$root/bin/kelvane" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "^\.[A-Z]*.*${option//-/\\\\-}" "$man" || fail "the man page lacks $option"
done
for section in "EXIT STATUS" FILES OPTIONS; do
  grep -qx "\.SH $section" "$man" || fail "the man page has no $section section"
done
grep -q "Kelvane\.json" "$man" && grep -q "autostart/kelvane\.desktop" "$man" && grep -q "kelvane\.prom" "$man" ||
  fail "the man page does not name the files kelvane reads and writes"

echo "== licence"
copyright="$root/share/doc/kelvane/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
awk '/^Files: \*$/ { f = 1; next } f && /^License:/ { print $2; exit }' "$copyright" | grep -qx 'GPL-3.0-or-later' ||
  fail "the copyright file does not license Kelvane under GPL-3.0-or-later"
# Every licence a Files paragraph names has its text, there or in a paragraph of its own.
for name in $(awk '/^Files:/ { f = 1 } /^$/ { f = 0 } f && /^License:/ { print $2 }' "$copyright" | sort -u); do
  awk -v n="$name" 'last == "License: " n && /^ / { found = 1 } { last = $0 } END { exit !found }' "$copyright" ||
    fail "the copyright file names $name without its text"
done
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$root/share/metainfo/$app.metainfo.xml" ||
  fail "the metainfo names no project licence"
cmp -s "$(dirname "$0")/../../LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL-3.0 text"

echo "== release notes"
version=$(env -u KELVANE_SOURCE_DIR "$root/bin/kelvane" --version | awk '{ print $NF; exit }')
head -1 "$root/share/doc/kelvane/changelog" | grep -qF "kelvane ($version) " ||
  fail "the changelog does not begin with this version ($version): $(head -1 "$root/share/doc/kelvane/changelog")"
grep -q "<release version=\"$version\" date=\"[0-9-]*\">" "$root/share/metainfo/$app.metainfo.xml" ||
  fail "the metainfo has no release $version"

echo "== metrics units"
units=$(mktemp -d -p "$dest")
cp "$root/lib/systemd/system/kelvane-metrics."* "$units/"
exec_start=$(sed -n 's/^ExecStart=//p' "$units/kelvane-metrics.service")
[ "$exec_start" = "$prefix/bin/kelvane --snapshot --format openmetrics --output /var/lib/prometheus/node-exporter/kelvane.prom" ] ||
  fail "ExecStart is '$exec_start'"
grep -qx "OnUnitActiveSec=15s" "$units/kelvane-metrics.timer" || fail "the timer does not run every 15 s"
# The program at its installed path is not here, only in the scratch root.
sed -i "s|^ExecStart=$prefix/bin/kelvane|ExecStart=$root/bin/kelvane|" "$units/kelvane-metrics.service"
verify=$(systemd-analyze verify --man=no "$units/kelvane-metrics.timer" "$units/kelvane-metrics.service" 2>&1) ||
  fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
# Root without capabilities, sandboxed: systemd's own rating at most 2.5 ("OK" or better).
security=$(systemd-analyze security --offline=true --no-pager "$units/kelvane-metrics.service" 2>&1) ||
  fail "systemd-analyze security: $security"
exposure=$(sed -n 's/.*Overall exposure level for kelvane-metrics.service: \([0-9.]*\).*/\1/p' <<< "$security")
[ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' ||
  fail "the metrics service's exposure is ${exposure:-unknown}, above 2.5: $(grep '✗' <<< "$security")"
grep -qx 'CapabilityBoundingSet=' "$units/kelvane-metrics.service" || fail "the metrics service keeps capabilities"
grep -qx 'LogLevelMax=notice' "$units/kelvane-metrics.service" || fail "every run of the metrics service is logged"
echo "metrics service exposure: $exposure"
# The unit's command, with the textfile folder moved here.
mkdir "$dest/textfiles"
command=$(sed -n 's/^ExecStart=//p' "$units/kelvane-metrics.service" | sed "s|/var/lib/prometheus/node-exporter|$dest/textfiles|")
(cd / && env -u KELVANE_SOURCE_DIR $command --smc-dump "$root/share/kelvane/samples/emulator.smcdump")
promtool check metrics < "$dest/textfiles/kelvane.prom"

echo "== the installed program, away from the source tree"
snapshot=$(cd / && env -u KELVANE_SOURCE_DIR "$root/bin/kelvane" --snapshot --smc-dump "$root/share/kelvane/samples/intel-mac.smcdump")
[ "$(head -1 <<< "$snapshot")" = "Kelvane snapshot" ] || fail "no snapshot: $snapshot"
grep -q "^TC0P	sp78	CPU Proximity	54.25 °C	RAW=" <<< "$snapshot" || fail "the sample's CPU proximity is missing: $snapshot"
echo "install layout: all checks passed"
