// SPDX-License-Identifier: GPL-3.0-or-later
// The switching item: StatusNotifierItem while a watcher is on the bus, the
// fallback otherwise, with the last image, title and tooltip handed over.

#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "SniTestBus.h"
#include "shell/sni/AdaptiveStatusItem.h"
#include "shell/sni/SNIStatusItem.h"
#include "shell/sni/SniTypes.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Stands in for the XEmbed item, which needs an X tray; it records what it is given.
class RecordingItem : public StatusItem {
    Q_OBJECT
public:
    static inline int alive = 0;
    RecordingItem() { ++alive; }
    ~RecordingItem() override { --alive; }
    void setImage(const QImage& image, bool isTemplate) override {
        image_ = image;
        isTemplate_ = isTemplate;
    }
    void setTitle(const QString& title) override { title_ = title; }
    void setToolTip(const QString& toolTip) override { toolTip_ = toolTip; }
    QRect geometry() const override { return {1200, 0, 22, 22}; }

    QImage image_;
    bool isTemplate_ = false;
    QString title_;
    QString toolTip_;
};

QImage redImage() {
    QImage image(17, 17, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

}  // namespace

class AdaptiveStatusItemTest : public QObject {
    Q_OBJECT

    TestWatcher watcher_;
    QDBusConnection host_{QString()};
    RecordingItem* lastFallback_ = nullptr;

    std::unique_ptr<AdaptiveStatusItem> makeItem() {
        return std::make_unique<AdaptiveStatusItem>([] { return std::make_unique<SNIStatusItem>(); },
                                                    [this] {
                                                        auto item = std::make_unique<RecordingItem>();
                                                        lastFallback_ = item.get();
                                                        return item;
                                                    });
    }

    QString sniService(AdaptiveStatusItem& item) {
        auto* sni = qobject_cast<SNIStatusItem*>(item.backend());
        return sni ? sni->serviceName() : QString();
    }

private slots:
    void initTestCase() {
        host_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kelvane-adaptive-host"));
        QVERIFY(host_.isConnected());
    }

    void cleanup() { watcher_.stop(); }

    void followsTheWatcherAndHandsOverState() {
        auto item = makeItem();
        item->setFallbackDelay(0);
        QVERIFY(!item->usesStatusNotifier());
        QCOMPARE(RecordingItem::alive, 1);

        item->setImage(redImage(), true);
        item->setTitle(QStringLiteral(" 45.50°"));
        item->setToolTip(QStringLiteral("Kelvane • TC0P • CPU: 45.50 °C"));
        QCOMPARE(lastFallback_->title_, QStringLiteral(" 45.50°"));
        QCOMPARE(item->geometry(), QRect(1200, 0, 22, 22));

        // The fallback's clicks come out of the switching item.
        QSignalSpy activated(item.get(), &StatusItem::activated);
        QSignalSpy quit(item.get(), &StatusItem::quitRequested);
        emit lastFallback_->activated(QPoint(1210, 11));
        emit lastFallback_->quitRequested();
        QCOMPARE(activated.size(), 1);
        QCOMPARE(quit.size(), 1);

        // A panel with a watcher starts: the fallback goes, the item registers
        // and carries what was set before.
        QSignalSpy changed(item.get(), &AdaptiveStatusItem::backendChanged);
        QVERIFY(watcher_.start());
        QTRY_VERIFY(item->usesStatusNotifier());
        QCOMPARE(RecordingItem::alive, 0);
        QCOMPARE(changed.size(), 1);
        const QString service = sniService(*item);
        QTRY_COMPARE(watcher_.registeredItems(), QStringList{service});
        const QString iface = QStringLiteral("org.kde.StatusNotifierItem");
        const QString path = QStringLiteral("/StatusNotifierItem");
        QCOMPARE(getProperty(host_, service, path, iface, "XAyatanaLabel").toString(), QStringLiteral(" 45.50°"));
        SniToolTip tip;
        getProperty(host_, service, path, iface, "ToolTip").value<QDBusArgument>() >> tip;
        QCOMPARE(tip.title, QStringLiteral("Kelvane • TC0P • CPU: 45.50 °C"));
        SniPixmapList pixmaps;
        getProperty(host_, service, path, iface, "IconPixmap").value<QDBusArgument>() >> pixmaps;
        QCOMPARE(pixmaps.size(), 5);
        QVERIFY(item->geometry().isEmpty());

        // Its clicks come out too, with the host's point.
        QCOMPARE(callMethod(host_, service, path, iface, "Activate", {640, 12}).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(activated.size(), 2);
        QCOMPARE(activated.constLast().constFirst().toPoint(), QPoint(640, 12));

        // Later changes reach the item on the bus.
        item->setTitle(QStringLiteral(" 46.00°"));
        QCOMPARE(getProperty(host_, service, path, iface, "XAyatanaLabel").toString(), QStringLiteral(" 46.00°"));

        // The watcher goes for good: the fallback returns with the latest state,
        // and our name leaves the bus.
        watcher_.stop();
        QTRY_VERIFY(!item->usesStatusNotifier());
        QCOMPARE(RecordingItem::alive, 1);
        QCOMPARE(lastFallback_->title_, QStringLiteral(" 46.00°"));
        QCOMPARE(lastFallback_->toolTip_, QStringLiteral("Kelvane • TC0P • CPU: 45.50 °C"));
        QCOMPARE(lastFallback_->image_, redImage());
        QVERIFY(lastFallback_->isTemplate_);
        QVERIFY(!host_.interface()->isServiceRegistered(service).value());
    }

    void panelRestartKeepsTheSameItem() {
        QVERIFY(watcher_.start());
        auto item = makeItem();
        item->setFallbackDelay(60 * 1000);  // far longer than the restart below
        QVERIFY(item->usesStatusNotifier());
        QCOMPARE(RecordingItem::alive, 0);
        StatusItem* const backend = item->backend();
        const QString service = sniService(*item);
        QTRY_COMPARE(watcher_.registeredItems(), QStringList{service});

        QSignalSpy changed(item.get(), &AdaptiveStatusItem::backendChanged);
        watcher_.stop();
        QVERIFY(watcher_.start());
        // The new watcher hears from the same item; no fallback came and went.
        QTRY_COMPARE(watcher_.registeredItems(), QStringList{service});
        QCOMPARE(item->backend(), backend);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(RecordingItem::alive, 0);
    }

    void noSessionBusMeansTheFallback() {
        AdaptiveStatusItem item([] { return std::make_unique<SNIStatusItem>(); },
                                [] { return std::make_unique<RecordingItem>(); }, nullptr,
                                QDBusConnection(QStringLiteral("no such connection")));
        QVERIFY(!item.usesStatusNotifier());
        QVERIFY(qobject_cast<RecordingItem*>(item.backend()));
    }
};

int runAdaptiveStatusItemTests(int argc, char** argv) {
    AdaptiveStatusItemTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AdaptiveStatusItemTest.moc"
