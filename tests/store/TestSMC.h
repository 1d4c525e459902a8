#pragma once

// A Mac's SMC and registry for the store's tests: an in-memory key table that
// answers call records the way the SMC user client does, and decorators that
// hold calls back, count them or make them fail.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bridge/Registry.h"
#include "bridge/SMCService.h"

namespace kelvane::test {

inline std::uint32_t fourCC(const std::string& text) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        code = (code << 8) | static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
    }
    return code;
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

struct TestKey {
    std::string key;
    std::string type;
    std::vector<std::uint8_t> bytes;
};

// Keys in index order; "#KEY" is answered with their count.
class TestSMCService : public SMCService {
public:
    explicit TestSMCService(std::vector<TestKey> keys) { setKeys(std::move(keys)); }

    void setKeys(std::vector<TestKey> keys) {
        std::lock_guard lock(mutex_);
        keys_ = std::move(keys);
        const auto n = static_cast<std::uint32_t>(keys_.size() + 1);
        keys_.insert(keys_.begin(), TestKey{"#KEY", "ui32", {static_cast<std::uint8_t>(n >> 24),
                                                             static_cast<std::uint8_t>(n >> 16),
                                                             static_cast<std::uint8_t>(n >> 8),
                                                             static_cast<std::uint8_t>(n)}});
    }

    OpenResult open() override { return {0, 7}; }
    void close(std::uint32_t) override {}

    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                    SMCCallRecord& output) override {
        if (handle != 7 || selector != 2) {
            return static_cast<KernReturn>(0xE00002C2);  // bad argument
        }
        std::lock_guard lock(mutex_);
        output = SMCCallRecord{};
        if (input.command == 8) {
            ++indexCalls;
            if (input.index >= keys_.size()) {
                output.result = 0x84;
                return 0;
            }
            output.key = fourCC(keys_[input.index].key);
            return 0;
        }
        ++keyCalls;
        const TestKey* found = nullptr;
        for (const TestKey& k : keys_) {
            if (fourCC(k.key) == input.key) {
                found = &k;
            }
        }
        if (found == nullptr) {
            output.result = 0x84;  // key not found
            return 0;
        }
        output.key = input.key;
        if (input.command == 9) {
            output.dataSize = static_cast<std::uint32_t>(found->bytes.size());
            output.dataType = fourCC(found->type);
            return 0;
        }
        if (input.command == 5) {
            std::memcpy(output.bytes, found->bytes.data(), std::min<std::size_t>(found->bytes.size(), 32));
            output.dataSize = input.dataSize;
            return 0;
        }
        output.result = 0x8A;
        return 0;
    }

    std::atomic<int> indexCalls{0};  // key-at-index commands: discovery
    std::atomic<int> keyCalls{0};    // key info and read bytes

private:
    std::mutex mutex_;
    std::vector<TestKey> keys_;
};

// Holds every call until opened.
class GatedService : public SMCService {
public:
    explicit GatedService(std::shared_ptr<SMCService> inner) : inner_(std::move(inner)) {}
    void close_gate() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Blocks until a call waits at the closed gate.
    void awaitWaiter() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }

    OpenResult open() override { return inner_->open(); }
    void close(std::uint32_t handle) override { inner_->close(handle); }
    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                    SMCCallRecord& output) override {
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            --waiting_;
        }
        return inner_->call(handle, selector, input, output);
    }

private:
    std::shared_ptr<SMCService> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int waiting_ = 0;
};

// Fails a share of calls, drops the connection between calls, or answers short.
struct FaultPlan {
    double failShare = 0;   // the call fails with a kernel error, or the SMC reports an error
    double dropShare = 0;   // the connection is gone before the call: every call fails until reopened
    double shortShare = 0;  // a key-info or key-at-index reply is cut off before its data-size field
    unsigned seed = 1;
};

class FaultySMCService : public SMCService {
public:
    FaultySMCService(std::shared_ptr<SMCService> inner, FaultPlan plan)
        : inner_(std::move(inner)), plan_(plan), random_(plan.seed) {}

    OpenResult open() override {
        const OpenResult result = inner_->open();
        if (result.code != 0) {
            return result;
        }
        std::lock_guard lock(mutex_);
        inner_handle_ = result.handle;
        live_ = ++generation_;  // every connection gets a handle of its own
        return {0, live_};
    }
    void close(std::uint32_t handle) override {
        std::lock_guard lock(mutex_);
        if (handle == live_) {
            live_ = 0;
        }
    }
    KernReturn call(std::uint32_t handle, std::uint32_t selector, const SMCCallRecord& input,
                    SMCCallRecord& output) override {
        enum class Fault { none, fail, smcError, drop, cut } fault = Fault::none;
        std::uint32_t innerHandle = 0;
        std::size_t cut = 0;
        {
            std::lock_guard lock(mutex_);
            if (handle == 0 || handle != live_) {
                return kNotOpen;
            }
            std::uniform_real_distribution<double> share(0, 1);
            const double roll = share(random_);
            if (roll < plan_.dropShare) {
                live_ = 0;
                fault = Fault::drop;
            } else if (roll < plan_.dropShare + plan_.failShare) {
                fault = share(random_) < 0.5 ? Fault::fail : Fault::smcError;
            } else if (roll < plan_.dropShare + plan_.failShare + plan_.shortShare && input.command != 5) {
                // Cut before the data-size field; a cut data reply would be indistinguishable
                // from a real value, so data replies are never cut.
                fault = Fault::cut;
                cut = std::uniform_int_distribution<std::size_t>(0, 28)(random_);
            }
            innerHandle = inner_handle_;
        }
        ++calls;
        switch (fault) {
        case Fault::drop:
            ++faults;
            return kNotOpen;
        case Fault::fail:
            ++faults;
            return static_cast<KernReturn>(0xE00002BC);  // general error
        case Fault::smcError:
            ++faults;
            output = SMCCallRecord{};
            output.result = 0x85;
            return 0;
        case Fault::cut: {
            ++faults;
            SMCCallRecord full;
            const KernReturn code = inner_->call(innerHandle, selector, input, full);
            output = SMCCallRecord{};
            std::memcpy(static_cast<void*>(&output), &full, cut);
            return code;
        }
        case Fault::none: break;
        }
        return inner_->call(innerHandle, selector, input, output);
    }

    std::atomic<int> calls{0};
    std::atomic<int> faults{0};

private:
    static constexpr KernReturn kNotOpen = static_cast<KernReturn>(0xE00002CD);
    std::shared_ptr<SMCService> inner_;
    FaultPlan plan_;
    std::mutex mutex_;
    std::mt19937 random_;
    std::uint32_t inner_handle_ = 0;
    std::uint32_t live_ = 0;
    std::uint32_t generation_ = 0;
};

// Registry entries given in full.
class TestRegistry : public Registry {
public:
    explicit TestRegistry(std::vector<RegistryEntry> entries) : entries_(std::move(entries)) {}
    std::unique_ptr<RegistryIterator> createIterator() override {
        struct Iterator : RegistryIterator {
            std::vector<RegistryEntry> entries;
            std::size_t at = 0;
            std::optional<RegistryEntry> next() override {
                if (at >= entries.size()) {
                    return std::nullopt;
                }
                return entries[at++];
            }
        };
        auto it = std::make_unique<Iterator>();
        it->entries = entries_;
        return it;
    }

private:
    std::vector<RegistryEntry> entries_;
};

inline RegistryProperty numberProperty(std::string name, double value) {
    RegistryProperty p;
    p.name = std::move(name);
    p.value.kind = RegistryValue::Kind::number;
    p.value.number = value;
    return p;
}

}  // namespace kelvane::test
