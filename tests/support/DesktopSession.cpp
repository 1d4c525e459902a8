// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/DesktopSession.h"

#include <QFileInfo>

namespace kelvane::support {

DesktopSession::DesktopSession(const char* testProgram) { ensureApplication(testProgram); }

DesktopSession::~DesktopSession() { endAll(); }

void DesktopSession::endAll() {
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) stop(**it);
    processes_.clear();
    kelvane_ = nullptr;
    x_.disconnect();
}

QStringList DesktopSession::command(const QString& program, const QStringList& arguments) const {
    return QStringList{program.contains(QLatin1Char('/')) ? program : findProgram(program)} + arguments;
}

QProcess* DesktopSession::launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra,
                                 Output output) {
    const QStringList line = command(program, arguments);
    if (line.first().isEmpty()) {
        error_ = program + QStringLiteral(" is not installed");
        return nullptr;
    }
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = env_;
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    process->setProcessEnvironment(env);
    process->setProgram(line.first());
    process->setArguments(line.mid(1));
    process->setWorkingDirectory(dir_.path());
    if (output == Output::forward) {
        process->setProcessChannelMode(QProcess::ForwardedChannels);
    } else if (output == Output::log) {
        const QString log = dir_.path() + QLatin1Char('/') + QFileInfo(program).fileName() + QStringLiteral(".log");
        process->setStandardOutputFile(log, QIODevice::Append);
        process->setStandardErrorFile(log, QIODevice::Append);
    }
    process->start();
    if (!process->waitForStarted(10000)) {
        error_ = program + QStringLiteral(" did not start");
        return nullptr;
    }
    processes_.push_back(std::move(process));
    return processes_.back().get();
}

QString DesktopSession::run(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.setProcessEnvironment(env_);
    const QStringList line = command(program, arguments);
    process.start(line.first(), line.mid(1));
    if (!process.waitForFinished(15000)) {
        stop(process);
        if (exitCode) *exitCode = -1;
        return {};
    }
    if (exitCode) *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool DesktopSession::kelvaneExitedWith(int code, std::chrono::milliseconds timeout) {
    if (!kelvane_) return false;
    if (kelvane_->state() != QProcess::NotRunning) kelvane_->waitForFinished(static_cast<int>(timeout.count()));
    return kelvane_->state() == QProcess::NotRunning && kelvane_->exitStatus() == QProcess::NormalExit &&
           kelvane_->exitCode() == code;
}

bool DesktopSession::startBus(const QString& path) {
    if (!launch(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--address=unix:path=") + path}))
        return false;
    if (waitFor(10s, [&] { return QFileInfo::exists(path); })) return true;
    error_ = QStringLiteral("the bus at ") + path + QStringLiteral(" did not start");
    return false;
}

std::vector<xcb_window_t> DesktopSession::kelvaneWindows() {
    if (!kelvane_) return {};
    return x_.mappedWindowsOf(static_cast<uint32_t>(kelvane_->processId()));
}

std::optional<QRect> DesktopSession::panel() {
    for (xcb_window_t window : kelvaneWindows()) {
        const QRect r = geometry(window);
        // Not the clear window that catches clicks outside it, which spans the work area.
        if (r.width() >= 420 && r.width() <= 462) return r;
    }
    return std::nullopt;
}

}  // namespace kelvane::support
