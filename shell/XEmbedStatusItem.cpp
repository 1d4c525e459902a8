// SPDX-License-Identifier: GPL-3.0-or-later
#include "XEmbedStatusItem.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "shell/TrayIconArt.h"
#include "shell/XEmbedTrayWatch.h"

namespace kelvane {

XEmbedStatusItem::XEmbedStatusItem(QObject* parent)
    : StatusItem(parent),
      art_(std::make_shared<TrayIconArt>()),
      menu_(std::make_unique<QMenu>()),
      icon_(std::make_unique<QSystemTrayIcon>()) {
    QAction* show = menu_->addAction(QStringLiteral("Show sensors"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit"));
    connect(show, &QAction::triggered, this, &StatusItem::showRequested);
    connect(quit, &QAction::triggered, this, &StatusItem::quitRequested);
    icon_->setContextMenu(menu_.get());

    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A press that follows one on the open popover (which closed it) comes as a double
        // click: it is a click of its own. A real double click never gets here twice, since
        // its first press opens the popover, which then takes the second.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit activated(QCursor::pos());
    });
    trayWatch_ = std::make_unique<XEmbedTrayWatch>([this](bool) {
        // Qt finds the new tray window when it is next asked for it, and docks the icon there.
        QSystemTrayIcon::isSystemTrayAvailable();
        emit hostedChanged();
    });
}

XEmbedStatusItem::~XEmbedStatusItem() {
    icon_->hide();
    icon_->setContextMenu(nullptr);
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
    toolTip_ = toolTip;
    icon_->setToolTip(plainToolTip(toolTip));
}

QString XEmbedStatusItem::shownToolTip() const { return icon_->toolTip(); }

void XEmbedStatusItem::setAlerting(bool alerting) {
    if (alerting == alerting_) return;
    alerting_ = alerting;
    updateIcon();
}

QRect XEmbedStatusItem::geometry() const { return icon_->geometry(); }

void XEmbedStatusItem::showMenu(QPoint screenPos) { menu_->popup(screenPos); }

bool XEmbedStatusItem::isHosted() const {
    return trayWatch_->isWatching() ? trayWatch_->isPresent() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool XEmbedStatusItem::tellsHostChanges() const { return trayWatch_->isWatching(); }

void XEmbedStatusItem::updateIcon() {
    if (image_.isNull() && firstCompactValue(title_).isEmpty()) return;  // nothing to show yet
    // Drawn when the tray paints it, at its slot's size (trayer's is 22x20, none of the usual
    // sizes), once: nothing is scaled, and sizes the tray never shows are never drawn.
    icon_->setIcon(drawnAtPaintSize([art = art_, artwork = image_, isTemplate = isTemplate_, title = title_,
                                     alerting = alerting_](int side, qreal ratio) {
        QImage image = art->image(artwork, isTemplate, title, side, ratio);
        return alerting ? alertTinted(image) : image;
    }));
    hasAppliedIcon_ = true;
    if (!icon_->isVisible()) icon_->show();
}

}  // namespace kelvane
