#include "EmulatedSMC.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace kelvane {

std::uint32_t smcCode(std::string_view fourChars) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto c = i < fourChars.size() ? static_cast<unsigned char>(fourChars[i]) : static_cast<unsigned char>(' ');
        code = (code << 8) | c;
    }
    return code;
}

namespace {

template <typename T>
T saturate(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

void putBE16(std::uint16_t v, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

void encodeFlt(double value, std::uint8_t* out) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF);
}

void encodeSp78(double value, std::uint8_t* out) {
    putBE16(static_cast<std::uint16_t>(saturate<std::int16_t>(value * 256.0)), out);
}

void encodeFpe2(double value, std::uint8_t* out) { putBE16(saturate<std::uint16_t>(value * 4.0), out); }

void encodeUi16(double value, std::uint8_t* out) { putBE16(saturate<std::uint16_t>(value), out); }

void encodeUi32(std::uint32_t value, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((value >> (8 * (3 - i))) & 0xFF);
}

EmulatedSMC::EmulatedSMC(std::vector<EmulatedKey> keys) {
    // First claim of a key wins; "#KEY" is always ours.
    std::vector<EmulatedKey> unique;
    std::set<std::uint32_t> seen{smcCode("#KEY")};
    for (auto& k : keys) {
        if (k.key.size() != 4 || k.size == 0 || k.size > 32 || !k.read) continue;
        if (!seen.insert(smcCode(k.key)).second) continue;
        unique.push_back(std::move(k));
    }
    const auto count = static_cast<std::uint32_t>(unique.size() + 1);
    unique.push_back(EmulatedKey{"#KEY", "ui32", 4, kSMCAttributeReadable,
                                 [count](std::uint8_t* out) {
                                     encodeUi32(count, out);
                                     return true;
                                 },
                                 "key count"});
    std::sort(unique.begin(), unique.end(),
              [](const EmulatedKey& a, const EmulatedKey& b) { return smcCode(a.key) < smcCode(b.key); });
    keys_ = std::move(unique);
    codes_.reserve(keys_.size());
    for (const auto& k : keys_) codes_.push_back(smcCode(k.key));
}

SMCService::OpenResult EmulatedSMC::open() {
    std::lock_guard lock(mutex_);
    const auto handle = nextHandle_++;
    if (nextHandle_ == 0) nextHandle_ = 1;
    handles_.insert(handle);
    return {kSMCSuccess, handle};
}

void EmulatedSMC::close(std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    handles_.erase(handle);
}

const EmulatedKey* EmulatedSMC::find(std::uint32_t code) const {
    const auto it = std::lower_bound(codes_.begin(), codes_.end(), code);
    if (it == codes_.end() || *it != code) return nullptr;
    return &keys_[static_cast<std::size_t>(it - codes_.begin())];
}

KernReturn EmulatedSMC::call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                             SMCCallRecord& output) {
    std::lock_guard lock(mutex_);
    if (!handles_.contains(handle)) return kIOReturnNotOpen;
    if (selector != kSMCUserClientSelector) return kIOReturnUnsupported;

    output = SMCCallRecord{};
    output.key = input.key;
    output.command = input.command;
    switch (input.command) {
        case kSMCCommandReadKeyInfo: {
            const auto* k = find(input.key);
            if (!k) {
                output.result = kSMCResultKeyNotFound;
                break;
            }
            output.dataSize = k->size;
            output.dataType = smcCode(k->type);
            output.dataAttributes = k->attributes;
            break;
        }
        case kSMCCommandReadBytes: {
            const auto* k = find(input.key);
            if (!k) {
                output.result = kSMCResultKeyNotFound;
                break;
            }
            if (input.dataSize != k->size) {
                output.result = kSMCResultSizeMismatch;
                break;
            }
            std::uint8_t bytes[32] = {};
            if (!k->read(bytes)) {
                output.result = kSMCResultNotReadable;
                break;
            }
            output.dataSize = k->size;
            std::memcpy(output.bytes, bytes, k->size);
            break;
        }
        case kSMCCommandKeyAtIndex:
            if (input.index >= codes_.size()) {
                output.result = kSMCResultIndexRange;
                break;
            }
            output.key = codes_[input.index];
            output.index = input.index;
            break;
        default:
            output.result = kSMCResultBadArgument;
            break;
    }
    return kSMCSuccess;
}

}  // namespace kelvane
