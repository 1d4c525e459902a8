// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "store/KelvaneStore.h"
#include "store/LoadPass.h"

namespace kelvane {

// What a pass hands back. The pass thread writes it and the owner's thread takes
// it, both under the mutex. The pass thread then only writes a byte to its worker's
// pipe: nothing it made in memory is freed by Qt on the owner's thread, whose event
// queue synchronises in code that ThreadSanitizer does not see.
struct PassMailbox {
    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::optional<SMCLoadResult> result;
    bool finished = false;
    bool ownerGone = false;  // no longer told once set
};

// The pipe a worker's passes write one byte to when a result is in. Shared with the
// passes, so that one left blocked in a read may still write when it ends.
struct PassWake {
    PassWake();
    ~PassWake();
    PassWake(const PassWake&) = delete;
    PassWake& operator=(const PassWake&) = delete;
    void signal() const;

    int fds[2] = {-1, -1};
};

// The owner's-thread side of a worker's passes: one notifier on the pipe and one
// deadline timer for all of them, kept from pass to pass, so that a tick opens no
// file and registers nothing new with the event loop.
class PassNotice : public QObject {
    Q_OBJECT
public:
    struct Pass {
        std::uint64_t id = 0;
        std::shared_ptr<PassMailbox> mailbox;
        std::function<void()> arrived;
        std::function<void()> overdue;  // may be empty
        std::chrono::steady_clock::duration period{};
        std::chrono::steady_clock::time_point nextDeadline;
        bool live = true;
    };

    explicit PassNotice(int wakeFd);
    void add(std::shared_ptr<Pass> pass);
    void remove(const std::shared_ptr<Pass>& pass);
    // Without a pipe (no file descriptor left), a pass posts this instead.
    Q_INVOKABLE void resultArrived();

private:
    void deadlinePassed();
    void armDeadline();

    std::vector<std::shared_ptr<Pass>> passes_;
    QTimer deadline_;
};

// A thread that runs passes one after another, kept from pass to pass: a tick of the
// pinned readings then starts no thread, and its passes share what they keep (LoadPass).
// A thread blocked in a read that may never return is abandoned with what it kept, and
// later passes get a new one. Made and used on the owner's thread.
class PassWorker {
public:
    // `reads`: the watch over the reads of every pass of the owner's; none: one of its own.
    explicit PassWorker(std::shared_ptr<ReadWatch> reads = {});
    ~PassWorker();
    PassWorker(const PassWorker&) = delete;
    PassWorker& operator=(const PassWorker&) = delete;

    using Job = std::function<void(LoadPass& pass)>;
    // Runs `job` on the worker's thread after the jobs before it, with that thread's
    // LoadPass; returns that thread's id.
    std::thread::id post(Job job);
    // The thread `id` is blocked in a job: it is left to end on its own, and the jobs
    // waiting behind it go to a new thread.
    void abandon(std::thread::id id);

    const std::shared_ptr<PassWake>& wake();
    PassNotice& notice();
    ReadWatch& reads() const { return *reads_; }

private:
    struct Lane {
        explicit Lane(std::shared_ptr<ReadWatch> reads) : pass(std::move(reads)) {}
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool quit = false;
        LoadPass pass;  // touched only by the lane's thread
    };
    void start();

    std::shared_ptr<ReadWatch> reads_;
    std::shared_ptr<Lane> lane_;
    std::thread thread_;
    std::thread::id id_;
    std::shared_ptr<PassWake> wake_;
    std::unique_ptr<PassNotice> notice_;
};

// One load pass on the worker's thread, with a deadline. Its result is handed
// to the owner's thread through the mailbox. A pass still running at its
// deadline is reported as overdue; a pass given up on is never waited for, so
// that a read that never returns holds up neither later passes nor quitting.
class PassThread {
public:
    using Load = std::function<SMCLoadResult(LoadPass& pass, const std::function<bool()>& isCancelled)>;
    // Runs on the owner's thread, only while this PassThread exists.
    using Complete = std::function<void(std::uint64_t id, SMCLoadResult result)>;
    // Runs on the owner's thread each time a deadline passes before the result.
    using Overdue = std::function<void(std::uint64_t id)>;

    // `worker` outlives this PassThread.
    PassThread(PassWorker& worker, QObject* owner, std::uint64_t id, Load load, Complete complete,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(0), Overdue overdue = {});
    // Asks the pass to stop and waits for it while it may still finish in
    // time (at most its deadline, and never more than a second); a pass that
    // does not is left to end on its own.
    ~PassThread();
    PassThread(PassThread&&) noexcept = default;
    PassThread& operator=(PassThread&&) = delete;

    std::uint64_t id() const { return id_; }
    void requestStop() { stop_.request_stop(); }
    // Waits for the load to end, as the destructor does; its result stays in the mailbox.
    void join();
    // The reads the pass has been blocked in for half its deadline become hung
    // (see ReadWatch); how many there were.
    std::size_t abandonReads();

private:
    std::uint64_t id_ = 0;
    std::chrono::steady_clock::duration deadlineLength_{};
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<PassMailbox> mailbox_;
    std::shared_ptr<PassNotice::Pass> registered_;
    std::thread::id threadId_;
    PassWorker* worker_ = nullptr;
    std::stop_source stop_;
    bool waited_ = false;
};

}  // namespace kelvane
