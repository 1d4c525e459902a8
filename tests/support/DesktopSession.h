// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What every desktop session of the gui tests has, whatever the display server:
// a folder of its own for HOME and XDG_RUNTIME_DIR, a session bus, the programs
// it started (each ended by its pid at the end), the real kelvane binary, and an
// X connection to ask where kelvane's windows are.

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/Processes.h"
#include "support/XWindows.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvane::support {

using namespace std::chrono_literals;

class DesktopSession {
public:
    // Where a launched program's output goes.
    enum class Output {
        log,      // a file of its own in the session's folder (hosts talk a lot)
        forward,  // the test's own output
        keep,     // read back by the test
    };

    explicit DesktopSession(const char* testProgram);
    virtual ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const QString& error() const { return error_; }
    QString folder() const { return dir_.path(); }
    QProcessEnvironment environment() const { return env_; }
    void setEnv(const QString& name, const QString& value) { env_.insert(name, value); }

    // Starts a program of the session; it is ended, by its pid, at the end. Null with `error()` set.
    QProcess* launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra = {},
                     Output output = Output::log);
    // Runs a program of the session to its end (15 s at most); its standard output.
    QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

    virtual QProcess* startKelvane(const QProcessEnvironment& extra = {}) = 0;
    QProcess* kelvane() const { return kelvane_; }
    bool kelvaneExitedWith(int code, std::chrono::milliseconds timeout = 10s);

    // ---- what is on screen ----
    virtual QImage capture(QRect area) = 0;
    XWindows& windows() { return x_; }
    QRect geometry(xcb_window_t window) { return x_.geometry(window); }
    // kelvane's mapped windows, wherever in the tree.
    std::vector<xcb_window_t> kelvaneWindows();
    // The open panel: kelvane's window 462 wide.
    virtual std::optional<QRect> panel();

    // ---- a person at the mouse ----
    virtual void click(int button, QPoint at) = 0;
    virtual void moveMouse(QPoint to) = 0;

    static bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& ready) {
        return support::waitFor(timeout, ready);
    }

protected:
    // The command line that runs `program` (a name on PATH or a path) for the session.
    virtual QStringList command(const QString& program, const QStringList& arguments) const;
    // A dbus-daemon --session listening at `path`; false with `error()` set.
    bool startBus(const QString& path);
    // The programs in the reverse order of their start, then the X connection.
    void endAll();

    QTemporaryDir dir_;
    QString error_;
    QProcessEnvironment env_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QProcess* kelvane_ = nullptr;
    XWindows x_;
};

}  // namespace kelvane::support
