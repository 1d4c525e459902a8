#include "PopoverWindow.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include "shell/PopoverSizing.h"
#include "shell/desktop/DesktopSession.h"
#include "shell/desktop/TrayAnchor.h"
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

}  // namespace

PopoverStyle popoverStyleForSession() {
    switch (displaySession()) {
    case DisplaySession::wayland:
        return PopoverStyle::floating;
    case DisplaySession::xwayland:
        return PopoverStyle::overlay;
    case DisplaySession::x11:
        break;
    }
    return PopoverStyle::popup;
}

PopoverWindow::PopoverWindow(PopoverStyle style, QWidget* parent) : QWidget(parent), style_(style) {
    setObjectName(QStringLiteral("KelvanePopover"));
    setWindowTitle(QStringLiteral("Kelvane"));
    // A click outside only closes the popover: replayed onto the tray icon it
    // would open it again at once.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    applyStyle();
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::setStyle(PopoverStyle style) {
    if (style == style_) return;
    style_ = style;
    applyStyle();
}

void PopoverWindow::applyStyle() {
    Qt::WindowFlags flags;
    switch (style_) {
    case PopoverStyle::popup:
        flags = Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
        break;
    case PopoverStyle::overlay:
        // Unmanaged, so it goes where it is put; an ordinary type, so the compositor gives it the keyboard.
        flags = Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                Qt::NoDropShadowWindowHint;
        break;
    case PopoverStyle::floating:
        flags = Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
        break;
    case PopoverStyle::window:
        flags = Qt::Window;
        break;
    }
    setWindowFlags(flags);
    // The panel draws its own rounded corners; around them a popup stays clear.
    setAttribute(Qt::WA_TranslucentBackground, style_ != PopoverStyle::window);
    if (style_ != PopoverStyle::floating) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A control under the pointer stays hovered, and its tooltip pending, until
    // the pointer leaves: it cannot leave a window that has gone.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(child, &leave);
    }
    emit hidden();
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    // An ordinary window closes through its title bar, and that quits.
    if (event->key() == Qt::Key_Escape && style_ != PopoverStyle::window) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (style_ == PopoverStyle::window && event->spontaneous()) emit closeRequested();
}

QtPopover::QtPopover(ContentLoader loadContent, QObject* parent, PopoverStyle style)
    : Popover(parent),
      loadContent_(std::move(loadContent)),
      window_(std::make_unique<PopoverWindow>(style)),
      trayStyle_(style) {
    if (style == PopoverStyle::overlay) {
        outsideClicks_ = WaylandOutsideClicks::connect(this);
        if (outsideClicks_) connect(outsideClicks_.get(), &WaylandOutsideClicks::clickedOutside, this, &QtPopover::close);
    }
    connect(window_.get(), &PopoverWindow::hidden, this, [this] {
        animation_.stop();
        animationCompletion_ = nullptr;
        if (outsideClicks_) outsideClicks_->disarm();
        emit didClose();
    });
    animation_.setEasingCurve(easeOut());
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { resizeWindow(value.toSize()); });
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        auto completion = std::move(animationCompletion_);
        animationCompletion_ = nullptr;
        if (completion) completion();
    });
}

QtPopover::~QtPopover() {
    animation_.stop();
    if (window_) window_->hide();
}

void QtPopover::setTransient() {
    // Qt::Popup: set when the window is made.
}

void QtPopover::setAnimates(bool) {
    // The window has no show or hide animation of its own.
}

void QtPopover::setContentSize(QSizeF size) { contentSize_ = size; }

void QtPopover::setContentController(std::function<void()> closeAction) {
    closeAction_ = std::move(closeAction);
    hasController_ = true;
}

// The panel's view is made on the first opening: until then a tray item that
// only shows pinned values carries no Qt Quick scene.
void QtPopover::loadContentIfNeeded() {
    if (!hasController_ || content_) return;
    auto* widget = new QQuickWidget(window_.get());
    widget->setObjectName(QStringLiteral("KelvanePanel"));
    widget->setResizeMode(QQuickWidget::SizeRootObjectToView);
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->setAttribute(Qt::WA_AlwaysStackOnTop);
    widget->setClearColor(Qt::transparent);
    window_->layout()->addWidget(widget);
    content_ = widget;
    if (loadContent_) loadContent_(widget);
}

void QtPopover::detachContentController() {
    closeAction_ = nullptr;
    hasController_ = false;
    delete content_.data();
    content_ = nullptr;
}

bool QtPopover::isShown() const { return window_->isVisible(); }

void QtPopover::setStandalone(bool standalone) {
    const PopoverStyle style = standalone ? PopoverStyle::window : trayStyle_;
    if (style == window_->style()) return;
    const bool shown = window_->isVisible();
    if (shown) window_->hide();
    window_->setStyle(style);
}

void QtPopover::show(const QRect& anchor) {
    const DesktopArea area = desktopAreaAround(anchor);
    available_ = area.usable.isEmpty() ? QRect(QPoint(0, 0), QSize(1 << 14, 1 << 14)) : area.usable;
    output_ = area.screen;
    // A host's point (a 1 x 1 anchor) may lie off the tray's panel, or be no screen position at all.
    const bool point = anchor.width() == 1 && anchor.height() == 1;
    if (!trayPointsAreScreenPositions())
        anchor_ = trayAnchor(std::nullopt, area, desktopTrayPlace());
    else if (point)
        anchor_ = trayAnchor(anchor.topLeft(), area, desktopTrayPlace());
    else
        anchor_ = anchor;
    loadContentIfNeeded();
    resizeWindow(pixelSize(contentSize_));
    window_->show();
    if (outsideClicks_ && window_->style() == PopoverStyle::overlay) outsideClicks_->arm(output_, window_->geometry());
}

void QtPopover::close() {
    animation_.stop();
    animationCompletion_ = nullptr;
    window_->hide();
}

bool QtPopover::hasContentWindow() const { return content_ && window_->isVisible(); }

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
    if (style == PopoverStyle::floating || style == PopoverStyle::window) {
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

void QtPopover::makeContentWindowKey() {
    window_->raise();
    window_->activateWindow();
    if (content_) content_->setFocus(Qt::PopupFocusReason);
}

void QtPopover::resizeWindow(QSize size) {
    switch (window_->style()) {
    case PopoverStyle::floating:
        // Equal least and largest sizes: tiling compositors float such a window.
        window_->setFixedSize(size);
        return;
    case PopoverStyle::window:
        window_->resize(size);
        return;
    case PopoverStyle::popup:
    case PopoverStyle::overlay:
        break;
    }
    const QRect target(popoverOrigin(anchor_, size, available_), size);
    // The hole first: resizing lays out and draws the panel, which takes a while, and a click on
    // the grown window meanwhile must reach it.
    if (outsideClicks_ && outsideClicks_->isArmed()) outsideClicks_->setHole(target);
    window_->setGeometry(target);
}

}  // namespace kelvane
