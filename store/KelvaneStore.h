// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Preferences.h"
#include "ReadingWatch.h"
#include "bridge/ReadingSource.h"
#include "bridge/SMCBridge.h"
#include "catalogue/SMCReading.h"

namespace kelvane {

class LoadPass;

struct SMCLoadResult {
    bool available = false;
    std::vector<SMCReading> readings;
    std::optional<std::set<std::string>> discoveredKeys;
    std::string message;
    // Keys the reading sources know, or were asked for, that gave no reading this pass.
    std::vector<std::string> notAnswering;
    bool cancelled = false;
    // When asked for: release 0.1.0's hwmon keys of the hardware present, old key -> new key.
    std::map<std::string, std::string> legacyKeys;
};

// The one observable state object: readings, preferences, notifications.
// Everything but the static helpers runs on the main thread.
class KelvaneStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QDateTime lastUpdated READ lastUpdated NOTIFY lastUpdatedChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    // Why the user's choices cannot be saved; empty while they are.
    Q_PROPERTY(QString preferencesProblem READ preferencesProblem NOTIFY preferencesProblemChanged)
    Q_PROPERTY(bool smcAvailable READ smcAvailable NOTIFY smcAvailableChanged)
    Q_PROPERTY(QString samplingRate READ samplingRateText WRITE setSamplingRateText NOTIFY samplingRateChanged)
    Q_PROPERTY(QString displayMode READ displayModeText WRITE setDisplayModeText NOTIFY displayModeChanged)
    Q_PROPERTY(double manualPopoverWidth READ manualPopoverWidth NOTIFY manualPopoverWidthChanged)
    Q_PROPERTY(double manualPopoverHeight READ manualPopoverHeight NOTIFY manualPopoverHeightChanged)
    Q_PROPERTY(QStringList menuBarKeys READ menuBarKeysList NOTIFY menuBarKeysChanged)
    Q_PROPERTY(QStringList hiddenKeys READ hiddenKeysList NOTIFY hiddenKeysChanged)
    Q_PROPERTY(
        QString temperatureUnit READ temperatureUnitText WRITE setTemperatureUnitText NOTIFY temperatureUnitChanged)
    // readings are read from C++ (readings()); readingsChanged tells the views.

public:
    using Clock = std::function<QDateTime()>;

    // Starts refresh(forceDiscovery: true) at once unless startRefresh is false (tests).
    // Every pass reads the SMC bridge's service and `sources`.
    KelvaneStore(std::unique_ptr<Preferences> preferences, ReadingSources sources, QObject* parent = nullptr,
                 Clock clock = {}, bool startRefresh = true);
    // Without reading sources: the SMC bridge's service alone.
    explicit KelvaneStore(std::unique_ptr<Preferences> preferences, QObject* parent = nullptr, Clock clock = {},
                          bool startRefresh = true);
    ~KelvaneStore() override;

    // Published state.
    const std::vector<SMCReading>& readings() const;
    bool isLoading() const;
    QDateTime lastUpdated() const;  // invalid: none
    QString statusMessage() const;
    QString preferencesProblem() const;
    // The last full pass reached a data source: the SMC, or the system's own readings. On a
    // machine without an SMC whose sensors read it is true; only "nothing to read" makes it false.
    bool smcAvailable() const;
    SMCSamplingRate samplingRate() const;
    void setSamplingRate(SMCSamplingRate rate);
    SMCWindowDisplayMode displayMode() const;
    void setDisplayMode(SMCWindowDisplayMode mode);
    double manualPopoverWidth() const;
    double manualPopoverHeight() const;
    const std::set<std::string>& hiddenKeys() const;
    const std::vector<std::string>& menuBarKeys() const;
    void setMenuBarKeys(std::vector<std::string> keys);

    Q_INVOKABLE void setManualPopoverHeight(double height);
    void persistHiddenKeys();
    void postDisplayModeChanged();
    void postMenuBarReadingChanged();
    void postManualSizeChanged();
    static std::vector<std::string> sanitizedPinnedKeys(const std::vector<std::string>& keys);
    static std::set<std::string> sanitizedHiddenKeys(const std::vector<std::string>& keys);
    Q_INVOKABLE void shutdown();
    // Blocks until every pass this store started has ended, but no longer than
    // a pass may take (a pass blocked in a read is then left to end on its
    // own); their completions stay queued for the event loop (or are dropped
    // after shutdown()).
    void waitForPasses();

    // Refresh.
    Q_INVOKABLE void refresh(bool forceDiscovery = false);
    Q_INVOKABLE void refreshMenuBarOnly();
    // Refresh as the user asks for it: the reading sources find their chips again (one
    // plugged in or loaded since), then a full refresh.
    Q_INVOKABLE void rediscover();
    // A pass still blocked in a read at its deadline is given up: that read is
    // left out of the pass that takes its place, and of later ones until it
    // returns. kPassDeadline unless set (tests set less).
    void setPassDeadline(std::chrono::milliseconds deadline);
    // While the panel is closed: true, the pinned tick is timed by the thread that reads it,
    // which tells this store only when something shown may have changed; false, the caller
    // times it with refreshMenuBarOnly() again, and lastUpdated is brought up to date.
    // Restarts by itself when the rate, the pins, the alerts or the unit change.
    void setClosedTickTimed(bool timed);
    bool closedTickTimed() const;
    // Whether a thread is ticking now (something is watched and the tick is timed here).
    bool closedTickRunning() const;
    // The closed tick's period; the sampling rate's unless set (tests set less).
    void setClosedTickPeriod(std::chrono::milliseconds period);
    bool isRefreshing() const;         // a full pass is running
    bool isRefreshingMenuBar() const;  // a pinned-keys pass is running
    const std::set<std::string>& discoveredCompatibleKeys() const;
    QDateTime lastFullDiscovery() const;  // invalid: none
    // One pass: the SMC's keys, the registry's fans where the SMC gave no number, then the
    // reading sources' readings where neither did, displayable and ordered. With
    // `sourceKeys`, the reading sources give only readings of those keys. `pass` is what
    // the thread running it kept from its last pass.
    static SMCLoadResult loadReadings(LoadPass& pass, const ReadingSources& sources,
                                      const std::set<std::string>& fixedCandidates, bool shouldDiscover,
                                      const std::set<std::string>& cachedDynamicKeys, bool readSuperIOFans,
                                      const std::function<bool()>& isCancelled = {},
                                      const std::set<std::string>* sourceKeys = nullptr);
    const ReadingSources& readingSources() const;

    // Readings that stopped answering (gone, failing, or past their deadline), with when
    // they stopped. Their rows stay with the last reading; the title, the icon, the
    // history and the alerts leave them out until they answer again.
    const std::map<std::string, QDateTime>& notAnswering() const;
    bool isNotAnswering(const std::string& key) const;

    // Normalisation.
    static std::optional<double> numericValue(const std::optional<double>& from);
    static std::pair<std::string, std::optional<double>> normalizeValue(const std::string& key,
                                                                        const std::string& rawValue,
                                                                        std::optional<double> numeric,
                                                                        const std::string& unit);

    // Title and pinning.
    std::vector<SMCReading> menuBarReadings() const;
    std::string menuBarTitle() const;
    std::string menuBarToolTip() const;
    static std::string compactMenuBarValue(const SMCReading& reading);
    // The two texts for given pinned readings (menuBarReadings()).
    static std::string menuBarTitle(const std::vector<SMCReading>& pinnedReadings);
    static std::string menuBarToolTip(const std::vector<SMCReading>& pinnedReadings);
    void toggleMenuBarReading(const SMCReading& reading);
    void hideReading(const SMCReading& reading);
    Q_INVOKABLE void unhideAllReadings();

    // Watching over time: history, alerts and the temperature unit.
    TemperatureUnit temperatureUnit() const;
    void setTemperatureUnit(TemperatureUnit unit);
    const HistoryBook& history() const;
    // Seconds on the store's clock, the time base of the history and the alerts.
    double clockSeconds() const;
    const std::map<std::string, AlertRule>& alertRules() const;
    void setAlert(const std::string& key, const AlertRule& rule);
    void clearAlert(const std::string& key);
    // Keys whose alert has fired and still holds.
    std::vector<std::string> activeAlertKeys() const;
    // The tray tooltip's line naming the alerts that hold; empty when none does.
    std::string alertToolTip() const;
    // What the tray item's tooltip shows: menuBarToolTip(), then the alerts that hold.
    std::string statusToolTip() const;
    std::string statusToolTip(const std::vector<SMCReading>& pinnedReadings) const;
    // What a pinned-keys pass reads: the pinned keys and the watched ones.
    bool watchesWhileClosed() const;

    // Snapshot. The copied one follows the temperature unit; the static form, used by
    // the command line, writes what it is given.
    Q_INVOKABLE QString exportText() const;
    static QString exportText(const std::vector<SMCReading>& readings, const QDateTime& generated);

    // QML-facing forms.
    QString samplingRateText() const;
    void setSamplingRateText(const QString& text);
    QString displayModeText() const;
    void setDisplayModeText(const QString& text);
    QStringList menuBarKeysList() const;
    QStringList hiddenKeysList() const;
    QString temperatureUnitText() const;
    void setTemperatureUnitText(const QString& text);

signals:
    void readingsChanged();
    void isLoadingChanged();
    void lastUpdatedChanged();
    void statusMessageChanged();
    void preferencesProblemChanged();
    void smcAvailableChanged();
    void samplingRateChanged();
    void displayModeChanged();
    void manualPopoverWidthChanged();
    void manualPopoverHeightChanged();
    void menuBarKeysChanged();
    void hiddenKeysChanged();
    void temperatureUnitChanged();
    void alertsChanged();
    void notAnsweringChanged();
    // New samples are in the history.
    void historyChanged();
    // An alert fired: "key", "summary" (name and value), "body" (limit and how long it held).
    void kelvaneAlertFired(const QVariantMap& userInfo);

    // The four change signals, each with what changed; connected directly, on the main thread.
    void kelvaneSamplingRateChanged(kelvane::SMCSamplingRate rate);
    void kelvaneDisplayModeChanged(const QVariantMap& userInfo);     // "mode", "visibleReadings"
    void kelvaneMenuBarReadingChanged(const QVariantMap& userInfo);  // "title", "tooltip"
    void kelvaneManualSizeChanged(const QVariantMap& userInfo);      // "width", "height"

    // A pass's completion has been applied (after its posts).
    void refreshCompleted(bool fullRefresh);

private:
    void assignReadings(std::vector<SMCReading> readings);
    void assignIsLoading(bool value);
    void assignStatusMessage(const QString& message);
    void assignLastUpdated(const QDateTime& when);
    void assignHiddenKeys(std::set<std::string> keys);
    void completeFullRefresh(std::uint64_t pass, SMCLoadResult result, bool shouldDiscover, bool askedLegacy);
    // Saved choices that may name release 0.1.0's four-character hwmon keys.
    bool mayHoldLegacyKeys() const;
    // Moves pins, the first pin, hidden keys and alerts to the keys of the sensors they named,
    // once, with the file as it was kept beside.
    void moveLegacyKeys(const std::map<std::string, std::string>& legacy);
    void completeMenuBarRefresh(std::uint64_t pass, SMCLoadResult result, const std::set<std::string>& asked);
    // Applies one pinned-keys result read at `at`; true when the title or tooltip may change.
    bool applyMenuBarResult(const SMCLoadResult& r, const std::set<std::string>& asked, const QDateTime& at);
    void restartClosedTick();
    // Takes in the closed tick's results, oldest first.
    void applyClosedTicks();
    // The pinned keys and those with an alert.
    std::set<std::string> watchedKeys() const;
    void passOverdue(bool full, std::uint64_t pass, bool forceDiscovery);
    // Samples fresh readings into the history and the alerts.
    void watchReadings(const std::vector<SMCReading>& fresh);
    void watchReadings(const std::vector<SMCReading>& fresh, double seconds);
    // Marks `stopped` as not answering since now and clears every key of `answered`;
    // an alert on a key that stops answering says so once. True when the marks changed.
    bool markAnswering(const std::vector<SMCReading>& answered, const std::set<std::string>& stopped);
    bool markAnswering(const std::vector<SMCReading>& answered, const std::set<std::string>& stopped,
                       const QDateTime& now);

    struct State;
    std::unique_ptr<State> d;
};

}  // namespace kelvane
