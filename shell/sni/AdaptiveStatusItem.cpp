// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/sni/AdaptiveStatusItem.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

#include <utility>

#include "shell/sni/SNIStatusItem.h"

namespace kelvane {

AdaptiveStatusItem::AdaptiveStatusItem(Factory statusNotifierFactory, Factory fallbackFactory, QObject* parent,
                                       QDBusConnection connection)
    : StatusItem(parent),
      statusNotifierFactory_(std::move(statusNotifierFactory)),
      fallbackFactory_(std::move(fallbackFactory)),
      connection_(std::move(connection)) {
    fallbackDelay_.setSingleShot(true);
    fallbackDelay_.setInterval(2000);
    connect(&fallbackDelay_, &QTimer::timeout, this, [this] { choose(false); });

    const QString watcher = QString::fromLatin1(SNIStatusItem::kWatcherService);
    bool watcherPresent = false;
    if (connection_.isConnected()) {
        watch_ = new QDBusServiceWatcher(watcher, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watch_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    if (newOwner.isEmpty()) {
                        if (usingStatusNotifier_ && !fallbackDelay_.isActive()) fallbackDelay_.start();
                    } else {
                        fallbackDelay_.stop();
                        choose(true);
                    }
                });
        watcherPresent = connection_.interface()->isServiceRegistered(watcher).value();
    }
    choose(watcherPresent);
}

AdaptiveStatusItem::~AdaptiveStatusItem() = default;

void AdaptiveStatusItem::choose(bool statusNotifier) {
    if (backend_ && statusNotifier == usingStatusNotifier_) return;
    // The old item goes first: its tray slot should not linger beside the new one.
    backend_.reset();
    usingStatusNotifier_ = statusNotifier;
    const Factory& factory = statusNotifier ? statusNotifierFactory_ : fallbackFactory_;
    if (factory) backend_ = factory();
    if (backend_) {
        connect(backend_.get(), &StatusItem::activated, this, &StatusItem::activated);
        connect(backend_.get(), &StatusItem::showRequested, this, &StatusItem::showRequested);
        connect(backend_.get(), &StatusItem::quitRequested, this, &StatusItem::quitRequested);
        connect(backend_.get(), &StatusItem::hostedChanged, this, &StatusItem::hostedChanged);
        if (image_) backend_->setImage(image_->first, image_->second);
        if (title_) backend_->setTitle(*title_);
        if (toolTip_) backend_->setToolTip(*toolTip_);
        if (alerting_) backend_->setAlerting(true);
    }
    emit backendChanged();
}

void AdaptiveStatusItem::setImage(const QImage& image, bool isTemplate) {
    image_.emplace(image, isTemplate);
    if (backend_) backend_->setImage(image, isTemplate);
}

void AdaptiveStatusItem::setAlerting(bool alerting) {
    alerting_ = alerting;
    if (backend_) backend_->setAlerting(alerting);
}

void AdaptiveStatusItem::setTitle(const QString& title) {
    title_ = title;
    if (backend_) backend_->setTitle(title);
    emit titleChanged(title);
}

void AdaptiveStatusItem::setToolTip(const QString& toolTip) {
    toolTip_ = toolTip;
    if (backend_) backend_->setToolTip(toolTip);
}

QRect AdaptiveStatusItem::geometry() const { return backend_ ? backend_->geometry() : QRect(); }

void AdaptiveStatusItem::showMenu(QPoint screenPos) {
    if (backend_) backend_->showMenu(screenPos);
}

bool AdaptiveStatusItem::isHosted() const { return backend_ && backend_->isHosted(); }

bool AdaptiveStatusItem::tellsHostChanges() const { return !backend_ || backend_->tellsHostChanges(); }

}  // namespace kelvane
