// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

// Small reads of sysfs attribute files. A file that cannot be opened or read
// gives nullopt; it never throws. Files are opened without blocking, so that a
// FIFO in place of an attribute gives nothing at once; a driver that blocks in
// the read itself is the caller's to put under a deadline (DeadlineRuns.h).
std::optional<std::string> readSysfsBytes(const std::string& path, std::size_t maxBytes = 4096);
// The same file opened by its last name in `directory`, an open descriptor of the
// directory it lies in, so that the kernel walks one name instead of the whole path;
// `path` still names it. A negative `directory` opens `path` itself.
std::optional<std::string> readSysfsBytesAt(int directory, const std::string& path, std::size_t maxBytes = 4096);
// Whether the file is a regular file, as every attribute is: a FIFO or device in its
// place would block an open.
bool isRegularSysfsFile(int directory, const std::string& path);
// The text with one trailing line break removed.
std::optional<std::string> readSysfsText(const std::string& path);
// A decimal integer, optionally signed, surrounded by blanks; anything else is nullopt.
std::optional<std::int64_t> readSysfsInteger(const std::string& path);
std::optional<std::int64_t> parseSysfsInteger(std::string_view text);
// The names in a directory, sorted; empty when it cannot be listed.
std::vector<std::string> listSysfsDirectory(const std::string& path);

// An attribute file held open between reads and read again from its start each time, as
// sysfs allows (pread at offset 0 calls the attribute's show() again): no open, path walk or
// close per read. A file gone or put in its place anew (a device removed and its hwmonN taken
// again; a test tree's file written anew by a rename) is opened again by name. Reads as
// readSysfsBytesAt does; a read while another thread reads the same file goes by name.
class KeptSysfsFile {
public:
    KeptSysfsFile() = default;
    ~KeptSysfsFile();
    KeptSysfsFile(const KeptSysfsFile&) = delete;
    KeptSysfsFile& operator=(const KeptSysfsFile&) = delete;

    std::optional<std::string> read(int directory, const std::string& path, std::size_t maxBytes = 4096);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

// A directory held open, for reading many files in it by name.
class SysfsDirectory {
public:
    explicit SysfsDirectory(const std::string& path);
    ~SysfsDirectory();
    SysfsDirectory(const SysfsDirectory&) = delete;
    SysfsDirectory& operator=(const SysfsDirectory&) = delete;

    // The descriptor for readSysfsBytesAt; -1 when the directory could not be opened.
    int fd() const { return fd_; }
    // The names in it, sorted; none when it could not be opened or listed.
    std::optional<std::vector<std::string>> names() const;
    // The same, each with whether it is a regular file (as every attribute is), sorted by name.
    std::optional<std::vector<std::pair<std::string, bool>>> entries() const;

private:
    int fd_ = -1;
};

}  // namespace kelvane
