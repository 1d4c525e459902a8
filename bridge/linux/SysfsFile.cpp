// SPDX-License-Identifier: GPL-3.0-or-later
#include "SysfsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

namespace kelvane {

namespace {

// Up to `maxBytes` of `fd`: from where it stands, or from its start (`fromStart`, by pread).
std::optional<std::string> readFrom(int fd, std::size_t maxBytes, bool fromStart) {
    // Attributes are short: read into the stack, not into a string zeroed to the largest size.
    std::array<char, 4096> stack;
    std::string heap;
    char* buffer = stack.data();
    if (maxBytes > stack.size()) {
        heap.resize(maxBytes);
        buffer = heap.data();
    }
    std::size_t used = 0;
    while (used < maxBytes) {
        const auto n = fromStart ? ::pread(fd, buffer + used, maxBytes - used, static_cast<off_t>(used))
                                 : ::read(fd, buffer + used, maxBytes - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        const bool shortRead = static_cast<std::size_t>(n) < maxBytes - used;
        used += static_cast<std::size_t>(n);
        // An attribute comes whole in one read; a short read is its end, which
        // saves the second call that would only say so.
        if (shortRead) break;
    }
    return std::string(buffer, used);
}

// Never blocking in the open: a FIFO in place of an attribute opens at once and reads
// nothing (an attribute itself does not care).
int openPlain(int directory, const char* name) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    return directory < 0 ? ::open(name, flags) : ::openat(directory, name, flags);
}

// `name` is `path` itself, or its last name when `directory` is the directory it lies in.
std::optional<std::string> readPlain(int directory, const char* name, std::size_t maxBytes) {
    const int fd = openPlain(directory, name);
    if (fd < 0) return std::nullopt;
    auto bytes = readFrom(fd, maxBytes, false);
    ::close(fd);
    return bytes;
}

const char* lastName(int directory, const std::string& path) {
    const auto slash = path.rfind('/');
    if (directory < 0 || slash == std::string::npos || slash + 1 == path.size()) return path.c_str();
    return path.c_str() + slash + 1;
}

}  // namespace

std::optional<std::string> readSysfsBytes(const std::string& path, std::size_t maxBytes) {
    return readPlain(-1, path.c_str(), maxBytes);
}

std::optional<std::string> readSysfsBytesAt(int directory, const std::string& path, std::size_t maxBytes) {
    const auto slash = path.rfind('/');
    if (directory < 0 || slash == std::string::npos || slash + 1 == path.size())
        return readPlain(-1, path.c_str(), maxBytes);
    return readPlain(directory, path.c_str() + slash + 1, maxBytes);
}

KeptSysfsFile::~KeptSysfsFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> KeptSysfsFile::read(int directory, const std::string& path, std::size_t maxBytes) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return readSysfsBytesAt(directory, path, maxBytes);
    if (fd_ >= 0) {
        // Still the file of that name: a file put there anew leaves the kept one unlinked.
        struct stat status;
        if (::fstat(fd_, &status) == 0 && status.st_nlink > 0) {
            if (auto bytes = readFrom(fd_, maxBytes, true)) return bytes;
        }
        // Gone (sysfs says ENODEV for a removed device's files), or replaced: by name again.
        ::close(fd_);
        fd_ = -1;
    }
    fd_ = openPlain(directory, lastName(directory, path));
    if (fd_ < 0) return std::nullopt;
    auto bytes = readFrom(fd_, maxBytes, true);
    if (!bytes) {
        ::close(fd_);
        fd_ = -1;
    }
    return bytes;
}

bool isRegularSysfsFile(int directory, const std::string& path) {
    const char* name = lastName(directory, path);
    struct stat status;
    const int rc = name == path.c_str() ? ::stat(name, &status) : ::fstatat(directory, name, &status, 0);
    return rc == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> readSysfsText(const std::string& path) {
    auto text = readSysfsBytes(path);
    if (text && !text->empty() && text->back() == '\n') text->pop_back();
    return text;
}

std::optional<std::int64_t> readSysfsInteger(const std::string& path) {
    const auto text = readSysfsBytes(path, 64);
    if (!text) return std::nullopt;
    return parseSysfsInteger(*text);
}

std::optional<std::int64_t> parseSysfsInteger(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    if (begin < end && *begin == '+') ++begin;
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

namespace {

// Calls `take(name, type)` for the names in the directory `fd`, "." and ".." left out; false
// when the listing broke off.
template <class Take>
bool listEach(int fd, Take take) {
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    alignas(dirent64) std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            const std::string_view name(entry->d_name);
            if (name != "." && name != "..") take(name, entry->d_type);
            at += entry->d_reclen;
        }
    }
}

bool listInto(int fd, std::vector<std::string>& names) {
    return listEach(fd, [&names](std::string_view name, unsigned char) { names.emplace_back(name); });
}

}  // namespace

std::vector<std::string> listSysfsDirectory(const std::string& path) {
    std::vector<std::string> names;
    const SysfsDirectory directory(path);
    listInto(directory.fd(), names);
    std::sort(names.begin(), names.end());
    return names;
}

// A descriptor, not a DIR: most are only read in, and a DIR is a heap buffer of 32 KiB.
SysfsDirectory::SysfsDirectory(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

SysfsDirectory::~SysfsDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<std::pair<std::string, bool>>> SysfsDirectory::entries() const {
    std::vector<std::pair<std::string, bool>> entries;
    bool unknown = false;
    if (!listEach(fd_, [&](std::string_view name, unsigned char type) {
            unknown = unknown || type == DT_UNKNOWN;
            entries.emplace_back(name, type == DT_REG);
        }))
        return std::nullopt;
    // A file system that gives no types: asked one by one.
    if (unknown) {
        for (auto& [name, regular] : entries) {
            struct stat status;
            regular = ::fstatat(fd_, name.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::optional<std::vector<std::string>> SysfsDirectory::names() const {
    std::vector<std::string> names;
    if (!listInto(fd_, names)) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kelvane
