#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence's SPDX line at the head of every source file of the tree (C and C++, QML,
# JavaScript, shell, Python, CMake, YAML, the package's maintainer scripts and systemd units):
# after a #! line when there is one, else first. A file that has it keeps it as it is, so
# running this again changes nothing.
#   scripts/spdx.sh           add the line where it is missing
#   scripts/spdx.sh --check   change nothing; list the files without it and fail if there are any
set -euo pipefail
cd "$(dirname "$0")/.."
line='SPDX-License-Identifier: GPL-3.0-or-later'
check=0
[ "${1:-}" = --check ] && check=1

# Tracked files (and new ones not ignored), or every file outside the build trees without git.
list_files() {
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . -path ./.git -prune -o -path './build*' -prune -o -path ./dist -prune -o -type f -print | sed 's|^\./||'
  fi
}
comment_of() {
  case $1 in
    *.cpp | *.cc | *.c | *.h | *.hpp | *.qml | *.js) echo '//' ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.yml | *.yaml | .ci/run) echo '#' ;;
    cmake/debian/*.in | *.service.in | *.timer) echo '#' ;;
    *) return 1 ;;
  esac
}

missing=()
while IFS= read -r file; do
  [ -f "$file" ] || continue
  prefix=$(comment_of "$file") || continue
  # The line within the first three: after a #! line, and an encoding or mode line beside it.
  if head -n 3 "$file" | grep -q "$line"; then continue; fi
  missing+=("$file")
  [ $check = 1 ] && continue
  if head -c 2 "$file" | grep -q '^#!'; then
    sed -i "1a $prefix $line" "$file"
  elif [ -s "$file" ]; then
    sed -i "1i $prefix $line" "$file"
  else
    echo "$prefix $line" > "$file"
  fi
done < <(list_files)

if [ $check = 1 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'no SPDX line (%s) at the head of:\n' "$line" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "scripts/spdx.sh adds it" >&2
    exit 1
  fi
  echo "every source file carries $line"
else
  echo "added $line to ${#missing[@]} files"
fi
