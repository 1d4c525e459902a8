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

PassWorker::~PassWorker() {
    if (!lane_) return;
    {
        const std::lock_guard lock(lane_->mutex);
        lane_->quit = true;
    }
    lane_->wake.notify_all();
    thread_.join();
}

void PassWorker::start() {
    lane_ = std::make_shared<Lane>();
    thread_ = std::thread([lane = lane_] {
        std::unique_lock lock(lane->mutex);
        for (;;) {
            lane->wake.wait(lock, [&lane] { return lane->quit || !lane->jobs.empty(); });
            if (lane->jobs.empty()) return;  // quit, and nothing left to run
            std::function<void()> job = std::move(lane->jobs.front());
            lane->jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what it holds goes on this thread
            lock.lock();
        }
    });
    id_ = thread_.get_id();
}

std::thread::id PassWorker::post(std::function<void()> job) {
    if (!lane_) start();
    {
        const std::lock_guard lock(lane_->mutex);
        lane_->jobs.push_back(std::move(job));
    }
    lane_->wake.notify_one();
    return id_;
}

void PassWorker::abandon(std::thread::id id) {
    if (!lane_ || id != id_) return;
    std::deque<std::function<void()>> waiting;
    {
        const std::lock_guard lock(lane_->mutex);
        waiting.swap(lane_->jobs);
        lane_->quit = true;
    }
    lane_->wake.notify_all();
    thread_.detach();
    lane_.reset();
    for (std::function<void()>& job : waiting) post(std::move(job));
}

PassThread::PassThread(PassWorker& worker, QObject* owner, std::uint64_t id, Load load, Complete complete,
                       std::chrono::milliseconds deadline, Overdue overdue)
    : id_(id), mailbox_(std::make_shared<PassMailbox>()), worker_(&worker) {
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
    threadId_ = worker.post([mailbox, notice = notice_, load = std::move(load), stop = stop_.get_token()]() mutable {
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
}

PassThread::~PassThread() {
    if (!mailbox_) return;  // moved from
    stop_.request_stop();
    {
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->ownerGone = true;
    }
    notice_->deleteLater();
    join();
}

void PassThread::join() {
    if (waited_) return;
    bool finished = false;
    {
        std::unique_lock lock(mailbox_->mutex);
        const auto until = std::min(deadline_, std::chrono::steady_clock::now() + kLongestWait);
        finished = mailbox_->finishedChanged.wait_until(lock, until, [this] { return mailbox_->finished; });
    }
    waited_ = true;
    if (!finished) {
        // Blocked in a read that may never return: it ends on its own, touching only the mailbox.
        WatchedRead::abandonReadsOf(threadId_, std::chrono::steady_clock::duration::zero());
        worker_->abandon(threadId_);
    }
}

std::size_t PassThread::abandonReads() {
    // A read counts as hung once it alone has taken half the pass's time.
    return WatchedRead::abandonReadsOf(threadId_, deadlineLength_ / 2);
}

}  // namespace kelvane
