// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Writes `contents` to `path` so that a reader sees either the old file or the whole new
// one: a temporary file in the same folder, flushed to disk, then renamed over `path`.
// A new file gets 0666 less the umask, an existing one keeps its permission bits; a symbolic
// link at `path` is itself replaced, never its target; a directory, device or FIFO is refused,
// and so is a folder that users other than this one (and root) may write. Returns an error
// message, or empty on success (the temporary file is removed on failure, and one left by a
// writer killed earlier is removed at the next write).
std::string writeFileAtomically(const std::string& path, std::string_view contents);

}  // namespace kelvane
