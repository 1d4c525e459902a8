// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvane binary on a replayed machine, with a watcher and host of our
// own on the private session bus: it shows up as a StatusNotifierItem, answers
// as a host expects, and its menu's Quit ends it cleanly.

#include <QCoreApplication>
#include <QDir>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "SniTestBus.h"
#include "shell/sni/DBusMenu.h"
#include "shell/sni/SniTypes.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Starts the program named by KELVANE_BINARY as a child process and checks it purely from outside,
// over the session bus and through its exit state. A watcher inside the test receives the
// registration, and a second connection plays the host that reads properties and calls methods. Qt
// Test runs the slots in declaration order, and they depend on it: the first stores the service
// name and menu path that the next ones use, and the quit test ends the process so that the last
// one can start it again with other preferences.
const QString kIface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuIface = QStringLiteral("com.canonical.dbusmenu");
// Generous: the whole stack may run under AddressSanitizer on a busy machine.
constexpr int kStartTimeoutMs = 60000;

}  // namespace

class KelvaneOverDBusTest : public QObject {
    Q_OBJECT

    TestWatcher watcher_;
    // QDBusConnection has no default constructor; the empty name gives an unconnected object until
    // initTestCase() assigns the real one.
    QDBusConnection host_{QString()};
    QTemporaryDir home_;
    QProcess kelvane_;
    QString service_;
    QString menuPath_;

    // Reads two environment variables: KELVANE_BINARY for the program and KELVANE_SOURCE_DIR for
    // the sample dump it replays. The previous process must have ended, because QProcess does not
    // start a second one while the first runs. A failed check returns from this helper only, not
    // from the calling test.
    void startKelvane(const QString& home) {
        const QString binary = qEnvironmentVariable("KELVANE_BINARY");
        QVERIFY2(QFileInfo(binary).isExecutable(), qPrintable("KELVANE_BINARY: " + binary));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        // Preferences are looked up below the given home, so the run does not depend on those of
        // the user running the tests; the last test places its file under this same config
        // directory.
        env.insert("XDG_CONFIG_HOME", home + "/config");
        // The offscreen platform lets the child run without a display server.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        kelvane_.setProcessEnvironment(env);
        kelvane_.setProcessChannelMode(QProcess::ForwardedChannels);
        kelvane_.start(binary, {"--smc-dump",
                                qEnvironmentVariable("KELVANE_SOURCE_DIR") + "/resources/samples/intel-mac.smcdump"});
        QVERIFY(kelvane_.waitForStarted(10000));
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        // A named connection of its own has its own unique bus name, so the host is a separate
        // peer from anything using the default session connection.
        host_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kelvane-e2e-host"));
        QVERIFY(host_.isConnected());
        // The watcher is up before the process starts, so the item finds one to register with.
        QVERIFY(watcher_.start());
        startKelvane(home_.path());
    }

    void cleanupTestCase() {
        // Only needed when a test failed before ending its process; after a full pass the process
        // has already exited.
        if (kelvane_.state() != QProcess::NotRunning) {
            kelvane_.kill();
            kelvane_.waitForFinished(5000);
        }
        watcher_.stop();
    }

    void registersAsAStatusNotifierItem() {
        QTRY_VERIFY_WITH_TIMEOUT(!watcher_.registeredItems().isEmpty(), kStartTimeoutMs);
        service_ = watcher_.registeredItems().constFirst();
        // Asks the bus which process owns the name, so an item registered by some other program
        // cannot pass for ours.
        const uint pid = host_.interface()->servicePid(service_).value();
        QCOMPARE(qint64(pid), kelvane_.processId());

        QCOMPARE(getProperty(host_, service_, kPath, kIface, "Id").toString(), QStringLiteral("kelvane"));
        QCOMPARE(getProperty(host_, service_, kPath, kIface, "Category").toString(), QStringLiteral("Hardware"));
        QCOMPARE(getProperty(host_, service_, kPath, kIface, "Status").toString(), QStringLiteral("Active"));
        // The artwork is there, at every size a host asks for.
        SniPixmapList pixmaps;
        getProperty(host_, service_, kPath, kIface, "IconPixmap").value<QDBusArgument>() >> pixmaps;
        QCOMPARE(pixmaps.size(), 5);
        // Sizes come in ascending order, so the last pixmap is the largest. One pixel that is not
        // fully transparent is enough to pass.
        const QImage largest = imageFromSniPixmap(pixmaps.constLast());
        bool opaque = false;
        for (int y = 0; y < largest.height(); ++y)
            for (int x = 0; x < largest.width(); ++x) opaque = opaque || qAlpha(largest.pixel(x, y)) > 0;
        QVERIFY2(opaque, "the icon is blank");
        // Nothing pinned on a fresh start.
        QCOMPARE(getProperty(host_, service_, kPath, kIface, "XAyatanaLabel").toString(), QString());
        // Structures arrive as a QDBusArgument and have to be streamed into the matching type; a
        // plain conversion such as toString() would not unpack them.
        SniToolTip tip;
        getProperty(host_, service_, kPath, kIface, "ToolTip").value<QDBusArgument>() >> tip;
        QCOMPARE(tip.title, QStringLiteral("Kelvane - double-click up to 6 sensors to show them here"));
        // Kept for the quit test, which talks to the menu at whatever path the item announces.
        menuPath_ = getProperty(host_, service_, kPath, kIface, "Menu").value<QDBusObjectPath>().path();
        QVERIFY(!menuPath_.isEmpty());
    }

    void clicksAreAnswered() {
        QVERIFY(!service_.isEmpty());
        // Open and close the popover; the application lives on.
        QCOMPARE(callMethod(host_, service_, kPath, kIface, "Activate", {400, 12}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(callMethod(host_, service_, kPath, kIface, "Activate", {400, 12}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(callMethod(host_, service_, kPath, kIface, "Scroll", {120, "vertical"}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(kelvane_.state(), QProcess::Running);
    }

    void quitFromTheMenuEndsTheApplicationCleanly() {
        QVERIFY(!menuPath_.isEmpty());
        // Parent 0 is the root, depth -1 asks for the whole tree, and the empty list asks for all
        // properties. The reply holds the revision at index 0 and the layout at index 1.
        const QDBusMessage reply =
            callMethod(host_, service_, menuPath_, kMenuIface, "GetLayout", {0, -1, QStringList()});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        DBusMenuLayoutItem root;
        reply.arguments().at(1).value<QDBusArgument>() >> root;
        // Stays -1 when no entry is labelled Quit. The later check for more than 0 also rejects
        // the root's id, and prints the labels found if it fails.
        int quitId = -1;
        QStringList labels;
        for (const DBusMenuLayoutItem& child : root.children) {
            const QString label = child.properties.value("label").toString();
            labels.append(label);
            if (label == QLatin1String("Quit")) quitId = child.id;
        }
        QVERIFY2(quitId > 0, qPrintable(labels.join(", ")));
        QVERIFY(labels.contains(QStringLiteral("Show sensors")));

        // The arguments must match the signature "isvu": the QDBusVariant makes the third a
        // variant, and 0u keeps the timestamp unsigned.
        const QVariantList args{quitId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u};
        QCOMPARE(callMethod(host_, service_, menuPath_, kMenuIface, "Event", args).type(), QDBusMessage::ReplyMessage);
        // The reply to the click may come before the process is gone, so the state is polled. Exit
        // status and code mean something only after that.
        QTRY_VERIFY_WITH_TIMEOUT(kelvane_.state() == QProcess::NotRunning, 20000);
        QCOMPARE(kelvane_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kelvane_.exitCode(), 0);
        QVERIFY(!host_.interface()->isServiceRegistered(service_).value());
    }

    // A replayed machine starts from the saved pins, unit and alerts, and never writes them.
    void aReplayedMachineStartsFromACopyOfTheSavedPreferences() {
        // A separate home keeps these preferences away from the first run. It is deleted when this
        // function returns, after the process has ended.
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.path() + "/config/Kelvane"));
        const QString path = home.path() + "/config/Kelvane/Kelvane.json";
        // Compared byte for byte at the end, so even rewriting the same values with other spacing
        // or key order would fail the test.
        const QByteArray saved = R"({"KelvaneMenuBarKeys": ["TC0P"], "KelvaneMenuBarKey": "TC0P",
 "KelvaneTemperatureUnit": "fahrenheit", "KelvaneAlerts": {"TC0P": {"above": 40, "seconds": 0}}})";
        {
            // The inner scope closes the file, which flushes it to disk before the process starts
            // reading.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(saved);
        }
        // The list still holds the first process's registration, so a new one shows only as
        // growth. The count is taken before the start so that a quick registration is not missed.
        const qsizetype before = watcher_.registrations.size();
        startKelvane(home.path());
        QTRY_VERIFY_WITH_TIMEOUT(watcher_.registrations.size() > before, kStartTimeoutMs);
        service_ = watcher_.registrations.constLast().service;
        // 54.25 °C on the sample machine, in °F; the alert (above 40 °C at once) holds.
        QTRY_COMPARE_WITH_TIMEOUT(getProperty(host_, service_, kPath, kIface, "XAyatanaLabel").toString(),
                                  QString::fromUtf8(" 129.65\u00B0F"), kStartTimeoutMs);
        // The lambda runs again on each poll and fetches a fresh tooltip. Both numbers are
        // converted: 54.25 × 9 / 5 + 32 = 129.65 and 40 × 9 / 5 + 32 = 104.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                SniToolTip tip;
                getProperty(host_, service_, kPath, kIface, "ToolTip").value<QDBusArgument>() >> tip;
                return tip.title.contains(
                    QString::fromUtf8("Alert \u2022 CPU Proximity: 129.65 \u00B0F (above 104 \u00B0F)"));
            }(),
            20000);
        QCOMPARE(callMethod(host_, service_, kPath, kIface, "Activate", {400, 12}).type(), QDBusMessage::ReplyMessage);
        // On Unix this sends SIGTERM, and the program is expected to end by itself with code 0.
        // The file is read only afterwards, so a write made during shutdown would be caught too.
        kelvane_.terminate();
        QVERIFY(kelvane_.waitForFinished(20000));
        QCOMPARE(kelvane_.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), saved);
        QVERIFY(!QFileInfo::exists(path + ".broken"));
    }
};

// The test needs an event loop for D-Bus and the polling macros but shows no window, so a
// QCoreApplication is enough.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    KelvaneOverDBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "KelvaneOverDBusTest.moc"
