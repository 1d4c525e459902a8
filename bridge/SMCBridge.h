// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Registry.h"
#include "SMCCallRecord.h"
#include "SMCService.h"

namespace kelvane {

// One decoded key. Registry fans fill name, category and unit too.
struct SMCKeyDictionary {
    std::string key;
    std::string type;
    std::string value;
    std::string raw;
    std::uint64_t size = 0;
    std::string status;
    std::optional<double> numericValue;
    std::optional<std::string> name;
    std::optional<std::string> category;
    std::optional<std::string> unit;

    friend bool operator==(const SMCKeyDictionary&, const SMCKeyDictionary&) = default;
};

// One key's reply before any decoding; size 0 when the key could not be read.
struct SMCKeyBytes {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint8_t bytes[32] = {};
};

// A key's bytes decoded: a number, or printable text, or neither (the bytes then stand as hex).
struct SMCDecodedValue {
    std::optional<double> number;
    std::optional<std::string> text;
};

struct SMCStatus {
    bool available = false;
    std::string message;
};

// All SMC access; class-level only. One process-wide connection over the
// installed service, serialised by one recursive lock.
class SMCBridge {
public:
    SMCBridge() = delete;

    // Sources. The service and registry are chosen once at start-up; installing
    // a new service closes any open connection, installing a registry clears the fan cache.
    static void setService(std::shared_ptr<SMCService> service);
    static void setRegistry(std::shared_ptr<Registry> registry);
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static void setClock(Clock clock);  // empty: steady_clock::now

    static SMCStatus status();
    // status()'s message when no SMC can be opened.
    static std::string_view unavailableMessage();
    static void close();

    // Reads every key of `codes` (printable four-character codes, each once) into `out`,
    // in order, and makes no text: what a pass over a known key set needs. A key that cannot
    // be read gets size 0. False when no SMC can be opened (`out` then all size 0).
    static bool readKeyBytes(const std::vector<std::uint32_t>& codes, std::vector<SMCKeyBytes>& out);
    static std::vector<std::string> discoverKeys();
    // The codes discoverKeys lists, in the SMC's order, into `codes`; a code listed twice
    // stays twice. Empty when no SMC can be opened or its count is 0 or past 8192.
    static void listKeyCodes(std::vector<std::uint32_t>& codes);
    static std::vector<SMCKeyDictionary> readSMCSuperIOFans();

    // Lower layer, public for the sources and tests.
    static KernReturn openSMC();
    static KernReturn callSMC(const SMCCallRecord& input, SMCCallRecord& output);
    static KernReturn readKey(std::string_view key, SMCCallRecord& output);
    static std::string fourCharString(std::uint32_t code);
    static std::string hexString(const std::uint8_t* bytes, std::size_t length);
    static bool isPrintableSMCKey(std::string_view text);
    // Apple silicon when the SMC lists any key of type "ioft" (or its service says so), else
    // intel; found once per connection. Intel when no SMC can be opened.
    static SMCArchitecture architecture();
    static std::optional<SMCKeyDictionary> dictionaryForKey(std::string_view key, const SMCCallRecord& record,
                                                            SMCArchitecture architecture = SMCArchitecture::intel);
    static std::optional<SMCKeyDictionary> dictionaryForKey(std::string_view key, const SMCKeyBytes& read,
                                                            SMCArchitecture architecture);
    // The value dictionaryForKey gives, before any text is made of a number; `size` 1 to 32,
    // `type` the key's type as typeName gives it.
    static SMCDecodedValue decodeValue(std::string_view key, std::string_view type, const std::uint8_t* bytes,
                                       std::uint32_t size, SMCArchitecture architecture);
    // fourCharString without an allocation: the text lives in `buffer`.
    static std::string_view typeName(std::uint32_t code, char (&buffer)[4]);
    // hexString into `buffer` (two digits a byte, at most 32 bytes, then a zero byte); returns the text.
    static std::string_view hexText(const std::uint8_t* bytes, std::size_t length, char (&buffer)[65]);
    static std::uint32_t readKeyCount();
    static KernReturn readKeyByIndex(std::uint32_t index, std::string& key);
};

}  // namespace kelvane
