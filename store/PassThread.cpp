#include "store/PassThread.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <stop_token>

namespace kelvane {

namespace {

// Qt's event queue hands the completion over through atomics that the thread
// sanitizer cannot see; this lock makes the hand-over visible to it as well.
std::mutex& handover() {
    static std::mutex lock;
    return lock;
}

}  // namespace

PassThread::PassThread(QObject* owner, std::uint64_t id, Load load, Complete complete) : id_(id) {
    QPointer<QObject> guard(owner);
    thread_ = std::jthread([owner, guard, id, load = std::move(load),
                            complete = std::move(complete)](std::stop_token stop) mutable {
        SMCLoadResult result = load([&stop] { return stop.stop_requested(); });
        // `owner` outlives this thread (it joins it); `guard` is checked on the owner's thread.
        std::lock_guard posting(handover());
        QMetaObject::invokeMethod(
            owner,
            [guard, id, result = std::move(result), complete = std::move(complete)]() mutable {
                { std::lock_guard received(handover()); }
                if (guard) complete(id, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kelvane
