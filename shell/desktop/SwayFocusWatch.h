// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace kelvane {

// Tells, over sway's IPC, when the focus moves to another window or workspace
// (a click on a window, a keyboard shortcut): what XWayland never tells an
// unmanaged window such as the panel.
class SwayFocusWatch : public QObject {
    Q_OBJECT
public:
    explicit SwayFocusWatch(QString socketPath, QObject* parent = nullptr);
    ~SwayFocusWatch() override;

    void start();
    void stop();
    // The panel's own X11 window: its taking the focus is no move away. Native windows are
    // told by the process they belong to, this one.
    void setOwnWindow(quint32 window) { ownWindow_ = window; }

signals:
    void focusMoved();
    // sway mapped a window of this process: it can be moved now.
    void ownWindowMapped(qint64 containerId);

private:
    void readEvents();

    QString socketPath_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QByteArray buffer_;
    bool subscribed_ = false;
    quint32 ownWindow_ = 0;
    qint64 ownProcess_ = 0;
};

}  // namespace kelvane
