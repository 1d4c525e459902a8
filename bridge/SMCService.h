#pragma once

#include <cstdint>

#include "SMCCallRecord.h"

namespace kelvane {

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
};

// The service of a machine without any SMC.
class NoSMCService final : public SMCService {
public:
    OpenResult open() override { return {kSMCNoService, 0}; }
    KernReturn call(std::uint32_t, std::uint32_t, const SMCCallRecord&, SMCCallRecord&) override { return kSMCNotOpenOrBadKey; }
    void close(std::uint32_t) override {}
};

}  // namespace kelvane
