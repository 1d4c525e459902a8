#include "KelvaneStore.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <stop_token>
#include <thread>

#include "StoreText.h"
#include "bridge/SMCBridge.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {

namespace {

const QString kSamplingRateKey = QStringLiteral("KelvaneSamplingRate");
const QString kDisplayModeKey = QStringLiteral("KelvaneWindowDisplayMode");
const QString kManualWidthKey = QStringLiteral("KelvaneManualPopoverWidth");
const QString kManualHeightKey = QStringLiteral("KelvaneManualPopoverHeight");
const QString kMenuBarKeysKey = QStringLiteral("KelvaneMenuBarKeys");
const QString kMenuBarKeyKey = QStringLiteral("KelvaneMenuBarKey");
const QString kHiddenKeysKey = QStringLiteral("KelvaneHiddenKeys");

constexpr double kDefaultWidth = 462;
constexpr double kDefaultHeight = 690;
constexpr double kMinimumHeight = 560;
constexpr double kMaximumHeight = 1400;
constexpr std::size_t kMaximumPins = 6;

const char* const kNoPinsToolTip = "Kelvane - double-click up to 6 sensors to show them here";

// Preference values of the wrong type read as absent.
std::optional<QString> stringPreference(const QVariant& value) {
    if (value.typeId() == QMetaType::QString) {
        return value.toString();
    }
    return std::nullopt;
}

double doublePreference(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const double number = value.toDouble();
        return std::isfinite(number) ? number : 0;
    }
    default: return 0;
    }
}

std::optional<std::vector<std::string>> stringArrayPreference(const QVariant& value) {
    std::vector<std::string> result;
    if (value.typeId() == QMetaType::QStringList) {
        for (const QString& s : value.toStringList()) {
            result.push_back(s.toStdString());
        }
        return result;
    }
    if (value.typeId() != QMetaType::QVariantList) {
        return std::nullopt;
    }
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QString) {
            return std::nullopt;
        }
        result.push_back(element.toString().toStdString());
    }
    return result;
}

QStringList toStringList(const std::vector<std::string>& keys) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(keys.size()));
    for (const std::string& key : keys) {
        list.append(QString::fromStdString(key));
    }
    return list;
}

std::vector<std::string> removingAll(std::vector<std::string> keys, const std::string& key) {
    std::erase(keys, key);
    return keys;
}

// One background pass; the thread is joined when its completion arrives, or
// when the store goes away.
struct Pass {
    std::uint64_t id = 0;
    std::jthread thread;
};

}  // namespace

struct KelvaneStore::State {
    std::unique_ptr<Preferences> preferences;
    Clock clock;

    // Published.
    std::vector<SMCReading> readings;
    bool isLoading = false;
    QDateTime lastUpdated;
    QString statusMessage = QStringLiteral("Ready");
    bool smcAvailable = false;
    SMCSamplingRate samplingRate = SMCSamplingRate::medium;
    SMCWindowDisplayMode displayMode = SMCWindowDisplayMode::fixed;
    double manualPopoverWidth = kDefaultWidth;
    double manualPopoverHeight = kDefaultHeight;
    std::set<std::string> hiddenKeys;
    std::vector<std::string> menuBarKeys;

    // Private.
    std::optional<Pass> refreshTask;
    std::string lastPostedMenuBarTitle;
    std::string lastPostedMenuBarToolTip;
    std::optional<SMCWindowDisplayMode> lastPostedDisplayMode;
    long long lastPostedVisibleReadingCount = -1;
    std::optional<Pass> menuBarRefreshTask;
    std::set<std::string> discoveredCompatibleKeys;
    QDateTime lastFullDiscovery;
    double discoveryInterval = 300;

    bool shutDown = false;
    std::uint64_t nextPassId = 1;
    // Passes cancelled by shutdown(); they may still be finishing.
    std::vector<std::jthread> cancelled;

    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTimeUtc(); }
};

KelvaneStore::KelvaneStore(std::unique_ptr<Preferences> preferences, QObject* parent, Clock clock, bool startRefresh)
    : QObject(parent), d(std::make_unique<State>()) {
    d->preferences = preferences ? std::move(preferences) : makeMemoryPreferences();
    d->clock = std::move(clock);
    Preferences& prefs = *d->preferences;

    d->samplingRate = stringPreference(prefs.value(kSamplingRateKey)) == QStringLiteral("fast")
                          ? SMCSamplingRate::fast
                          : SMCSamplingRate::medium;
    d->displayMode = stringPreference(prefs.value(kDisplayModeKey)) == QStringLiteral("dynamic")
                         ? SMCWindowDisplayMode::dynamic
                         : SMCWindowDisplayMode::fixed;

    const double width = doublePreference(prefs.value(kManualWidthKey));
    const double height = doublePreference(prefs.value(kManualHeightKey));
    d->manualPopoverWidth = width > 0 ? width : kDefaultWidth;
    d->manualPopoverHeight = height > 0 ? height : kDefaultHeight;

    if (const auto pinned = stringArrayPreference(prefs.value(kMenuBarKeysKey))) {
        d->menuBarKeys = sanitizedPinnedKeys(*pinned);
    } else if (const auto single = stringPreference(prefs.value(kMenuBarKeyKey))) {
        std::string key = storetext::trimmed(single->toStdString());
        if (!key.empty()) {
            d->menuBarKeys = {std::move(key)};
        }
    }

    if (const auto hidden = stringArrayPreference(prefs.value(kHiddenKeysKey))) {
        d->hiddenKeys = sanitizedHiddenKeys(*hidden);
    }

    if (startRefresh) {
        refresh(true);
    }
}

KelvaneStore::~KelvaneStore() {
    // Join every pass while this object still exists: a finishing pass posts
    // its completion to it, and ~QObject then drops that event unseen.
    if (d->refreshTask) {
        d->refreshTask->thread.request_stop();
    }
    if (d->menuBarRefreshTask) {
        d->menuBarRefreshTask->thread.request_stop();
    }
    for (std::jthread& thread : d->cancelled) {
        thread.request_stop();
    }
    d->refreshTask.reset();
    d->menuBarRefreshTask.reset();
    d->cancelled.clear();
}

// ---- published state ------------------------------------------------------

const std::vector<SMCReading>& KelvaneStore::readings() const { return d->readings; }
bool KelvaneStore::isLoading() const { return d->isLoading; }
QDateTime KelvaneStore::lastUpdated() const { return d->lastUpdated; }
QString KelvaneStore::statusMessage() const { return d->statusMessage; }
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
    postMenuBarReadingChanged();
}

void KelvaneStore::setManualPopoverHeight(double height) {
    const double h = std::clamp(height, kMinimumHeight, kMaximumHeight);
    if (std::abs(d->manualPopoverWidth - kDefaultWidth) <= 0.5 && std::abs(d->manualPopoverHeight - h) <= 0.5) {
        postManualSizeChanged();
        return;
    }
    if (d->manualPopoverWidth != kDefaultWidth) {
        d->manualPopoverWidth = kDefaultWidth;
        emit manualPopoverWidthChanged();
    }
    if (d->manualPopoverHeight != h) {
        d->manualPopoverHeight = h;
        emit manualPopoverHeightChanged();
    }
    d->preferences->setValue(kManualWidthKey, kDefaultWidth);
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
    const auto visible = static_cast<long long>(std::count_if(d->readings.begin(), d->readings.end(), [this](const SMCReading& r) {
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
    std::string title = menuBarTitle();
    std::string toolTip = menuBarToolTip();
    if (title == d->lastPostedMenuBarTitle && toolTip == d->lastPostedMenuBarToolTip) {
        return;
    }
    d->lastPostedMenuBarTitle = std::move(title);
    d->lastPostedMenuBarToolTip = std::move(toolTip);
    emit kelvaneMenuBarReadingChanged(QVariantMap{
        {QStringLiteral("title"), QString::fromStdString(d->lastPostedMenuBarTitle)},
        {QStringLiteral("tooltip"), QString::fromStdString(d->lastPostedMenuBarToolTip)},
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
    for (std::optional<Pass>* task : {&d->refreshTask, &d->menuBarRefreshTask}) {
        if (*task) {
            (*task)->thread.request_stop();
            d->cancelled.push_back(std::move((*task)->thread));
            task->reset();
        }
    }
    d->shutDown = true;
    SMCBridge::close();
}

void KelvaneStore::waitForPasses() {
    for (std::optional<Pass>* task : {&d->refreshTask, &d->menuBarRefreshTask}) {
        if (*task && (*task)->thread.joinable()) {
            (*task)->thread.join();
        }
    }
    for (std::jthread& thread : d->cancelled) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    d->cancelled.clear();
}

// ---- refresh --------------------------------------------------------------

void KelvaneStore::refresh(bool forceDiscovery) {
    if (d->refreshTask || d->shutDown) {
        return;
    }
    assignIsLoading(d->readings.empty());
    assignStatusMessage(QStringLiteral("Reading AppleSMC keys\u2026"));

    // The static table never changes: build its key set once, not on every tick.
    static const std::set<std::string> fixed = [] {
        const std::vector<std::string> all = SMCKeyDatabase::allKeys();
        return std::set<std::string>(all.begin(), all.end());
    }();
    const QDateTime now = d->now();
    const bool shouldDiscover =
        forceDiscovery || d->discoveredCompatibleKeys.empty() || !d->lastFullDiscovery.isValid() ||
        static_cast<double>(d->lastFullDiscovery.msecsTo(now)) / 1000.0 > d->discoveryInterval;

    const std::uint64_t id = d->nextPassId++;
    QPointer<KelvaneStore> self(this);
    std::jthread thread([this, self, id, shouldDiscover,
                         cached = d->discoveredCompatibleKeys](std::stop_token stop) {
        SMCLoadResult result = loadReadings(fixed, shouldDiscover, cached, true,
                                            [&stop] { return stop.stop_requested(); });
        // `this` stays alive until this thread is joined; `self` is checked on the main thread.
        QMetaObject::invokeMethod(
            this,
            [self, id, result = std::move(result), shouldDiscover]() mutable {
                if (self) {
                    self->completeFullRefresh(id, std::move(result), shouldDiscover);
                }
            },
            Qt::QueuedConnection);
    });
    d->refreshTask = Pass{id, std::move(thread)};
}

void KelvaneStore::completeFullRefresh(std::uint64_t pass, SMCLoadResult r, bool shouldDiscover) {
    if (d->shutDown || !d->refreshTask || d->refreshTask->id != pass) {
        return;
    }
    if (d->refreshTask->thread.joinable()) {
        d->refreshTask->thread.join();
    }

    if (d->smcAvailable != r.available) {
        d->smcAvailable = r.available;
        emit smcAvailableChanged();
    }
    assignReadings(r.readings);

    std::set<std::string> present;
    for (const SMCReading& reading : d->readings) {
        present.insert(reading.key);
    }
    std::vector<std::string> pinned;
    for (const std::string& key : d->menuBarKeys) {
        if (present.contains(key)) {
            pinned.push_back(key);
        }
    }
    if (pinned != d->menuBarKeys) {
        setMenuBarKeys(std::move(pinned));
    }
    std::set<std::string> hidden;
    std::set_intersection(d->hiddenKeys.begin(), d->hiddenKeys.end(), present.begin(), present.end(),
                          std::inserter(hidden, hidden.end()));
    if (hidden != d->hiddenKeys) {
        assignHiddenKeys(std::move(hidden));
        persistHiddenKeys();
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
    if (d->refreshTask || d->menuBarRefreshTask || d->menuBarKeys.empty() || d->shutDown) {
        return;
    }
    std::set<std::string> keys(d->menuBarKeys.begin(), d->menuBarKeys.end());
    const bool fans = std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("FAN"); });

    const std::uint64_t id = d->nextPassId++;
    QPointer<KelvaneStore> self(this);
    std::jthread thread([this, self, id, keys = std::move(keys), fans](std::stop_token stop) {
        SMCLoadResult result = loadReadings(keys, false, keys, fans, [&stop] { return stop.stop_requested(); });
        QMetaObject::invokeMethod(
            this,
            [self, id, result = std::move(result)]() mutable {
                if (self) {
                    self->completeMenuBarRefresh(id, std::move(result));
                }
            },
            Qt::QueuedConnection);
    });
    d->menuBarRefreshTask = Pass{id, std::move(thread)};
}

void KelvaneStore::completeMenuBarRefresh(std::uint64_t pass, SMCLoadResult r) {
    if (d->shutDown || !d->menuBarRefreshTask || d->menuBarRefreshTask->id != pass) {
        return;
    }
    if (d->menuBarRefreshTask->thread.joinable()) {
        d->menuBarRefreshTask->thread.join();
    }

    std::map<std::string, const SMCReading*> fresh;
    for (const SMCReading& reading : r.readings) {
        fresh[reading.key] = &reading;
    }
    if (!fresh.empty()) {
        std::vector<SMCReading> updated = d->readings;
        std::set<std::string> present;
        for (SMCReading& reading : updated) {
            if (const auto it = fresh.find(reading.key); it != fresh.end()) {
                reading = *it->second;
            }
            present.insert(reading.key);
        }
        for (const SMCReading& reading : r.readings) {
            if (present.insert(reading.key).second) {
                updated.push_back(reading);
            }
        }
        assignReadings(std::move(updated));
    }
    std::vector<std::string> kept;
    for (const std::string& key : d->menuBarKeys) {
        if (fresh.contains(key)) {
            kept.push_back(key);
        }
    }
    if (!kept.empty() && kept != d->menuBarKeys) {
        setMenuBarKeys(std::move(kept));
    }
    if (r.available) {
        assignLastUpdated(d->now());
    }
    d->menuBarRefreshTask.reset();

    postMenuBarReadingChanged();
    emit refreshCompleted(false);
}

// ---- title and pinning ----------------------------------------------------

std::vector<SMCReading> KelvaneStore::menuBarReadings() const {
    std::vector<SMCReading> result;
    for (const std::string& key : d->menuBarKeys) {
        const auto it = std::find_if(d->readings.begin(), d->readings.end(), [&key](const SMCReading& r) {
            return r.key == key && r.hasDisplayableValue();
        });
        if (it != d->readings.end()) {
            result.push_back(*it);
        }
    }
    return result;
}

std::string KelvaneStore::compactMenuBarValue(const SMCReading& reading) {
    std::string s = storetext::trimmed(reading.displayValue());
    s = storetext::replacingAll(std::move(s), " \u00B0C", "\u00B0");
    s = storetext::replacingAll(std::move(s), "\u00B0C", "\u00B0");
    s = storetext::replacingAll(std::move(s), " RPM", "rpm");
    s = storetext::replacingAll(std::move(s), " rpm", "rpm");
    s = storetext::replacingAll(std::move(s), " MHz", "MHz");
    s = storetext::replacingAll(std::move(s), "  ", " ");
    if (storetext::characterCount(s) >= 13) {
        s = storetext::leadingCharacters(s, 12);
    }
    return s;
}

std::string KelvaneStore::menuBarTitle() const { return menuBarTitle(menuBarReadings()); }

std::string KelvaneStore::menuBarToolTip() const { return menuBarToolTip(menuBarReadings()); }

std::string KelvaneStore::menuBarTitle(const std::vector<SMCReading>& pinnedReadings) {
    std::string title;
    for (const SMCReading& reading : pinnedReadings) {
        title += title.empty() ? " " : "  ";
        title += compactMenuBarValue(reading);
    }
    return title;
}

std::string KelvaneStore::menuBarToolTip(const std::vector<SMCReading>& pinned) {
    if (pinned.empty()) {
        return kNoPinsToolTip;
    }
    std::string tip = "Kelvane \u2022 ";
    bool first = true;
    for (const SMCReading& reading : pinned) {
        if (!first) {
            tip += "  |  ";
        }
        first = false;
        std::string value = storetext::trimmed(reading.value);
        const std::string unit = storetext::trimmed(reading.unit);
        if (!unit.empty() && !value.ends_with(unit)) {
            value += " " + unit;
        }
        tip += reading.key + " \u2022 " + reading.name + ": " + value;
    }
    return tip;
}

void KelvaneStore::toggleMenuBarReading(const SMCReading& reading) {
    const std::string key = storetext::trimmed(reading.key);
    if (key.empty()) {
        return;
    }
    std::vector<std::string> keys = d->menuBarKeys;
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        setMenuBarKeys(removingAll(std::move(keys), key));
        return;
    }
    if (keys.size() >= kMaximumPins) {
        keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(kMaximumPins - 1));
    }
    keys.push_back(key);
    setMenuBarKeys(std::move(keys));
}

void KelvaneStore::hideReading(const SMCReading& reading) {
    const std::string key = storetext::trimmed(reading.key);
    if (key.empty()) {
        return;
    }
    if (!d->hiddenKeys.contains(key)) {
        std::set<std::string> hidden = d->hiddenKeys;
        hidden.insert(key);
        assignHiddenKeys(std::move(hidden));
        persistHiddenKeys();
        // The panel's height follows its rows at once, not at the next full refresh.
        postDisplayModeChanged();
    }
    if (std::find(d->menuBarKeys.begin(), d->menuBarKeys.end(), key) != d->menuBarKeys.end()) {
        setMenuBarKeys(removingAll(d->menuBarKeys, key));
    }
}

void KelvaneStore::unhideAllReadings() {
    if (d->hiddenKeys.empty()) {
        return;
    }
    assignHiddenKeys({});
    persistHiddenKeys();
    postDisplayModeChanged();
}

// ---- snapshot -------------------------------------------------------------

QString KelvaneStore::exportText() const {
    return exportText(d->readings, d->lastUpdated.isValid() ? d->lastUpdated : d->now());
}

QString KelvaneStore::exportText(const std::vector<SMCReading>& readings, const QDateTime& date) {
    std::string text = "Kelvane snapshot\nGenerated: ";
    text += date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString();
    text += "\nActive keys: " + std::to_string(readings.size()) + "\n";

    std::vector<const SMCReading*> sorted;
    sorted.reserve(readings.size());
    for (const SMCReading& reading : readings) {
        sorted.push_back(&reading);
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const SMCReading* a, const SMCReading* b) {
        return storetext::naturalLess(a->key, b->key);
    });
    for (const SMCReading* r : sorted) {
        text += "\n" + r->key + "\t" + r->type + "\t" + r->name + "\t" + r->displayValue() + "\tRAW=" + r->raw;
    }
    return QString::fromStdString(text);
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

QStringList KelvaneStore::hiddenKeysList() const {
    return toStringList(std::vector<std::string>(d->hiddenKeys.begin(), d->hiddenKeys.end()));
}

}  // namespace kelvane
