// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace kelvane {

class StatusItem;
class QtPopover;

// With no tray at all (weston; GNOME without its AppIndicator extension) the
// item is shown nowhere. After a grace period the user is told, on standard
// error and as a desktop notification, and the panel opens as an ordinary
// window; a tray that appears later takes over again, and one that goes away
// later brings the window back, as often as that happens.
class NoTrayFallback : public QObject {
    Q_OBJECT
public:
    // `show` opens the panel (the status item's action).
    NoTrayFallback(StatusItem& item, QtPopover& popover, std::function<void()> show, QObject* parent = nullptr,
                   int graceMilliseconds = 3000);

    bool isActive() const { return active_; }

    // What the user is told; names the extension on GNOME.
    static QString message(const QString& xdgCurrentDesktop);

private:
    void check();
    void showTitle();

    // How often a tray is looked for where the item cannot tell: while one shows the item, and
    // while the window stands in for it.
    static constexpr int kHostedLook = 2000;
    static constexpr int kUnhostedLook = 1000;

    StatusItem& item_;
    QtPopover& popover_;
    std::function<void()> show_;
    int grace_;
    QTimer timer_;
    QElapsedTimer unhosted_;
    bool active_ = false;
    QString title_;
};

}  // namespace kelvane
