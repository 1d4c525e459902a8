// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kelvane {

// (ia{sv}av): an item, its properties and its children, each child a variant of the same.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// (ia{sv})
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// (ias)
struct DBusMenuItemKeys {
    int id = 0;
    QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// (isvu)
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

void registerDBusMenuTypes();

// A flat, fixed menu exported as com.canonical.dbusmenu. Clicks come out as
// itemClicked, on a later turn of the event loop so that the D-Bus reply goes first.
class DBusMenuExporter : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    struct Entry {
        int id = 0;     // > 0; 0 is the root
        QString label;  // empty: a separator
    };

    explicit DBusMenuExporter(QList<Entry> entries, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool exportOn(QDBusConnection connection, const QString& path);

    // The D-Bus side; false when `id` names no item.
    bool hasItem(int id) const;
    QList<int> itemIds() const;  // the root first
    uint revision() const { return 1; }
    // Empty `names`: every property.
    QVariantMap properties(int id, const QStringList& names) const;
    DBusMenuLayoutItem layout(int parentId, int depth, const QStringList& names) const;
    bool handleEvent(int id, const QString& eventId);
    // Answers the D-Bus call being handled with InvalidArgs.
    void rejectCall(const QString& message) const;

signals:
    void itemClicked(int id);
    // The host opened or closed the menu as a whole.
    void menuOpened();
    void menuClosed();

private:
    QList<Entry> entries_;
    QDBusConnection connection_;
    QString path_;
};

}  // namespace kelvane

Q_DECLARE_METATYPE(kelvane::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(kelvane::DBusMenuItemProperties)
Q_DECLARE_METATYPE(kelvane::DBusMenuItemKeys)
Q_DECLARE_METATYPE(kelvane::DBusMenuEvent)
