// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <QImage>

#include <functional>
#include <memory>
#include <optional>

#include "shell/StatusItem.h"

namespace kelvane {

// A repeating timer; it stops for good once invalidated or destroyed.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
};

// The popover that hosts the panel: a transient window under the status item.
class Popover : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Popover() override = default;

    virtual void setContentSize(QSizeF size) = 0;
    virtual QSizeF contentSize() const = 0;

    // The content controller hosts the panel; `closeAction` is what the panel may call to close it.
    virtual bool hasContentController() const = 0;
    virtual void setContentController(std::function<void()> closeAction) = 0;
    virtual void detachContentController() = 0;

    virtual bool isShown() const = 0;
    // Shows the popover hanging below `anchor` (the status item, or the point clicked).
    virtual void show(const QRect& anchor) = 0;
    virtual void close() = 0;

    // The window of the content controller's view: only while content exists and is shown.
    virtual bool hasContentWindow() const = 0;
    // Lays the content view out at `size` and gives its window that content size.
    virtual void setWindowContentSize(QSizeF size) = 0;
    // Animates the window's content size; `completion` runs on the main thread at the end.
    virtual void animateWindowContentSize(QSizeF size, double seconds, std::function<void()> completion) = 0;
    // Gives the content window the keyboard.
    virtual void focusContentWindow() = 0;

signals:
    void didClose();
    // A right click on the status item closed the popover: the host never saw it, so the item's menu is ours to show.
    void itemMenuRequested(QPoint screenPos);
};

// The operations the shell takes from the desktop toolkit. The real one is
// Qt Widgets; tests use a recording stand-in.
class ApplicationFramework {
public:
    virtual ~ApplicationFramework() = default;

    // No window, no taskbar entry, no quitting when the last window closes.
    virtual void keepRunningWithoutWindows() = 0;
    // Asks the application to end; tear-down runs before the process ends.
    virtual void terminate() = 0;

    // A new tray item; null when there is none to be had (the item stays bare).
    virtual std::unique_ptr<StatusItem> newStatusItem() = 0;
    virtual void removeStatusItem(std::unique_ptr<StatusItem> item) = 0;

    // An image of the application's resources, or nothing.
    virtual std::optional<QImage> namedImage(const QString& name) = 0;
    // A monochrome symbol usable as a template image.
    virtual QImage symbolImage(const QString& name, const QString& accessibilityDescription) = 0;

    // A repeating timer whose first tick comes one interval after installation.
    virtual std::unique_ptr<RepeatingTimer> scheduledTimer(double intervalSeconds, double toleranceSeconds,
                                                           std::function<void()> tick) = 0;
    // Runs `task` on a later turn of the main loop.
    virtual void runOnMainThread(std::function<void()> task) = 0;

    virtual std::unique_ptr<Popover> newPopover() = 0;

    // The available (visible) area of the screen showing `near`; else of the
    // primary screen; else of the first screen; nothing when there is no screen.
    virtual std::optional<QRect> visibleScreenFrame(std::optional<QRect> near) = 0;
    virtual QPoint cursorPosition() = 0;

    virtual void copyToClipboard(const QString& text) = 0;
    virtual void beep() = 0;
    virtual void openUrl(const QUrl& url) = 0;
};

}  // namespace kelvane
