// SPDX-License-Identifier: GPL-3.0-or-later
// The one connection to the SMC: opening it over the installed service, every call under
// its lock, and what it is (its architecture), found once per connection.
#include <string>

#include "bridge/SMCBridge.h"
#include "bridge/SMCBridgeState.h"
#include "bridge/SMCKeyCode.h"

namespace kelvane {

namespace bridge_detail {

SMCState& smcState() {
    static SMCState state;
    return state;
}

}  // namespace bridge_detail

using bridge_detail::smcState;

namespace {

// kIOReturnError: the service claimed success but handed out no connection.
constexpr KernReturn kOpenWithoutHandle = static_cast<KernReturn>(0xE00002BCu);

}  // namespace

void SMCBridge::setService(std::shared_ptr<SMCService> service) {
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection != 0) {
        s.service->close(s.connection);
        s.connection = 0;
    }
    s.service = service ? std::move(service) : std::make_shared<NoSMCService>();
    s.architecture.reset();
    ++s.generation;
}

KernReturn SMCBridge::openSMC() {
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection != 0) return kSMCSuccess;
    const auto opened = s.service->open();
    if (opened.code == kSMCSuccess) {
        if (opened.handle == 0) return kOpenWithoutHandle;
        s.connection = opened.handle;
    } else if (opened.handle != 0) {
        s.service->close(opened.handle);
    }
    return opened.code;
}

KernReturn SMCBridge::callSMC(const SMCCallRecord& input, SMCCallRecord& output) {
    // The caller may pass one record as both; keep the request before clearing the reply.
    const SMCCallRecord request = input;
    output = SMCCallRecord{};
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection == 0) return kSMCNotOpenOrBadKey;
    return s.service->call(s.connection, kSMCUserClientSelector, request, output);
}

SMCStatus SMCBridge::status() {
    if (openSMC() == kSMCSuccess) return {true, "AppleSMC connected"};
    return {false, std::string(unavailableMessage())};
}

std::string_view SMCBridge::unavailableMessage() {
    return "AppleSMC service not available. This app is intended for Hackintosh/macOS systems with SMC emulation.";
}

void SMCBridge::close() {
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection != 0) {
        s.service->close(s.connection);
        s.connection = 0;
    }
    s.architecture.reset();
    ++s.generation;
}

SMCArchitecture SMCBridge::architecture() {
    auto& s = smcState();
    {
        // Known for an open connection: what every pass after the first finds.
        std::lock_guard guard(s.lock);
        if (s.connection != 0 && s.architecture) return *s.architecture;
    }
    if (openSMC() != kSMCSuccess) return SMCArchitecture::intel;
    std::uint64_t generation = 0;
    std::optional<SMCArchitecture> known;
    {
        std::lock_guard guard(s.lock);
        if (s.architecture) return *s.architecture;
        generation = s.generation;
        known = s.service->architecture();
    }
    std::lock_guard scanning(s.detection);
    {
        std::lock_guard guard(s.lock);
        if (s.architecture && s.generation == generation) return *s.architecture;
    }
    SMCArchitecture found = SMCArchitecture::intel;
    if (known) {
        found = *known;
    } else {
        // Only Apple-silicon SMCs list keys of type "ioft"; Intel ones, T2 included, never do.
        const std::uint32_t count = readKeyCount();
        for (std::uint32_t index = 0; count <= 8192 && index < count; ++index) {
            std::string key;
            if (readKeyByIndex(index, key) != kSMCSuccess) continue;
            SMCCallRecord request;
            request.key = smcCode(key);
            request.command = kSMCCommandReadKeyInfo;
            SMCCallRecord info;
            if (callSMC(request, info) != kSMCSuccess || info.result != 0) continue;
            if (fourCharString(info.dataType) == "ioft") {
                found = SMCArchitecture::appleSilicon;
                break;
            }
        }
    }
    std::lock_guard guard(s.lock);
    if (s.generation == generation) s.architecture = found;
    return found;
}

}  // namespace kelvane
