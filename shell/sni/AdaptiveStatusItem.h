// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "shell/StatusItem.h"

class QDBusServiceWatcher;

namespace kelvane {

// A status item that speaks StatusNotifierItem while a watcher is on the bus and
// falls back to another item (XEmbed) otherwise, switching when the watcher comes
// or goes and handing the new backend the last image, title and tooltip.
class AdaptiveStatusItem : public StatusItem {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<StatusItem>()>;

    AdaptiveStatusItem(Factory statusNotifierFactory, Factory fallbackFactory, QObject* parent = nullptr,
                       QDBusConnection connection = QDBusConnection::sessionBus());
    ~AdaptiveStatusItem() override;

    void setImage(const QImage& image, bool isTemplate) override;
    void setTitle(const QString& title) override;
    void setToolTip(const QString& toolTip) override;
    void setAlerting(bool alerting) override;
    QRect geometry() const override;
    void showMenu(QPoint screenPos) override;
    bool isHosted() const override;
    bool tellsHostChanges() const override;

    bool usesStatusNotifier() const { return usingStatusNotifier_; }
    StatusItem* backend() const { return backend_.get(); }

    // How long a vanished watcher may take to come back (a panel restarting)
    // before the fallback takes over.
    void setFallbackDelay(int milliseconds) { fallbackDelay_.setInterval(milliseconds); }

signals:
    void backendChanged();
    // The title set, whether or not a tray shows it.
    void titleChanged(const QString& title);

private:
    void choose(bool statusNotifier);

    Factory statusNotifierFactory_;
    Factory fallbackFactory_;
    QDBusConnection connection_;
    QDBusServiceWatcher* watch_ = nullptr;
    QTimer fallbackDelay_;
    std::unique_ptr<StatusItem> backend_;
    bool usingStatusNotifier_ = false;

    std::optional<std::pair<QImage, bool>> image_;
    std::optional<QString> title_;
    std::optional<QString> toolTip_;
    bool alerting_ = false;
};

}  // namespace kelvane
