// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A key set read the way a load pass reads it: the architecture once, every key's
// bytes in one go, then each key decoded. Keys that are not four printable characters,
// repeats, and keys that cannot be read are left out.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "bridge/SMCBridge.h"
#include "bridge/SMCKeyCode.h"

namespace kelvane {

inline std::vector<SMCKeyDictionary> readKeysAsAPassDoes(const std::vector<std::string>& keys) {
    std::vector<SMCKeyDictionary> result;
    if (SMCBridge::openSMC() != kSMCSuccess) return result;
    const SMCArchitecture architecture = SMCBridge::architecture();
    std::vector<std::uint32_t> codes;
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const std::string& key : keys) {
        if (!SMCBridge::isPrintableSMCKey(key) || !seen.insert(key).second) continue;
        codes.push_back(smcCode(key));
        names.push_back(key);
    }
    std::vector<SMCKeyBytes> read;
    SMCBridge::readKeyBytes(codes, read);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (read[i].size == 0) continue;
        if (auto d = SMCBridge::dictionaryForKey(names[i], read[i], architecture)) result.push_back(std::move(*d));
    }
    return result;
}

// Every key the SMC lists, in its order.
inline std::vector<SMCKeyDictionary> readEveryListedKey() { return readKeysAsAPassDoes(SMCBridge::discoverKeys()); }

}  // namespace kelvane
