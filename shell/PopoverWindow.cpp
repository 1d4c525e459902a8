#include "PopoverWindow.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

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

}  // namespace

PopoverWindow::PopoverWindow(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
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

PopoverWindow::~PopoverWindow() = default;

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
    connect(window_.get(), &PopoverWindow::hidden, this, [this] {
        animation_.stop();
        animationCompletion_ = nullptr;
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

void QtPopover::show(const QRect& anchor) {
    anchor_ = anchor;
    loadContentIfNeeded();
    resizeWindow(pixelSize(contentSize_));
    window_->show();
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
    if (content_) content_->setFocus(Qt::PopupFocusReason);
}

void QtPopover::resizeWindow(QSize size) {
    const QRect available = availableAround(anchor_);
    window_->setGeometry(QRect(popoverOrigin(anchor_, size, available), size));
}

}  // namespace kelvane
