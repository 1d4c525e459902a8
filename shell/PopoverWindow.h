// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QRect>
#include <QStringList>
#include <QVariantMap>
#include <QSizeF>
#include <QTimer>
#include <QVariantAnimation>
#include <QRegion>
#include <QWindow>

#include <functional>
#include <memory>

#include "shell/ApplicationFramework.h"

namespace kelvane {

class ActivationTokens;

class OutsideClickCatcher;
class SwayFocusWatch;
class WaylandOutsideClicks;

// What kind of window the panel is in.
enum class PopoverStyle {
    // X11: a Qt::Popup, which grabs pointer and keyboard while shown and hides
    // itself on a click outside.
    popup,
    // XWayland on a Wayland desktop: an X11 pointer grab sees nothing over
    // Wayland surfaces, so an unmanaged window without one, which closes on a
    // click that the compositor reports outside it.
    overlay,
    // XWayland on a compositor that gives unmanaged windows no keyboard and lets no X client grab
    // (GNOME, KDE Plasma): a window it manages, placed by its position hint, activated with the token the
    // tray passed on, which closes when the focus leaves it.
    managed,
    // Native Wayland: the window cannot place itself, so a small dialog, which
    // tiling compositors float rather than tile.
    floating,
    // No tray at all: an ordinary window; closing it quits.
    window,
};

// The style for this display session.
PopoverStyle popoverStyleForSession();

// The frameless window that hosts the panel: the panel's own Qt Quick window, given once it is
// made, with what the style asks of it. Until then it keeps the geometry it is given.
class PopoverWindow final : public QObject {
    Q_OBJECT
public:
    explicit PopoverWindow(PopoverStyle style = PopoverStyle::popup, QObject* parent = nullptr);
    ~PopoverWindow() override;

    PopoverStyle style() const { return style_; }
    // Only while hidden.
    void setStyle(PopoverStyle style);

    // What a press outside the popup does.
    enum class OutsidePress {
        closeNow,
        // Close at the release, which the grab still takes: a tray that acts on a
        // bare release (xfce4-panel) would otherwise reopen the popover at once.
        closeOnRelease,
        // The second press of a double click on the item: the popover stays.
        ignore,
    };
    void setOutsidePressPolicy(std::function<OutsidePress(Qt::MouseButton, QPoint)> policy) {
        outsidePress_ = std::move(policy);
    }

    // Takes `window` (null: drops the one it has).
    void setWindow(QWindow* window);
    QWindow* window() const { return window_.get(); }

    void setTitle(const QString& title);
    bool isVisible() const;
    QRect geometry() const;
    QSize size() const { return geometry().size(); }
    void setGeometry(const QRect& geometry);
    void resize(QSize size);
    // Equal least and largest sizes.
    void setFixedSize(QSize size);
    void setMask(const QRegion& region);
    void show();
    void hide();
    void activate();

signals:
    void hidden();
    // The user closed the window (style `window`).
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ReleaseWatcher;
    void applyStyle();
    bool closesOnFocusOut() const;
    bool mousePressed(QMouseEvent* event);
    bool mouseReleased();
    // Qt hands a release outside the popup to no window: it is seen as it comes from the X server.
    void buttonReleased();

    PopoverStyle style_;
    std::unique_ptr<QWindow> window_;
    QRect geometry_;
    QString title_ = QStringLiteral("Kelvane");
    std::unique_ptr<QAbstractNativeEventFilter> releaseWatcher_;
    std::function<OutsidePress(Qt::MouseButton, QPoint)> outsidePress_;
    bool closeOnRelease_ = false;
    bool swallowRelease_ = false;
    bool passingKey_ = false;
    // Through XWayland: pointer movement is not taken for hovering until the pointer has moved from where it rested.
    bool holdingHover_ = false;
    bool restingKnown_ = false;
    QPoint restingPointer_;
};

// The popover over a PopoverWindow; `loadContent` makes the panel's window at the size it is
// asked for, at the first opening (null: nothing to show).
class QtPopover final : public Popover {
    Q_OBJECT
public:
    using ContentLoader = std::function<QWindow*(QSize)>;
    explicit QtPopover(ContentLoader loadContent, QObject* parent = nullptr,
                       PopoverStyle style = popoverStyleForSession());
    ~QtPopover() override;

    void setContentSize(QSizeF size) override;
    QSizeF contentSize() const override { return contentSize_; }

    bool hasContentController() const override { return hasController_; }
    void setContentController(std::function<void()> closeAction) override;
    void detachContentController() override;

    bool isShown() const override;
    void show(const QRect& anchor) override;
    void close() override;

    bool hasContentWindow() const override;
    void setWindowContentSize(QSizeF size) override;
    void animateWindowContentSize(QSizeF size, double seconds, std::function<void()> completion) override;
    void focusContentWindow() override;
    // The activation tokens the status item receives; this window takes them up when it opens.
    void setActivationTokens(std::shared_ptr<ActivationTokens> tokens);

    PopoverWindow* window() const { return window_.get(); }
    // No tray: the panel becomes an ordinary window (shown at the next opening), or goes back to the tray.
    void setStandalone(bool standalone);
    bool isStandalone() const { return window_->style() == PopoverStyle::window; }
    QWindow* content() const { return window_->window(); }

private slots:
    void shellPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    void resizeWindow(QSize size);
    // False when there is a controller but no content could be made.
    bool loadContentIfNeeded();
    PopoverWindow::OutsidePress outsidePress(Qt::MouseButton button, QPoint screenPos);
    // Where the status item is: its rectangle, or around the point it was clicked.
    QRect itemArea() const;
    void grabInput();
    // Without a compositor the window's clear corners would show black: cut them off.
    void updateShape(QSize size);
    // After a while closed, the panel's window goes with all it holds; the next opening makes it again.
    void releaseContent();
    // sway: the window moved to where it belongs (sway centres floating windows).
    bool placedBySway() const;
    void placeOnSwayAt(const QRect& target);
    void placeOnSway();
    void swayWindowMoved();
    void swayWindowMapped(qint64 container);

    ContentLoader loadContent_;
    std::unique_ptr<PopoverWindow> window_;
    bool hasController_ = false;
    std::function<void()> closeAction_;
    QSizeF contentSize_;
    QRect anchor_;
    QRect available_;
    QRect output_;
    PopoverStyle trayStyle_;
    std::shared_ptr<ActivationTokens> tokens_;
    std::unique_ptr<WaylandOutsideClicks> outsideClicks_;
    std::unique_ptr<SwayFocusWatch> focusWatch_;
    std::unique_ptr<OutsideClickCatcher> catcher_;
    QVariantAnimation animation_;
    std::function<void()> animationCompletion_;
    QElapsedTimer shownFor_;
    QTimer grabRetry_;
    QTimer grabAgain_;
    QTimer release_;
    int grabAttempts_ = 0;
    bool shapeCorners_ = false;
    bool sway_ = false;
    QRect swayTarget_;
    QTimer swayPlace_;
    int swayPlaceAttempts_ = 0;
    int swayPlaceChecks_ = 0;
    bool swayPlaced_ = false;
    qint64 swayContainer_ = 0;
};

}  // namespace kelvane
