#!/usr/bin/env bash
# With every package present (as after one run), scripts/install-deps.sh must not call apt-get
# or sudo at all: no root, no network, no dpkg lock. A virtual package name in its list, which
# dpkg never reports installed, would send every run there.
# check-install-deps.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/called"\nexit 1\n' "$tool" "$fake" > "$fake/$tool"
  chmod +x "$fake/$tool"
done
PATH="$fake:$PATH" bash "$source_dir/scripts/install-deps.sh" || true
if [ -e "$fake/called" ]; then
  echo "FAIL: install-deps.sh called, with every package installed:" >&2
  cat "$fake/called" >&2
  exit 1
fi
echo "install-deps: nothing to install, nothing called"
