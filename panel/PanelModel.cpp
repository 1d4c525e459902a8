// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelModel.h"

#include <algorithm>

#include <QUrl>

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "FooterModel.h"
#include "PanelView.h"
#include "SensorRowText.h"
#include "store/KelvaneStore.h"
#include "store/PlatformTexts.h"
#include "store/Plausibility.h"
#include "store/StoreText.h"

namespace kelvane {

PanelModel::PanelModel(KelvaneStore* store, PanelActions* actions, QString donationUrl, QString contactEmail,
                       QObject* parent)
    : QObject(parent),
      store_(store),
      actions_(actions),
      donationUrl_(std::move(donationUrl).trimmed()),
      contactEmail_(std::move(contactEmail).trimmed()),
      sections_(this) {
    if (store_) {
        connect(store_, &KelvaneStore::readingsChanged, this, &PanelModel::rebuildSections);
        connect(store_, &KelvaneStore::menuBarKeysChanged, this, &PanelModel::rebuildSections);
        connect(store_, &KelvaneStore::notAnsweringChanged, this, &PanelModel::rebuildSections);
        connect(store_, &KelvaneStore::hiddenKeysChanged, this, [this] {
            rebuildSections();
            emit hiddenKeysChanged();
        });
        connect(store_, &KelvaneStore::isLoadingChanged, this, &PanelModel::updateContentState);
        connect(store_, &KelvaneStore::smcAvailableChanged, this, &PanelModel::updateContentState);
        connect(store_, &KelvaneStore::statusMessageChanged, this, &PanelModel::statusMessageChanged);
        connect(store_, &KelvaneStore::preferencesProblemChanged, this, &PanelModel::preferencesProblemChanged);
        connect(store_, &KelvaneStore::displayModeChanged, this, &PanelModel::displayModeChanged);
        connect(store_, &KelvaneStore::samplingRateChanged, this, &PanelModel::samplingRateChanged);
        connect(store_, &KelvaneStore::manualPopoverHeightChanged, this, &PanelModel::heightChanged);
        connect(store_, &KelvaneStore::temperatureUnitChanged, this, [this] {
            rebuildSections();
            emit temperatureUnitChanged();
            bumpHistory();
        });
        connect(store_, &KelvaneStore::alertsChanged, this, [this] {
            rebuildSections();
            emit alertsChanged();
            bumpHistory();
        });
        // A closed panel draws nothing: its graphs catch up when it is shown.
        connect(store_, &KelvaneStore::historyChanged, this, [this] {
            if (shown_) bumpHistory();
        });
    }
    rebuildSections();
    refreshLoginState();
}

void PanelModel::rebuildSections() {
    if (!store_) return;
    // A closed panel is not drawn: it catches up when it is shown, not on every tick of the pinned values.
    if (!shown_ && contentState_ == QStringLiteral("list")) {
        sectionsStale_ = true;
        return;
    }
    sectionsStale_ = false;
    const auto& readings = store_->readings();
    const auto& hidden = store_->hiddenKeys();
    std::set<std::string> watched;
    for (const auto& [key, rule] : store_->alertRules()) watched.insert(key);
    auto models = sectionModels(readings, hidden);
    allHidden_ = models.empty() && !hidden.empty() && !sectionModels(readings, {}).empty();
    const std::string filter = filterText_.trimmed().toLower().toStdString();
    if (!filter.empty()) {
        const auto lower = [](std::string s) {
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        for (auto& model : models) {
            std::erase_if(model.readings, [&](const SMCReading& r) {
                return lower(rowName(r)).find(filter) == std::string::npos &&
                       lower(r.key).find(filter) == std::string::npos &&
                       lower(chipLine(readingChip(r))).find(filter) == std::string::npos;
            });
        }
        std::erase_if(models, [](const SensorSectionModel& m) { return m.readings.empty(); });
    }
    QStringList keys;
    for (const auto& model : models) {
        for (const auto& r : model.readings) keys.push_back(QString::fromStdString(r.key));
    }
    sections_.sync(models, store_->menuBarKeys(), store_->temperatureUnit(), watched, store_->notAnswering(), framed_);
    visibleCount_ = static_cast<int>(visibleReadingCount(readings, hidden));
    if (keys != rowKeys_) {
        rowKeys_ = keys;
        emit rowKeysChanged();
    }
    updateContentState();
}

void PanelModel::updateContentState() {
    QString state;
    if (!store_) {
        state = QStringLiteral("unavailable");
    } else if (store_->isLoading() && visibleCount_ == 0) {
        state = QStringLiteral("loading");
    } else if (!store_->smcAvailable()) {
        state = QStringLiteral("unavailable");
    } else if (sections_.count() == 0) {
        state = !filterText_.trimmed().isEmpty() ? QStringLiteral("nomatch")
                : allHidden_                     ? QStringLiteral("hidden")
                                                 : QStringLiteral("empty");
    } else {
        state = QStringLiteral("list");
    }
    if (state == contentState_) return;
    contentState_ = state;
    emit contentStateChanged();
}

QString PanelModel::contentState() const { return contentState_; }

QString PanelModel::statusMessage() const { return store_ ? store_->statusMessage() : QString(); }
QString PanelModel::sensorHint() const {
    if (!store_) return {};
    const QString message = store_->statusMessage();
    return message == QString::fromUtf8(platformText(PlatformText::nativeFallback)) ? message : QString();
}

QString PanelModel::preferencesProblem() const {
    if (!store_ || store_->preferencesProblem().isEmpty()) return {};
    return QStringLiteral("Your choices are not saved: %1. Kelvane keeps them and tries again.")
        .arg(store_->preferencesProblem());
}

bool PanelModel::dynamicMode() const { return store_ && store_->displayMode() == SMCWindowDisplayMode::dynamic; }

QString PanelModel::windowModeToolTip() const {
    return QString::fromStdString(footer::windowModeToolTip(dynamicMode()));
}

bool PanelModel::fastSampling() const { return store_ && store_->samplingRate() == SMCSamplingRate::fast; }

QString PanelModel::samplingToolTip() const { return QString::fromStdString(footer::samplingToolTip()); }

QString PanelModel::heightText() const {
    double height = store_ ? store_->manualPopoverHeight() : footer::resetHeight;
    // The height the panel really has, where the screen is too short for the chosen one.
    if (heightLimit_ > 0) height = std::min(height, heightLimit_);
    return QString::fromStdString(footer::heightReadout(height));
}

void PanelModel::setFramed(bool framed) {
    if (framed == framed_) return;
    framed_ = framed;
    emit framedChanged();
    // A framed panel is the window that stands in for the tray: the rows' texts about pins say so.
    rebuildSections();
}

void PanelModel::setHeightLimit(double limit) {
    if (limit == heightLimit_) return;
    heightLimit_ = limit;
    emit heightChanged();
}

bool PanelModel::hasHiddenReadings() const { return store_ && !store_->hiddenKeys().empty(); }

QString PanelModel::loginToolTip() const { return QString::fromStdString(footer::loginToolTip()); }

QString PanelModel::contactLabel() const { return QStringLiteral("Contact: ") + contactEmail_; }

void PanelModel::toggleReading(const QString& key) {
    if (!store_) return;
    if (const SMCReading* reading = sections_.findReading(key.toStdString())) {
        const SMCReading copy = *reading;  // the store's change rebuilds the rows
        store_->toggleMenuBarReading(copy);
    }
}

void PanelModel::hideReading(const QString& key) {
    if (!store_) return;
    if (const SMCReading* reading = sections_.findReading(key.toStdString())) {
        const SMCReading copy = *reading;
        store_->hideReading(copy);
    }
}

void PanelModel::toggleDisplayMode() {
    if (store_) store_->setDisplayMode(footer::toggled(store_->displayMode()));
}

void PanelModel::toggleSamplingRate() {
    if (store_) store_->setSamplingRate(footer::toggled(store_->samplingRate()));
}

void PanelModel::decreaseHeight() {
    if (store_) store_->setManualPopoverHeight(footer::decreasedHeight(store_->manualPopoverHeight()));
}

void PanelModel::increaseHeight() {
    if (store_) store_->setManualPopoverHeight(footer::increasedHeight(store_->manualPopoverHeight()));
}

void PanelModel::resetHeight() {
    if (store_) store_->setManualPopoverHeight(footer::resetHeight);
}

void PanelModel::toggleLogin() {
    if (!actions_) return;
    actions_->setLoginItemEnabled(!runAtLogin_);
    // The check box shows what the system did, not what was asked.
    setRunAtLogin(actions_->loginItemEnabled());
}

void PanelModel::refresh() {
    if (store_) store_->rediscover();
}

void PanelModel::copySnapshot() {
    if (!store_ || !actions_) return;
    actions_->copyToClipboard(store_->exportText());
    emit copied();
}

void PanelModel::showAllReadings() {
    if (store_) store_->unhideAllReadings();
}

void PanelModel::quit() {
    if (actions_) actions_->quit();
}

void PanelModel::openDonation() {
    if (!actions_ || donationUrl_.isEmpty()) return;
    const QUrl url(donationUrl_, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) actions_->openUrl(url);
}

void PanelModel::openContact() {
    if (!actions_ || contactEmail_.isEmpty()) return;
    const QUrl url(QStringLiteral("mailto:") + contactEmail_, QUrl::StrictMode);
    if (url.isValid() && !url.path().isEmpty()) actions_->openUrl(url);
}

void PanelModel::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    if (shown_) {
        if (sectionsStale_) rebuildSections();
        refreshLoginState();
        bumpHistory();
    }
    emit shownChanged();
}

void PanelModel::setFilterText(const QString& text) {
    if (text == filterText_) return;
    filterText_ = text;
    rebuildSections();
    emit filterTextChanged();
}

QString PanelModel::version() const { return QStringLiteral(KELVANE_VERSION); }

QVariantList PanelModel::rowPlace(const QString& key) const {
    const std::string wanted = key.toStdString();
    for (int s = 0; s < sections_.count(); ++s) {
        const auto* rows = sections_.rowsAt(s);
        if (!rows) continue;
        for (std::size_t r = 0; r < rows->rows().size(); ++r) {
            if (rows->rows()[r].reading.key == wanted) return {s, static_cast<int>(r)};
        }
    }
    return {};
}

void PanelModel::refreshLoginState() { setRunAtLogin(actions_ && actions_->loginItemEnabled()); }

void PanelModel::setRunAtLogin(bool enabled) {
    if (runAtLogin_ == enabled) return;
    runAtLogin_ = enabled;
    emit runAtLoginChanged();
}

// ---- watching over time -------------------------------------------------------

namespace {

// The row's way of writing a value: same rules and compact units as its pill.
std::string shownText(const std::string& key, double number, const std::string& unit) {
    SMCReading r;
    r.key = key;
    r.value = formattedNumber(key, number, unit);
    r.unit = unit;
    return rowValue(r);
}

// "90", "1.25", "-3": the limit as a person would type it again.
std::string editableNumber(const std::string& key, double number, const std::string& unit) {
    return formattedNumber(key, number, unit);
}

std::optional<double> parsedNumber(QString text) {
    // Either decimal mark: nothing here follows the locale.
    text = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

void PanelModel::bumpHistory() {
    ++historyRevision_;
    emit historyRevisionChanged();
}

bool PanelModel::fahrenheit() const { return store_ && store_->temperatureUnit() == TemperatureUnit::fahrenheit; }

QString PanelModel::temperatureToolTip() const {
    return QStringLiteral(
        "Show temperatures in degrees Fahrenheit. The snapshot of the command line and the metrics stay in Celsius.");
}

void PanelModel::toggleTemperatureUnit() {
    if (store_) store_->setTemperatureUnit(fahrenheit() ? TemperatureUnit::celsius : TemperatureUnit::fahrenheit);
}

const SMCReading* PanelModel::storeReading(const std::string& key) const {
    if (!store_) return nullptr;
    for (const SMCReading& r : store_->readings()) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

const ReadingHistory* PanelModel::history(const std::string& key) const {
    return store_ ? store_->history().find(key) : nullptr;
}

double PanelModel::clockSeconds() const { return store_ ? store_->clockSeconds() : 0; }

double PanelModel::shownNumber(const std::string& key, double held) const {
    const SMCReading* r = storeReading(key);
    return r && store_ ? displayedNumber(held, isTemperature(*r), store_->temperatureUnit()) : held;
}

std::string PanelModel::shownUnit(const std::string& key) const {
    const SMCReading* r = storeReading(key);
    if (!r || !store_) return {};
    return storetext::trimmed(displayedReading(*r, store_->temperatureUnit()).unit);
}

std::optional<double> PanelModel::alertLimit(const std::string& key) const {
    if (!store_) return std::nullopt;
    const auto it = store_->alertRules().find(key);
    if (it == store_->alertRules().end()) return std::nullopt;
    return it->second.limit;
}

QVariantMap PanelModel::detail(const QString& keyText) const {
    QVariantMap info;
    const std::string key = keyText.toStdString();
    const SMCReading* held = storeReading(key);
    if (!held || !store_) return info;
    const TemperatureUnit unit = store_->temperatureUnit();
    const SMCReading shown = displayedReading(*held, unit);
    const bool temperature = isTemperature(*held);
    const std::string unitText = storetext::trimmed(shown.unit);
    info[QStringLiteral("key")] = keyText;
    info[QStringLiteral("name")] = QString::fromStdString(rowName(shown));
    info[QStringLiteral("current")] = QString::fromStdString(rowValue(shown));
    // A sensor that stopped answering has no present value: its last one is not shown as such.
    if (const auto stopped = store_->notAnswering().find(key); stopped != store_->notAnswering().end()) {
        info[QStringLiteral("current")] = QStringLiteral("no answer");
        info[QStringLiteral("notAnsweringText")] =
            QStringLiteral("Not answering since ") + stopped->second.toLocalTime().toString(QStringLiteral("HH:mm"));
    }
    info[QStringLiteral("unit")] = QString::fromStdString(unitText);
    info[QStringLiteral("numeric")] = held->numericValue.has_value();
    const auto why = implausibility(*held);
    info[QStringLiteral("implausible")] = why.has_value();
    info[QStringLiteral("implausibleText")] = why ? QString::fromStdString(*why) : QString();
    const ReadingHistory* h = history(key);
    info[QStringLiteral("hasHistory")] = h && h->sampleCount() > 0;
    info[QStringLiteral("chipLine")] = QString::fromStdString(chipLine(readingChip(*held)));
    info[QStringLiteral("keyBadge")] = QString::fromStdString(keyBadgeText(*held));
    if (h && h->sampleCount() > 0) {
        const double unwatched = h->unwatchedSeconds(store_->clockSeconds());
        if (unwatched >= 1) {
            const auto minutes = static_cast<long long>(std::round(unwatched / 60));
            const std::string span =
                minutes >= 1 ? fmt::format("{} min", minutes) : fmt::format("{:.0f} s", std::floor(unwatched));
            info[QStringLiteral("unwatchedText")] = QString::fromStdString(
                "Not watched for " + span + " (panel closed, or no answer): MIN and MAX leave that time out");
        }
    }
    if (h && h->sampleCount() > 0) {
        info[QStringLiteral("minimum")] =
            QString::fromStdString(shownText(key, displayedNumber(h->minimum(), temperature, unit), unitText));
        info[QStringLiteral("maximum")] =
            QString::fromStdString(shownText(key, displayedNumber(h->maximum(), temperature, unit), unitText));
    }
    const auto rule = store_->alertRules().find(key);
    const bool hasAlert = rule != store_->alertRules().end();
    info[QStringLiteral("alert")] = hasAlert;
    if (hasAlert) {
        const AlertRule& r = rule->second;
        info[QStringLiteral("alertAbove")] = r.direction == AlertDirection::above;
        info[QStringLiteral("alertLimit")] =
            QString::fromStdString(editableNumber(key, displayedNumber(r.limit, temperature, unit), unitText));
        info[QStringLiteral("alertSeconds")] = QString::fromStdString(fmt::format("{:.0f}", r.seconds));
        info[QStringLiteral("alertText")] = QString::fromStdString("Alert " + ReadingWatch::limitText(*held, r, unit) +
                                                                   fmt::format(", held {:.0f} s", r.seconds));
    } else {
        info[QStringLiteral("alertAbove")] = true;
        info[QStringLiteral("alertSeconds")] = QString::fromStdString(fmt::format("{:.0f}", defaultAlertSeconds));
        // A round number just above the present value.
        const double now = shown.numericValue ? *shown.numericValue : 0;
        info[QStringLiteral("alertLimit")] =
            QString::fromStdString(editableNumber(key, temperature ? std::ceil(now / 5.0) * 5.0 + 10 : now, unitText));
    }
    return info;
}

QString PanelModel::alertError(const QString& keyText, const QString& limitText, const QString& secondsText) const {
    const SMCReading* held = storeReading(keyText.toStdString());
    if (!store_ || !held) return QStringLiteral("This reading is gone");
    if (!held->numericValue) return QStringLiteral("This reading has no number to watch");
    const auto limit = parsedNumber(limitText);
    if (!limit) return QStringLiteral("The limit must be a number");
    // Within what this kind of sensor can read: a limit no working sensor reaches never fires.
    const bool temperature = isTemperature(*held);
    const double heldLimit = heldNumber(*limit, temperature, store_->temperatureUnit());
    const std::string unit = storetext::trimmed(held->unit);
    for (const PlausibleRange& range : plausibleRanges()) {
        if (range.unit != unit) continue;
        if ((range.lowest && heldLimit < *range.lowest) || (range.highest && heldLimit > *range.highest)) {
            const auto shown = [&](double v) {
                return formattedNumber(held->key, displayedNumber(v, temperature, store_->temperatureUnit()),
                                       storetext::trimmed(displayedReading(*held, store_->temperatureUnit()).unit));
            };
            const std::string shownUnit = storetext::trimmed(displayedReading(*held, store_->temperatureUnit()).unit);
            if (range.lowest && range.highest) {
                return QString::fromStdString(fmt::format("The limit must lie between {} and {} {}",
                                                          shown(*range.lowest), shown(*range.highest), shownUnit));
            }
            if (range.highest) {
                return QString::fromStdString(
                    fmt::format("The limit must be at most {} {}", shown(*range.highest), shownUnit));
            }
            return QString::fromStdString(
                fmt::format("The limit must be at least {} {}", shown(*range.lowest), shownUnit));
        }
        break;
    }
    if (!std::isfinite(heldLimit) || std::abs(heldLimit) > 1e9) return QStringLiteral("The limit is out of range");
    if (!secondsText.trimmed().isEmpty()) {
        const auto seconds = parsedNumber(secondsText);
        if (!seconds || *seconds < 1 || *seconds > 86400) return QStringLiteral("Hold for 1 to 86,400 seconds");
    }
    return {};
}

QString PanelModel::setAlert(const QString& keyText, bool above, const QString& limitText, const QString& secondsText) {
    const std::string key = keyText.toStdString();
    const SMCReading* held = storeReading(key);
    if (!store_ || !held) return QStringLiteral("This reading is gone");
    if (!held->numericValue) return QStringLiteral("This reading has no number to watch");
    const auto limit = parsedNumber(limitText);
    if (!limit) return QStringLiteral("The limit must be a number");
    const QString error = alertError(keyText, limitText, secondsText);
    if (!error.isEmpty()) return error;
    const std::optional<double> seconds =
        secondsText.trimmed().isEmpty() ? std::optional<double>(defaultAlertSeconds) : parsedNumber(secondsText);
    const double heldLimit = heldNumber(*limit, isTemperature(*held), store_->temperatureUnit());
    store_->setAlert(key, AlertRule{above ? AlertDirection::above : AlertDirection::below, heldLimit, *seconds});
    return {};
}

void PanelModel::clearAlert(const QString& key) {
    if (store_) store_->clearAlert(key.toStdString());
}

}  // namespace kelvane
