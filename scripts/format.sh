#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Formats the tree's C and C++ sources with clang-format 14 and the style in .clang-format.
#   scripts/format.sh            format every source in place
#   scripts/format.sh FILE...    format these
#   scripts/format.sh --check    change nothing; list the files that differ and fail if any do
# Exits 77 when clang-format 14 is missing (scripts/install-deps.sh --tests installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$tool" > /dev/null; then
  echo "format: $tool is missing (scripts/install-deps.sh --tests installs it)" >&2
  exit 77
fi
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi

# Tracked sources (and new ones not ignored), or every source outside the build trees without git.
list_files() {
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h'
  else
    find . -path ./.git -prune -o -path './build*' -prune -o -path ./dist -prune -o \
      -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||'
  fi
}

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(list_files | while read -r f; do [ -f "$f" ] && echo "$f"; done)
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P 4 "$tool" --style=file -i
  exit 0
fi
# One file a line for each that would change.
differ=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P 4 sh -c '"$0" --style=file --dry-run --Werror "$1" > /dev/null 2>&1 || echo "$1"' "$tool" | sort)
if [ -n "$differ" ]; then
  echo "format: these files do not follow .clang-format (scripts/format.sh formats them):" >&2
  echo "$differ" >&2
  exit 1
fi
