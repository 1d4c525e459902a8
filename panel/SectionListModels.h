// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QDateTime>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SensorSections.h"
#include "store/TemperatureUnit.h"

namespace kelvane {

// A list model brought up to date by key: items that stay keep their place in the view.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Brings `current` to the order and contents of `target`, matching items by key with few
    // removals, moves and insertions. `assign(i, current, incoming)` updates an item that stays;
    // `prepareInsert(incoming)` readies one before the view sees it.
    template <class Item, class KeyOf, class Assign, class Prepare>
    void syncByKey(std::vector<Item>& current, std::vector<Item> target, KeyOf keyOf, Assign assign,
                   Prepare prepareInsert);
};

// The rows of one section card. Updated in place by key, so that a refresh that only changes
// values keeps the row items (and a double-click in progress) alive.
class SensorRowListModel : public KeyedListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        RowNameRole,
        MetadataLineRole,
        RowValueRole,
        PinnedRole,
        BackgroundColorsRole,
        ToolTipRole,
        ImplausibleRole,
        AlertRole,
        KeyBadgeRole,
        ChipLineRole,
        NumericRole,
        SpokenValueRole,
        NotAnsweringRole,
    };

    struct Row {
        SMCReading reading;  // as shown: temperatures in the chosen unit
        bool pinned = false;
        bool implausible = false;            // judged on the reading as the store holds it
        bool alert = false;                  // an alert watches it
        std::string notAnsweringSince = {};  // "21:05" once it stopped answering; empty while it answers
        bool withoutTray = false;            // the panel is a window: pins show in its title

        friend bool operator==(const Row&, const Row&) = default;
    };

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<Row>& rows() const { return rows_; }
    void sync(std::vector<Row> target, const QColor& accent);

signals:
    void countChanged();

private:
    std::vector<Row> rows_;
    QColor accent_;
};

// The section cards of the panel, in table order; each holds its row model.
class SensorSectionListModel : public KeyedListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        SectionIdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        IconRole,
        AccentRole,
        CountTextRole,
        RowsRole,
    };

    using KeyedListModel::KeyedListModel;
    ~SensorSectionListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(sections_.size()); }
    // `unit`, `alertKeys` and `notAnswering` only change how rows are shown.
    void sync(const std::vector<SensorSectionModel>& target, const std::vector<std::string>& pinnedKeys,
              TemperatureUnit unit = TemperatureUnit::celsius, const std::set<std::string>& alertKeys = {},
              const std::map<std::string, QDateTime>& notAnswering = {}, bool withoutTray = false);
    // The reading shown under `key`, if any section lists it.
    const SMCReading* findReading(const std::string& key) const;
    const SensorRowListModel* rowsAt(int section) const;

signals:
    void countChanged();

private:
    // Row models are children of this model; one that a card being torn down may still
    // reference is deleted later.
    struct LaterDeleter {
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    struct Section {
        SensorSectionModel model;  // header only: the readings live in the row model
        std::unique_ptr<SensorRowListModel, LaterDeleter> rows;
    };
    std::vector<Section> sections_;
};

}  // namespace kelvane
