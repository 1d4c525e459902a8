// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the D-Bus body decoder: any signature and bytes, in either byte order,
// decode or are refused without a fault. The input is a signature, a NUL, then the body.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/linux/DBusWire.h"

namespace {

void walk(const kelvane::dbus::Value& v, int depth) {
    if (depth > 64) std::abort();  // deeper than the decoder allows
    (void)v.asNumber();
    (void)v.unwrapped();
    (void)v.find("SmartTemperature");
    for (const auto& item : v.items) walk(item, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos || nul > 255) return 0;
    const auto body = kelvane::dbus::decodeBody(input.substr(nul + 1), input.substr(0, nul), (data[0] & 1) != 0);
    if (body)
        for (const auto& v : *body) walk(v, 0);
    return 0;
}
