// SPDX-License-Identifier: GPL-3.0-or-later
#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <sstream>

#include "bridge/SMCBridge.h"
#include "bridge/SMCKeyCode.h"
#include "bridge/replay/Dump.h"

namespace kelvane {

namespace {

// The type as smcread shows it: a zero or unprintable byte as "?".
std::string typeText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFFu);
        text.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
    }
    return text;
}

// Dump lines are single lines: a line feed inside a name or text would end it.
std::string oneLine(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

struct KeyRead {
    bool readable = false;
    bool known = false;  // the key info answered
    SMCCallRecord record;
};

KeyRead readForDump(const std::string& key) {
    KeyRead r;
    if (SMCBridge::readKey(key, r.record) == kSMCSuccess) {
        r.readable = true;
        r.known = true;
        return r;
    }
    // Listed but unreadable: keep what its key info says, as smcread does.
    SMCCallRecord request;
    request.key = smcCode(key);
    request.command = kSMCCommandReadKeyInfo;
    if (SMCBridge::callSMC(request, r.record) == kSMCSuccess && r.record.result == 0) r.known = true;
    if (!r.known) r.record = SMCCallRecord{};
    return r;
}

void writeKeyLine(std::ostream& out, const std::string& key, const KeyRead& r) {
    const auto& rec = r.record;
    // An unreadable key keeps the size its info gave, more than 32 bytes too.
    const std::uint32_t size = r.readable ? std::min<std::uint32_t>(rec.dataSize, 32) : rec.dataSize;
    out << fmt::format("[{}] type [{}] {:08X} len [{:2}] attr [{:02X}] -> ", key, typeText(rec.dataType), rec.dataType,
                       size, rec.dataAttributes);
    if (r.readable) {
        out << SMCBridge::hexString(rec.bytes, size) << '\n';
    } else {
        out << "NOT READABLE\n";
    }
}

std::string valueText(const RegistryValue& v) {
    switch (v.kind) {
        case RegistryValue::Kind::number: return fmt::format("{}", v.number);
        case RegistryValue::Kind::data: {
            std::string hex;
            for (auto b : v.data) fmt::format_to(std::back_inserter(hex), "{:02x}", b);
            return "<" + hex + ">";
        }
        case RegistryValue::Kind::text: return "\"" + oneLine(v.text) + "\"";
        case RegistryValue::Kind::other: break;
    }
    return oneLine(v.text);
}

void writeRegistry(std::ostream& out, Registry& registry) {
    auto iterator = registry.createIterator();
    if (!iterator) return;
    bool first = true;
    while (auto entry = iterator->next()) {
        if (first) out << "# registry\n";
        first = false;
        out << "+-o " << oneLine(entry->registryName) << "  <class " << oneLine(entry->className) << ">\n";
        if (!entry->properties) continue;
        out << "  {\n";
        for (const auto& p : *entry->properties)
            out << "    \"" << oneLine(p.name) << "\" = " << valueText(p.value) << '\n';
        out << "  }\n";
    }
}

}  // namespace

void writeDump(std::ostream& out, Registry* registry, std::string_view comment) {
    std::istringstream lines{std::string(comment)};
    for (std::string line; std::getline(lines, line);) out << "# " << line << '\n';
    // The reader takes this back, so that a replay decodes the integers as this SMC does.
    if (SMCBridge::openSMC() == kSMCSuccess)
        out << "# architecture: " << (SMCBridge::architecture() == SMCArchitecture::appleSilicon ? "arm64" : "x86_64")
            << '\n';

    const auto keys = SMCBridge::discoverKeys();
    out << fmt::format("Public keys ({}):\n", keys.size());
    for (const auto& key : keys) writeKeyLine(out, key, readForDump(key));

    if (std::find(keys.begin(), keys.end(), "#KEY") == keys.end() && SMCBridge::openSMC() == kSMCSuccess) {
        // A count that is not listed is written only when reading the dump back would not make the same one.
        const KeyRead count = readForDump("#KEY");
        const auto n = static_cast<std::uint32_t>(keys.size());
        const std::uint8_t expected[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        const auto& rec = count.record;
        const bool synthesised = count.readable && rec.dataType == smcCode("ui32") && rec.dataSize == 4 &&
                                 rec.dataAttributes == 0x80 && std::equal(expected, expected + 4, rec.bytes);
        if (!synthesised) {
            out << "Hidden keys (1):\n";
            writeKeyLine(out, "#KEY", count);
        }
    }

    if (registry) writeRegistry(out, *registry);
}

std::string writeDump(Registry* registry, std::string_view comment) {
    std::ostringstream out;
    writeDump(out, registry, comment);
    return out.str();
}

}  // namespace kelvane
