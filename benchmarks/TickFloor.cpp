// SPDX-License-Identifier: GPL-3.0-or-later
// The least a pinned tick can cost when it is built as the tray builds it: a repeating
// timer on the main thread whose task, on a later turn of the loop, hands the pass to a
// long-lived worker thread; the worker reads the files and its result comes back to the
// main thread through a pipe. Nothing else: no store, no readings, no tray. tray.sh
// idles it beside kelvane and psensor, so its CPU shows what is left to the program itself.
//
//   tick-floor INTERVAL_MS [FILE...]
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int interval = argc > 1 ? std::atoi(argv[1]) : 1000;
    const std::vector<std::string> files(argv + std::min(argc, 2), argv + argc);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;

    std::mutex mutex;
    std::condition_variable posted;
    bool job = false;
    bool quit = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            posted.wait(lock, [&] { return job || quit; });
            if (quit) return;
            job = false;
            lock.unlock();
            for (const std::string& file : files) {
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                char bytes[64];
                [[maybe_unused]] const auto n = ::read(fd, bytes, sizeof bytes);
                ::close(fd);
            }
            const char one = 1;
            [[maybe_unused]] const auto n = ::write(wake[1], &one, 1);
            lock.lock();
        }
    });

    QSocketNotifier arrived(wake[0], QSocketNotifier::Read);
    QObject::connect(&arrived, &QSocketNotifier::activated, [&] {
        char bytes[16];
        [[maybe_unused]] const auto n = ::read(wake[0], bytes, sizeof bytes);
    });
    QTimer tick;
    tick.setInterval(interval);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        QTimer::singleShot(0, [&] {
            {
                const std::lock_guard lock(mutex);
                job = true;
            }
            posted.notify_one();
        });
    });
    tick.start();
    const int status = app.exec();
    {
        const std::lock_guard lock(mutex);
        quit = true;
    }
    posted.notify_one();
    worker.join();
    return status;
}
