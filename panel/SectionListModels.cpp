// SPDX-License-Identifier: GPL-3.0-or-later
#include "SectionListModels.h"

#include <algorithm>
#include <set>

#include <QQmlEngine>

#include "SensorRowText.h"
#include "store/Plausibility.h"
#include "store/StoreText.h"
#include "resources/KelvaneResources.h"

namespace kelvane {

namespace {

// Keeps the panel's two-level list, section cards that each hold a row model, in step with freshly
// built sections without resetting either model. A sync turns the new readings into rows, then one
// shared routine compares old and new items by key and reports only the removals, moves,
// insertions and changes it makes, so views keep the delegates of whatever stays. The section
// model owns the row models and hands them to QML through a role, so a row change is signalled by
// the inner model and not by the card. Role lookups turn the stored rows into text, colours and
// flags on request.
QVariantList colorList(const std::vector<QColor>& colors) {
    QVariantList list;
    for (const auto& c : colors) list.push_back(c);
    return list;
}

}  // namespace

// Edits `current` in place until it has the keys and order of `target`. After step i, positions 0
// to i hold the target's items, so later steps only look further down. With A B C D and target D A
// C, B is removed, D moves from 2 to 0, and A and C then match where they stand. Each change to
// the vector sits between its begin and end calls, as Qt's item models require.
template <class Item, class KeyOf, class Assign, class Prepare>
void KeyedListModel::syncByKey(std::vector<Item>& current, std::vector<Item> target, KeyOf keyOf, Assign assign,
                               Prepare prepareInsert) {
    std::set<std::string> targetKeys;
    for (const auto& item : target) targetKeys.insert(keyOf(item));
    // Runs from the back so that an erase doesn't shift the indexes still to be visited.
    for (int i = static_cast<int>(current.size()) - 1; i >= 0; --i) {
        if (!targetKeys.contains(keyOf(current[static_cast<std::size_t>(i)]))) {
            beginRemoveRows({}, i, i);
            current.erase(current.begin() + i);
            endRemoveRows();
        }
    }
    for (std::size_t i = 0; i < target.size(); ++i) {
        // A copy, because the target item is moved from further down.
        const std::string key = keyOf(target[i]);
        if (i < current.size() && keyOf(current[i]) == key) {
            assign(static_cast<int>(i), current[i], std::move(target[i]));
            continue;
        }
        // The search starts past i, since position i has just failed to match; the min keeps the
        // start iterator within the vector when `current` is already used up.
        auto found = std::find_if(current.begin() + static_cast<std::ptrdiff_t>(std::min(i + 1, current.size())),
                                  current.end(), [&](const Item& item) { return keyOf(item) == key; });
        if (found != current.end()) {
            const int from = static_cast<int>(found - current.begin());
            // The destination is always above the source here, so Qt takes i as the row's final
            // index, with none of the offset a downward move needs.
            beginMoveRows({}, from, from, {}, static_cast<int>(i));
            // Brings the found item to i and shifts those between down by one, keeping their
            // order.
            std::rotate(current.begin() + static_cast<std::ptrdiff_t>(i), found, found + 1);
            endMoveRows();
            assign(static_cast<int>(i), current[i], std::move(target[i]));
        } else {
            const int at = static_cast<int>(i);
            // Runs before the insertion is announced, because a view may read the new item as soon
            // as the rows are reported.
            prepareInsert(target[i]);
            beginInsertRows({}, at, at);
            current.insert(current.begin() + at, std::move(target[i]));
            endInsertRows();
        }
    }
    // Only duplicate keys leave anything behind.
    if (current.size() > target.size()) {
        // With A A listed and a target of A, both pass the removal step, one is matched and the
        // other is cut off here.
        beginRemoveRows({}, static_cast<int>(target.size()), static_cast<int>(current.size()) - 1);
        current.resize(target.size());
        endRemoveRows();
    }
}

int SensorRowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SensorRowListModel::data(const QModelIndex& index, int role) const {
    // A stale or foreign index gets an invalid QVariant instead of reading outside the vector.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case KeyRole: return QString::fromStdString(row.reading.key);
        case RowNameRole: return QString::fromStdString(rowName(row.reading));
        case MetadataLineRole: return QString::fromStdString(metadataLine(row.reading));
        // The last value of a sensor that stopped answering is never shown as current.
        case RowValueRole:
            if (!row.notAnsweringSince.empty())
                return QString::fromStdString("not answering since " + row.notAnsweringSince);
            return QString::fromStdString(rowValue(row.reading));
        case PinnedRole: return row.pinned;
        case BackgroundColorsRole: return colorList(rowBackgroundColors(row.pinned, accent_));
        case ToolTipRole: {
            std::string tip = rowToolTip(row.pinned, row.withoutTray);
            if (row.implausible) tip += "\n" + std::string(impossibleValueText);
            return QString::fromStdString(tip);
        }
        case ImplausibleRole: return row.implausible;
        case AlertRole: return row.alert;
        case KeyBadgeRole: return QString::fromStdString(keyBadgeText(row.reading));
        case ChipLineRole: return QString::fromStdString(chipLine(readingChip(row.reading)));
        case NumericRole: return row.reading.numericValue.has_value();
        // Read out with its whole unit: "54.25 °C", not the pill's "54.25°".
        case SpokenValueRole:
            if (!row.notAnsweringSince.empty())
                return QString::fromStdString("not answering since " + row.notAnsweringSince);
            return QString::fromStdString(storetext::trimmed(row.reading.displayValue()));
        case NotAnsweringRole: return !row.notAnsweringSince.empty();
        default: return {};
    }
}

QHash<int, QByteArray> SensorRowListModel::roleNames() const {
    return {
        {KeyRole, "key"},           {RowNameRole, "rowName"},         {MetadataLineRole, "metadataLine"},
        {RowValueRole, "rowValue"}, {PinnedRole, "pinned"},           {BackgroundColorsRole, "backgroundColors"},
        {ToolTipRole, "toolTip"},   {ImplausibleRole, "implausible"}, {NotAnsweringRole, "notAnswering"},
        {AlertRole, "alert"},       {KeyBadgeRole, "keyBadge"},       {ChipLineRole, "chipLine"},
        {NumericRole, "numeric"},   {SpokenValueRole, "spokenValue"},
    };
}

void SensorRowListModel::sync(std::vector<Row> target, const QColor& accent) {
    const int before = count();
    // Background colours come from the accent, which is not part of a Row, so a new accent must
    // repaint even rows that compare equal.
    const bool accentChanged = accent_ != accent;
    accent_ = accent;
    syncByKey(
        rows_, std::move(target), [](const Row& row) { return row.reading.key; },
        [this, accentChanged](int i, Row& current, Row next) {
            const bool same = current == next;
            if (same && !accentChanged) return;
            current = std::move(next);
            // Naming no roles marks all of them as changed.
            emit dataChanged(index(i), index(i));
        },
        [](Row&) {});
    if (count() != before) emit countChanged();
}

SensorSectionListModel::~SensorSectionListModel() = default;

int SensorSectionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(sections_.size());
}

QVariant SensorSectionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Section& section = sections_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case SectionIdRole: return QString::fromStdString(section.model.id);
        case TitleRole: return QString::fromStdString(section.model.title);
        case SubtitleRole: return QString::fromStdString(section.model.subtitle);
        case IconRole: return symbolGlyph(section.model.icon);
        case AccentRole: return accentColor(section.model.accent);
        // Derived from the row model's size, so sync has to signal this role itself when that size
        // changes.
        case CountTextRole: return QString::fromStdString(sectionCountText(section.rows->rows().size()));
        case RowsRole: return QVariant::fromValue(static_cast<QObject*>(section.rows.get()));
        default: return {};
    }
}

QHash<int, QByteArray> SensorSectionListModel::roleNames() const {
    return {
        {SectionIdRole, "sectionId"}, {TitleRole, "title"},         {SubtitleRole, "subtitle"}, {IconRole, "icon"},
        {AccentRole, "accent"},       {CountTextRole, "countText"}, {RowsRole, "rows"},
    };
}

void SensorSectionListModel::sync(const std::vector<SensorSectionModel>& target,
                                  const std::vector<std::string>& pinnedKeys, TemperatureUnit unit,
                                  const std::set<std::string>& alertKeys,
                                  const std::map<std::string, QDateTime>& notAnswering, bool withoutTray) {
    const std::set<std::string> pinned(pinnedKeys.begin(), pinnedKeys.end());
    const auto rowsOf = [&](const SensorSectionModel& model) {
        std::vector<SensorRowListModel::Row> rows;
        rows.reserve(model.readings.size());
        for (const auto& reading : model.readings) {
            const auto stopped = notAnswering.find(reading.key);
            // Plausibility is judged on the reading as it came, before conversion to the shown
            // unit. An empty time string means the sensor is answering.
            rows.push_back({displayedReading(reading, unit), pinned.contains(reading.key), isImplausible(reading),
                            alertKeys.contains(reading.key),
                            stopped == notAnswering.end()
                                ? std::string()
                                : stopped->second.toLocalTime().toString(QStringLiteral("HH:mm")).toStdString(),
                            withoutTray});
        }
        return rows;
    };
    std::vector<Section> next;
    next.reserve(target.size());
    // Row models start out null: a listed section keeps the one it has, and only an inserted one
    // gets a new one.
    for (const auto& model : target) next.push_back(Section{model, nullptr});
    const int before = count();
    syncByKey(
        sections_, std::move(next), [](const Section& s) { return s.model.id; },
        [&](int i, Section& current, Section incoming) {
            const std::size_t rowsBefore = current.rows->rows().size();
            // Only the rows are refreshed for an id already listed; title, subtitle, icon and
            // accent stay as they were at insertion.
            current.rows->sync(rowsOf(incoming.model), accentColor(current.model.accent));
            current.model.readings.clear();
            if (current.rows->rows().size() != rowsBefore) emit dataChanged(index(i), index(i), {CountTextRole});
        },
        [&](Section& incoming) {
            // A new card gets its rows before the view sees it.
            incoming.rows.reset(new SensorRowListModel(this));
            // The unique_ptr decides when the row model dies, not QML's garbage collector. The
            // QObject parent doesn't delete it a second time, as a destroyed child leaves its
            // parent's list.
            QQmlEngine::setObjectOwnership(incoming.rows.get(), QQmlEngine::CppOwnership);
            incoming.rows->sync(rowsOf(incoming.model), accentColor(incoming.model.accent));
            // The rows now hold their own readings, so the section keeps no second set.
            incoming.model.readings.clear();
        });
    if (count() != before) emit countChanged();
}

// Returns the reading as converted for display, or null when no row has the key. The pointer leads
// into a row vector, so use it before the next sync, which may move or drop the row.
const SMCReading* SensorSectionListModel::findReading(const std::string& key) const {
    for (const auto& section : sections_) {
        for (const auto& row : section.rows->rows()) {
            if (row.reading.key == key) return &row.reading;
        }
    }
    return nullptr;
}

const SensorRowListModel* SensorSectionListModel::rowsAt(int section) const {
    if (section < 0 || section >= count()) return nullptr;
    return sections_[static_cast<std::size_t>(section)].rows.get();
}

}  // namespace kelvane
