#include "store/PassThread.h"

#include <QMetaObject>
#include <QPointer>

#include <stop_token>

namespace kelvane {

PassThread::PassThread(QObject* owner, std::uint64_t id, Load load, Complete complete) : id_(id) {
    QPointer<QObject> guard(owner);
    thread_ = std::jthread([owner, guard, id, load = std::move(load),
                            complete = std::move(complete)](std::stop_token stop) mutable {
        SMCLoadResult result = load([&stop] { return stop.stop_requested(); });
        // `owner` outlives this thread (it joins it); `guard` is checked on the owner's thread.
        QMetaObject::invokeMethod(
            owner,
            [guard, id, result = std::move(result), complete = std::move(complete)]() mutable {
                if (guard) complete(id, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kelvane
