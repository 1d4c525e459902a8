// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "bridge/MessageText.h"

namespace kelvane {

namespace {

std::string failure(const std::string& path, int error) {
    return fmt::format("cannot write '{}': {}", escapedForMessage(path), std::strerror(error));
}

bool writeAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A short name of its own, whatever the length of the target's (a name of up to 255 bytes
// must still leave room), and never "*.prom": the node exporter reads only that.
constexpr std::string_view kTemporaryPrefix = ".kelvane-";
constexpr std::string_view kTemporarySuffix = ".tmp";

bool isOurTemporary(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + 8 + kTemporarySuffix.size()) return false;
    if (name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix) return false;
    if (name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) return false;
    for (const char c : name.substr(kTemporaryPrefix.size(), 8)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// What a writer killed between creating its temporary file and renaming it left behind; a
// minute old, so that a writer still at work beside this one keeps its own.
void removeLeftovers(int dir) {
    const int copy = ::dup(dir);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        struct stat st {};
        if (!isOurTemporary(entry->d_name)) continue;
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && now - st.st_mtime > 60) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

}  // namespace

std::string writeFileAtomically(const std::string& requested, std::string_view contents) {
    if (requested.empty()) return failure(requested, ENOENT);
    const std::size_t slash = requested.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : requested.substr(0, slash));
    const std::string name = slash == std::string::npos ? requested : requested.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return failure(requested, EISDIR);

    // Everything below is relative to this one open folder, so a folder swapped under us
    // between the checks and the rename cannot redirect the write.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return failure(requested, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeDir{dir};
    struct stat folderStatus {};
    if (::fstat(dir, &folderStatus) != 0) return failure(requested, errno);
    // Another user who may write the folder could put anything under the name between our
    // look and our rename: a root writer there would replace what that user chose.
    const bool othersMayWrite = (folderStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                                (folderStatus.st_uid != ::geteuid() && folderStatus.st_uid != 0);
    if (othersMayWrite) {
        return fmt::format("cannot write '{}': its folder may be written by other users", escapedForMessage(requested));
    }

    // The name itself is replaced: a symbolic link there is replaced by the file, never followed.
    struct stat existing {};
    const bool exists = ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode)) return failure(requested, EISDIR);
    // Renaming over a device or a FIFO (say /dev/null, as root) would replace it with a file.
    if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        return fmt::format("cannot write '{}': not a regular file", escapedForMessage(requested));
    }

    removeLeftovers(dir);
    int fd = -1;
    std::string temporary;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = fmt::format("{}{:08x}{}", kTemporaryPrefix, random(), kTemporarySuffix);
        fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failure(requested, errno);
    }
    if (fd < 0) return failure(requested, EEXIST);

    bool ok = true;
    int error = 0;
    if (exists && S_ISREG(existing.st_mode) && ::fchmod(fd, existing.st_mode & 0777) != 0) {
        ok = false;
        error = errno;
    }
    if (ok && (!writeAll(fd, contents) || ::fsync(fd) != 0)) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(dir, temporary.c_str(), 0);
        return failure(requested, error);
    }
    // The rename itself reaches the disk with the folder.
    ::fsync(dir);
    return {};
}

}  // namespace kelvane
