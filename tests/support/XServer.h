// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

namespace kelvane::support {

// A private X server (Xvfb) on a display it picks itself: -displayfd says
// which once it is ready, so no test races another for a display number.
class XServer {
public:
    XServer() = default;
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False when Xvfb is missing or did not come up.
    bool start(QSize screen);
    void stop();
    // ":N", or empty before start.
    const QString& display() const { return display_; }

private:
    QProcess process_;
    QString display_;
};

}  // namespace kelvane::support
