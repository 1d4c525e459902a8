#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace kelvane {

class StatusItem;
class QtPopover;

// With no tray at all (weston; GNOME without its AppIndicator extension) the
// item is shown nowhere. After a grace period the user is told, on standard
// error and as a desktop notification, and the panel opens as an ordinary
// window; a tray that appears later takes over again.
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

    StatusItem& item_;
    QtPopover& popover_;
    std::function<void()> show_;
    QTimer timer_;
    bool active_ = false;
};

}  // namespace kelvane
