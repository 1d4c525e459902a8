// SPDX-License-Identifier: GPL-3.0-or-later
// The whole shell (store on a replayed machine, delegate, Qt framework, popover)
// with its tray item on a private session bus, as a StatusNotifierItem host sees it.

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QQuickWindow>

#include <memory>

#include "SniTestBus.h"
#include "bridge/SMCBridge.h"
#include "shell/AppDelegate.h"
#include "shell/DataSources.h"
#include "shell/DelegateStore.h"
#include "panel/PanelView.h"
#include "shell/KelvaneApp.h"
#include "shell/sni/AdaptiveStatusItem.h"
#include "shell/sni/SNIStatusItem.h"
#include "shell/sni/SniTypes.h"
#include "store/KelvaneStore.h"
#include "store/Preferences.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

const QString kIface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kPath = QStringLiteral("/StatusNotifierItem");

class LabelRecorder : public QObject {
    Q_OBJECT
public:
    QStringList labels;
public slots:
    void onLabel(const QString& label, const QString&) { labels.append(label); }
};

QWindow* shownPopover() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->objectName() == QLatin1String("KelvanePanel")) return window;
    return nullptr;
}

}  // namespace

class DelegateOverStatusNotifierTest : public QObject {
    Q_OBJECT

    TestWatcher watcher_;
    QDBusConnection host_{QString()};
    std::unique_ptr<KelvaneApp> app_;
    QString service_;

    KelvaneStore& store() { return *static_cast<KelvaneDelegateStore&>(app_->appDelegate().store()).store(); }
    QDBusMessage activate(int x, int y) { return callMethod(host_, service_, kPath, kIface, "Activate", {x, y}); }
    QString toolTip() {
        SniToolTip tip;
        getProperty(host_, service_, kPath, kIface, "ToolTip").value<QDBusArgument>() >> tip;
        return tip.title;
    }

private slots:
    void initTestCase() {
        host_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kelvane-delegate-host"));
        QVERIFY(host_.isConnected());
        QVERIFY(watcher_.start());

        const QString dump = qEnvironmentVariable("KELVANE_SOURCE_DIR") + "/resources/samples/intel-mac.smcdump";
        const DataSources sources = selectDataSources(dump.toStdString());
        SMCBridge::setService(sources.service);
        SMCBridge::setRegistry(sources.registry);

        app_ = std::make_unique<KelvaneApp>(makeMemoryPreferences(),
                                            [](QSize size, KelvaneStore* store, PanelActions* actions) -> QWindow* {
                                                return makePanelWindow(size, store, actions);
                                            });
        app_->appDelegate().applicationDidFinishLaunching();
        auto* item = qobject_cast<AdaptiveStatusItem*>(app_->appDelegate().statusItem());
        QVERIFY(item);
        QVERIFY(item->usesStatusNotifier());
        QTRY_VERIFY(!watcher_.registrations.isEmpty());
        service_ = watcher_.registrations.constFirst().service;
        QTRY_VERIFY(!store().readings().empty());
    }

    void cleanupTestCase() {
        if (!app_) return;
        app_->appDelegate().applicationWillTerminate();
        app_.reset();
        // Tear-down takes the item off the bus.
        QVERIFY(!host_.interface()->isServiceRegistered(service_).value());
        SMCBridge::setService(nullptr);
        SMCBridge::setRegistry(nullptr);
    }

    void pinnedReadingsBecomeTheLabelAndTooltip() {
        LabelRecorder recorder;
        QVERIFY(host_.connect(service_, kPath, kIface, "XAyatanaNewLabel", &recorder, SLOT(onLabel(QString, QString))));
        QCOMPARE(toolTip(), QStringLiteral("Kelvane - double-click up to 6 sensors to show them here"));

        std::vector<SMCReading> shown;
        for (const SMCReading& reading : store().readings())
            if (reading.hasDisplayableValue() && shown.size() < 2) shown.push_back(reading);
        QCOMPARE(shown.size(), size_t(2));

        store().toggleMenuBarReading(shown[0]);
        QTRY_COMPARE(recorder.labels.size(), 1);
        QCOMPARE(recorder.labels.constLast(), QString::fromStdString(store().menuBarTitle()));
        QVERIFY(recorder.labels.constLast().startsWith(' '));
        store().toggleMenuBarReading(shown[1]);
        QTRY_COMPARE(recorder.labels.size(), 2);
        const QString title = QString::fromStdString(store().menuBarTitle());
        QCOMPARE(recorder.labels.constLast(), title);
        QCOMPARE(getProperty(host_, service_, kPath, kIface, "XAyatanaLabel").toString(), title);
        QCOMPARE(toolTip(), QString::fromStdString(store().menuBarToolTip()));

        // The same title posted again sends nothing.
        store().postMenuBarReadingChanged();
        QCOMPARE(getProperty(host_, service_, kPath, kIface, "XAyatanaLabel").toString(), title);
        QCOMPARE(recorder.labels.size(), 2);

        store().toggleMenuBarReading(shown[0]);
        store().toggleMenuBarReading(shown[1]);
        QTRY_COMPARE(recorder.labels.size(), 4);
        QCOMPARE(recorder.labels.constLast(), QString());
        QCOMPARE(toolTip(), QStringLiteral("Kelvane - double-click up to 6 sensors to show them here"));
    }

    void activateOpensThePopoverUnderThePoint_data() {
        QTest::addColumn<double>("fx");  // the point, as a fraction of the available area
        QTest::addColumn<double>("fy");
        QTest::newRow("top panel, middle") << 0.5 << 0.0;
        QTest::newRow("top panel, right corner") << 0.99 << 0.0;
        QTest::newRow("bottom panel, left corner") << 0.01 << 1.0;
    }

    void activateOpensThePopoverUnderThePoint() {
        QFETCH(double, fx);
        QFETCH(double, fy);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // A panel's items sit a few pixels inside the screen's edge.
        const QPoint point(available.left() + int(fx * (available.width() - 1)),
                           fy == 0.0 ? available.top() + 12 : available.bottom() - 12);

        QVERIFY(!shownPopover());
        QCOMPARE(activate(point.x(), point.y()).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(shownPopover());
        QWindow* popover = shownPopover();
        // Opened as the strip, grown to full height.
        QTRY_VERIFY(popover->height() > 54);
        QTRY_VERIFY(app_->appDelegate().popover().contentSize().height() == popover->height());
        const QRect frame = popover->geometry();

        QVERIFY2(
            available.contains(frame),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        if (fy == 0.0) {
            QCOMPARE(frame.top(), point.y() + 1);  // hangs from the point
        } else {
            QCOMPARE(frame.bottom(), point.y() - 1);  // stands on it
        }
        const bool roomToCentre =
            point.x() - frame.width() / 2 >= available.left() && point.x() + frame.width() / 2 <= available.right();
        if (roomToCentre) {
            QVERIFY(qAbs(frame.center().x() - point.x()) <= 1);
        } else {
            QVERIFY(frame.left() == available.left() || frame.right() == available.right());
            QVERIFY(frame.left() <= point.x() && point.x() <= frame.right());
        }

        // A second Activate closes it, as a click on a tray item does.
        QCOMPARE(activate(point.x(), point.y()).type(), QDBusMessage::ReplyMessage);
        QTRY_VERIFY(!shownPopover());
    }

    void showSensorsFromTheMenuOpensThePopover() {
        const QVariantList args{SNIStatusItem::kShowSensorsId, QStringLiteral("clicked"),
                                QVariant::fromValue(QDBusVariant(QString())), 0u};
        QCOMPARE(callMethod(host_, service_, "/MenuBar", "com.canonical.dbusmenu", "Event", args).type(),
                 QDBusMessage::ReplyMessage);
        QTRY_VERIFY(shownPopover());
        shownPopover()->hide();
    }
};

int runDelegateOverStatusNotifierTests(int argc, char** argv) {
    DelegateOverStatusNotifierTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DelegateOverStatusNotifierTest.moc"
