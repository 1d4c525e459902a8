// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Dump files: one machine's SMC keys and registry entries as text, so that the
// machine can be replayed anywhere. The reader takes the lines that real tools
// print (`smc -l`, `smcread`, `ioreg -l`); the writer produces a file it reads back.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Registry.h"
#include "bridge/SMCService.h"

namespace kelvane {

struct DumpKey {
    std::string key;                  // four printable characters
    std::uint32_t type = 0;           // type code, first character most significant
    std::uint32_t size = 0;           // data size the key reports
    std::uint8_t attributes = 0;      // carried along, never interpreted
    std::vector<std::uint8_t> bytes;  // `size` bytes when readable, else empty
    bool readable = true;             // false: listed, but reading its bytes fails
    bool hidden = false;              // readable by name only, never listed by index

    friend bool operator==(const DumpKey&, const DumpKey&) = default;
};

struct SMCDump {
    // File order. Listed keys are the ones answered by index, in this order.
    std::vector<DumpKey> keys;
    // File order; each entry's properties in file order, nullopt when it had no block.
    // A property of a kind the registry has no type for keeps its text, as written, in `text`.
    std::vector<RegistryEntry> registry;
    // From a "# architecture: arm64|x86_64" comment before the first key or entry;
    // without one, the bridge tells it from the key types.
    std::optional<SMCArchitecture> architecture;
};

struct DumpError {
    std::string file;
    std::size_t line = 0;  // 1-based; 0 for the file as a whole
    std::string message;

    // "FILE:LINE: message", or "FILE: message" without a line.
    std::string text() const;
};

struct DumpLoadResult {
    std::optional<SMCDump> dump;  // set exactly when there is no error
    DumpError error;

    explicit operator bool() const { return dump.has_value(); }
};

// A broken line gives one error naming the file and line; nothing is loaded then.
DumpLoadResult loadDump(const std::filesystem::path& path);
// The same for text in memory; `fileName` is used in error messages.
DumpLoadResult parseDump(std::string_view text, std::string_view fileName);

// The SMC of a dump: answers 80-byte call records as a real user client would.
std::shared_ptr<SMCService> makeReplayedService(const SMCDump& dump);
// The registry of a dump: its entries and properties in file order.
std::shared_ptr<Registry> makeReplayedRegistry(const SMCDump& dump);

// Writes the SMC that SMCBridge is connected to (every key it lists, read one by one)
// and every entry of `registry` (may be null) as a dump. `comment` goes first, as `#` lines,
// then the SMC's architecture as an "# architecture:" line.
void writeDump(std::ostream& out, Registry* registry, std::string_view comment = {});
std::string writeDump(Registry* registry, std::string_view comment = {});

}  // namespace kelvane
