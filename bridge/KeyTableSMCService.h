// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "bridge/SMCCallRecord.h"
#include "bridge/SMCKeyCode.h"
#include "bridge/SMCService.h"

namespace kelvane {

// Result bytes of a real SMC.
inline constexpr std::uint8_t kSMCResultBadCommand = 0x82;
inline constexpr std::uint8_t kSMCResultKeyNotFound = 0x84;
inline constexpr std::uint8_t kSMCResultNotReadable = 0x85;
inline constexpr std::uint8_t kSMCResultSizeMismatch = 0x87;
inline constexpr std::uint8_t kSMCResultBadArgument = 0x89;
inline constexpr std::uint8_t kSMCResultIndexRange = 0xB8;

// What a user client answers for a dead connection or a call it refuses.
inline constexpr KernReturn kMachSendInvalidDest = 0x10000003;
inline constexpr KernReturn kIOReturnBadArgument = static_cast<KernReturn>(0xE00002C2u);
inline constexpr KernReturn kIOReturnUnsupported = static_cast<KernReturn>(0xE00002C7u);
inline constexpr KernReturn kIOReturnNotOpen = static_cast<KernReturn>(0xE00002CDu);

inline constexpr std::uint8_t kSMCAttributeReadable = 0x80;

// An SMC user client over a table of keys: keeps the connections and answers
// key info, read bytes and key at index from a few hooks, failures in the
// result byte. Subclasses say how they answer what real SMCs answer differently.
class KeyTableSMCService : public SMCService {
public:
    struct Replies {
        KernReturn notOpen = kIOReturnNotOpen;          // unknown or closed handle
        KernReturn badSelector = kIOReturnUnsupported;  // any selector but the user client's
        std::uint8_t badCommand = kSMCResultBadArgument;
        // Whether the reply carries the request's command and index back, and a
        // key-at-index past the end keeps the key asked (else it answers key 0).
        bool echoRequest = true;
        // Whether the table lock is held over the whole call, hooks included;
        // otherwise only the handle check takes it and the hooks run unlocked.
        bool lockWholeCall = true;
        std::uint32_t firstHandle = 1;
    };

    OpenResult open() final;
    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                    SMCCallRecord& output) final;
    void close(std::uint32_t handle) final;

protected:
    struct KeyInfo {
        std::uint32_t size = 0;
        std::uint32_t type = 0;
        std::uint8_t attributes = 0;
        // False: known in the table, but reading its bytes fails before any size check.
        bool readable = true;
        std::size_t slot = 0;  // the table's own place of the key, handed back to readKey
    };

    explicit KeyTableSMCService(Replies replies);

    // Guards the handles and, with lockWholeCall, the table: take it to change the table.
    std::mutex& tableMutex() { return mutex_; }

    // Called under the lock; false answers open() with "no service".
    virtual bool canOpen() { return true; }
    // The keys answered by index, in order.
    virtual std::size_t listedKeyCount() = 0;
    virtual std::uint32_t listedKeyCode(std::size_t index) = 0;
    virtual std::optional<KeyInfo> findKey(std::uint32_t code) = 0;
    // Fills `out` (zeroed, 32 bytes) with the key's bytes, the request's size
    // already matched; returns 0 or the result byte of the failure.
    virtual std::uint8_t readKey(const KeyInfo& info, std::uint8_t (&out)[32]) = 0;

private:
    void answer(const SMCCallRecord& request, SMCCallRecord& output);

    const Replies replies_;
    std::mutex mutex_;
    std::set<std::uint32_t> handles_;
    std::uint32_t nextHandle_;
};

}  // namespace kelvane
