// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one stand-in for a Mac's SMC and registry in the tests: a key table that
// answers call records the way the SMC user client does, scripted where a test
// needs an odd reply, and recording every call.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Registry.h"
#include "bridge/SMCBridge.h"
#include "bridge/SMCService.h"

namespace kelvane::test {

// A key code; a shorter text is padded with blanks.
inline std::uint32_t code(std::string_view text) {
    std::uint32_t c = 0;
    for (std::size_t i = 0; i < 4; ++i) c = (c << 8) | static_cast<unsigned char>(i < text.size() ? text[i] : ' ');
    return c;
}

// A type code; a shorter text is padded with zero bytes, as `ui8` is `ui8\0`.
inline std::uint32_t typeCode(std::string_view type) {
    std::uint32_t c = 0;
    for (std::size_t i = 0; i < 4; ++i) c = (c << 8) | (i < type.size() ? static_cast<unsigned char>(type[i]) : 0u);
    return c;
}

inline std::vector<std::uint8_t> sp78(double celsius) {
    const auto raw = static_cast<std::int16_t>(celsius * 256);
    return {static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) >> 8),
            static_cast<std::uint8_t>(static_cast<std::uint16_t>(raw) & 0xFF)};
}

inline std::vector<std::uint8_t> fpe2(double value) {
    const auto raw = static_cast<std::uint16_t>(value * 4);
    return {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)};
}

inline std::vector<std::uint8_t> fltLE(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

inline std::vector<std::uint8_t> ui32BE(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

// One key's answers.
struct TestKey {
    std::string type;  // four characters (a shorter text is padded with zero bytes)
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> reportedSize;  // key info size, default bytes.size()
    std::uint8_t attributes = 0x80;
    std::uint8_t infoResult = 0;
    std::uint8_t readResult = 0;

    TestKey(std::string t = {}, std::vector<std::uint8_t> b = {}, std::optional<std::uint32_t> size = std::nullopt,
            std::uint8_t attr = 0x80, std::uint8_t info = 0, std::uint8_t read = 0)
        : type(std::move(t)),
          bytes(std::move(b)),
          reportedSize(size),
          attributes(attr),
          infoResult(info),
          readResult(read) {}
};

// A key listed by index.
struct ListedKey {
    std::string key;
    std::string type;
    std::vector<std::uint8_t> bytes;
};

class TestSMC final : public SMCService {
public:
    TestSMC() = default;
    // These keys listed by index in this order, after "#KEY" holding the count.
    explicit TestSMC(std::vector<ListedKey> listed) { setKeys(std::move(listed)); }

    // Replaces every key and the listing; a key given twice answers with its last value.
    void setKeys(std::vector<ListedKey> listed) {
        std::lock_guard lock(mutex_);
        keys.clear();
        index.clear();
        const auto count = static_cast<std::uint32_t>(listed.size() + 1);
        keys[code("#KEY")] = TestKey("ui32", ui32BE(count));
        index.push_back(code("#KEY"));
        for (ListedKey& k : listed) {
            keys[code(k.key)] = TestKey(std::move(k.type), std::move(k.bytes));
            index.push_back(code(k.key));
        }
    }
    void add(std::string_view key, TestKey k) {
        std::lock_guard lock(mutex_);
        keys[code(key)] = std::move(k);
    }

    // Change these only while no pass runs.
    std::map<std::uint32_t, TestKey> keys;
    std::vector<std::uint32_t> index;  // key codes answered by key-at-index
    KernReturn openCode = kSMCSuccess;
    std::uint32_t openHandle = 77;
    KernReturn callCode = kSMCSuccess;                 // every call answers this when not success
    std::optional<SMCArchitecture> knownArchitecture;  // what architecture() answers

    // Read these only while no pass runs.
    std::vector<SMCCallRecord> calls;  // requests as received
    std::vector<std::uint32_t> handles;
    int opens = 0;
    std::vector<std::uint32_t> closes;
    // Safe to read at any time.
    std::atomic<int> indexCalls{0};  // key-at-index commands: discovery
    std::atomic<int> keyCalls{0};    // key info and read bytes

    OpenResult open() override {
        std::lock_guard lock(mutex_);
        ++opens;
        return {openCode, openHandle};
    }
    void close(std::uint32_t handle) override {
        std::lock_guard lock(mutex_);
        closes.push_back(handle);
    }
    std::optional<SMCArchitecture> architecture() const override { return knownArchitecture; }
    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                    SMCCallRecord& output) override {
        const SMCCallRecord in = input;  // the caller may pass one record as both
        std::lock_guard lock(mutex_);
        calls.push_back(in);
        handles.push_back(handle);
        if (selector != kSMCUserClientSelector) return static_cast<KernReturn>(0xE00002C2u);  // bad argument
        if (callCode != kSMCSuccess) return callCode;
        output = SMCCallRecord{};
        const auto it = keys.find(in.key);
        switch (in.command) {
            case kSMCCommandReadKeyInfo:
                ++keyCalls;
                output.key = in.key;
                if (it == keys.end()) {
                    output.result = 0x84;
                    break;
                }
                output.result = it->second.infoResult;
                output.dataSize = it->second.reportedSize.value_or(static_cast<std::uint32_t>(it->second.bytes.size()));
                output.dataType = typeCode(it->second.type);
                output.dataAttributes = it->second.attributes;
                break;
            case kSMCCommandReadBytes:
                ++keyCalls;
                output.key = in.key;
                if (it == keys.end()) {
                    output.result = 0x84;
                    break;
                }
                output.result = it->second.readResult;
                output.dataSize = in.dataSize;
                for (std::size_t i = 0; i < it->second.bytes.size() && i < 32; ++i)
                    output.bytes[i] = it->second.bytes[i];
                break;
            case kSMCCommandKeyAtIndex:
                ++indexCalls;
                if (in.index < index.size()) {
                    output.key = index[in.index];
                } else {
                    output.result = 0xB8;
                }
                break;
            default: output.result = 0x82;
        }
        return kSMCSuccess;
    }

private:
    std::mutex mutex_;
};

// Registry entries given in full; each iterator walks a copy.
class TestRegistry final : public Registry {
public:
    TestRegistry() = default;
    explicit TestRegistry(std::vector<RegistryEntry> e) : entries(std::move(e)) {}

    std::vector<RegistryEntry> entries;  // change only while no pass runs
    bool fail = false;                   // no iterator can be created
    std::atomic<int> iterators{0};
    std::atomic<int> nexts{0};

    std::unique_ptr<RegistryIterator> createIterator() override {
        ++iterators;
        if (fail) return nullptr;
        struct Iterator final : RegistryIterator {
            TestRegistry* owner;
            std::vector<RegistryEntry> entries;
            std::size_t at = 0;
            std::optional<RegistryEntry> next() override {
                ++owner->nexts;
                if (at >= entries.size()) return std::nullopt;
                return entries[at++];
            }
        };
        auto it = std::make_unique<Iterator>();
        it->owner = this;
        it->entries = entries;
        return it;
    }
};

inline RegistryProperty numberProperty(std::string name, double value) {
    RegistryProperty p;
    p.name = std::move(name);
    p.value.kind = RegistryValue::Kind::number;
    p.value.number = value;
    return p;
}

// The bridge's service and registry are the one process-wide state, by design: a test puts
// its machine in place for as long as this lives (use() changes it), and leaves none behind.
class ScopedSMC {
public:
    ScopedSMC() = default;
    explicit ScopedSMC(std::shared_ptr<SMCService> service, std::shared_ptr<Registry> registry = nullptr) {
        use(std::move(service), std::move(registry));
    }
    ~ScopedSMC() { use(nullptr, nullptr); }
    ScopedSMC(const ScopedSMC&) = delete;
    ScopedSMC& operator=(const ScopedSMC&) = delete;

    // Without a registry, one with no entries.
    void use(std::shared_ptr<SMCService> service, std::shared_ptr<Registry> registry = nullptr) {
        if (service && !registry) registry = std::make_shared<TestRegistry>(std::vector<RegistryEntry>{});
        SMCBridge::setService(std::move(service));
        SMCBridge::setRegistry(std::move(registry));
    }
};

// SMCBridge is process-wide: each test starts and ends with nothing installed.
struct BridgeReset {
    BridgeReset() { reset(); }
    ~BridgeReset() { reset(); }
    static void reset() {
        SMCBridge::setService(nullptr);
        SMCBridge::setRegistry(nullptr);
        SMCBridge::setClock({});
    }
};

}  // namespace kelvane::test
