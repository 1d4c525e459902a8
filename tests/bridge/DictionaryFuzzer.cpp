// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the decoder: any key, type, size and bytes must decode without a fault,
// and the dictionary must keep its invariants.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bridge/SMCBridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const std::string key(reinterpret_cast<const char*>(data), 4);
    kelvane::SMCCallRecord record;
    std::memcpy(&record.dataType, data + 4, 4);
    record.dataSize = (data[8] & 0x7Fu) % 40u;
    std::memcpy(record.bytes, data + 9, std::min<std::size_t>(size - 9, 32));

    // The size byte's top bit picks the architecture; both must keep the invariants.
    const auto architecture =
        (data[8] & 0x80) != 0 ? kelvane::SMCArchitecture::appleSilicon : kelvane::SMCArchitecture::intel;
    const auto d = kelvane::SMCBridge::dictionaryForKey(key, record, architecture);
    const bool valid = kelvane::SMCBridge::isPrintableSMCKey(key) && record.dataSize >= 1 && record.dataSize <= 32;
    if (d.has_value() != valid) std::abort();
    if (!d) return 0;
    if (d->key != key || d->size != record.dataSize || d->status != "OK") std::abort();
    if (d->raw.size() != 2 * record.dataSize || d->value.empty()) std::abort();
    if (d->numericValue && !std::isfinite(*d->numericValue)) std::abort();
    if (!d->numericValue && d->value != d->raw) {
        // Text: printable and trimmed.
        for (char c : d->value)
            if (c < 0x20 || c > 0x7E) std::abort();
        if (d->value.front() == ' ' || d->value.back() == ' ') std::abort();
    }
    return 0;
}
