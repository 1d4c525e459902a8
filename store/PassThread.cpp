#include "store/PassThread.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <stop_token>

#include "bridge/WatchedRead.h"

namespace kelvane {

namespace {

// However long the deadline, quitting waits no longer than this for a pass.
constexpr auto kLongestWait = std::chrono::seconds(1);

}  // namespace

PassMailbox::PassMailbox() {
    if (::pipe(wake) != 0) {
        wake[0] = wake[1] = -1;
        return;
    }
    for (int fd : wake) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

PassMailbox::~PassMailbox() {
    for (int fd : wake) {
        if (fd >= 0) ::close(fd);
    }
}

PassNotice::PassNotice(int wakeFd, std::function<void()> arrived) : arrived_(std::move(arrived)) {
    if (wakeFd < 0) return;
    auto* notifier = new QSocketNotifier(wakeFd, QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, wakeFd] {
        char byte = 0;
        while (::read(wakeFd, &byte, 1) == 1) {
        }
        arrived_();
    });
}

PassThread::PassThread(QObject* owner, std::uint64_t id, Load load, Complete complete,
                       std::chrono::milliseconds deadline, Overdue overdue)
    : id_(id), mailbox_(std::make_shared<PassMailbox>()) {
    Q_UNUSED(owner);  // the notice lives on the owner's thread, which constructs this
    const auto start = std::chrono::steady_clock::now();
    deadlineLength_ = deadline.count() > 0 ? std::chrono::steady_clock::duration(deadline)
                                           : std::chrono::steady_clock::duration(kLongestWait);
    deadline_ = start + deadlineLength_;
    std::shared_ptr<PassMailbox> mailbox = mailbox_;
    notice_ = new PassNotice(mailbox->wake[0], [mailbox, id, complete = std::move(complete)] {
        std::optional<SMCLoadResult> result;
        {
            const std::lock_guard lock(mailbox->mutex);
            if (mailbox->ownerGone) return;
            result.swap(mailbox->result);
        }
        if (result) complete(id, std::move(*result));
    });
    if (deadline.count() > 0 && overdue) {
        auto* timer = new QTimer(notice_);
        timer->setSingleShot(false);  // a pass that is merely slow is looked at again
        QObject::connect(timer, &QTimer::timeout, notice_, [mailbox, id, overdue = std::move(overdue)] {
            {
                const std::lock_guard lock(mailbox->mutex);
                if (mailbox->finished || mailbox->ownerGone) return;
            }
            overdue(id);
        });
        timer->start(deadline);
    }
    thread_ = std::jthread([mailbox, notice = notice_, load = std::move(load)](std::stop_token stop) mutable {
        SMCLoadResult result = load([&stop] { return stop.stop_requested(); });
        load = nullptr;  // what it holds goes on this thread
        const std::lock_guard lock(mailbox->mutex);
        mailbox->result = std::move(result);
        mailbox->finished = true;
        mailbox->finishedChanged.notify_all();
        if (mailbox->ownerGone) return;
        if (mailbox->wake[1] >= 0) {
            const char byte = 1;
            [[maybe_unused]] const auto written = ::write(mailbox->wake[1], &byte, 1);
        } else {
            QMetaObject::invokeMethod(notice, "resultArrived", Qt::QueuedConnection);
        }
    });
    threadId_ = thread_.get_id();
}

PassThread::~PassThread() {
    if (!mailbox_) return;  // moved from
    thread_.request_stop();
    {
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->ownerGone = true;
    }
    notice_->deleteLater();
    join();
}

void PassThread::join() {
    if (!thread_.joinable()) return;
    bool finished = false;
    {
        std::unique_lock lock(mailbox_->mutex);
        const auto until = std::min(deadline_, std::chrono::steady_clock::now() + kLongestWait);
        finished = mailbox_->finishedChanged.wait_until(lock, until, [this] { return mailbox_->finished; });
    }
    if (finished) {
        thread_.join();
    } else {
        // Blocked in a read that may never return: it ends on its own, touching only the mailbox.
        WatchedRead::abandonReadsOf(threadId_, std::chrono::steady_clock::duration::zero());
        thread_.detach();
    }
}

std::size_t PassThread::abandonReads() {
    // A read counts as hung once it alone has taken half the pass's time.
    return WatchedRead::abandonReadsOf(threadId_, deadlineLength_ / 2);
}

}  // namespace kelvane
