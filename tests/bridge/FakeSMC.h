#pragma once

// A scripted SMC user client that records every call, for tests of the bridge.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/Registry.h"
#include "bridge/SMCBridge.h"
#include "bridge/SMCService.h"

namespace kelvane::test {

inline std::uint32_t code(std::string_view four) {
    std::uint32_t c = 0;
    for (char ch : four) c = (c << 8) | static_cast<unsigned char>(ch);
    return c;
}

struct FakeKey {
    std::string type;  // four characters (a shorter text is padded with zero bytes)
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> reportedSize;  // key info size, default bytes.size()
    std::uint8_t attributes = 0x80;
    std::uint8_t infoResult = 0;
    std::uint8_t readResult = 0;

    FakeKey(std::string t = {}, std::vector<std::uint8_t> b = {}, std::optional<std::uint32_t> size = std::nullopt,
            std::uint8_t attr = 0x80, std::uint8_t info = 0, std::uint8_t read = 0)
        : type(std::move(t)), bytes(std::move(b)), reportedSize(size), attributes(attr), infoResult(info),
          readResult(read) {}
};

inline std::uint32_t typeCode(std::string_view type) {
    std::uint32_t c = 0;
    for (std::size_t i = 0; i < 4; ++i) c = (c << 8) | (i < type.size() ? static_cast<unsigned char>(type[i]) : 0u);
    return c;
}

class FakeSMC final : public SMCService {
public:
    std::map<std::uint32_t, FakeKey> keys;
    std::vector<std::uint32_t> index;  // key codes answered by key-at-index
    KernReturn openCode = kSMCSuccess;
    std::uint32_t openHandle = 77;
    KernReturn callCode = kSMCSuccess;
    std::optional<SMCArchitecture> knownArchitecture;  // what architecture() answers

    std::vector<SMCCallRecord> calls;  // requests as received
    std::vector<std::uint32_t> handles;
    int opens = 0;
    std::vector<std::uint32_t> closes;

    void add(std::string_view key, FakeKey k) { keys[code(key)] = std::move(k); }

    OpenResult open() override {
        ++opens;
        return {openCode, openHandle};
    }
    void close(std::uint32_t handle) override { closes.push_back(handle); }
    std::optional<SMCArchitecture> architecture() const override { return knownArchitecture; }
    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& in, SMCCallRecord& out) override {
        calls.push_back(in);
        handles.push_back(handle);
        if (selector != kSMCUserClientSelector) return -1;
        if (callCode != kSMCSuccess) return callCode;
        const auto it = keys.find(in.key);
        switch (in.command) {
        case kSMCCommandReadKeyInfo:
            if (it == keys.end()) {
                out.result = 0x84;
                break;
            }
            out.result = it->second.infoResult;
            out.dataSize = it->second.reportedSize.value_or(static_cast<std::uint32_t>(it->second.bytes.size()));
            out.dataType = typeCode(it->second.type);
            out.dataAttributes = it->second.attributes;
            break;
        case kSMCCommandReadBytes:
            if (it == keys.end()) {
                out.result = 0x84;
                break;
            }
            out.result = it->second.readResult;
            for (std::size_t i = 0; i < it->second.bytes.size() && i < 32; ++i) out.bytes[i] = it->second.bytes[i];
            break;
        case kSMCCommandKeyAtIndex:
            if (in.index < index.size()) {
                out.key = index[in.index];
            } else {
                out.result = 0xB8;
            }
            break;
        default:
            out.result = 0x82;
        }
        return kSMCSuccess;
    }
};

class FakeRegistry final : public Registry {
public:
    std::vector<RegistryEntry> entries;
    bool fail = false;
    int iterators = 0;
    int nexts = 0;

    std::unique_ptr<RegistryIterator> createIterator() override {
        ++iterators;
        if (fail) return nullptr;
        struct It final : RegistryIterator {
            FakeRegistry* owner;
            std::size_t pos = 0;
            explicit It(FakeRegistry* o) : owner(o) {}
            std::optional<RegistryEntry> next() override {
                ++owner->nexts;
                if (pos >= owner->entries.size()) return std::nullopt;
                return owner->entries[pos++];
            }
        };
        return std::make_unique<It>(this);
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
