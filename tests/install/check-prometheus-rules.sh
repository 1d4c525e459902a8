#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The fleet's alerting rules, run by promtool on series the program itself writes: a machine
# (recorded hwmon tree under umockdev) scraped for ten minutes as it is, then for ten minutes
# with a CPU at 97 °C, a fan that stopped and a sensor gone. Each of those fires its alert, a
# fan header that always reads 0 does not, and nothing fires while the machine is well.
# check-prometheus-rules.sh SOURCE_DIR KELVANE_BINARY
set -euo pipefail
source_dir=$(cd "$1" && pwd)
kelvane=$2
rules=$source_dir/resources/prometheus/kelvane.rules.yml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

promtool check rules "$rules"

"$source_dir/benchmarks/make-tree.sh" small > "$work/well.umockdev"
awk '/^P: / { p = $2 }
  p ~ /coretemp\.0\/hwmon\// && /^A: temp1_input=/ { print "A: temp1_input=97000\\n"; next }
  p ~ /it87\.[0-9]+\/hwmon\// && /^A: fan1_input=/ { print "A: fan1_input=0\\n"; next }
  p ~ /thermal_zone2\/hwmon3/ && /^A: temp1_input=/ { next }
  { print }' "$work/well.umockdev" > "$work/ill.umockdev"
for state in well ill; do
  umockdev-run -d "$work/$state.umockdev" -- "$kelvane" --snapshot --format openmetrics --output "$work/$state.prom"
  promtool check metrics < "$work/$state.prom"
  # series<TAB>value, with the labels a scrape adds
  grep -v -e '^#' -e '^kelvane_snapshot_timestamp_seconds' "$work/$state.prom" |
    sed 's/^\([a-z_]*\){/\1{instance="m1",job="node",/; s/ \([^ ]*\)$/\t\1/' | sort > "$work/$state.tsv"
done

# The three changes, found in what the program wrote.
join -t $'\t' "$work/well.tsv" "$work/ill.tsv" > "$work/both"
hot=$(awk -F'\t' '$1 ~ /^kelvane_temperature_celsius/ && $2 != $3 && $3 == 97 { print $1 }' "$work/both")
fan=$(awk -F'\t' '$1 ~ /^kelvane_fan_speed_rpm/ && $2 > 0 && $3 == 0 { print $1 }' "$work/both")
idle=$(awk -F'\t' '$1 ~ /^kelvane_fan_speed_rpm/ && $2 == 0 && $3 == 0 { print $1; exit }' "$work/both")
gone=$(join -t $'\t' -v 1 "$work/well.tsv" "$work/ill.tsv" | cut -f1)
for v in hot fan idle gone; do
  [ "$(grep -c . <<< "${!v}")" = 1 ] || { echo "FAIL: expected one $v series, got: ${!v}" >&2; exit 1; }
done

label() { sed -n "s/.*[{,]$2=\"\([^\"]*\)\".*/\1/p" <<< "$1"; }
# The alert's labels: the series' own (without its name) and the rule's.
labels_of() {
  local series=$1 extra=$2
  sed 's/^[a-z_]*{\(.*\)}$/\1/; s/="/: "/g; s/",/", /g' <<< "$series" | sed "s/^/{$extra/; s/\$/}/"
}
{
  echo "rule_files: [$rules]"
  echo "evaluation_interval: 1m"
  echo "tests:"
  echo "  - interval: 1m"
  echo "    input_series:"
  echo "      - series: 'kelvane_snapshot_timestamp_seconds{instance=\"m1\",job=\"node\"}'"
  echo "        values: '0+60x19'"
  join -t $'\t' -a 1 -e MISSING -o 0,1.2,2.2 "$work/well.tsv" "$work/ill.tsv" | while IFS=$'\t' read -r series well ill; do
    if [ "$ill" = MISSING ]; then values="$well+0x9 stale"; else values="$well+0x9 $ill+0x9"; fi
    printf "      - series: '%s'\n        values: '%s'\n" "$series" "$values"
  done
  echo "    alert_rule_test:"
  for alert in KelvaneTemperatureNearCritical KelvaneFanStopped KelvaneSensorMissing KelvaneSnapshotStale; do
    printf "      - {eval_time: 8m, alertname: %s, exp_alerts: []}\n" "$alert"
  done
  echo "      - eval_time: 15m"
  echo "        alertname: KelvaneTemperatureNearCritical"
  echo "        exp_alerts:"
  echo "          - exp_labels: $(labels_of "$hot" "severity: critical, ")"
  echo "            exp_annotations:"
  echo "              summary: \"$(label "$hot" name) ($(label "$hot" key)) on m1 is at 97 °C\""
  echo "              description: \"A temperature near its critical limit: the machine will throttle or shut down.\""
  echo "      - eval_time: 15m"
  echo "        alertname: KelvaneFanStopped"
  echo "        exp_alerts:"
  echo "          - exp_labels: $(labels_of "$fan" "severity: warning, ")"
  echo "            exp_annotations:"
  echo "              summary: \"$(label "$fan" name) ($(label "$fan" key)) on m1 has stopped\""
  echo "      - eval_time: 15m"
  echo "        alertname: KelvaneSensorMissing"
  echo "        exp_alerts:"
  echo "          - exp_labels: {severity: warning, instance: m1, job: node, key: \"$(label "$gone" key)\", name: \"$(label "$gone" name)\", section: $(label "$gone" section)}"
  echo "            exp_annotations:"
  echo "              summary: \"$(label "$gone" name) ($(label "$gone" key)) on m1 is no longer reported\""
  echo "      - {eval_time: 15m, alertname: KelvaneSnapshotStale, exp_alerts: []}"
} > "$work/test.yml"
promtool test rules "$work/test.yml" || { cat "$work/test.yml" >&2; exit 1; }
echo "rules: $(label "$hot" name) hot, $(label "$fan" name) stopped, $(label "$gone" name) gone; $(label "$idle" name) (never turning) quiet"
