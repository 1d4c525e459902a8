// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Processes.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

namespace kelvane::support {

QString findProgram(const QString& name) { return QStandardPaths::findExecutable(name); }

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

void ensureApplication(const char* name) {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static QByteArray program(name);
    static char* argv[] = {program.data(), nullptr};
    new QCoreApplication(argc, argv);  // lives for the whole test program
}

bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        QCoreApplication::processEvents();
        QThread::msleep(30);
    }
    return ready();
}

}  // namespace kelvane::support
