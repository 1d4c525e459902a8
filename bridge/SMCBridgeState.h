// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the bridge's files share and nothing above it sees.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/SMCBridge.h"

namespace kelvane::bridge_detail {

struct SMCState {
    // Guards the connection handle, the service pointer and every service call.
    std::recursive_mutex lock;
    std::shared_ptr<SMCService> service = std::make_shared<NoSMCService>();
    std::uint32_t connection = 0;
    // The architecture of the current connection, once known. `generation` changes with
    // the connection, so that a scan of an old one is not kept.
    std::optional<SMCArchitecture> architecture;
    std::uint64_t generation = 0;
    // Held over a whole architecture scan, one SMC call at a time under `lock`; never the other way round.
    std::mutex detection;
};

SMCState& smcState();

// "%.0f" near an integer, else "%.2f"; {fmt} keeps the full stop whatever the locale.
std::string numericText(double x);

}  // namespace kelvane::bridge_detail
