#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

}  // namespace

std::string writeFileAtomically(const std::string& requested, std::string_view contents) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(requested);
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        const fs::path link = fs::read_symlink(target, ec);
        if (!ec) target = link.is_absolute() ? link : target.parent_path() / link;
    }
    const fs::file_status status = fs::status(target, ec);
    if (fs::is_directory(status)) return failure(requested, EISDIR);
    // Renaming over a device or a FIFO (say /dev/null, as root) would replace it with a file.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        return fmt::format("cannot write '{}': not a regular file", requested);
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();

    // Not "*.prom": the node exporter reads only that, and must never see a partial file.
    int fd = -1;
    std::string temporary;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = (folder / fmt::format(".{}.{:08x}.tmp", target.filename().string(), random())).string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failure(requested, errno);
    }
    if (fd < 0) return failure(requested, EEXIST);

    struct stat existing {};
    bool ok = true;
    int error = 0;
    if (::stat(target.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) {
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
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return failure(requested, error);
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace kelvane
