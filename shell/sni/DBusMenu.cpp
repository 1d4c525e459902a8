// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/sni/DBusMenu.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QTimer>

#include <mutex>
#include <utility>

namespace kelvane {

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children) arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant variant;
        arg >> variant;
        DBusMenuLayoutItem child;
        const QVariant value = variant.variant();
        if (value.canConvert<QDBusArgument>()) {
            value.value<QDBusArgument>() >> child;
        } else if (value.canConvert<DBusMenuLayoutItem>()) {
            child = value.value<DBusMenuLayoutItem>();
        }
        item.children.append(child);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
    arg.beginStructure();
    // An empty variant cannot be marshalled, and QtDBus derives the signature from a default value.
    const QDBusVariant data = event.data.variant().isValid() ? event.data : QDBusVariant(0);
    arg << event.id << event.eventId << data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

void registerDBusMenuTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<QList<int>>();
    });
}

namespace {

class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenuExporter* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {}

    uint version() const { return 3; }
    QString textDirection() const {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   kelvane::DBusMenuLayoutItem& layout) {
        if (!menu_->hasItem(parentId)) {
            menu_->rejectCall(QStringLiteral("No menu item with id %1").arg(parentId));
            return 0;
        }
        layout = menu_->layout(parentId, recursionDepth, propertyNames);
        return menu_->revision();
    }

    QList<kelvane::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        // An empty list asks for every item.
        const QList<int> wanted = ids.isEmpty() ? menu_->itemIds() : ids;
        DBusMenuItemPropertiesList result;
        for (const int id : std::as_const(wanted))
            if (menu_->hasItem(id)) result.append({id, menu_->properties(id, propertyNames)});
        return result;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        const QVariantMap props = menu_->hasItem(id) ? menu_->properties(id, {name}) : QVariantMap{};
        if (!props.contains(name)) {
            menu_->rejectCall(QStringLiteral("Menu item %1 has no property %2").arg(id).arg(name));
            return QDBusVariant(QVariant(QString()));
        }
        return QDBusVariant(props.value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp) {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        if (!menu_->handleEvent(id, eventId)) menu_->rejectCall(QStringLiteral("No menu item with id %1").arg(id));
    }

    // QtDBus looks argument types up by the name spelled here, which must not be a typedef.
    QList<int> EventGroup(const QList<kelvane::DBusMenuEvent>& events) {
        QList<int> idErrors;
        for (const DBusMenuEvent& event : events)
            if (!menu_->handleEvent(event.id, event.eventId)) idErrors.append(event.id);
        if (!events.isEmpty() && idErrors.size() == events.size())
            menu_->rejectCall(QStringLiteral("No menu item for any of the events"));
        return idErrors;
    }

    bool AboutToShow(int id) {
        if (!menu_->hasItem(id)) menu_->rejectCall(QStringLiteral("No menu item with id %1").arg(id));
        return false;  // the menu never changes
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        idErrors.clear();
        for (const int id : ids)
            if (!menu_->hasItem(id)) idErrors.append(id);
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const QList<kelvane::DBusMenuItemProperties>& updatedProps,
                                const QList<kelvane::DBusMenuItemKeys>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter* menu_;
};

}  // namespace

DBusMenuExporter::DBusMenuExporter(QList<Entry> entries, QObject* parent)
    : QObject(parent), entries_(std::move(entries)), connection_(QString()) {
    registerDBusMenuTypes();
    new DBusMenuAdaptor(this);
}

DBusMenuExporter::~DBusMenuExporter() {
    if (!path_.isEmpty()) connection_.unregisterObject(path_);
}

bool DBusMenuExporter::exportOn(QDBusConnection connection, const QString& path) {
    if (!path_.isEmpty()) connection_.unregisterObject(path_);
    path_.clear();
    connection_ = connection;
    if (!connection_.registerObject(path, this, QDBusConnection::ExportAdaptors)) return false;
    path_ = path;
    return true;
}

QList<int> DBusMenuExporter::itemIds() const {
    QList<int> ids{0};
    for (const Entry& entry : entries_) ids.append(entry.id);
    return ids;
}

bool DBusMenuExporter::hasItem(int id) const {
    if (id == 0) return true;
    for (const Entry& entry : entries_)
        if (entry.id == id) return true;
    return false;
}

QVariantMap DBusMenuExporter::properties(int id, const QStringList& names) const {
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else {
        for (const Entry& entry : entries_) {
            if (entry.id != id) continue;
            if (entry.label.isEmpty()) {
                all.insert(QStringLiteral("type"), QStringLiteral("separator"));
            } else {
                all.insert(QStringLiteral("type"), QStringLiteral("standard"));
                all.insert(QStringLiteral("label"), entry.label);
                all.insert(QStringLiteral("enabled"), true);
            }
            all.insert(QStringLiteral("visible"), true);
        }
    }
    if (names.isEmpty()) return all;
    QVariantMap picked;
    for (const QString& name : names)
        if (all.contains(name)) picked.insert(name, all.value(name));
    return picked;
}

DBusMenuLayoutItem DBusMenuExporter::layout(int parentId, int depth, const QStringList& names) const {
    DBusMenuLayoutItem item{parentId, properties(parentId, names), {}};
    // Only the root has children; depth 0 asks for the item alone, -1 for everything.
    if (parentId == 0 && depth != 0)
        for (const Entry& entry : entries_) item.children.append({entry.id, properties(entry.id, names), {}});
    return item;
}

bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    if (!hasItem(id)) return false;
    if (id != 0 && eventId == QLatin1String("clicked"))
        QTimer::singleShot(0, this, [this, id] { emit itemClicked(id); });
    if (id == 0 && eventId == QLatin1String("opened")) QTimer::singleShot(0, this, &DBusMenuExporter::menuOpened);
    if (id == 0 && eventId == QLatin1String("closed")) QTimer::singleShot(0, this, &DBusMenuExporter::menuClosed);
    return true;
}

void DBusMenuExporter::rejectCall(const QString& message) const {
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, message);
}

}  // namespace kelvane

#include "DBusMenu.moc"
