// SPDX-License-Identifier: GPL-3.0-or-later
#include "XEmbedStatusItem.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QToolTip>

#include "shell/TrayIconArt.h"
#include "shell/XEmbedIconWindow.h"
#include "shell/XEmbedTrayWatch.h"

namespace kelvane {

namespace {

constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;
// Qt's own delay before a tooltip shows.
constexpr int kToolTipDelayMs = 700;

// The X server's pixels in Qt's coordinates, which a scaled screen divides by its ratio from the
// screen's corner (as Qt places its own windows).
QScreen* screenAt(QPoint native) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        if (QRect(logical.topLeft(), logical.size() * screen->devicePixelRatio()).contains(native)) return screen;
    }
    return QGuiApplication::primaryScreen();
}

QPoint fromNative(QPoint native, QScreen* screen) {
    if (!screen || screen->devicePixelRatio() == 1.0) return native;
    const QPoint origin = screen->geometry().topLeft();
    return origin + ((native - origin).toPointF() / screen->devicePixelRatio()).toPoint();
}

QRect fromNative(QRect native) {
    QScreen* screen = screenAt(native.topLeft());
    if (!screen || screen->devicePixelRatio() == 1.0) return native;
    return {fromNative(native.topLeft(), screen), (native.size().toSizeF() / screen->devicePixelRatio()).toSize()};
}

}  // namespace

XEmbedStatusItem::XEmbedStatusItem(QObject* parent)
    : StatusItem(parent), art_(std::make_unique<TrayIconArt>()), menu_(std::make_unique<QMenu>()) {
    QAction* show = menu_->addAction(QStringLiteral("Show sensors"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit"));
    connect(show, &QAction::triggered, this, &StatusItem::showRequested);
    connect(quit, &QAction::triggered, this, &StatusItem::quitRequested);

    toolTipDelay_.setSingleShot(true);
    toolTipDelay_.setInterval(kToolTipDelayMs);
    connect(&toolTipDelay_, &QTimer::timeout, this, [this] {
        if (hovering_ && !toolTip_.isEmpty()) QToolTip::showText(QCursor::pos(), plainToolTip(toolTip_));
    });

    window_ = XEmbedIconWindow::create({
        [this](QSize) { drawIcon(); },
        [this](int button, QPoint rootPos) { pressed(button, rootPos); },
        [this](bool inside) { hovered(inside); },
    });
    trayWatch_ = std::make_unique<XEmbedTrayWatch>([this](bool present) {
        if (!window_) return;
        // A tray that comes takes a new window in the visual it asks for; one that goes leaves
        // the window to the root, where it must not stay.
        if (present && hasAppliedIcon_) dock();
        else if (!present) window_->undock();
        emit hostedChanged();
    });
}

XEmbedStatusItem::~XEmbedStatusItem() {
    if (hovering_) QToolTip::hideText();
}

void XEmbedStatusItem::setImage(const QImage& image, bool isTemplate) {
    image_ = image;
    isTemplate_ = isTemplate;
    updateIcon();
}

void XEmbedStatusItem::setTitle(const QString& title) {
    if (title == title_ && hasAppliedIcon_) return;
    const bool iconChanges = firstCompactValue(title) != firstCompactValue(title_);
    title_ = title;
    if (iconChanges || !hasAppliedIcon_) updateIcon();
}

// Sensor names come from sensors.conf and drivers, and Qt shows a tooltip that looks like
// markup as rich text: a name with <img src=...> would make the tray read that file (a FIFO
// hangs it). The text goes as escaped, line-keeping HTML, so it shows exactly as it is.
QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

void XEmbedStatusItem::setToolTip(const QString& toolTip) {
    if (toolTip == toolTip_) return;
    toolTip_ = toolTip;
    // The icon's description, for whoever reads the window's name.
    if (window_) window_->setName(toolTip.isEmpty() ? QStringLiteral("Kelvane") : toolTip);
    if (hovering_ && QToolTip::isVisible()) QToolTip::showText(QCursor::pos(), plainToolTip(toolTip_));
}

QString XEmbedStatusItem::shownToolTip() const { return plainToolTip(toolTip_); }

void XEmbedStatusItem::setAlerting(bool alerting) {
    if (alerting == alerting_) return;
    alerting_ = alerting;
    updateIcon();
}

QRect XEmbedStatusItem::geometry() const {
    const QRect native = window_ ? window_->rootGeometry() : QRect();
    return native.isEmpty() ? native : fromNative(native);
}

void XEmbedStatusItem::showMenu(QPoint screenPos) { menu_->popup(screenPos); }

bool XEmbedStatusItem::isHosted() const {
    if (trayWatch_->isWatching()) return trayWatch_->isPresent();
    return window_ && window_->trayPresent();
}

bool XEmbedStatusItem::tellsHostChanges() const { return trayWatch_->isWatching(); }

void XEmbedStatusItem::updateIcon() {
    if (image_.isNull() && firstCompactValue(title_).isEmpty()) return;  // nothing to show yet
    hasAppliedIcon_ = true;
    if (!window_) return;
    if (!window_->isDocked()) {
        // Where the tray's comings and goings are not told, each new icon looks for one.
        if (!trayWatch_->isWatching() || trayWatch_->isPresent()) dock();
        return;
    }
    drawIcon();
}

void XEmbedStatusItem::dock() {
    if (window_->dock()) drawIcon();
}

void XEmbedStatusItem::drawIcon() {
    if (!window_ || !window_->isDocked() || !hasAppliedIcon_) return;
    // Drawn once at the size the tray gave the window (trayer's is 22x20): nothing is scaled,
    // and the server shows it from there.
    const QSize size = window_->size();
    QImage image = art_->image(image_, isTemplate_, title_, std::min(size.width(), size.height()), 1.0);
    window_->setPicture(alerting_ ? alertTinted(image) : image);
}

void XEmbedStatusItem::pressed(int button, QPoint nativePos) {
    const QPoint rootPos = fromNative(nativePos, screenAt(nativePos));
    toolTipDelay_.stop();
    if (QToolTip::isVisible()) QToolTip::hideText();
    // After the X event is done with: what a click opens may take a while.
    if (button == kLeftButton)
        QMetaObject::invokeMethod(
            this, [this, rootPos] { emit activated(rootPos); }, Qt::QueuedConnection);
    else if (button == kRightButton)
        QMetaObject::invokeMethod(
            this, [this, rootPos] { menu_->popup(rootPos); }, Qt::QueuedConnection);
}

void XEmbedStatusItem::hovered(bool inside) {
    hovering_ = inside;
    if (inside) {
        toolTipDelay_.start();
    } else {
        toolTipDelay_.stop();
        if (QToolTip::isVisible()) QToolTip::hideText();
    }
}

}  // namespace kelvane
