#include "PopoverWindow.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
#include <QQuickWidget>
#include <QRegion>
#include <QScreen>
#include <QStyleHints>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shell/PopoverSizing.h"

namespace kelvane {

namespace {

QSize pixelSize(QSizeF size) {
    return {static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height()))};
}

QRect availableAround(const QRect& anchor) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), QSize(1 << 14, 1 << 14));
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

}  // namespace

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

PopoverWindow::PopoverWindow(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      releaseWatcher_(std::make_unique<ReleaseWatcher>(this)) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installNativeEventFilter(releaseWatcher_.get());
    setObjectName(QStringLiteral("KelvanePopover"));
    setWindowTitle(QStringLiteral("Kelvane"));
    // A click outside only closes the popover: replayed onto the tray icon it
    // would open it again at once.
    setAttribute(Qt::WA_NoMouseReplay);
    // The panel draws its own rounded corners; around them the window stays clear.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

PopoverWindow::~PopoverWindow() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(releaseWatcher_.get());
}

void PopoverWindow::buttonReleased() {
    if (closeOnRelease_) {
        closeOnRelease_ = false;
        // Out of the native event's handling.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    swallowRelease_ = false;
}

void PopoverWindow::showEvent(QShowEvent* event) {
    closeOnRelease_ = false;
    swallowRelease_ = false;
    QWidget::showEvent(event);
}

void PopoverWindow::mousePressEvent(QMouseEvent* event) {
    if (rect().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    const OutsidePress action = outsidePress_ ? outsidePress_(event->button(), event->globalPosition().toPoint())
                                              : OutsidePress::closeNow;
    switch (action) {
        case OutsidePress::closeNow: close(); break;
        case OutsidePress::closeOnRelease: closeOnRelease_ = true; break;
        case OutsidePress::ignore: swallowRelease_ = true; break;
    }
}

void PopoverWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (closeOnRelease_) {
        closeOnRelease_ = false;
        event->accept();
        close();
        return;
    }
    if (swallowRelease_) {
        swallowRelease_ = false;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit hidden();
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QtPopover::QtPopover(ContentLoader loadContent, QObject* parent)
    : Popover(parent), loadContent_(std::move(loadContent)), window_(std::make_unique<PopoverWindow>()) {
    window_->setOutsidePressPolicy(
        [this](Qt::MouseButton button, QPoint screenPos) { return outsidePress(button, screenPos); });
    connect(window_.get(), &PopoverWindow::hidden, this, [this] {
        animation_.stop();
        animationCompletion_ = nullptr;
        grabRetry_.stop();
        emit didClose();
    });
    // The grab can fail while another client (a menu closing, a panel) still holds the pointer or keyboard.
    grabRetry_.setInterval(50);
    connect(&grabRetry_, &QTimer::timeout, this, &QtPopover::grabInput);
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

void QtPopover::show(const QRect& anchor) {
    anchor_ = anchor;
    shapeCorners_ = !compositorRunning();
    loadContentIfNeeded();
    resizeWindow(pixelSize(contentSize_));
    window_->show();
    shownFor_.start();
    grabAttempts_ = 0;
    grabInput();
}

void QtPopover::grabInput() {
    QWindow* handle = window_->windowHandle();
    if (!handle || !window_->isVisible()) {
        grabRetry_.stop();
        return;
    }
    // Qt grabs once at the mapping; after a menu of ours or a host's has had the
    // keyboard, that grab may be gone or refused, and Escape would never arrive.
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
        if (onItem && shownFor_.isValid() && shownFor_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval())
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
        if (!window_->mask().isEmpty()) window_->clearMask();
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
    animationCompletion_ = std::move(completion);
    animation_.setStartValue(window_->size());
    animation_.setEndValue(pixelSize(size));
    animation_.setDuration(static_cast<int>(std::lround(seconds * 1000.0)));
    animation_.start();
}

void QtPopover::makeContentWindowKey() {
    window_->raise();
    window_->activateWindow();
    if (content_) {
        // Focus in anew: a menu shown meanwhile took it from the panel's scene, and a focus
        // widget that never changed would not hand it back, so keys (Escape) would end there.
        content_->clearFocus();
        content_->setFocus(Qt::PopupFocusReason);
    }
}

void QtPopover::resizeWindow(QSize size) {
    const QRect available = availableAround(anchor_);
    updateShape(size);
    window_->setGeometry(QRect(popoverOrigin(anchor_, size, available), size));
}

}  // namespace kelvane
