// SPDX-License-Identifier: GPL-3.0-or-later
#include "PopoverWindow.h"

#include <QColor>
#include <QCursor>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRasterWindow>
#include <QSurfaceFormat>
#include <QRegion>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "panel/PanelView.h"
#include "shell/PanelContent.h"
#include "shell/PopoverSizing.h"
#include "shell/desktop/DesktopSession.h"
#include "shell/desktop/TrayAnchor.h"
#include "shell/desktop/StartupToken.h"
#include "shell/desktop/SwayFocusWatch.h"
#include "shell/desktop/WaylandOutsideClicks.h"

namespace kelvane {

class ReleaseWatcher final : public QAbstractNativeEventFilter {
public:
    explicit ReleaseWatcher(PopoverWindow* window) : window_(window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) == XCB_BUTTON_RELEASE) window_->buttonReleased();
        return false;
    }

private:
    PopoverWindow* window_;
};

// Under a managed popover, over the rest of the work area: a compositor that lets no X client

PopoverStyle popoverStyleForSession() {
    switch (displaySession()) {
        case DisplaySession::wayland: return PopoverStyle::floating;
        case DisplaySession::xwayland:
            // Mutter gives unmanaged XWayland windows no keyboard, KWin none that it keeps, and sway none at all.
            if (!qEnvironmentVariableIsEmpty("SWAYSOCK") ||
                qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"), Qt::CaseInsensitive) ||
                qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive) ||
                qEnvironmentVariableIsSet("KELVANE_MANAGED_POPOVER"))
                return PopoverStyle::managed;
            return PopoverStyle::overlay;
        case DisplaySession::x11: break;
    }
    return PopoverStyle::popup;
}

PopoverWindow::PopoverWindow(PopoverStyle style, QObject* parent)
    : QObject(parent), style_(style), releaseWatcher_(std::make_unique<ReleaseWatcher>(this)) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installNativeEventFilter(releaseWatcher_.get());
}

PopoverWindow::~PopoverWindow() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(releaseWatcher_.get());
    if (window_) window_->removeEventFilter(this);
}

void PopoverWindow::setWindow(QWindow* window) {
    if (window_) {
        window_->removeEventFilter(this);
        window_->hide();
    }
    window_.reset(window);
    if (!window_) return;
    window_->setTitle(title_);
    window_->installEventFilter(this);
    if (geometry_.isValid()) window_->setGeometry(geometry_);
    applyStyle();
}

void PopoverWindow::setTitle(const QString& title) {
    title_ = title;
    if (window_) window_->setTitle(title);
}

bool PopoverWindow::isVisible() const { return window_ && window_->isVisible(); }

QRect PopoverWindow::geometry() const { return window_ ? window_->geometry() : geometry_; }

void PopoverWindow::setGeometry(const QRect& geometry) {
    geometry_ = geometry;
    if (window_) window_->setGeometry(geometry);
}

void PopoverWindow::resize(QSize size) {
    geometry_.setSize(size);
    if (window_) window_->resize(size);
}

void PopoverWindow::setFixedSize(QSize size) {
    geometry_.setSize(size);
    if (!window_) return;
    window_->setMinimumSize(size);
    window_->setMaximumSize(size);
    window_->resize(size);
}

void PopoverWindow::setMask(const QRegion& region) {
    if (window_ && window_->mask() != region) window_->setMask(region);
}

void PopoverWindow::show() {
    if (window_) window_->show();
}

void PopoverWindow::hide() {
    if (window_) window_->hide();
}

void PopoverWindow::activate() {
    if (!window_) return;
    window_->raise();
    window_->requestActivate();
}

void PopoverWindow::buttonReleased() {
    if (closeOnRelease_) {
        closeOnRelease_ = false;
        // Out of the native event's handling.
        QMetaObject::invokeMethod(this, &PopoverWindow::hide, Qt::QueuedConnection);
    }
    swallowRelease_ = false;
}

bool PopoverWindow::mousePressed(QMouseEvent* event) {
    if (style_ != PopoverStyle::popup || QRect(QPoint(0, 0), window_->size()).contains(event->position().toPoint()))
        return false;
    event->accept();
    const OutsidePress action =
        outsidePress_ ? outsidePress_(event->button(), event->globalPosition().toPoint()) : OutsidePress::closeNow;
    switch (action) {
        case OutsidePress::closeNow: hide(); break;
        case OutsidePress::closeOnRelease: closeOnRelease_ = true; break;
        case OutsidePress::ignore: swallowRelease_ = true; break;
    }
    return true;
}

bool PopoverWindow::mouseReleased() {
    if (closeOnRelease_) {
        closeOnRelease_ = false;
        hide();
        return true;
    }
    if (swallowRelease_) {
        swallowRelease_ = false;
        return true;
    }
    return false;
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_.get()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Enter:
            if (holdingHover_ && !restingKnown_) {
                restingPointer_ = static_cast<QEnterEvent*>(event)->globalPosition().toPoint();
                restingKnown_ = true;
            }
            return holdingHover_;
        case QEvent::MouseMove: {
            if (!holdingHover_) return false;
            // XWayland's pointer stays where it last was over an X window, whatever the user did
            // since, and a native window that maps under the pointer has it at once: the panel
            // opening over that point is no pointing at it, until it moves.
            const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
            if (!restingKnown_) {
                restingPointer_ = at;
                restingKnown_ = true;
            }
            if ((at - restingPointer_).manhattanLength() < 3) return true;
            holdingHover_ = false;
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: holdingHover_ = false; return mousePressed(static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonRelease: return mouseReleased();
        case QEvent::KeyPress: {
            // The panel's own layers take Escape first; what they leave closes the popover. An
            // ordinary window closes through its title bar, and that quits.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Escape || style_ == PopoverStyle::window || passingKey_) return false;
            passingKey_ = true;
            key->ignore();
            QCoreApplication::sendEvent(window_.get(), key);
            passingKey_ = false;
            if (!key->isAccepted()) hide();
            return true;
        }
        case QEvent::Show: {
            closeOnRelease_ = false;
            swallowRelease_ = false;
            // A native window learns where the pointer rests only when it comes in.
            const DisplaySession session = displaySession();
            holdingHover_ = ((style_ == PopoverStyle::overlay || style_ == PopoverStyle::managed) &&
                             session == DisplaySession::xwayland) ||
                            (style_ == PopoverStyle::floating && session == DisplaySession::wayland);
            restingKnown_ = session == DisplaySession::xwayland;
            restingPointer_ = restingKnown_ ? QCursor::pos() : QPoint();
            return false;
        }
        case QEvent::Hide: {
            // A control under the pointer stays hovered, and its tooltip pending, until the
            // pointer leaves: it cannot leave a window that has gone.
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(window_.get(), &leave);
            emit hidden();
#ifdef __GLIBC__
            // What the panel freed while it was open (the grow's pictures, its passes' readings) is
            // scattered through the heap; give those pages back once it has settled closed.
            QTimer::singleShot(1000, this, [this] {
                if (!isVisible()) malloc_trim(0);
            });
#endif
            return false;
        }
        case QEvent::FocusOut:
            // Where no grab sees an outside click, the compositor moving the focus away tells of it.
            if (closesOnFocusOut()) QMetaObject::invokeMethod(this, &PopoverWindow::hide, Qt::QueuedConnection);
            return false;
        case QEvent::Close:
            if (style_ == PopoverStyle::window && event->spontaneous()) emit closeRequested();
            return false;
        default: return false;
    }
}

bool PopoverWindow::closesOnFocusOut() const {
    return style_ == PopoverStyle::floating || style_ == PopoverStyle::managed;
}

void PopoverWindow::setStyle(PopoverStyle style) {
    if (style == style_) return;
    style_ = style;
    applyStyle();
}

void PopoverWindow::applyStyle() {
    if (!window_) return;
    // Made anew at the next showing, with the flags of its style.
    if (window_->handle()) window_->destroy();
    Qt::WindowFlags flags;
    switch (style_) {
        case PopoverStyle::popup:
            // Unmanaged, with the grabs the popover takes itself. Not of the popup type: the
            // accessibility bus leaves popups out of the application's windows.
            flags = Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                    Qt::NoDropShadowWindowHint;
            break;
        case PopoverStyle::overlay:
            // Unmanaged, so it goes where it is put; an ordinary type, so the compositor gives it the keyboard.
            flags = Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                    Qt::NoDropShadowWindowHint;
            break;
        case PopoverStyle::managed:
            flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
            break;
        case PopoverStyle::floating: flags = Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint; break;
        case PopoverStyle::window: flags = Qt::Window; break;
    }
    window_->setFlags(flags);
    // Framed by the window manager, the panel's rounded corners would leave see-through (or,
    // without a compositor, black) wedges: there the panel is square, on its own darkest colour.
    window_->setProperty("color", style_ == PopoverStyle::window ? QColor(6, 7, 8) : QColor(Qt::transparent));
    window_->setProperty(panelFramedProperty, style_ == PopoverStyle::window);
    if (style_ != PopoverStyle::floating) {
        window_->setMinimumSize(QSize(0, 0));
        window_->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }
}

}  // namespace kelvane
