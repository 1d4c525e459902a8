// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppleSMC.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "SysfsFile.h"

namespace kelvane {

namespace {

constexpr int kAttempts = 3;

std::string fourChars(std::string text) {
    if (text.size() > 4) text.resize(4);
    // A newline right after a short type is the file's end, not part of it.
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    text.resize(4, ' ');
    return text;
}

std::optional<std::uint32_t> unsignedValue(const std::string& path) {
    const auto v = readSysfsInteger(path);
    if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace

SysfsAppleSMCKeyAccess::SysfsAppleSMCKeyAccess(std::string deviceDir) : dir_(std::move(deviceDir)) {}

std::optional<std::uint32_t> SysfsAppleSMCKeyAccess::keyCount() { return unsignedValue(dir_ + "/key_count"); }

bool SysfsAppleSMCKeyAccess::select(std::uint32_t index) {
    const int fd = ::open((dir_ + "/key_at_index").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto text = std::to_string(index);
    const auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

std::optional<std::uint32_t> SysfsAppleSMCKeyAccess::selected() { return unsignedValue(dir_ + "/key_at_index"); }

std::optional<std::string> SysfsAppleSMCKeyAccess::name() {
    auto text = readSysfsBytes(dir_ + "/key_at_index_name", 64);
    // Names may hold blanks ("FS! "): take four bytes, never trim.
    if (!text || text->size() < 4) return std::nullopt;
    text->resize(4);
    return text;
}

std::optional<std::string> SysfsAppleSMCKeyAccess::type() {
    auto text = readSysfsBytes(dir_ + "/key_at_index_type", 64);
    if (!text || text->empty()) return std::nullopt;
    return fourChars(*text);
}

std::optional<std::uint32_t> SysfsAppleSMCKeyAccess::dataLength() {
    return unsignedValue(dir_ + "/key_at_index_data_length");
}

std::optional<std::vector<std::uint8_t>> SysfsAppleSMCKeyAccess::data() {
    const auto bytes = readSysfsBytes(dir_ + "/key_at_index_data", 64);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<std::string> findAppleSMCDevice(const std::string& sysfsRoot) {
    namespace fs = std::filesystem;
    const auto hwmon = sysfsRoot + "/class/hwmon";
    for (const auto& entry : listSysfsDirectory(hwmon)) {
        const auto dir = hwmon + "/" + entry;
        for (const auto& candidate : {dir, dir + "/device"}) {
            // Only a regular file: anything else in its place would block the open.
            if (!isRegularSysfsFile(-1, candidate + "/name") || readSysfsText(candidate + "/name") != "applesmc")
                continue;
            std::error_code ec;
            const auto resolved = fs::canonical(candidate, ec);
            if (ec) continue;
            if (readSysfsBytes(resolved.string() + "/key_count", 64)) return resolved.string();
        }
    }
    return std::nullopt;
}

bool appleSMCKeysSelectable(const std::string& deviceDir) {
    const auto path = deviceDir + "/key_at_index";
    if (::access(path.c_str(), W_OK) != 0) return false;
    // Write the current selection back: proves the write without moving it.
    SysfsAppleSMCKeyAccess access(deviceDir);
    const auto current = access.selected();
    return current && access.select(*current);
}

AppleSMCService::AppleSMCService(std::unique_ptr<AppleSMCKeyAccess> access)
    : KeyTableSMCService(Replies{}), access_(std::move(access)) {}

bool AppleSMCService::load() {
    std::lock_guard lock(tableMutex());
    entries_.clear();
    byCode_.clear();
    loaded_ = false;
    const auto count = access_->keyCount();
    if (!count || *count == 0 || *count > 8192) return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (!access_->select(i)) break;
            const auto before = access_->name();
            const auto type = access_->type();
            const auto length = access_->dataLength();
            const auto after = access_->name();
            const auto still = access_->selected();
            if (!before || !type || !length || before != after || still != i) continue;
            const auto code = smcCode(*before);
            if (byCode_.contains(code)) return false;  // a real SMC never lists a key twice
            byCode_[code] = entries_.size();
            entries_.push_back({code, smcCode(*type), *length, i});
            break;
        }
    }
    loaded_ = !entries_.empty();
    return loaded_;
}

std::size_t AppleSMCService::keyCount() const { return entries_.size(); }

bool AppleSMCService::readSelected(const Entry& entry, std::uint8_t* out) {
    const std::string key = smcKeyText(entry.code);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!access_->select(entry.driverIndex)) return false;
        if (access_->name() != key) continue;
        const auto bytes = access_->data();
        // Trust the bytes only if the key was still selected after reading them.
        if (access_->name() != key || access_->selected() != entry.driverIndex) continue;
        if (!bytes || bytes->size() != entry.length) return false;
        std::memcpy(out, bytes->data(), bytes->size());
        return true;
    }
    return false;
}

std::optional<KeyTableSMCService::KeyInfo> AppleSMCService::findKey(std::uint32_t code) {
    const auto it = byCode_.find(code);
    if (it == byCode_.end()) return std::nullopt;
    const Entry& e = entries_[it->second];
    return KeyInfo{e.length, e.type, kSMCAttributeReadable, true, it->second};
}

std::uint8_t AppleSMCService::readKey(const KeyInfo& info, std::uint8_t (&out)[32]) {
    const Entry& e = entries_[info.slot];
    // The driver's table may claim any length; a record holds at most 32 bytes.
    if (e.length == 0 || e.length > 32) return kSMCResultSizeMismatch;
    return readSelected(e, out) ? 0 : kSMCResultNotReadable;
}

}  // namespace kelvane
