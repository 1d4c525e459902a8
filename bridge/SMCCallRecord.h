// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane {

// The 80-byte record exchanged with the SMC user client, in host byte order.
struct SMCCallRecord {
    std::uint32_t key = 0;             // 0
    std::uint8_t versionMajor = 0;     // 4
    std::uint8_t versionMinor = 0;     // 5
    std::uint8_t versionBuild = 0;     // 6
    std::uint8_t versionReserved = 0;  // 7
    std::uint16_t versionRelease = 0;  // 8
    std::uint8_t alignment0[2] = {};   // 10
    std::uint16_t pLimitVersion = 0;   // 12
    std::uint16_t pLimitLength = 0;    // 14
    std::uint32_t cpuPLimit = 0;       // 16
    std::uint32_t gpuPLimit = 0;       // 20
    std::uint32_t memPLimit = 0;       // 24
    std::uint32_t dataSize = 0;        // 28
    std::uint32_t dataType = 0;        // 32
    std::uint8_t dataAttributes = 0;   // 36
    std::uint8_t alignment1[3] = {};   // 37
    std::uint8_t result = 0;           // 40
    std::uint8_t status = 0;           // 41
    std::uint8_t command = 0;          // 42
    std::uint8_t alignment2 = 0;       // 43
    std::uint32_t index = 0;           // 44
    std::uint8_t bytes[32] = {};       // 48
};

static_assert(sizeof(SMCCallRecord) == 80);
static_assert(offsetof(SMCCallRecord, dataSize) == 28);
static_assert(offsetof(SMCCallRecord, dataType) == 32);
static_assert(offsetof(SMCCallRecord, dataAttributes) == 36);
static_assert(offsetof(SMCCallRecord, result) == 40);
static_assert(offsetof(SMCCallRecord, command) == 42);
static_assert(offsetof(SMCCallRecord, index) == 44);
static_assert(offsetof(SMCCallRecord, bytes) == 48);

// Kernel-style return codes produced by the bridge itself.
using KernReturn = std::int32_t;
inline constexpr KernReturn kSMCSuccess = 0;
inline constexpr KernReturn kSMCNotOpenOrBadKey = 4;
inline constexpr KernReturn kSMCCommandFailed = 5;
inline constexpr KernReturn kSMCNoService = 56;

inline constexpr std::uint8_t kSMCCommandReadKeyInfo = 9;
inline constexpr std::uint8_t kSMCCommandReadBytes = 5;
inline constexpr std::uint8_t kSMCCommandKeyAtIndex = 8;
inline constexpr std::uint32_t kSMCUserClientSelector = 2;

}  // namespace kelvane
