// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <utility>

class QWindow;

namespace kelvane {

// The activation tokens a tray host hands over just before it activates the item (the
// StatusNotifierItem's ProvideXdgActivationToken). The compositor started a launch for each, and
// shows a busy cursor until a window takes it up; it also lets that window have the focus.
// One per application, shared by the item that receives the tokens and the popover that uses them.
class ActivationTokens {
public:
    void offer(const QString& token);
    // Who takes up a token at once (a panel already open); a token it does not take waits.
    void setTaker(std::function<bool(const QString&)> taker) { taker_ = std::move(taker); }
    // The token not yet used, once; empty when there is none.
    QString take();

private:
    QString pending_;
    std::function<bool(const QString&)> taker_;
};

// Through XWayland: the window, about to be mapped, names the launch it answers
// (_NET_STARTUP_ID), and once mapped the launch is said to be over ("remove"). False without X11.
bool answerStartup(QWindow* window, const QString& token);
void completeStartup(QWindow* window, const QString& token);

}  // namespace kelvane
