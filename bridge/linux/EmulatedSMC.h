#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/KeyTableSMCService.h"

namespace kelvane {

// Encoders into SMC byte order.
void encodeFlt(double value, std::uint8_t* out);   // IEEE single, least significant byte first
void encodeSp78(double value, std::uint8_t* out);  // signed 8.8, big-endian, saturating
void encodeFpe2(double value, std::uint8_t* out);  // unsigned 14.2, big-endian, saturating
void encodeUi16(double value, std::uint8_t* out);  // big-endian, rounded, saturating
void encodeUi32(std::uint32_t value, std::uint8_t* out);

// One key of an emulated SMC. `read` fills `size` bytes with the live value and
// returns false when the value cannot be read right now.
struct EmulatedKey {
    std::string key;   // four printable characters
    std::string type;  // four characters, e.g. "flt ", "sp78"
    std::uint8_t size = 0;
    std::uint8_t attributes = kSMCAttributeReadable;
    std::function<bool(std::uint8_t* out)> read;
    std::string source;  // where the value comes from, for diagnostics
};

// An SMC of our own over a key table: answers key info, read bytes and key at
// index as a real SMC does (keys listed in code order, "#KEY" holding the count,
// failures in the result byte). Thread-safe.
class EmulatedSMC : public KeyTableSMCService {
public:
    explicit EmulatedSMC(std::vector<EmulatedKey> keys);

    // The keys in index order, "#KEY" first.
    const std::vector<EmulatedKey>& keys() const { return keys_; }

protected:
    std::size_t listedKeyCount() override { return codes_.size(); }
    std::uint32_t listedKeyCode(std::size_t index) override { return codes_[index]; }
    std::optional<KeyInfo> findKey(std::uint32_t code) override;
    std::uint8_t readKey(const KeyInfo& info, std::uint8_t (&out)[32]) override;

private:
    std::vector<EmulatedKey> keys_;
    std::vector<std::uint32_t> codes_;  // sorted, parallel to keys_
};

}  // namespace kelvane
