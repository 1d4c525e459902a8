// SPDX-License-Identifier: GPL-3.0-or-later
#include "SniTestBus.h"

#include <QDBusConnectionInterface>

namespace kelvane::test {

namespace {

class WatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit WatcherAdaptor(TestWatcher* watcher) : QDBusAbstractAdaptor(watcher), watcher_(watcher) {}
    QStringList items() const { return watcher_->registeredItems(); }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        if (watcher_->registerItem(service)) emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    TestWatcher* watcher_;
};

}  // namespace

int TestWatcher::generation_ = 0;

TestWatcher::TestWatcher(QObject* parent) : QObject(parent) { new WatcherAdaptor(this); }

TestWatcher::~TestWatcher() { stop(); }

bool TestWatcher::start() {
    stop();
    registrations.clear();
    connectionName_ = QStringLiteral("kelvane-test-watcher-%1").arg(++generation_);
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!connection.isConnected()) return false;
    running_ = true;
    return connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::ExportAdaptors) &&
           connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void TestWatcher::stop() {
    if (!running_) return;
    QDBusConnection connection(connectionName_);
    // Released by name first: closing the connection frees it only some time later.
    connection.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    connection.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(connectionName_);
    running_ = false;
}

QStringList TestWatcher::registeredItems() const {
    QStringList items;
    // As real watchers do: each service once, and only while it is on the bus.
    QDBusConnectionInterface* bus = QDBusConnection(connectionName_).interface();
    for (const Registration& r : registrations)
        if (!items.contains(r.service) && bus && bus->isServiceRegistered(r.service).value()) items.append(r.service);
    return items;
}

bool TestWatcher::registerItem(const QString& service) {
    if (rejectCalls > 0) {
        --rejectCalls;
        sendErrorReply(QDBusError::UnknownObject, QStringLiteral("not ready"));
        return false;
    }
    // A call that outlived its item, or a name nobody owns.
    QDBusConnectionInterface* bus = QDBusConnection(connectionName_).interface();
    if (!bus || !bus->isServiceRegistered(service).value()) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such service"));
        return false;
    }
    registrations.append({service, calledFromDBus() ? message().service() : QString()});
    return true;
}

QDBusMessage callAndWait(const QDBusConnection& connection, const QDBusMessage& call, int timeoutMs) {
    QDBusPendingCall pending = connection.asyncCall(call, timeoutMs);
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, timeoutMs + 1000))
        return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no reply"));
    return pending.reply();
}

QDBusMessage callMethod(const QDBusConnection& connection, const QString& service, const QString& path,
                        const QString& interface, const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    return callAndWait(connection, call);
}

QVariant getProperty(const QDBusConnection& connection, const QString& service, const QString& path,
                     const QString& interface, const QString& name) {
    const QDBusMessage reply = callMethod(connection, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                          QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QString introspect(const QDBusConnection& connection, const QString& service, const QString& path) {
    const QDBusMessage reply = callMethod(
        connection, service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().toString();
}

}  // namespace kelvane::test

#include "SniTestBus.moc"
