// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>

#include <memory>

#include "shell/StatusItem.h"

class QMenu;

namespace kelvane {

class TrayIconArt;
class XEmbedIconWindow;
class XEmbedTrayWatch;

// The tray item in an XEmbed tray, as an X window of its own. The host shows no text,
// so the title's first value is drawn into the icon; the tooltip keeps the whole.
// The tooltip text Qt is given for `text`: shown exactly as written, never as markup.
QString plainToolTip(const QString& text);

class XEmbedStatusItem final : public StatusItem {
    Q_OBJECT
public:
    explicit XEmbedStatusItem(QObject* parent = nullptr);
    ~XEmbedStatusItem() override;

    void setImage(const QImage& image, bool isTemplate) override;
    void setTitle(const QString& title) override;
    void setToolTip(const QString& toolTip) override;
    void setAlerting(bool alerting) override;
    QRect geometry() const override;
    void showMenu(QPoint screenPos) override;
    // An XEmbed tray owns its selection (_NET_SYSTEM_TRAY_S0).
    bool isHosted() const override;
    bool tellsHostChanges() const override;

    QString title() const { return title_; }
    QString toolTip() const { return toolTip_; }
    // What the tray shows on hover.
    QString shownToolTip() const;

private:
    void updateIcon();
    void drawIcon();
    void dock();
    void pressed(int button, QPoint nativePos);
    void hovered(bool inside);

    std::unique_ptr<TrayIconArt> art_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<XEmbedIconWindow> window_;
    std::unique_ptr<XEmbedTrayWatch> trayWatch_;
    QTimer toolTipDelay_;
    bool hovering_ = false;
    QImage image_;
    bool isTemplate_ = false;
    QString title_;
    QString toolTip_;
    bool hasAppliedIcon_ = false;
    bool alerting_ = false;
};

}  // namespace kelvane
