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

namespace {

QSize pixelSize(QSizeF size) {
    return {static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height()))};
}

// The ease-out timing curve of the desktop's own animations: (0, 0), (0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// The panel's rounded corners (its background's radius).
constexpr qreal kCornerRadius = 18.0;
// Hosts that keep the item's place to themselves tell only the point clicked; the item is about this far around it.
constexpr int kItemReach = 16;

// Whether a compositing manager owns the screen (_NET_WM_CM_S0); true where that cannot be told (not X11).
bool compositorRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return true;
    xcb_connection_t* connection = x11->connection();
    static constexpr char name[] = "_NET_WM_CM_S0";
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!atom) return true;
    auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool running = !owner || owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    std::free(atom);
    return running;
}

// How long the panel stays loaded once closed: a reopening soon after finds it as it was.
// KELVANE_PANEL_RELEASE_MS sets it (tests).
int contentReleaseDelay() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("KELVANE_PANEL_RELEASE_MS", &ok);
    return ok && ms >= 0 ? ms : 30000;
}

}  // namespace

// takes that click instead, and closes the popover.
class OutsideClickCatcher final : public QRasterWindow {
public:
    explicit OutsideClickCatcher(std::function<void()> clicked) : clicked_(std::move(clicked)) {
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint |
                 Qt::WindowDoesNotAcceptFocus);
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
        setTitle(QStringLiteral("Kelvane"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        if (clicked_) clicked_();
    }

private:
    std::function<void()> clicked_;
};

QtPopover::QtPopover(ContentLoader loadContent, QObject* parent, PopoverStyle style)
    : Popover(parent),
      loadContent_(std::move(loadContent)),
      window_(std::make_unique<PopoverWindow>(style)),
      trayStyle_(style) {
    window_->setOutsidePressPolicy(
        [this](Qt::MouseButton button, QPoint screenPos) { return outsidePress(button, screenPos); });
    // The grab can fail while another client (a menu closing, a panel) still holds the pointer or keyboard.
    grabRetry_.setInterval(50);
    connect(&grabRetry_, &QTimer::timeout, this, &QtPopover::grabInput);
    // A popover opened by a press on a compositor's own bar (GNOME Shell) is mapped while that
    // press still holds the pointer: the grab is then granted but goes unused, and outside
    // clicks would go unseen. Once a press (or a double click) has ended, it is taken again.
    grabAgain_.setSingleShot(true);
    connect(&grabAgain_, &QTimer::timeout, this, [this] {
        grabAttempts_ = 0;
        grabInput();
    });
    // sway floats a managed window, and a native one of fixed size, at the middle of the output: it
    // is moved under the tray through sway's IPC, and outside clicks are caught as for an overlay,
    // on a layer-shell surface.
    sway_ = (style == PopoverStyle::managed || style == PopoverStyle::floating) && swayPlacesWindows();
    swayPlace_.setInterval(25);
    connect(&swayPlace_, &QTimer::timeout, this, &QtPopover::placeOnSway);
    if (style == PopoverStyle::overlay || sway_) {
        outsideClicks_ = WaylandOutsideClicks::connect(this);
        if (outsideClicks_)
            connect(outsideClicks_.get(), &WaylandOutsideClicks::clickedOutside, this, &QtPopover::close);
        if (swayPlacesWindows()) {
            focusWatch_ = std::make_unique<SwayFocusWatch>(qEnvironmentVariable("SWAYSOCK"));
            connect(focusWatch_.get(), &SwayFocusWatch::focusMoved, this, &QtPopover::close);
            connect(focusWatch_.get(), &SwayFocusWatch::ownWindowMapped, this, &QtPopover::swayWindowMapped);
        }
    }
    if (style == PopoverStyle::managed) {
        // The shell's overview takes the keyboard without moving any window's focus: it says so
        // on the bus.
        QDBusConnection::sessionBus().connect(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("PropertiesChanged"), this,
                                              SLOT(shellPropertiesChanged(QString, QVariantMap, QStringList)));
    }
    connect(window_.get(), &PopoverWindow::hidden, this, [this] {
        animation_.stop();
        animationCompletion_ = nullptr;
        if (outsideClicks_) outsideClicks_->disarm();
        if (focusWatch_) focusWatch_->stop();
        grabRetry_.stop();
        grabAgain_.stop();
        swayPlace_.stop();
        swayContainer_ = 0;
        if (catcher_) catcher_->hide();
        release_.start();
        emit didClose();
    });
    release_.setSingleShot(true);
    release_.setInterval(contentReleaseDelay());
    connect(&release_, &QTimer::timeout, this, &QtPopover::releaseContent);
    animation_.setEasingCurve(easeOut());
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { resizeWindow(value.toSize()); });
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        auto completion = std::move(animationCompletion_);
        animationCompletion_ = nullptr;
        if (completion) completion();
    });
}

void QtPopover::setActivationTokens(std::shared_ptr<ActivationTokens> tokens) {
    if (tokens_) tokens_->setTaker(nullptr);
    tokens_ = std::move(tokens);
    if (!tokens_ || trayStyle_ != PopoverStyle::managed) return;
    // A token that comes while the panel is open (the second press of a double click) ends
    // its launch at once.
    tokens_->setTaker([this](const QString& token) {
        if (!window_->isVisible() || window_->style() != PopoverStyle::managed) return false;
        completeStartup(window_->window(), token);
        return true;
    });
}

QtPopover::~QtPopover() {
    if (tokens_) tokens_->setTaker(nullptr);
    catcher_.reset();
    animation_.stop();
    if (window_) window_->hide();
}

void QtPopover::shellPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface == QLatin1String("org.gnome.Shell") && changed.value(QStringLiteral("OverviewActive")).toBool())
        close();
}

void QtPopover::setContentSize(QSizeF size) { contentSize_ = size; }

void QtPopover::setContentController(std::function<void()> closeAction) {
    closeAction_ = std::move(closeAction);
    hasController_ = true;
}

// The panel's view is made on the first opening: until then a tray item that
// only shows pinned values carries no Qt Quick scene.
bool QtPopover::loadContentIfNeeded() {
    if (!hasController_ || window_->window()) return true;
    QWindow* window = loadContent_ ? loadContent_(window_->size()) : nullptr;
    if (!window) return false;
    window_->setWindow(window);
    return true;
}

void QtPopover::detachContentController() {
    closeAction_ = nullptr;
    hasController_ = false;
    window_->setWindow(nullptr);
}

bool QtPopover::isShown() const { return window_->isVisible(); }

void QtPopover::setStandalone(bool standalone) {
    const PopoverStyle style = standalone ? PopoverStyle::window : trayStyle_;
    if (style == window_->style()) return;
    const bool shown = window_->isVisible();
    if (shown) window_->hide();
    window_->setStyle(style);
}

void QtPopover::releaseContent() {
    if (!window_->window() || window_->isVisible()) return;
    window_->setWindow(nullptr);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    givePanelPagesBack();
}

void QtPopover::show(const QRect& anchor) {
    release_.stop();
    const DesktopArea area = desktopAreaAround(anchor);
    available_ = area.usable.isEmpty() ? QRect(QPoint(0, 0), QSize(1 << 14, 1 << 14)) : area.usable;
    output_ = area.screen;
    // A host's point (a 1 x 1 anchor) may lie off the tray's panel, or be no screen position at all.
    const bool point = anchor.width() == 1 && anchor.height() == 1;
    if (!trayPointsAreScreenPositions()) anchor_ = trayAnchor(std::nullopt, area, desktopTrayPlace());
    else if (point) anchor_ = trayAnchor(anchor.topLeft(), area, desktopTrayPlace());
    else anchor_ = anchor;
    // Under XWayland the Wayland compositor blends the corners itself.
    shapeCorners_ = window_->style() == PopoverStyle::popup && !compositorRunning();
    // Sized first: the panel's view is made at the size it is first shown at.
    resizeWindow(pixelSize(contentSize_));
    // Without its panel the popover has nothing to show (the reason is on stderr).
    if (!loadContentIfNeeded()) return;
    if (QWindow* content = window_->window())
        content->setProperty(panelHeightLimitProperty, popoverHeightLimit(available_));
    // The launch the host started for this activation: answered by this window, so that the
    // compositor gives it the focus and ends the busy cursor.
    const QString token = tokens_ ? tokens_->take() : QString();
    const bool answers = window_->style() == PopoverStyle::managed && window_->window() &&
                         (window_->window()->create(), answerStartup(window_->window(), token));
    if (window_->style() == PopoverStyle::managed && !sway_) {
        if (!catcher_) catcher_ = std::make_unique<OutsideClickCatcher>([this] { close(); });
        catcher_->setGeometry(available_);
        catcher_->show();
    }
    window_->show();
    if (answers) completeStartup(window_->window(), token);
    const bool watched = window_->style() == PopoverStyle::overlay || placedBySway();
    if (placedBySway()) {
        if (QWindow* handle = window_->window(); handle && displaySession() == DisplaySession::xwayland) {
            connect(handle, &QWindow::xChanged, this, &QtPopover::swayWindowMoved, Qt::UniqueConnection);
            connect(handle, &QWindow::yChanged, this, &QtPopover::swayWindowMoved, Qt::UniqueConnection);
        }
        swayPlaceAttempts_ = 0;
        swayPlaced_ = false;
        placeOnSway();
    }
    if (outsideClicks_ && watched)
        outsideClicks_->arm(output_, swayTarget_.isValid() && sway_ ? swayTarget_ : window_->geometry());
    if (focusWatch_ && watched) {
        const bool x11 = window_->window() && displaySession() == DisplaySession::xwayland;
        focusWatch_->setOwnWindow(x11 ? static_cast<quint32>(window_->window()->winId()) : 0);
        focusWatch_->start();
    }
    shownFor_.start();
    grabAttempts_ = 0;
    if (window_->style() == PopoverStyle::popup) {
        grabInput();
        grabAgain_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    }
}

void QtPopover::grabInput() {
    QWindow* handle = window_->window();
    if (!handle || !window_->isVisible()) {
        grabRetry_.stop();
        return;
    }
    // Qt grabs once at the mapping; after a menu of ours or a host's has had the
    // pointer, that grab may have been refused, and outside clicks would go unseen.
    const bool keyboard = handle->setKeyboardGrabEnabled(true);
    const bool mouse = handle->setMouseGrabEnabled(true);
    if ((keyboard && mouse) || ++grabAttempts_ >= 20) {
        grabRetry_.stop();
    } else if (!grabRetry_.isActive()) {
        grabRetry_.start();
    }
}

QRect QtPopover::itemArea() const {
    if (anchor_.width() >= 4 && anchor_.height() >= 4) return anchor_;
    return anchor_.adjusted(-kItemReach, -kItemReach, kItemReach, kItemReach);
}

PopoverWindow::OutsidePress QtPopover::outsidePress(Qt::MouseButton button, QPoint screenPos) {
    const bool onItem = itemArea().contains(screenPos);
    if (button == Qt::LeftButton) {
        if (onItem && shownFor_.isValid() &&
            shownFor_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval())
            return PopoverWindow::OutsidePress::ignore;
        return PopoverWindow::OutsidePress::closeOnRelease;
    }
    if (button == Qt::RightButton && onItem) {
        // After the close: the menu is a popup of its own.
        QTimer::singleShot(0, this, [this, screenPos] { emit itemMenuRequested(screenPos); });
    }
    return PopoverWindow::OutsidePress::closeNow;
}

void QtPopover::updateShape(QSize size) {
    if (!shapeCorners_) {
        window_->setMask(QRegion());
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), kCornerRadius, kCornerRadius);
    window_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void QtPopover::close() {
    animation_.stop();
    animationCompletion_ = nullptr;
    window_->hide();
}

bool QtPopover::hasContentWindow() const { return window_->isVisible(); }

void QtPopover::setWindowContentSize(QSizeF size) {
    if (animation_.state() == QAbstractAnimation::Running) {
        // A resize during the opening takes over from it.
        animation_.stop();
        animationCompletion_ = nullptr;
    }
    resizeWindow(pixelSize(size));
}

void QtPopover::animateWindowContentSize(QSizeF size, double seconds, std::function<void()> completion) {
    animation_.stop();
    const PopoverStyle style = window_->style();
    // sway centres a floating window again at every resize: there it takes its new size at once.
    if (style == PopoverStyle::floating || style == PopoverStyle::window || placedBySway()) {
        // A window the compositor or the window manager places does not grow from a strip.
        resizeWindow(pixelSize(size));
        if (completion) QMetaObject::invokeMethod(this, std::move(completion), Qt::QueuedConnection);
        return;
    }
    animationCompletion_ = std::move(completion);
    animation_.setStartValue(window_->size());
    animation_.setEndValue(pixelSize(size));
    animation_.setDuration(static_cast<int>(std::lround(seconds * 1000.0)));
    animation_.start();
}

void QtPopover::focusContentWindow() { window_->activate(); }

void QtPopover::resizeWindow(QSize size) {
    switch (window_->style()) {
        case PopoverStyle::floating:
            // Equal least and largest sizes: tiling compositors float such a window.
            window_->setFixedSize(size);
            if (placedBySway()) placeOnSwayAt(QRect(popoverOrigin(anchor_, size, available_), size));
            return;
        case PopoverStyle::window: window_->resize(size); return;
        case PopoverStyle::popup:
        case PopoverStyle::overlay:
        case PopoverStyle::managed: break;
    }
    updateShape(size);
    const QRect target(popoverOrigin(anchor_, size, available_), size);
    // The hole first: resizing lays out and draws the panel, which takes a while, and a click on
    // the grown window meanwhile must reach it.
    if (outsideClicks_ && outsideClicks_->isArmed()) outsideClicks_->setHole(target);
    window_->setGeometry(target);
    if (placedBySway()) placeOnSwayAt(target);
}

bool QtPopover::placedBySway() const {
    return sway_ && (window_->style() == PopoverStyle::managed || window_->style() == PopoverStyle::floating);
}

void QtPopover::placeOnSwayAt(const QRect& target) {
    if (window_->style() == PopoverStyle::floating && outsideClicks_ && outsideClicks_->isArmed())
        outsideClicks_->setHole(target);
    swayTarget_ = target;
    if (!window_->isVisible()) return;
    swayPlaceAttempts_ = 0;
    swayPlaced_ = false;
    placeOnSway();
}

void QtPopover::swayWindowMapped(qint64 container) {
    if (!window_->isVisible() || !placedBySway()) return;
    swayContainer_ = container;
    swayPlaceAttempts_ = 0;
    swayPlaced_ = false;
    placeOnSway();
}

void QtPopover::swayWindowMoved() {
    QWindow* handle = window_->window();
    if (!handle || !window_->isVisible() || handle->position() == swayTarget_.topLeft() || swayPlace_.isActive())
        return;
    swayPlaceAttempts_ = 0;
    swayPlaced_ = false;
    swayPlace_.start();
}

void QtPopover::placeOnSway() {
    QWindow* handle = window_->window();
    if (!handle || !window_->isVisible() || !swayTarget_.isValid()) {
        swayPlace_.stop();
        return;
    }
    // sway centres a window when it maps it, and an XWayland one again at each of its resizes: that
    // one is looked at until it stays. A native window keeps its place when it resizes, and tells
    // nothing of it.
    const bool native = displaySession() == DisplaySession::wayland;
    if (swayPlaced_ && (native || handle->position() == swayTarget_.topLeft())) {
        if (native || ++swayPlaceChecks_ >= 4) swayPlace_.stop();
        return;
    }
    swayPlaceChecks_ = 0;
    // Until sway has mapped the window, no node matches it. A native one is the window of this
    // process with the desktop entry's app id, until sway has said which container it is.
    const QString criteria = !native              ? QStringLiteral("id=%1").arg(handle->winId())
                             : swayContainer_ > 0 ? QStringLiteral("con_id=%1").arg(swayContainer_)
                                                  : QStringLiteral("pid=%1 app_id=\"^%2$\"")
                                                        .arg(QCoreApplication::applicationPid())
                                                        .arg(QGuiApplication::desktopFileName());
    const QByteArray command = QStringLiteral("[%1] move absolute position %2 %3")
                                   .arg(criteria)
                                   .arg(swayTarget_.x())
                                   .arg(swayTarget_.y())
                                   .toLatin1();
    swayPlaced_ = swayCommand(qEnvironmentVariable("SWAYSOCK"), command);
    if (++swayPlaceAttempts_ >= 40) swayPlace_.stop();
    else if (!swayPlace_.isActive()) swayPlace_.start();
}

}  // namespace kelvane
