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

#include "store/KelvaneStore.h"

namespace kelvane {

// What a pass hands back. The pass thread writes it and the owner's thread takes
// it, both under the mutex. The pass thread then only writes a byte to a pipe:
// nothing it made in memory is freed by Qt on the owner's thread, whose event
// queue synchronises in code that ThreadSanitizer does not see.
struct PassMailbox {
    PassMailbox();
    ~PassMailbox();
    PassMailbox(const PassMailbox&) = delete;
    PassMailbox& operator=(const PassMailbox&) = delete;

    std::mutex mutex;
    std::condition_variable finishedChanged;
    std::optional<SMCLoadResult> result;
    bool finished = false;
    bool ownerGone = false;  // no longer told once set
    int wake[2] = {-1, -1};  // pipe: the pass writes one byte when the result is in
};

// Told through the pipe, without a payload, that the mailbox holds a result;
// lives on the owner's thread and carries the deadline's timer.
class PassNotice : public QObject {
    Q_OBJECT
public:
    PassNotice(int wakeFd, std::function<void()> arrived);
    // Without a pipe (no file descriptor left), the pass posts this instead.
    Q_INVOKABLE void resultArrived() { arrived_(); }

private:
    std::function<void()> arrived_;
};

// A thread that runs passes one after another, kept from pass to pass: a tick of the
// pinned readings then starts no thread (and keeps its thread-local state). A thread
// blocked in a read that may never return is abandoned, and later passes get a new one.
class PassWorker {
public:
    PassWorker() = default;
    ~PassWorker();
    PassWorker(const PassWorker&) = delete;
    PassWorker& operator=(const PassWorker&) = delete;

    // Runs `job` on the worker's thread after the jobs before it; returns that thread's id.
    std::thread::id post(std::function<void()> job);
    // The thread `id` is blocked in a job: it is left to end on its own, and the jobs
    // waiting behind it go to a new thread.
    void abandon(std::thread::id id);

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool quit = false;
    };
    void start();

    std::shared_ptr<Lane> lane_;
    std::thread thread_;
    std::thread::id id_;
};

// One load pass on the worker's thread, with a deadline. Its result is handed
// to the owner's thread through the mailbox. A pass still running at its
// deadline is reported as overdue; a pass given up on is never waited for, so
// that a read that never returns holds up neither later passes nor quitting.
class PassThread {
public:
    using Load = std::function<SMCLoadResult(const std::function<bool()>& isCancelled)>;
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
    // (see WatchedRead); how many there were.
    std::size_t abandonReads();

private:
    std::uint64_t id_ = 0;
    std::chrono::steady_clock::duration deadlineLength_{};
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<PassMailbox> mailbox_;
    // Deleted later, never inside its own call: a completion may end this PassThread.
    PassNotice* notice_ = nullptr;
    std::thread::id threadId_;
    PassWorker* worker_ = nullptr;
    std::stop_source stop_;
    bool waited_ = false;
};

}  // namespace kelvane
