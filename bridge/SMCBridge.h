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
    static void close();

    static std::vector<SMCKeyDictionary> readCandidateKeys(const std::vector<std::string>& candidates);
    static std::vector<std::string> discoverKeys();
    static std::vector<SMCKeyDictionary> readAllKeys();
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
    static std::uint32_t readKeyCount();
    static KernReturn readKeyByIndex(std::uint32_t index, std::string& key);
};

}  // namespace kelvane
