// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/PassThread.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <stop_token>

namespace kelvane {

namespace {

// However long the deadline, quitting waits no longer than this for a pass.
constexpr auto kLongestWait = std::chrono::seconds(1);

}  // namespace

// Runs load passes on a worker thread and hands their results back on the owner's thread. A
// PassThread posts its load to the PassWorker; the job stores the result in a mailbox and writes
// to the wake pipe, and the PassNotice woken by it calls the completion. The notice also keeps one
// timer for the nearest deadline among its passes. A job still running when its PassThread goes
// away is given a short wait, then its thread is detached and the next job gets a new one. If the
// pipe cannot be made, both descriptors are -1 and a queued call replaces the wake-up.
PassWake::PassWake() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
}

// Jobs share ownership of the wake, so the pipe stays open until the last job that may write to it
// is gone.
PassWake::~PassWake() {
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
}

void PassWake::signal() const {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(fds[1], &byte, 1);
}

PassNotice::PassNotice(int wakeFd) {
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, this, &PassNotice::deadlinePassed);
    // Without a pipe the notice still watches deadlines; results then arrive through the queued
    // call made by the job.
    if (wakeFd < 0) return;
    auto* notifier = new QSocketNotifier(wakeFd, QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this, wakeFd] {
        // One byte a pass: a short read has emptied the pipe.
        char bytes[16];
        // With 20 bytes waiting, the reads return 16 and 4 and the loop ends. With 32, a third
        // read finds the pipe empty and returns -1 at once, as it does not block. Several wake-ups
        // may merge into one call, which is enough because resultArrived() looks at every pass.
        while (::read(wakeFd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
        }
        resultArrived();
    });
}

void PassNotice::add(std::shared_ptr<Pass> pass) {
    passes_.push_back(std::move(pass));
    armDeadline();
}

void PassNotice::remove(const std::shared_ptr<Pass>& pass) {
    // The loops in resultArrived() and deadlinePassed() run over copies of the list, so erasing
    // the pass is not enough: this flag makes them skip it.
    pass->live = false;
    std::erase(passes_, pass);
    armDeadline();
}

void PassNotice::resultArrived() {
    // A completion may end passes and start others: work from a copy.
    const std::vector<std::shared_ptr<Pass>> passes = passes_;
    for (const std::shared_ptr<Pass>& pass : passes) {
        if (!pass->live) continue;
        bool finished = false;
        {
            const std::lock_guard lock(pass->mailbox->mutex);
            finished = pass->mailbox->result.has_value();
        }
        // Called after the lock is released, because arrived() takes the same mutex and would
        // deadlock.
        if (finished) pass->arrived();
    }
}

void PassNotice::deadlinePassed() {
    const auto now = std::chrono::steady_clock::now();
    const std::vector<std::shared_ptr<Pass>> passes = passes_;
    for (const std::shared_ptr<Pass>& pass : passes) {
        if (!pass->live || !pass->overdue || pass->nextDeadline > now) continue;
        // A pass that is merely slow is looked at again a deadline later.
        pass->nextDeadline += pass->period;
        {
            const std::lock_guard lock(pass->mailbox->mutex);
            // A finished pass is not reported as overdue, since its result is already on the way.
            if (pass->mailbox->finished || pass->mailbox->ownerGone) continue;
        }
        // Runs without the lock, as the callback may destroy the PassThread, whose destructor
        // locks the mailbox. The copied list keeps this entry alive meanwhile.
        pass->overdue();
    }
    armDeadline();
}

void PassNotice::armDeadline() {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const std::shared_ptr<Pass>& pass : passes_) {
        if (pass->overdue && (!earliest || pass->nextDeadline < *earliest)) earliest = pass->nextDeadline;
    }
    if (!earliest) {
        deadline_.stop();
        return;
    }
    // Rounded up so that the timer does not fire early and find nothing due: 2.3 ms left becomes 3
    // ms. A deadline already past gives a negative wait, which becomes 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - std::chrono::steady_clock::now());
    deadline_.start(std::max(wait, std::chrono::milliseconds(0)));
}

PassWorker::PassWorker(std::shared_ptr<ReadWatch> reads)
    : reads_(reads ? std::move(reads) : std::make_shared<ReadWatch>()) {}

// Jobs still queued are run before the thread ends, and the join has no time limit.
PassWorker::~PassWorker() {
    if (!lane_) return;
    {
        const std::lock_guard lock(lane_->mutex);
        lane_->quit = true;
    }
    lane_->wake.notify_all();
    thread_.join();
}

const std::shared_ptr<PassWake>& PassWorker::wake() {
    if (!wake_) wake_ = std::make_shared<PassWake>();
    return wake_;
}

PassNotice& PassWorker::notice() {
    if (!notice_) notice_ = std::make_unique<PassNotice>(wake()->fds[0]);
    return *notice_;
}

void PassWorker::start() {
    lane_ = std::make_shared<Lane>(reads_);
    // The thread holds the lane through a shared pointer and not the worker itself, so it can go
    // on after being detached.
    thread_ = std::thread([lane = lane_] {
        std::unique_lock lock(lane->mutex);
        for (;;) {
            lane->wake.wait(lock, [&lane] { return lane->quit || !lane->jobs.empty(); });
            if (lane->jobs.empty()) return;  // quit, and nothing left to run
            Job job = std::move(lane->jobs.front());
            lane->jobs.pop_front();
            // Released while the job runs, so that post() and abandon() can reach the lane during
            // a long or blocked load.
            lock.unlock();
            job(lane->pass);
            job = nullptr;  // what it holds goes on this thread
            lock.lock();
        }
    });
    id_ = thread_.get_id();
}

std::thread::id PassWorker::post(Job job) {
    if (!lane_) start();
    {
        const std::lock_guard lock(lane_->mutex);
        lane_->jobs.push_back(std::move(job));
    }
    lane_->wake.notify_one();
    return id_;
}

void PassWorker::abandon(std::thread::id id) {
    // An id that is no longer current belongs to a thread already given up, and its replacement
    // must not be stopped.
    if (!lane_ || id != id_) return;
    std::deque<Job> waiting;
    {
        const std::lock_guard lock(lane_->mutex);
        waiting.swap(lane_->jobs);
        // The detached thread finds an empty queue and ends once its current job returns. The jobs
        // taken from it are posted again in their old order, and the first of them starts a new
        // thread because lane_ is empty.
        lane_->quit = true;
    }
    lane_->wake.notify_all();
    thread_.detach();
    lane_.reset();
    for (Job& job : waiting) post(std::move(job));
}

PassThread::PassThread(PassWorker& worker, QObject* owner, std::uint64_t id, Load load, Complete complete,
                       std::chrono::milliseconds deadline, Overdue overdue)
    : id_(id), mailbox_(std::make_shared<PassMailbox>()), worker_(&worker) {
    Q_UNUSED(owner);  // the worker's notice lives on the owner's thread, which constructs this
    const auto start = std::chrono::steady_clock::now();
    // Without a deadline the length is one second. It then only limits waiting and judges hung
    // reads; no overdue callback is registered.
    deadlineLength_ = deadline.count() > 0 ? std::chrono::steady_clock::duration(deadline)
                                           : std::chrono::steady_clock::duration(kLongestWait);
    deadline_ = start + deadlineLength_;
    PassNotice& notice = worker.notice();
    registered_ = std::make_shared<PassNotice::Pass>();
    registered_->id = id;
    registered_->mailbox = mailbox_;
    registered_->arrived = [mailbox = mailbox_, id, complete = std::move(complete)] {
        std::optional<SMCLoadResult> result;
        {
            const std::lock_guard lock(mailbox->mutex);
            if (mailbox->ownerGone) return;
            // Swapping takes the result out of the mailbox, so a second wake-up finds none and the
            // completion runs once. It is called below, after the lock is gone.
            result.swap(mailbox->result);
        }
        if (result) complete(id, std::move(*result));
    };
    if (deadline.count() > 0 && overdue) {
        registered_->overdue = [id, overdue = std::move(overdue)] { overdue(id); };
        registered_->period = deadlineLength_;
        registered_->nextDeadline = deadline_;
    }
    notice.add(registered_);
    threadId_ = worker.post([mailbox = mailbox_, wake = worker.wake(), notice = &notice, load = std::move(load),
                             stop = stop_.get_token()](LoadPass& pass) mutable {
        SMCLoadResult result = load(pass, [&stop] { return stop.stop_requested(); });
        load = nullptr;  // what it holds goes on this thread
        {
            const std::lock_guard lock(mailbox->mutex);
            mailbox->result = std::move(result);
            // Kept apart from the result, which the completion takes away: join() must still see
            // that the job has ended.
            mailbox->finished = true;
            mailbox->finishedChanged.notify_all();
            if (mailbox->ownerGone) return;
            if (wake->fds[1] < 0) {
                // Queued while the lock is held: the destructor needs this mutex to set ownerGone
                // before it can go on, so the notice still exists here.
                QMetaObject::invokeMethod(notice, "resultArrived", Qt::QueuedConnection);
                return;
            }
        }
        // Outside the lock: the owner's thread, woken, takes the mailbox's mutex at once.
        wake->signal();
    });
}

PassThread::~PassThread() {
    if (!mailbox_) return;  // moved from
    stop_.request_stop();
    {
        const std::lock_guard lock(mailbox_->mutex);
        // From here on the job sends no wake-up and a stored result is not delivered.
        mailbox_->ownerGone = true;
    }
    worker_->notice().remove(registered_);
    join();
}

void PassThread::join() {
    if (waited_) return;
    bool finished = false;
    {
        std::unique_lock lock(mailbox_->mutex);
        // Waits until the deadline, but at most one second: a pass 3.5 s into a 4 s deadline gets
        // 0.5 s, one already past it gets no wait.
        const auto until = std::min(deadline_, std::chrono::steady_clock::now() + kLongestWait);
        finished = mailbox_->finishedChanged.wait_until(lock, until, [this] { return mailbox_->finished; });
    }
    waited_ = true;
    if (!finished) {
        // Blocked in a read that may never return: it ends on its own, touching only the mailbox.
        worker_->reads().abandonReadsOf(threadId_, std::chrono::steady_clock::duration::zero());
        worker_->abandon(threadId_);
    }
}

// With a 4 s deadline the limit is 2 s, whereas join() passes zero because it gives up the whole
// thread.
std::size_t PassThread::abandonReads() {
    // A read counts as hung once it alone has taken half the pass's time.
    return worker_->reads().abandonReadsOf(threadId_, deadlineLength_ / 2);
}

}  // namespace kelvane
