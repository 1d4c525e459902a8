// SPDX-License-Identifier: GPL-3.0-or-later
#include "KelvaneStore.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>

#include "bridge/SMCBridge.h"
#include "catalogue/SMCKeyDatabase.h"
#include "store/PlatformTexts.h"
#include "store/StoreState.h"
#include "store/StoreText.h"

namespace kelvane {

KelvaneStore::KelvaneStore(std::unique_ptr<Preferences> preferences, QObject* parent, Clock clock, bool startRefresh)
    : KelvaneStore(std::move(preferences), ReadingSources{}, parent, std::move(clock), startRefresh) {}

KelvaneStore::KelvaneStore(std::unique_ptr<Preferences> preferences, ReadingSources sources, QObject* parent,
                           Clock clock, bool startRefresh)
    : QObject(parent), d(std::make_unique<State>()) {
    d->preferences = preferences ? std::move(preferences) : makeMemoryPreferences();
    d->preferences->setSaveProblemHandler([this] { emit preferencesProblemChanged(); });
    d->sources = std::move(sources);
    d->clock = std::move(clock);
    StoredPreferences stored = readStoredPreferences(*d->preferences);
    d->samplingRate = stored.samplingRate;
    d->displayMode = stored.displayMode;
    d->manualPopoverWidth = stored.manualPopoverWidth;
    d->manualPopoverHeight = stored.manualPopoverHeight;
    d->menuBarKeys = std::move(stored.menuBarKeys);
    d->hiddenKeys = std::move(stored.hiddenKeys);
    d->watch.load(*d->preferences);

    if (startRefresh) {
        refresh(true);
    }
}

KelvaneStore::~KelvaneStore() {
    // The preferences' last save may report a problem after this object is gone.
    d->preferences->setSaveProblemHandler({});
    // Join every pass while this object still exists: a finishing pass posts
    // its completion to it, and ~QObject then drops that event unseen.
    for (std::optional<PassThread>* task : {&d->refreshTask, &d->menuBarRefreshTask}) {
        if (*task) {
            (*task)->requestStop();
        }
    }
    for (PassThread& pass : d->cancelled) {
        pass.requestStop();
    }
    d->closedTick.reset();
    d->refreshTask.reset();
    d->menuBarRefreshTask.reset();
    d->cancelled.clear();
}

// ---- published state ------------------------------------------------------

const std::vector<SMCReading>& KelvaneStore::readings() const { return d->readings; }
bool KelvaneStore::isLoading() const { return d->isLoading; }
QDateTime KelvaneStore::lastUpdated() const { return d->lastUpdated; }
QString KelvaneStore::statusMessage() const { return d->statusMessage; }
QString KelvaneStore::preferencesProblem() const { return d->preferences->saveProblem(); }
bool KelvaneStore::smcAvailable() const { return d->smcAvailable; }
SMCSamplingRate KelvaneStore::samplingRate() const { return d->samplingRate; }
SMCWindowDisplayMode KelvaneStore::displayMode() const { return d->displayMode; }
double KelvaneStore::manualPopoverWidth() const { return d->manualPopoverWidth; }
double KelvaneStore::manualPopoverHeight() const { return d->manualPopoverHeight; }
const std::set<std::string>& KelvaneStore::hiddenKeys() const { return d->hiddenKeys; }
const std::vector<std::string>& KelvaneStore::menuBarKeys() const { return d->menuBarKeys; }
bool KelvaneStore::isRefreshing() const { return d->refreshTask.has_value(); }
bool KelvaneStore::isRefreshingMenuBar() const { return d->menuBarRefreshTask.has_value(); }
const std::set<std::string>& KelvaneStore::discoveredCompatibleKeys() const { return d->discoveredCompatibleKeys; }
const ReadingSources& KelvaneStore::readingSources() const { return d->sources; }
const std::map<std::string, QDateTime>& KelvaneStore::notAnswering() const { return d->notAnswering; }
bool KelvaneStore::isNotAnswering(const std::string& key) const { return d->notAnswering.contains(key); }
QDateTime KelvaneStore::lastFullDiscovery() const { return d->lastFullDiscovery; }

void KelvaneStore::assignReadings(std::vector<SMCReading> readings) {
    if (readings == d->readings) {
        return;
    }
    d->readings = std::move(readings);
    emit readingsChanged();
}

void KelvaneStore::assignIsLoading(bool value) {
    if (value == d->isLoading) {
        return;
    }
    d->isLoading = value;
    emit isLoadingChanged();
}

void KelvaneStore::assignStatusMessage(const QString& message) {
    if (message == d->statusMessage) {
        return;
    }
    d->statusMessage = message;
    emit statusMessageChanged();
}

void KelvaneStore::assignLastUpdated(const QDateTime& when) {
    if (when == d->lastUpdated && when.isValid() == d->lastUpdated.isValid()) {
        return;
    }
    d->lastUpdated = when;
    emit lastUpdatedChanged();
}

void KelvaneStore::assignHiddenKeys(std::set<std::string> keys) {
    if (keys == d->hiddenKeys) {
        return;
    }
    d->hiddenKeys = std::move(keys);
    emit hiddenKeysChanged();
}

void KelvaneStore::setSamplingRate(SMCSamplingRate rate) {
    if (rate == d->samplingRate) {
        return;
    }
    d->samplingRate = rate;
    emit samplingRateChanged();
    d->preferences->setValue(kSamplingRateKey, QString::fromUtf8(rawValue(rate)));
    restartClosedTick();
    emit kelvaneSamplingRateChanged(rate);
}

void KelvaneStore::setDisplayMode(SMCWindowDisplayMode mode) {
    if (mode == d->displayMode) {
        return;
    }
    d->displayMode = mode;
    emit displayModeChanged();
    d->preferences->setValue(kDisplayModeKey, QString::fromUtf8(rawValue(mode)));
    postDisplayModeChanged();
}

void KelvaneStore::setMenuBarKeys(std::vector<std::string> keys) {
    d->menuBarPassKeys.reset();
    if (keys != d->menuBarKeys) {
        d->menuBarKeys = std::move(keys);
        emit menuBarKeysChanged();
    }
    // The observer runs on every assignment, changed or not.
    std::vector<std::string> clean = sanitizedPinnedKeys(d->menuBarKeys);
    if (clean != d->menuBarKeys) {
        setMenuBarKeys(std::move(clean));
        return;
    }
    if (!clean.empty()) {
        d->preferences->setValue(kMenuBarKeysKey, toStringList(clean));
        d->preferences->setValue(kMenuBarKeyKey, QString::fromStdString(clean.front()));
    } else {
        d->preferences->remove(kMenuBarKeysKey);
        d->preferences->remove(kMenuBarKeyKey);
    }
    restartClosedTick();
    postMenuBarReadingChanged();
}

void KelvaneStore::setManualPopoverHeight(double height) {
    const double h = std::clamp(height, kMinimumPopoverHeight, kMaximumPopoverHeight);
    if (std::abs(d->manualPopoverWidth - kDefaultPopoverWidth) <= 0.5 && std::abs(d->manualPopoverHeight - h) <= 0.5) {
        postManualSizeChanged();
        return;
    }
    if (d->manualPopoverWidth != kDefaultPopoverWidth) {
        d->manualPopoverWidth = kDefaultPopoverWidth;
        emit manualPopoverWidthChanged();
    }
    if (d->manualPopoverHeight != h) {
        d->manualPopoverHeight = h;
        emit manualPopoverHeightChanged();
    }
    d->preferences->setValue(kManualWidthKey, kDefaultPopoverWidth);
    d->preferences->setValue(kManualHeightKey, h);
    postManualSizeChanged();
}

void KelvaneStore::persistHiddenKeys() {
    // std::set keeps byte order, which is code-point order for UTF-8.
    const std::vector<std::string> sorted(d->hiddenKeys.begin(), d->hiddenKeys.end());
    if (!sorted.empty()) {
        d->preferences->setValue(kHiddenKeysKey, toStringList(sorted));
    } else {
        d->preferences->remove(kHiddenKeysKey);
    }
}

void KelvaneStore::postDisplayModeChanged() {
    const auto visible =
        static_cast<long long>(std::count_if(d->readings.begin(), d->readings.end(), [this](const SMCReading& r) {
            return r.hasDisplayableValue() && !d->hiddenKeys.contains(r.key);
        }));
    if (d->lastPostedDisplayMode == d->displayMode && d->lastPostedVisibleReadingCount == visible) {
        return;
    }
    d->lastPostedDisplayMode = d->displayMode;
    d->lastPostedVisibleReadingCount = visible;
    emit kelvaneDisplayModeChanged(QVariantMap{
        {QStringLiteral("mode"), QString::fromUtf8(rawValue(d->displayMode))},
        {QStringLiteral("visibleReadings"), visible},
    });
}

void KelvaneStore::postMenuBarReadingChanged() {
    const std::vector<SMCReading> pinned = menuBarReadings();
    std::string title = menuBarTitle(pinned);
    std::string toolTip = statusToolTip(pinned);
    if (title == d->lastPostedMenuBarTitle && toolTip == d->lastPostedMenuBarToolTip) {
        return;
    }
    d->lastPostedMenuBarTitle = std::move(title);
    d->lastPostedMenuBarToolTip = std::move(toolTip);
    emit kelvaneMenuBarReadingChanged(QVariantMap{
        {QStringLiteral("title"), QString::fromStdString(d->lastPostedMenuBarTitle)},
        {QStringLiteral("tooltip"), QString::fromStdString(d->lastPostedMenuBarToolTip)},
        {QStringLiteral("alerting"), !d->watch.alerts().activeKeys().empty()},
    });
}

void KelvaneStore::postManualSizeChanged() {
    emit kelvaneManualSizeChanged(QVariantMap{
        {QStringLiteral("width"), d->manualPopoverWidth},
        {QStringLiteral("height"), d->manualPopoverHeight},
    });
}

std::vector<std::string> KelvaneStore::sanitizedPinnedKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> result;
    for (const std::string& entry : keys) {
        if (result.size() >= kMaximumPins) {
            break;
        }
        std::string key = storetext::trimmed(entry);
        if (key.empty() || std::find(result.begin(), result.end(), key) != result.end()) {
            continue;
        }
        result.push_back(std::move(key));
    }
    return result;
}

std::set<std::string> KelvaneStore::sanitizedHiddenKeys(const std::vector<std::string>& keys) {
    std::set<std::string> result;
    for (const std::string& entry : keys) {
        std::string key = storetext::trimmed(entry);
        if (!key.empty()) {
            result.insert(std::move(key));
        }
    }
    return result;
}

void KelvaneStore::shutdown() {
    for (std::optional<PassThread>* task : {&d->refreshTask, &d->menuBarRefreshTask}) {
        if (*task) {
            (*task)->requestStop();
            d->cancelled.push_back(std::move(**task));
            task->reset();
        }
    }
    d->shutDown = true;
    if (d->closedTick) d->closedTick->stop();
    SMCBridge::close();
}

void KelvaneStore::waitForPasses() {
    for (std::optional<PassThread>* task : {&d->refreshTask, &d->menuBarRefreshTask}) {
        if (*task) {
            (*task)->join();
        }
    }
    for (PassThread& pass : d->cancelled) {
        pass.join();
    }
    d->cancelled.clear();
}

// ---- refresh --------------------------------------------------------------

void KelvaneStore::refresh(bool forceDiscovery) {
    if (d->refreshTask || d->shutDown) {
        return;
    }
    assignIsLoading(d->readings.empty());
    assignStatusMessage(QString::fromUtf8(platformText(PlatformText::readingKeys)));

    // The static table never changes: build its key set once, not on every tick.
    static const std::set<std::string> fixed = [] {
        const std::vector<std::string> all = SMCKeyDatabase::allKeys();
        return std::set<std::string>(all.begin(), all.end());
    }();
    const QDateTime now = d->now();
    const bool shouldDiscover = forceDiscovery || d->discoveredCompatibleKeys.empty() ||
                                !d->lastFullDiscovery.isValid() ||
                                static_cast<double>(d->lastFullDiscovery.msecsTo(now)) / 1000.0 > d->discoveryInterval;

    // On the pass's thread, under its deadline: the sources may read their chips for it.
    const bool askLegacy = !d->legacyChecked && mayHoldLegacyKeys();
    d->refreshTask.emplace(
        d->fullPassWorker, this, d->nextPassId++,
        [sources = d->sources, shouldDiscover, askLegacy, cached = d->discoveredCompatibleKeys](
            LoadPass& pass, const std::function<bool()>& isCancelled) {
            SMCLoadResult result = loadReadings(pass, sources, fixed, shouldDiscover, cached, true, isCancelled);
            if (askLegacy && !result.cancelled) {
                for (const auto& source : sources.sources) {
                    if (source) result.legacyKeys.merge(source->legacyKeys());
                }
            }
            return result;
        },
        [this, shouldDiscover, askLegacy](std::uint64_t id, SMCLoadResult result) {
            completeFullRefresh(id, std::move(result), shouldDiscover, askLegacy);
        },
        d->passDeadline, [this, forceDiscovery](std::uint64_t id) { passOverdue(true, id, forceDiscovery); });
}

void KelvaneStore::rediscover() {
    if (d->shutDown) {
        return;
    }
    for (const auto& source : d->sources.sources) {
        if (source) source->rediscover();
    }
    refresh(false);
}

void KelvaneStore::setPassDeadline(std::chrono::milliseconds deadline) { d->passDeadline = deadline; }

void KelvaneStore::passOverdue(bool full, std::uint64_t pass, bool forceDiscovery) {
    std::optional<PassThread>& task = full ? d->refreshTask : d->menuBarRefreshTask;
    if (d->shutDown || !task || task->id() != pass) {
        return;
    }
    PassRetries& retries = full ? d->fullRetries : d->menuBarRetries;
    const OverdueStep step = retries.overdue(task->abandonReads());
    if (step == OverdueStep::keepWaiting) {
        return;
    }
    task.reset();  // not waited for: its late result is dropped
    if (step == OverdueStep::retry) {
        // At once, so that the hung read is left out of this request rather than of the next one.
        full ? refresh(forceDiscovery) : refreshMenuBarOnly();
        if (task) {
            return;
        }
        retries.abandon();
    }
    if (full) {
        assignStatusMessage(QStringLiteral("Sensor reads did not answer in time"));
        assignIsLoading(false);
    }
    emit refreshCompleted(full);
}

void KelvaneStore::completeFullRefresh(std::uint64_t pass, SMCLoadResult r, bool shouldDiscover, bool askedLegacy) {
    if (d->shutDown || !d->refreshTask || d->refreshTask->id() != pass) {
        return;
    }
    d->refreshTask->join();
    d->fullRetries.finished();
    if (askedLegacy && !r.cancelled) {
        d->legacyChecked = true;
        if (!r.legacyKeys.empty()) moveLegacyKeys(r.legacyKeys);
    }

    if (d->smcAvailable != r.available) {
        d->smcAvailable = r.available;
        emit smcAvailableChanged();
    }
    if (r.available && !r.cancelled) {
        // A reading that stopped answering keeps its row with its last reading, marked; so
        // does a pinned or watched one whose source no longer gives it (a chip unplugged).
        std::set<std::string> fresh;
        for (const SMCReading& reading : r.readings) fresh.insert(reading.key);
        std::set<std::string> stopped(r.notAnswering.begin(), r.notAnswering.end());
        for (const std::string& key : watchedKeys()) stopped.insert(key);
        std::vector<SMCReading> readings = r.readings;
        std::set<std::string> kept;
        for (const SMCReading& last : d->readings) {
            if (!fresh.contains(last.key) && stopped.contains(last.key) && kept.insert(last.key).second) {
                readings.push_back(last);
            }
        }
        if (!kept.empty()) orderStoreReadings(readings);
        stopped = std::move(kept);  // only rows can be marked
        assignReadings(std::move(readings));
        // Pins and hidden keys without a reading stay: a driver that loads late, or a
        // run as another user, would otherwise wipe the user's choices for good. The
        // title shows only the pins that have readings.
        std::set<std::string> present = fresh;
        present.insert(stopped.begin(), stopped.end());
        d->watch.history().keepOnly(present);
        watchReadings(r.readings);
        const bool dropped = std::erase_if(d->notAnswering, [&present](const auto& entry) {
                                 return !present.contains(entry.first);
                             }) != 0;
        if (!markAnswering(r.readings, stopped) && dropped) emit notAnsweringChanged();
    } else {
        assignReadings(r.readings);
        if (!r.cancelled && !d->notAnswering.empty()) {
            d->notAnswering.clear();  // no rows left to mark
            emit notAnsweringChanged();
        }
    }
    if (shouldDiscover && r.discoveredKeys) {
        d->discoveredCompatibleKeys = std::move(*r.discoveredKeys);
        d->lastFullDiscovery = d->now();
    }
    if (r.available) {
        assignLastUpdated(d->now());
    }
    assignStatusMessage(QString::fromStdString(r.message));
    assignIsLoading(false);
    d->refreshTask.reset();

    postMenuBarReadingChanged();
    postDisplayModeChanged();
    emit refreshCompleted(true);
}

void KelvaneStore::refreshMenuBarOnly() {
    if (d->refreshTask || d->menuBarRefreshTask || !watchesWhileClosed() || d->shutDown) {
        return;
    }
    // Watched readings are read like pinned ones, without counting as pins. Made again only
    // when the pins or the alerts change, not on every tick.
    if (!d->menuBarPassKeys) {
        auto keys = std::make_shared<std::set<std::string>>(d->menuBarKeys.begin(), d->menuBarKeys.end());
        for (const auto& [key, rule] : d->watch.alerts().rules()) {
            keys->insert(key);
        }
        d->menuBarPassReadsFans =
            std::any_of(keys->begin(), keys->end(), [](const std::string& k) { return k.starts_with("FAN"); });
        d->menuBarPassKeys = std::move(keys);
    }

    d->menuBarRefreshTask.emplace(
        d->menuBarPassWorker, this, d->nextPassId++,
        [sources = d->sources, keys = d->menuBarPassKeys, fans = d->menuBarPassReadsFans](
            LoadPass& pass, const std::function<bool()>& isCancelled) {
            return loadReadings(pass, sources, *keys, false, *keys, fans, isCancelled, keys.get());
        },
        [this, keys = d->menuBarPassKeys](std::uint64_t id, SMCLoadResult result) {
            completeMenuBarRefresh(id, std::move(result), *keys);
        },
        d->passDeadline, [this](std::uint64_t id) { passOverdue(false, id, false); });
}

void KelvaneStore::completeMenuBarRefresh(std::uint64_t pass, SMCLoadResult r, const std::set<std::string>& asked) {
    if (d->shutDown || !d->menuBarRefreshTask || d->menuBarRefreshTask->id() != pass) {
        return;
    }
    d->menuBarRefreshTask->join();
    d->menuBarRetries.finished();

    const bool titleMayChange = applyMenuBarResult(r, asked, d->now());
    if (r.available) {
        assignLastUpdated(d->now());
    }
    d->menuBarRefreshTask.reset();

    if (titleMayChange) {
        postMenuBarReadingChanged();
    }
    emit refreshCompleted(false);
}

bool KelvaneStore::applyMenuBarResult(const SMCLoadResult& r, const std::set<std::string>& asked, const QDateTime& at) {
    bool titleMayChange = false;
    if (!r.readings.empty()) {
        // In place: a tick brings at most the six pinned readings, and copying every reading
        // and a set of every key cost more than the pass itself. The last fresh reading of a
        // key replaces its entries; a key not yet listed is added once, as first read.
        bool changed = false;
        const auto freshFor = [&r](const std::string& key) {
            const SMCReading* found = nullptr;
            for (const SMCReading& reading : r.readings) {
                if (reading.key == key) found = &reading;
            }
            return found;
        };
        for (SMCReading& reading : d->readings) {
            if (const SMCReading* fresh = freshFor(reading.key); fresh && !(reading == *fresh)) {
                reading = *fresh;
                changed = true;
            }
        }
        for (const SMCReading& reading : r.readings) {
            const bool listed = std::any_of(d->readings.begin(), d->readings.end(),
                                            [&reading](const SMCReading& known) { return known.key == reading.key; });
            if (!listed) {
                d->readings.push_back(reading);
                changed = true;
            }
        }
        if (changed) {
            emit readingsChanged();
        }
        const std::vector<std::string> alertingBefore = activeAlertKeys();
        watchReadings(r.readings, static_cast<double>(at.toMSecsSinceEpoch()) / 1000.0);
        // The title and tooltip follow the readings and the alerts that hold; every other
        // change to them posts on its own. Unchanged, a tick builds neither text again.
        titleMayChange = changed || activeAlertKeys() != alertingBefore;
    }
    if (!r.cancelled) {
        // Asked for and not given back: not answering, whatever the pass says of it.
        std::set<std::string> stopped(r.notAnswering.begin(), r.notAnswering.end());
        stopped.insert(asked.begin(), asked.end());
        for (const SMCReading& reading : r.readings) stopped.erase(reading.key);
        std::erase_if(stopped, [this](const std::string& key) {
            return std::none_of(d->readings.begin(), d->readings.end(),
                                [&key](const SMCReading& known) { return known.key == key; });
        });
        titleMayChange = markAnswering(r.readings, stopped, at) || titleMayChange;
    }
    return titleMayChange;
}

// ---- the closed panel's tick ----------------------------------------------

void KelvaneStore::setClosedTickTimed(bool timed) {
    if (timed == d->closedTickTimed) {
        return;
    }
    d->closedTickTimed = timed;
    restartClosedTick();
    if (!timed) {
        applyClosedTicks();
        // Never back: a full pass may have ended after the last tick.
        if (d->closedTickUpdated.isValid() && (!d->lastUpdated.isValid() || d->closedTickUpdated > d->lastUpdated)) {
            assignLastUpdated(d->closedTickUpdated);
        }
    }
}

bool KelvaneStore::closedTickTimed() const { return d->closedTickTimed; }

bool KelvaneStore::closedTickRunning() const { return d->closedTick && d->closedTick->running(); }

void KelvaneStore::setClosedTickPeriod(std::chrono::milliseconds period) {
    d->closedTickPeriod = period;
    restartClosedTick();
}

void KelvaneStore::restartClosedTick() {
    if (d->closedTick && d->closedTick->running()) {
        // What the old plan read is taken in before the new one starts.
        d->closedTick->stop();
        applyClosedTicks();
    }
    if (!d->closedTickTimed || d->shutDown || !watchesWhileClosed()) {
        return;
    }
    if (!d->closedTick) {
        d->closedTick =
            std::make_unique<ClosedTick>([this] { applyClosedTicks(); }, [this] { d->closedTick->abandonHungReads(); });
    }
    ClosedTickPlan plan;
    plan.sources = d->sources;
    plan.reads = d->reads;
    plan.keys = std::make_shared<const std::set<std::string>>(watchedKeys());
    plan.readsFans =
        std::any_of(plan.keys->begin(), plan.keys->end(), [](const std::string& k) { return k.starts_with("FAN"); });
    plan.pinned = d->menuBarKeys;
    plan.unit = d->watch.unit();
    plan.rules = d->watch.alerts().rules();
    plan.period = d->closedTickPeriod.count() > 0            ? d->closedTickPeriod
                  : d->samplingRate == SMCSamplingRate::fast ? std::chrono::milliseconds(1000)
                                                             : std::chrono::milliseconds(3000);
    plan.deadline = d->passDeadline;
    d->closedTick->start(std::move(plan));
}

void KelvaneStore::applyClosedTicks() {
    if (!d->closedTick || d->shutDown) {
        return;
    }
    std::vector<ClosedTickSample> samples = d->closedTick->take();
    if (samples.empty()) {
        return;
    }
    // Each result at the time it was read, on the store's clock.
    const auto steadyNow = std::chrono::steady_clock::now();
    const QDateTime now = d->now();
    bool titleMayChange = false;
    for (const ClosedTickSample& sample : samples) {
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow - sample.at);
        const QDateTime at = now.addMSecs(-static_cast<qint64>(age.count()));
        titleMayChange = applyMenuBarResult(sample.result, *sample.asked, at) || titleMayChange;
        if (sample.result.available) d->closedTickUpdated = at;
    }
    if (titleMayChange) {
        postMenuBarReadingChanged();
    }
    emit refreshCompleted(false);
}

// ---- QML-facing forms -----------------------------------------------------

QString KelvaneStore::samplingRateText() const { return QString::fromUtf8(rawValue(d->samplingRate)); }

void KelvaneStore::setSamplingRateText(const QString& text) {
    if (const auto rate = smcSamplingRateFromRawValue(text.toStdString())) {
        setSamplingRate(*rate);
    }
}

QString KelvaneStore::displayModeText() const { return QString::fromUtf8(rawValue(d->displayMode)); }

void KelvaneStore::setDisplayModeText(const QString& text) {
    if (const auto mode = smcWindowDisplayModeFromRawValue(text.toStdString())) {
        setDisplayMode(*mode);
    }
}

QStringList KelvaneStore::menuBarKeysList() const { return toStringList(d->menuBarKeys); }

QString KelvaneStore::temperatureUnitText() const { return QString::fromUtf8(rawValue(d->watch.unit())); }

void KelvaneStore::setTemperatureUnitText(const QString& text) {
    setTemperatureUnit(temperatureUnitFromRawValue(text.toStdString()));
}

QStringList KelvaneStore::hiddenKeysList() const {
    return toStringList(std::vector<std::string>(d->hiddenKeys.begin(), d->hiddenKeys.end()));
}

}  // namespace kelvane
