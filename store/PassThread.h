#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <thread>

#include "store/KelvaneStore.h"

namespace kelvane {

// One load pass on a thread of its own. The result is queued to the owner's
// thread and dropped there once the owner is gone; the thread is joined when
// the completion arrives, or when the PassThread goes away.
class PassThread {
public:
    using Load = std::function<SMCLoadResult(const std::function<bool()>& isCancelled)>;
    // Runs on the owner's thread, only while the owner exists.
    using Complete = std::function<void(std::uint64_t id, SMCLoadResult result)>;

    PassThread(QObject* owner, std::uint64_t id, Load load, Complete complete);

    std::uint64_t id() const { return id_; }
    void requestStop() { thread_.request_stop(); }
    // Waits for the load to end; its completion stays queued.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::uint64_t id_ = 0;
    std::jthread thread_;
};

}  // namespace kelvane
