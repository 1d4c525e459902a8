// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/KeyTableSMCService.h"

namespace kelvane {

// The applesmc driver's key-access files: one driver-wide selected index
// (key_at_index, writable by root only) and the name, type, length and raw
// data of the selected key.
class AppleSMCKeyAccess {
public:
    virtual ~AppleSMCKeyAccess() = default;
    virtual std::optional<std::uint32_t> keyCount() = 0;
    virtual bool select(std::uint32_t index) = 0;
    virtual std::optional<std::uint32_t> selected() = 0;
    virtual std::optional<std::string> name() = 0;  // four characters, blanks kept
    virtual std::optional<std::string> type() = 0;  // four characters
    virtual std::optional<std::uint32_t> dataLength() = 0;
    virtual std::optional<std::vector<std::uint8_t>> data() = 0;  // raw bytes in SMC order
};

class SysfsAppleSMCKeyAccess : public AppleSMCKeyAccess {
public:
    explicit SysfsAppleSMCKeyAccess(std::string deviceDir);
    std::optional<std::uint32_t> keyCount() override;
    bool select(std::uint32_t index) override;
    std::optional<std::uint32_t> selected() override;
    std::optional<std::string> name() override;
    std::optional<std::string> type() override;
    std::optional<std::uint32_t> dataLength() override;
    std::optional<std::vector<std::uint8_t>> data() override;

private:
    std::string dir_;
};

// The applesmc device directory (found through its hwmon class device, by name,
// never by a fixed platform path), when it has the key-access files.
std::optional<std::string> findAppleSMCDevice(const std::string& sysfsRoot = "/sys");
// Whether this process may select keys: key_at_index takes a write.
bool appleSMCKeysSelectable(const std::string& deviceDir);

// The driver's full key table as an SMC. The table (names, types, lengths) is
// read once by load(); every read then selects the key's index and checks
// that the driver still has it selected, by reading the name back before and
// after the data, since another process may select another index at any time.
// Runs each call under its own lock; SMCBridge holds its lock around each call.
class AppleSMCService : public KeyTableSMCService {
public:
    explicit AppleSMCService(std::unique_ptr<AppleSMCKeyAccess> access);

    // Reads the table; false when it cannot be read or does not look like an
    // SMC's (no keys, or names repeated).
    bool load();
    std::size_t keyCount() const;

protected:
    bool canOpen() override { return loaded_; }
    std::size_t listedKeyCount() override { return entries_.size(); }
    std::uint32_t listedKeyCode(std::size_t index) override { return entries_[index].code; }
    std::optional<KeyInfo> findKey(std::uint32_t code) override;
    std::uint8_t readKey(const KeyInfo& info, std::uint8_t (&out)[32]) override;

private:
    struct Entry {
        std::uint32_t code;
        std::uint32_t type;
        std::uint32_t length;
        std::uint32_t driverIndex;
    };
    bool readSelected(const Entry& entry, std::uint8_t* out);

    std::unique_ptr<AppleSMCKeyAccess> access_;
    std::vector<Entry> entries_;                   // in the driver's index order
    std::map<std::uint32_t, std::size_t> byCode_;  // key code -> entries_ index
    bool loaded_ = false;
};

}  // namespace kelvane
