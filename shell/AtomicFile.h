#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Writes `contents` to `path` so that a reader sees either the old file or the whole new
// one: a temporary file in the same folder, flushed to disk, then renamed over `path`.
// A new file gets 0666 less the umask, an existing one keeps its mode; a symbolic link
// is followed and its target replaced; a directory, device or FIFO is refused. Returns an error message, or empty on success
// (the temporary file is removed on failure).
std::string writeFileAtomically(const std::string& path, std::string_view contents);

}  // namespace kelvane
