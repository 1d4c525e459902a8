// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decorators of an SMC service for the store's tests: they hold calls back or
// make them fail.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "bridge/SMCService.h"

namespace kelvane::test {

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
            case Fault::drop: ++faults; return kNotOpen;
            case Fault::fail: ++faults; return static_cast<KernReturn>(0xE00002BC);  // general error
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

}  // namespace kelvane::test
