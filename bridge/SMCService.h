// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>

#include "SMCCallRecord.h"

namespace kelvane {

// How an SMC lays out its integers. Intel Macs and SMC emulators answer them
// big-endian; an Apple-silicon SMC answers most of them little-endian.
enum class SMCArchitecture { intel, appleSilicon };

// The SMC user client: what the bridge talks to. A machine with no SMC at all
// answers open() with 56.
class SMCService {
public:
    struct OpenResult {
        KernReturn code = kSMCNoService;
        std::uint32_t handle = 0;  // non-zero on success
    };

    virtual ~SMCService() = default;
    virtual OpenResult open() = 0;
    // One struct-method call; `output` holds the reply.
    virtual KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                            SMCCallRecord& output) = 0;
    virtual void close(std::uint32_t handle) = 0;
    // The architecture when the service knows it without asking the SMC (a dump that
    // says so); nullopt lets the bridge tell it from the key types the SMC lists.
    virtual std::optional<SMCArchitecture> architecture() const { return std::nullopt; }
};

// The service of a machine without any SMC.
class NoSMCService final : public SMCService {
public:
    OpenResult open() override { return {kSMCNoService, 0}; }
    KernReturn call(std::uint32_t, std::uint32_t, const SMCCallRecord&, SMCCallRecord&) override {
        return kSMCNotOpenOrBadKey;
    }
    void close(std::uint32_t) override {}
};

}  // namespace kelvane
