#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-deps.sh, checked three ways:
# 1. with every package present (as after one run) it calls neither apt-get nor sudo: no root, no
#    network, no dpkg lock (a virtual package name, never reported installed, would);
# 2. what building and running need, resolved by apt as on an empty machine, holds no test desktop,
#    no server and no test tool;
# 3. installing the test set's servers on a machine without them leaves them disabled and never
#    started, and a machine that had them sees none of their units touched.
# check-install-deps.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
script=$source_dir/scripts/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# 1
mkdir "$work/idle"
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/called"\nexit 1\n' "$tool" "$work/idle" > "$work/idle/$tool"
  chmod +x "$work/idle/$tool"
done
PATH="$work/idle:$PATH" bash "$script" --tests || true
if [ -e "$work/idle/called" ]; then
  echo "FAIL: install-deps.sh called, with every package installed:" >&2
  cat "$work/idle/called" >&2
  fail=1
fi

# 2
mapfile -t run_set < <(bash "$script" --list)
if compgen -G "/var/lib/apt/lists/*_Packages*" > /dev/null; then
  : > "$work/empty-status"
  apt-get -s -o Dir::State::status="$work/empty-status" -o Debug::NoLocking=1 install "${run_set[@]}" \
    > "$work/sim" 2>&1 || { echo "FAIL: apt cannot resolve the run set:" >&2; tail -5 "$work/sim" >&2; fail=1; }
  awk '$1 == "Inst" { print $2 }' "$work/sim" | sort > "$work/closure"
  echo "run set: ${#run_set[@]} named, $(wc -l < "$work/closure") with everything they bring on an empty machine"
else
  echo "no apt lists: checking the named run set only"
  printf '%s\n' "${run_set[@]}" | sort > "$work/closure"
fi
forbidden='^(prometheus|prometheus-node-exporter|gnome-shell|plasma-desktop|plasma-workspace|kwin-x11|kwin-wayland|sway|weston|xfce4-panel|lxqt-panel|openbox|lintian|dunst|xvfb|trayer|tint2|xdotool|umockdev|googletest|libgtest-dev|hyperfine|psensor|linux-perf|appstream|openssh-server|apache2|nginx)$'
if grep -E "$forbidden" "$work/closure" > "$work/bad"; then
  echo "FAIL: building and running would install: $(tr '\n' ' ' < "$work/bad")" >&2
  fail=1
fi
for want in --tests --benchmarks; do
  bash "$script" $want --list | grep -x prometheus-node-exporter > /dev/null || { echo "FAIL: $want lacks the node exporter" >&2; fail=1; }
done
bash "$script" --benchmarks --list | grep -x hyperfine > /dev/null || { echo "FAIL: --benchmarks lacks hyperfine" >&2; fail=1; }
bash "$script" --tests --list | grep -x hyperfine > /dev/null && { echo "FAIL: --tests installs a benchmark tool" >&2; fail=1; }

# 3: apt, dpkg and systemctl stand-ins; apt "installs" by adding names to a status list.
servers() {
  local dir=$1 have=$2
  mkdir -p "$dir/bin"
  bash "$script" --tests --list | grep -vE "^prometheus" > "$dir/installed"
  [ -n "$have" ] && printf '%s\n' $have >> "$dir/installed"
  cat > "$dir/bin/dpkg-query" <<DQ
#!/bin/bash
if [ "\$1" = -L ]; then echo /lib/systemd/system/\$2.service; echo /lib/systemd/system/\$2-extra.timer; exit 0; fi
shift 2
for p in "\$@"; do grep -qx -- "\$p" "$dir/installed" && echo "ii  \$p"; done
exit 0
DQ
  cat > "$dir/bin/apt-get" <<AG
#!/bin/bash
echo "apt-get \$* policy=\$([ -x "$dir/policy-rc.d" ] && "$dir/policy-rc.d" x start; echo \$?)" >> "$dir/log"
for a in "\$@"; do case \$a in -*|install|update) ;; *) echo "\$a" >> "$dir/installed" ;; esac; done
AG
  printf '#!/bin/sh\necho "systemctl $*" >> "%s/log"\n' "$dir" > "$dir/bin/systemctl"
  printf '#!/bin/sh\n"$@"\n' > "$dir/bin/sudo"
  chmod +x "$dir/bin/"*
  KELVANE_POLICY_RC_D=$dir/policy-rc.d PATH="$dir/bin:$PATH" bash "$script" --tests 2> "$dir/err"
}
servers "$work/fresh" ""
grep -q 'policy=101' "$work/fresh/log" || { echo "FAIL: the servers were installed without a policy that keeps them stopped" >&2; fail=1; }
grep -q 'systemctl disable prometheus.service prometheus-extra.timer' "$work/fresh/log" \
  && grep -q 'systemctl disable prometheus-node-exporter.service' "$work/fresh/log" \
  || { echo "FAIL: the servers were left enabled:" >&2; cat "$work/fresh/log" >&2; fail=1; }
[ ! -e "$work/fresh/policy-rc.d" ] || { echo "FAIL: policy-rc.d left behind" >&2; fail=1; }
grep -q '^install-deps: installing with apt-get: .*prometheus' "$work/fresh/err" \
  || { echo "FAIL: no line saying what is installed" >&2; fail=1; }
servers "$work/had" "prometheus"
if grep -q 'systemctl.*prometheus\.service' "$work/had/log"; then
  echo "FAIL: the machine's own prometheus was touched:" >&2; cat "$work/had/log" >&2; fail=1
fi
grep -q 'systemctl disable prometheus-node-exporter.service' "$work/had/log" \
  || { echo "FAIL: the newly installed node exporter was left enabled" >&2; fail=1; }

[ $fail = 0 ] && echo "install-deps: idle when complete, a lean run set, servers left disabled"
exit $fail
