#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file of the tree names its licence in an SPDX line at its head, and
# scripts/spdx.sh, which adds it, puts it after a #! line and changes nothing on a second run.
# check-spdx.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/scripts" "$work/src"
cp "$source_dir/scripts/spdx.sh" "$work/scripts/"
printf '#!/bin/sh\necho hi\n' > "$work/src/tool.sh"
printf '#pragma once\n' > "$work/src/a.h"
printf 'import QtQuick\n' > "$work/src/View.qml"
printf '# SPDX-License-Identifier: GPL-3.0-or-later\nproject(x)\n' > "$work/src/CMakeLists.txt"
printf 'not a source\n' > "$work/src/notes.txt"
bash "$work/scripts/spdx.sh" > /dev/null
[ "$(sed -n 2p "$work/src/tool.sh")" = "# SPDX-License-Identifier: GPL-3.0-or-later" ] || fail "the line does not follow #!: $(cat "$work/src/tool.sh")"
[ "$(head -1 "$work/src/tool.sh")" = "#!/bin/sh" ] || fail "#! is no longer first"
[ "$(head -1 "$work/src/a.h")" = "// SPDX-License-Identifier: GPL-3.0-or-later" ] || fail "a.h: $(cat "$work/src/a.h")"
[ "$(head -1 "$work/src/View.qml")" = "// SPDX-License-Identifier: GPL-3.0-or-later" ] || fail "View.qml: $(cat "$work/src/View.qml")"
[ "$(grep -c SPDX "$work/src/CMakeLists.txt")" = 1 ] || fail "a file that had the line got a second one"
[ "$(cat "$work/src/notes.txt")" = "not a source" ] || fail "a file that is not a source was changed"
before=$(cd "$work" && find src -type f -exec md5sum {} + | sort)
bash "$work/scripts/spdx.sh" > /dev/null
after=$(cd "$work" && find src -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || fail "a second run changed files"
bash "$work/scripts/spdx.sh" --check > /dev/null || fail "--check fails right after adding"
printf 'int x;\n' > "$work/src/new.cpp"
if bash "$work/scripts/spdx.sh" --check > /dev/null 2>&1; then fail "--check passes a file without the line"; fi

bash "$source_dir/scripts/spdx.sh" --check
