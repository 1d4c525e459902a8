// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class QWindow;

namespace kelvane {

// The activation token a tray host hands over just before it activates the item (the
// StatusNotifierItem's ProvideXdgActivationToken). The compositor started a launch for it, and
// shows a busy cursor until a window takes it up; it also lets that window have the focus.
void setPendingActivationToken(const QString& token);
// Who takes up a token at once (a panel already open); a token it does not take waits.
void setActivationTokenTaker(std::function<bool(const QString&)> taker);
// The token not yet used, once; empty when there is none.
QString takePendingActivationToken();

// Through XWayland: the window, about to be mapped, names the launch it answers
// (_NET_STARTUP_ID), and once mapped the launch is said to be over ("remove"). False without X11.
bool answerStartup(QWindow* window, const QString& token);
void completeStartup(QWindow* window, const QString& token);

}  // namespace kelvane
