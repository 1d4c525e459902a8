// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts reach a real notification daemon: dunst, on a private session bus and a
// private X server, is told by the store's alerts on a replayed machine whose
// temperature crosses the limit, holds, comes back past the margin and crosses again.
// What dunst received is read back with `dunstctl history`.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bridge/SMCBridge.h"
#include "bridge/replay/Dump.h"
#include "shell/AlertNotifier.h"
#include "store/KelvaneStore.h"
#include "support/XServer.h"

namespace kelvane {
namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "alert_notification_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

std::string sp78Bytes(double celsius) {
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(celsius * 256));
    return fmt::format("{:02x} {:02x}", raw >> 8, raw & 0xFF);
}

// The replayed machine at one moment: a CPU proximity temperature.
void replay(double celsius) {
    const auto dump = parseDump("TC0P  [sp78]  (bytes " + sp78Bytes(celsius) + ")\n", "crossing.txt");
    ASSERT_TRUE(dump) << dump.error.text();
    SMCBridge::setService(makeReplayedService(*dump.dump));
    SMCBridge::setRegistry(makeReplayedRegistry(*dump.dump));
}

class AlertNotification : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        dunstctl = QStandardPaths::findExecutable("dunstctl");
        const QString dunstBinary = QStandardPaths::findExecutable("dunst");
        if (xvfb.isEmpty() || dunstctl.isEmpty() || dunstBinary.isEmpty()) {
            GTEST_SKIP() << "dunst or Xvfb is missing: run scripts/install-deps.sh";
        }
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        ASSERT_TRUE(server.start({800, 600})) << "Xvfb did not start";
        ASSERT_TRUE(dir.isValid());
        // No stacking of alike notifications, nothing left out of the history.
        const QString config = dir.filePath("dunstrc");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[global]\n    stack_duplicates = false\n    history_length = 50\n    timeout = 0\n");
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", server.display());
        env.remove("WAYLAND_DISPLAY");
        dunst.setProcessEnvironment(env);
        dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        dunst.start(dunstBinary, {"-config", config});
        ASSERT_TRUE(dunst.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return QDBusConnection::sessionBus()
                    .interface()
                    ->isServiceRegistered("org.freedesktop.Notifications")
                    .value();
            },
            20000))
            << "dunst did not take org.freedesktop.Notifications";
    }
    void TearDown() override {
        if (dunst.state() != QProcess::NotRunning) {
            dunst.terminate();
            dunst.waitForFinished(5000);
        }
        SMCBridge::setService(nullptr);
    }

    QJsonArray history() {
        QProcess close;
        close.start(dunstctl, {"close-all"});
        close.waitForFinished(10000);
        QProcess ctl;
        ctl.start(dunstctl, {"history"});
        EXPECT_TRUE(ctl.waitForFinished(10000));
        const QJsonDocument doc = QJsonDocument::fromJson(ctl.readAllStandardOutput());
        // {"type": "aa{sv}", "data": [[ {appname: {data: ...}, summary: ..., body: ...}, ... ]]}
        return doc.object().value("data").toArray().at(0).toArray();
    }

    static QString field(const QJsonValue& notification, const char* name) {
        return notification.toObject().value(name).toObject().value("data").toString();
    }

    support::XServer server;
    QTemporaryDir dir;
    QString dunstctl;
    QProcess dunst;
};

TEST_F(AlertNotification, FiresOnceHoldsAndFiresAgainAfterComingBackPastTheMargin) {
    replay(60);
    auto now = std::make_shared<QDateTime>(QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC));
    KelvaneStore store(
        makeMemoryPreferences(), nullptr, [now] { return *now; }, false);
    AlertNotifier notifier;
    QObject::connect(&store, &KelvaneStore::kelvaneAlertFired, &notifier, &AlertNotifier::notify);
    QSignalSpy delivered(&notifier, &AlertNotifier::delivered);
    QSignalSpy fired(&store, &KelvaneStore::kelvaneAlertFired);

    store.setAlert("TC0P", AlertRule{AlertDirection::above, 80, 10});
    // The panel is closed and nothing is pinned: the alert alone has the reading read.
    const auto tick = [&](double celsius) {
        replay(celsius);
        *now = now->addSecs(3);
        QSignalSpy completed(&store, &KelvaneStore::refreshCompleted);
        store.refreshMenuBarOnly();
        ASSERT_TRUE(completed.wait(20000));
    };
    for (double c : {60.0, 84.0, 85.0, 86.0, 87.0}) tick(c);
    EXPECT_EQ(fired.count(), 0) << "above the limit for 9 s of 10";
    tick(88);
    ASSERT_EQ(fired.count(), 1);
    for (double c : {90.0, 92.0, 79.0, 85.0, 85.0, 85.0, 85.0, 85.0}) tick(c);
    EXPECT_EQ(fired.count(), 1) << "held, and 79 °C is within the margin";
    tick(77);
    for (double c : {84.0, 85.0, 86.0, 87.0, 88.0}) tick(c);
    ASSERT_EQ(fired.count(), 2);

    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() == 2; }, 10000));
    for (const auto& call : delivered) {
        EXPECT_GT(call.at(0).toUInt(), 0u);
        EXPECT_EQ(call.at(1).toString(), QString());
    }
    const QJsonArray received = history();
    ASSERT_EQ(received.size(), 2) << QJsonDocument(received).toJson().toStdString();
    for (const QJsonValue& n : received) {
        EXPECT_EQ(field(n, "appname"), "Kelvane");
        EXPECT_EQ(field(n, "summary"), QString::fromUtf8("CPU Proximity: 88 \u00B0C"));
        EXPECT_EQ(field(n, "body"), QString::fromUtf8("Above 80 \u00B0C for 10 s"));
    }
    store.shutdown();
}

// dunst reads markup in bodies (it says so in its capabilities): a sensor label that looks like
// markup reaches it escaped, to be shown as written, never as bold text, a link or a file's image.
TEST_F(AlertNotification, ALabelThatLooksLikeMarkupIsShownAsWritten) {
    AlertNotifier notifier;
    QSignalSpy delivered(&notifier, &AlertNotifier::delivered);
    const QString body = QStringLiteral("<b>Tdie</b> <img src='/tmp/kelvane-fifo'> & <a href='x'>y</a>: above 80");
    notifier.notify({{"summary", "Tdie: 90 \u00B0C"}, {"body", body}});
    ASSERT_TRUE(delivered.wait(10000));
    const QJsonArray received = history();
    ASSERT_EQ(received.size(), 1) << QJsonDocument(received).toJson().toStdString();
    EXPECT_EQ(field(received.at(0), "body"), body.toHtmlEscaped());
}

TEST_F(AlertNotification, NoDaemonIsReportedNotFatal) {
    dunst.terminate();
    dunst.waitForFinished(5000);
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return !QDBusConnection::sessionBus()
                        .interface()
                        ->isServiceRegistered("org.freedesktop.Notifications")
                        .value();
        },
        10000));
    AlertNotifier notifier;
    QSignalSpy delivered(&notifier, &AlertNotifier::delivered);
    notifier.notify({{"summary", "CPU: 90 °C"}, {"body", "Above 80 °C for 10 s"}});
    ASSERT_TRUE(delivered.wait(30000));
    EXPECT_EQ(delivered.at(0).at(0).toUInt(), 0u);
    EXPECT_FALSE(delivered.at(0).at(1).toString().isEmpty());
}

}  // namespace
}  // namespace kelvane
