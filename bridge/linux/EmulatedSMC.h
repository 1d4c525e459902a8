#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/SMCService.h"

namespace kelvane {

// Result bytes of a real SMC.
inline constexpr std::uint8_t kSMCResultKeyNotFound = 0x84;
inline constexpr std::uint8_t kSMCResultNotReadable = 0x85;
inline constexpr std::uint8_t kSMCResultSizeMismatch = 0x87;
inline constexpr std::uint8_t kSMCResultBadArgument = 0x89;
inline constexpr std::uint8_t kSMCResultIndexRange = 0xB8;

// I/O Kit codes for calls the user client refuses.
inline constexpr KernReturn kIOReturnBadArgument = static_cast<KernReturn>(0xE00002C2u);
inline constexpr KernReturn kIOReturnUnsupported = static_cast<KernReturn>(0xE00002C7u);
inline constexpr KernReturn kIOReturnNotOpen = static_cast<KernReturn>(0xE00002CDu);

inline constexpr std::uint8_t kSMCAttributeReadable = 0x80;

std::uint32_t smcCode(std::string_view fourChars);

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
class EmulatedSMC : public SMCService {
public:
    explicit EmulatedSMC(std::vector<EmulatedKey> keys);

    OpenResult open() override;
    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                    SMCCallRecord& output) override;
    void close(std::uint32_t handle) override;

    // The keys in index order, "#KEY" first.
    const std::vector<EmulatedKey>& keys() const { return keys_; }

private:
    const EmulatedKey* find(std::uint32_t code) const;

    std::vector<EmulatedKey> keys_;
    std::vector<std::uint32_t> codes_;  // sorted, parallel to keys_
    std::mutex mutex_;
    std::set<std::uint32_t> handles_;
    std::uint32_t nextHandle_ = 1;
};

}  // namespace kelvane
