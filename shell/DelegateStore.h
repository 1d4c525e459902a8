// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

class KelvaneStore;

// What the application delegate uses of the store, and the store's four
// notifications. The application runs it over KelvaneStore; tests over a recorder.
class DelegateStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DelegateStore() override = default;

    virtual QString menuBarTitle() const = 0;
    virtual QString menuBarToolTip() const = 0;
    virtual SMCSamplingRate samplingRate() const = 0;
    virtual const std::vector<std::string>& menuBarKeys() const = 0;
    virtual double manualPopoverHeight() const = 0;
    virtual SMCWindowDisplayMode displayMode() const = 0;
    virtual const std::vector<SMCReading>& readings() const = 0;
    virtual const std::set<std::string>& hiddenKeys() const = 0;
    // Whether ticks with the popover closed read anything: pinned keys, or readings with an alert.
    virtual bool watchesWhileClosed() const { return !menuBarKeys().empty(); }
    // An alert has fired and still holds.
    virtual bool alerting() const { return false; }

    virtual void refresh(bool forceDiscovery) = 0;
    virtual void refreshMenuBarOnly() = 0;
    virtual void shutdown() = 0;
    // While the popover is closed: true asks the store to time the pinned tick itself; it
    // answers whether it does (else the delegate's timer calls refreshMenuBarOnly()).
    // False gives the tick back to the delegate.
    virtual bool timeClosedTick(bool timed) {
        Q_UNUSED(timed);
        return false;
    }

signals:
    void kelvaneSamplingRateChanged(kelvane::SMCSamplingRate rate);
    void kelvaneMenuBarReadingChanged(const QVariantMap& userInfo);
    void kelvaneDisplayModeChanged(const QVariantMap& userInfo);
    void kelvaneManualSizeChanged(const QVariantMap& userInfo);
};

// The store of the running application behind the delegate's view of it.
class KelvaneDelegateStore final : public DelegateStore {
    Q_OBJECT
public:
    explicit KelvaneDelegateStore(std::unique_ptr<KelvaneStore> store, QObject* parent = nullptr);
    ~KelvaneDelegateStore() override;

    KelvaneStore* store() const { return store_.get(); }

    QString menuBarTitle() const override;
    QString menuBarToolTip() const override;
    SMCSamplingRate samplingRate() const override;
    const std::vector<std::string>& menuBarKeys() const override;
    double manualPopoverHeight() const override;
    SMCWindowDisplayMode displayMode() const override;
    const std::vector<SMCReading>& readings() const override;
    const std::set<std::string>& hiddenKeys() const override;
    bool watchesWhileClosed() const override;
    bool alerting() const override;

    void refresh(bool forceDiscovery) override;
    void refreshMenuBarOnly() override;
    void shutdown() override;
    bool timeClosedTick(bool timed) override;

private:
    std::unique_ptr<KelvaneStore> store_;
};

}  // namespace kelvane
