/*
 * Holds a key table built once from supplied key descriptions, with the encoders that turn numbers
 * into SMC bytes. The constructor filters, adds the count key and sorts; afterwards findKey
 * searches the sorted codes and passes a slot on to readKey, which calls that key's reader. keys_
 * and codes_ must stay parallel and in code order, because one slot number indexes both.
 */
#include "EmulatedSMC.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <set>

namespace kelvane {

namespace {

// NaN gives 0 and values beyond the range are clamped before the cast, because converting an
// out-of-range double to an integer is undefined behaviour.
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
    // Scaled by 256: 45.5 becomes 11648, or 0x2D80, written as 2D 80.
    putBE16(static_cast<std::uint16_t>(saturate<std::int16_t>(value * 256.0)), out);
}

// Scaled by 4: 1200 becomes 4800, or 0x12C0, written as 12 C0.
void encodeFpe2(double value, std::uint8_t* out) { putBE16(saturate<std::uint16_t>(value * 4.0), out); }

void encodeUi16(double value, std::uint8_t* out) { putBE16(saturate<std::uint16_t>(value), out); }

void encodeUi32(std::uint32_t value, std::uint8_t* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>((value >> (8 * (3 - i))) & 0xFF);
}

EmulatedSMC::EmulatedSMC(std::vector<EmulatedKey> keys) : KeyTableSMCService(Replies{}) {
    // First claim of a key wins; "#KEY" is always ours.
    std::vector<EmulatedKey> unique;
    std::set<std::uint32_t> seen{smcCode("#KEY")};
    for (auto& k : keys) {
        // A size above 32 would overrun the buffers in readKey, and an empty reader would throw
        // when called.
        if (k.key.size() != 4 || k.size == 0 || k.size > 32 || !k.read) continue;
        if (!seen.insert(smcCode(k.key)).second) continue;
        unique.push_back(std::move(k));
    }
    // The extra one is "#KEY" itself, which is counted as a key.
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
    // Filled only after the sort, so that both vectors have the same order.
    for (const auto& k : keys_) codes_.push_back(smcCode(k.key));
}

std::optional<KeyTableSMCService::KeyInfo> EmulatedSMC::findKey(std::uint32_t code) {
    const auto it = std::lower_bound(codes_.begin(), codes_.end(), code);
    // lower_bound stops at the first code that is not smaller, so equality still has to be
    // checked.
    if (it == codes_.end() || *it != code) return std::nullopt;
    const auto slot = static_cast<std::size_t>(it - codes_.begin());
    const auto& k = keys_[slot];
    return KeyInfo{k.size, smcCode(k.type), k.attributes, true, slot};
}

std::uint8_t EmulatedSMC::readKey(const KeyInfo& info, std::uint8_t (&out)[32]) {
    // A failed read may have written part of its buffer: none of it goes out.
    std::uint8_t bytes[32] = {};
    if (!keys_[info.slot].read(bytes)) return kSMCResultNotReadable;
    std::memcpy(out, bytes, info.size);
    return 0;
}

}  // namespace kelvane
