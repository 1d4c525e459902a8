// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the dump reader: any text loads or fails with a message, never faults;
// a dump that loads replays, and the dump written from the replay reads back the same.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bridge/SMCBridge.h"
#include "tests/bridge/BridgeReads.h"
#include "bridge/replay/Dump.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sameRegistry(const std::vector<kelvane::RegistryEntry>& a, const std::vector<kelvane::RegistryEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].className != b[i].className || a[i].registryName != b[i].registryName) return false;
        if (a[i].properties.has_value() != b[i].properties.has_value()) return false;
        if (!a[i].properties) continue;
        const auto& p = *a[i].properties;
        const auto& q = *b[i].properties;
        if (p.size() != q.size()) return false;
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (p[j].name != q[j].name || p[j].value.kind != q[j].value.kind) return false;
            if (!sameNumber(p[j].value.number, q[j].value.number) || p[j].value.data != q[j].value.data ||
                p[j].value.text != q[j].value.text)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto loaded = parseDump(text, "fuzz");
    if (!loaded) {
        if (loaded.error.message.empty() || loaded.error.file != "fuzz") fail("error without a message");
        return 0;
    }
    SMCBridge::setService(makeReplayedService(*loaded.dump));
    auto registry = makeReplayedRegistry(*loaded.dump);
    SMCBridge::setRegistry(registry);
    const auto keys = readEveryListedKey();
    const auto count = SMCBridge::readKeyCount();
    SMCBridge::readSMCSuperIOFans();

    const auto written = writeDump(registry.get());
    const auto reread = parseDump(written, "written");
    const bool anything = !SMCBridge::discoverKeys().empty() || !loaded.dump->registry.empty();
    if (anything) {
        if (!reread) {
            std::fprintf(stderr, "%s\n%s\n", reread.error.text().c_str(), written.c_str());
            fail("the written dump does not read back");
        }
        if (!sameRegistry(reread.dump->registry, loaded.dump->registry)) fail("registry differs after writing");
        SMCBridge::setService(makeReplayedService(*reread.dump));
        if (readEveryListedKey() != keys) fail("keys differ after writing");
        if (SMCBridge::readKeyCount() != count) fail("key count differs after writing");
    }
    SMCBridge::setService(nullptr);
    SMCBridge::setRegistry(nullptr);
    return 0;
}
