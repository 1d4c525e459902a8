// SPDX-License-Identifier: GPL-3.0-or-later
// The StatusNotifierItem as a host sees it, on a private session bus with a
// watcher and a host of our own.

#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>
#include <QXmlStreamReader>

#include <map>
#include <memory>

#include "SniTestBus.h"
#include "shell/sni/DBusMenu.h"
#include "shell/sni/SNIStatusItem.h"
#include "shell/sni/SniTypes.h"

using namespace kelvane;
using namespace kelvane::test;

namespace {

// Creates status items inside the test process and inspects them through a second bus connection,
// the way a desktop panel would. Before each test init() starts a watcher and a fresh item and
// waits for the registration; cleanup() removes both, so tests do not share item state. The tests
// compare the introspected interfaces, property values, signals, clicks, menu calls and behaviour
// across watcher restarts with what a host expects. Since item and test share one thread's event
// loop, effects that travel over the bus are awaited by polling, while drawing is checked right
// after the call that causes it. The main function then runs two further suites in the same
// process and adds up their failures.
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

// member name -> D-Bus signature: a property's type, or "in->out" for a method,
// or the argument types for a signal (prefixed "signal:").
using Members = std::map<QString, QString>;

// Walks the introspection XML once and keeps the members of one interface. Argument types are
// concatenated in document order, so GetLayout with the inputs i, i, as and the outputs u,
// (ia{sv}av) becomes "iias->u(ia{sv}av)". Malformed XML ends the loop early and returns what was
// collected so far, which then differs from the expected map.
Members membersOf(const QString& xml, const QString& interface) {
    Members members;
    QXmlStreamReader reader(xml);
    // The XML of an object can describe several interfaces, such as the standard Properties one;
    // this flag keeps their members out of the map.
    bool inInterface = false;
    QString member;
    QString kind;
    QString in;
    QString out;
    while (!reader.atEnd()) {
        reader.readNext();
        const QString name = reader.name().toString();
        const auto attrs = reader.attributes();
        if (reader.isStartElement()) {
            if (name == QLatin1String("interface")) inInterface = attrs.value(QLatin1String("name")) == interface;
            if (!inInterface) continue;
            if (name == QLatin1String("property")) {
                // A property carries its whole type in one attribute, so it is stored at once.
                // Methods and signals have to wait for their end tag, when the nested arguments
                // have been read.
                members[attrs.value(QLatin1String("name")).toString()] = attrs.value(QLatin1String("type")).toString();
            } else if (name == QLatin1String("method") || name == QLatin1String("signal")) {
                // Remembered for the nested arg elements, which do not say what they belong to.
                // Clearing both strings stops the arguments of the previous member from leaking
                // into this one.
                kind = name;
                member = attrs.value(QLatin1String("name")).toString();
                in.clear();
                out.clear();
            } else if (name == QLatin1String("arg")) {
                // Signal arguments come marked "out".
                const bool isOut =
                    kind == QLatin1String("method") && attrs.value(QLatin1String("direction")) == QLatin1String("out");
                (isOut ? out : in) += attrs.value(QLatin1String("type")).toString();
            }
        } else if (reader.isEndElement() && inInterface) {
            // A method without arguments becomes "->" and a signal without any becomes "signal:",
            // so the two kinds stay distinct even when empty.
            if (name == QLatin1String("method")) members[member] = in + QLatin1String("->") + out;
            if (name == QLatin1String("signal")) members[member] = QLatin1String("signal:") + in;
            if (name == QLatin1String("interface")) inInterface = false;
        }
    }
    return members;
}

// Unpacks a structure or array received over D-Bus. A value of another kind, for example from a
// missing property, yields a default-constructed T, so the caller's comparison fails on empty data
// instead of reading from an invalid argument.
template <typename T>
T demarshal(const QVariant& value) {
    T result{};
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> result;
    return result;
}

// Records the item's D-Bus signals as a host receives them.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    // One pair per XAyatanaNewLabel signal: the label first, then its guide.
    QList<QPair<QString, QString>> labels;
    QStringList plain;  // names of argument-less signals
public slots:
    // The parameter lists of these slots must match both the D-Bus signal and the SLOT() strings
    // used to connect them; a mismatch shows up only at run time, as a failed connect().
    void onLabel(const QString& label, const QString& guide) { labels.append({label, guide}); }
    void onNewIcon() { plain.append(QStringLiteral("NewIcon")); }
    void onNewToolTip() { plain.append(QStringLiteral("NewToolTip")); }
};

// ARGB32 stores colour and alpha separately, not premultiplied, so a half-transparent fill keeps
// its full colour values.
QImage filledImage(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

}  // namespace

class SNIStatusItemTest : public QObject {
    Q_OBJECT

private:
    TestWatcher watcher_;
    // Unconnected until initTestCase() assigns the named host connection.
    QDBusConnection host_{QString()};
    // Held by pointer so that a test can destroy the item and create another one midway.
    std::unique_ptr<SNIStatusItem> item_;

    // Like the two helpers below, it asks the item for its current service name on each call, so
    // it keeps working after a test has replaced item_. It must not be called while item_ is
    // empty.
    QVariant itemProperty(const QString& name) {
        return getProperty(host_, item_->serviceName(), kItemPath, kItemInterface, name);
    }
    QDBusMessage callItem(const QString& method, const QVariantList& args) {
        return callMethod(host_, item_->serviceName(), kItemPath, kItemInterface, method, args);
    }
    QDBusMessage callMenu(const QString& method, const QVariantList& args = {}) {
        return callMethod(host_, item_->serviceName(), kMenuPath, kMenuInterface, method, args);
    }
    // A round trip on the item's connection: every signal it sent before has arrived.
    void flushSignals() { QVERIFY(itemProperty(QStringLiteral("Id")).isValid()); }

private slots:
    void initTestCase() {
        // QtDBus can marshal the custom structures only after their types are registered, so this
        // comes before the first item is created or the first call is made.
        registerSniTypes();
        registerDBusMenuTypes();
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        // A second connection gives the host its own unique name, so its calls and the item's
        // signals pass through the bus as they would between two programs.
        host_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kelvane-test-host"));
        QVERIFY(host_.isConnected());
    }

    // The watcher comes first so that the item can register straight away. Waiting for a list with
    // exactly this one name means each test starts with the registration done and no leftover from
    // the test before.
    void init() {
        QVERIFY(watcher_.start());
        item_ = std::make_unique<SNIStatusItem>();
        QVERIFY(item_->isExported());
        QTRY_COMPARE(watcher_.registeredItems(), QStringList{item_->serviceName()});
    }

    // Repeats what cleanup() does after each test; resetting an already empty pointer has no
    // effect.
    void cleanupTestCase() {
        item_.reset();
        watcher_.stop();
    }

    // The item goes before the watcher, so it does not see the watcher vanish and has no
    // registration to renew during teardown.
    void cleanup() {
        item_.reset();
        watcher_.stop();
    }

    void registersUnderItsOwnName() {
        const QString name = item_->serviceName();
        // The process id is part of the name: in process 4711 it starts with
        // "org.kde.StatusNotifierItem-4711-", followed by a part that tells items of one process
        // apart.
        QVERIFY2(
            name.startsWith(QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())),
            qPrintable(name));
        // The registered name belongs to the connection that registered it.
        const QString owner = host_.interface()->serviceOwner(name).value();
        // The owner is the unique connection name behind the service name. It has to equal both
        // the sender the watcher saw and the default session connection, which shows that the item
        // registers from the connection that owns its name.
        QCOMPARE(owner, watcher_.registrations.constFirst().sender);
        QCOMPARE(owner, QDBusConnection::sessionBus().baseService());

        // A second item in the process gets a name of its own.
        const QString first = name;
        // The old item is destroyed before the new one is created, because both use the same
        // object paths on one connection and a second item cannot take them while the first holds
        // them.
        item_.reset();
        item_ = std::make_unique<SNIStatusItem>();
        QVERIFY(item_->serviceName() != first);
        // Equality with a single name also proves that the watcher has dropped the old one.
        QTRY_COMPARE(watcher_.registeredItems(), QStringList{item_->serviceName()});
    }

    void interfacesHaveProtocolSignatures() {
        const Members item = membersOf(introspect(host_, item_->serviceName(), kItemPath), kItemInterface);
        // The maps are compared as a whole, so an extra member fails just like a missing or
        // mistyped one. Any change to the exported interface needs a matching entry here.
        const Members expectedItem = {
            {"Category", "s"},
            {"Id", "s"},
            {"Title", "s"},
            {"Status", "s"},
            {"IconName", "s"},
            {"IconPixmap", "a(iiay)"},
            {"OverlayIconName", "s"},
            {"OverlayIconPixmap", "a(iiay)"},
            {"AttentionIconName", "s"},
            {"AttentionIconPixmap", "a(iiay)"},
            {"AttentionMovieName", "s"},
            {"IconThemePath", "s"},
            {"ToolTip", "(sa(iiay)ss)"},
            {"IconAccessibleDesc", "s"},
            {"AttentionAccessibleDesc", "s"},
            {"ItemIsMenu", "b"},
            {"Menu", "o"},
            {"XAyatanaLabel", "s"},
            {"XAyatanaLabelGuide", "s"},
            {"Activate", "ii->"},
            {"SecondaryActivate", "ii->"},
            {"ContextMenu", "ii->"},
            {"Scroll", "is->"},
            {"ProvideXdgActivationToken", "s->"},
            {"NewTitle", "signal:"},
            {"NewIcon", "signal:"},
            {"NewAttentionIcon", "signal:"},
            {"NewOverlayIcon", "signal:"},
            {"NewToolTip", "signal:"},
            {"NewStatus", "signal:s"},
            {"XAyatanaNewLabel", "signal:ss"},
            {"XAyatanaSecondaryActivate", "u->"},
        };
        QCOMPARE(item, expectedItem);

        // Same whole-map comparison for the menu object, which lives at its own path under the
        // same service name.
        const Members menu = membersOf(introspect(host_, item_->serviceName(), kMenuPath), kMenuInterface);
        const Members expectedMenu = {
            {"Version", "u"},
            {"TextDirection", "s"},
            {"Status", "s"},
            {"IconThemePath", "as"},
            {"GetLayout", "iias->u(ia{sv}av)"},
            {"GetGroupProperties", "aias->a(ia{sv})"},
            {"GetProperty", "is->v"},
            {"Event", "isvu->"},
            {"EventGroup", "a(isvu)->ai"},
            {"AboutToShow", "i->b"},
            {"AboutToShowGroup", "ai->aiai"},
            {"ItemsPropertiesUpdated", "signal:a(ia{sv})a(ias)"},
            {"LayoutUpdated", "signal:ui"},
            {"ItemActivationRequested", "signal:iu"},
        };
        QCOMPARE(menu, expectedMenu);
    }

    void propertiesReadBack() {
        // Image, title and tooltip are set to known values first; the rest of the properties are
        // expected to hold their defaults.
        item_->setImage(filledImage({17, 17}, Qt::red), false);
        item_->setTitle(QStringLiteral(" 45.50°"));
        item_->setToolTip(QStringLiteral("Kelvane • TC0P • CPU Proximity: 45.50 °C"));

        // GetAll returns the properties in a single a{sv} map, so one call covers the values
        // checked below. Structures inside the map are still packed and are unpacked one at a
        // time.
        const QDBusMessage reply =
            callMethod(host_, item_->serviceName(), kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("GetAll"), {kItemInterface});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QVariantMap all = demarshal<QVariantMap>(reply.arguments().constFirst());

        QCOMPARE(all.value("Category").toString(), QStringLiteral("Hardware"));
        QCOMPARE(all.value("Id").toString(), QStringLiteral("kelvane"));
        QCOMPARE(all.value("Title").toString(), QStringLiteral("Kelvane"));
        QCOMPARE(all.value("Status").toString(), QStringLiteral("Active"));
        // With no icon name, a host has to take the picture from IconPixmap.
        QCOMPARE(all.value("IconName").toString(), QString());
        QCOMPARE(all.value("ItemIsMenu").toBool(), false);
        QCOMPARE(all.value("Menu").value<QDBusObjectPath>().path(), kMenuPath);
        QCOMPARE(all.value("XAyatanaLabel").toString(), QStringLiteral(" 45.50°"));
        // The guide is the label with each digit replaced by 0, which lets a host reserve a steady
        // width while the digits change.
        QCOMPARE(all.value("XAyatanaLabelGuide").toString(), QStringLiteral(" 00.00°"));
        // The tooltip text is also the accessible description, so both follow a single
        // setToolTip() call.
        QCOMPARE(all.value("IconAccessibleDesc").toString(),
                 QStringLiteral("Kelvane • TC0P • CPU Proximity: 45.50 °C"));
        QCOMPARE(all.value("AttentionAccessibleDesc").toString(), all.value("IconAccessibleDesc").toString());

        const auto tip = demarshal<SniToolTip>(all.value("ToolTip"));
        QCOMPARE(tip.title, QStringLiteral("Kelvane • TC0P • CPU Proximity: 45.50 °C"));
        QCOMPARE(tip.iconName, QString());
        QCOMPARE(tip.description, QString());

        const auto pixmaps = demarshal<SniPixmapList>(all.value("IconPixmap"));
        QList<int> sizes;
        // Each pixmap is square with four bytes per pixel: 16 × 16 × 4 = 1024 bytes for the
        // smallest, 48 × 48 × 4 = 9216 for the largest.
        for (const SniPixmap& p : pixmaps) {
            QCOMPARE(p.width, p.height);
            QCOMPARE(p.bytes.size(), p.width * p.height * 4);
            sizes.append(p.width);
        }
        // The source image was 17 by 17, a size missing from this list, so each of these was
        // scaled from it.
        QCOMPARE(sizes, (QList<int>{16, 22, 24, 32, 48}));
    }

    void iconPixmapIsArgbInNetworkOrder() {
        // A square image fills every size edge to edge; a wide one is centred.
        item_->setImage(filledImage({20, 20}, QColor(0x11, 0x22, 0x33, 0xff)), false);
        auto pixmaps = demarshal<SniPixmapList>(itemProperty(QStringLiteral("IconPixmap")));
        QVERIFY(!pixmaps.isEmpty());
        // Refers into pixmaps, so it must not be used after that list is reassigned below.
        const QByteArray& bytes = pixmaps.constFirst().bytes;
        // Network order puts alpha first, then red, green and blue: the fill colour 11 22 33 with
        // alpha ff is sent as ff 11 22 33 whatever the byte order of the machine.
        QCOMPARE(QByteArray(bytes.constData(), 4), QByteArray("\xff\x11\x22\x33", 4));

        // At size 16 the 32 by 16 image shrinks to 16 by 8 and is centred in rows 4 to 11. Pixel
        // (0, 0) is therefore empty, while (8, 8) lies inside the band.
        item_->setImage(filledImage({32, 16}, QColor(0, 0, 255, 128)), false);
        pixmaps = demarshal<SniPixmapList>(itemProperty(QStringLiteral("IconPixmap")));
        const QImage at16 = imageFromSniPixmap(pixmaps.constFirst());
        QCOMPARE(at16.size(), QSize(16, 16));
        QCOMPARE(qAlpha(at16.pixel(0, 0)), 0);    // above the centred band
        QCOMPARE(qAlpha(at16.pixel(8, 8)), 128);  // straight, not premultiplied, alpha
        // Premultiplied data would give about 128 here, since 255 × 128 / 255 = 128.
        QCOMPARE(qBlue(at16.pixel(8, 8)), 255);
    }

    void titleBecomesLabelOnlyWhenItChanges() {
        SignalRecorder recorder;
        const QString service = item_->serviceName();
        // The recorder is connected before the first change, because a signal sent earlier would
        // be lost.
        QVERIFY(host_.connect(service, kItemPath, kItemInterface, QStringLiteral("XAyatanaNewLabel"), &recorder,
                              SLOT(onLabel(QString, QString))));
        QVERIFY(host_.connect(service, kItemPath, kItemInterface, QStringLiteral("NewToolTip"), &recorder,
                              SLOT(onNewToolTip())));
        QVERIFY(
            host_.connect(service, kItemPath, kItemInterface, QStringLiteral("NewIcon"), &recorder, SLOT(onNewIcon())));
        // This call leaves on the same connection after the subscriptions, so once it is answered
        // the bus has processed them and the signals below will be delivered.
        flushSignals();

        const QString title = QStringLiteral(" 45.50°  1200rpm");
        const QString tip = QStringLiteral("Kelvane • TC0P • CPU: 45.50 °C  |  F0Ac • Fan: 1200 RPM");
        // The title feeds the label and the tooltip text feeds the ToolTip property; each is
        // announced by its own signal.
        item_->setTitle(title);
        item_->setToolTip(tip);
        QTRY_COMPARE(recorder.labels.size(), 1);
        QCOMPARE(recorder.labels.constFirst().first, title);
        QCOMPARE(recorder.labels.constFirst().second, QStringLiteral(" 00.00°  0000rpm"));
        QTRY_COMPARE(recorder.plain, QStringList{QStringLiteral("NewToolTip")});
        QCOMPARE(demarshal<SniToolTip>(itemProperty(QStringLiteral("ToolTip"))).title, tip);
        QCOMPARE(itemProperty(QStringLiteral("XAyatanaLabel")).toString(), title);

        // The same texts again: nothing is sent.
        item_->setTitle(title);
        // Only a round trip makes the unchanged counts below meaningful: without it, a signal
        // still on its way would go unnoticed.
        item_->setToolTip(tip);
        flushSignals();
        QCOMPARE(recorder.labels.size(), 1);
        QCOMPARE(recorder.plain.size(), 1);

        // Unpinning everything empties the label.
        item_->setTitle(QString());
        QTRY_COMPARE(recorder.labels.size(), 2);
        // An empty title has an empty guide as well, so the host reserves no width for it.
        QCOMPARE(recorder.labels.constLast(), qMakePair(QString(), QString()));

        // A host that shows no label gets the title drawn into the icon, at every size.
        item_->setImage(filledImage({17, 17}, Qt::red), false);
        QTRY_COMPARE(recorder.plain.count(QStringLiteral("NewIcon")), 1);
        QList<int> sides;
        QStringList drawn;
        // Logs each call and paints red without text and green with text, so a single pixel tells
        // whether the title reached the drawing. It refers to the local lists, so it may be called
        // only while this function runs.
        const auto renderer = [&](const QImage&, bool, const QString& text, int side) {
            sides.append(side);
            drawn.append(text);
            QImage out(side, side, QImage::Format_ARGB32);
            out.fill(text.isEmpty() ? Qt::red : Qt::green);
            return out;
        };
        // Passing true has the title drawn into the icon. Setting the renderer redraws at once,
        // once per size, which is why the lists can be compared without waiting.
        item_->setIconRenderer(renderer, true);
        QCOMPARE(sides, (QList<int>{16, 22, 24, 32, 48}));
        // The title was emptied above, so the five calls receive empty text. The renderer answers
        // with plain red, the same picture the red image already gave, and the next check expects
        // no signal for it.
        QCOMPARE(drawn, QStringList(5, QString()));
        flushSignals();
        QCOMPARE(recorder.plain.count(QStringLiteral("NewIcon")), 1);  // the same pixels: no signal
        // Now there is text, the squares turn green, and the changed pixels are announced with a
        // second NewIcon.
        item_->setTitle(QStringLiteral(" 46.00°"));
        QTRY_COMPARE(recorder.plain.count(QStringLiteral("NewIcon")), 2);
        QCOMPARE(drawn.constLast(), QStringLiteral(" 46.00°"));
        const auto pixmaps = demarshal<SniPixmapList>(itemProperty(QStringLiteral("IconPixmap")));
        QCOMPARE(pixmaps.size(), 5);
        // Reads a pixel from the 48 by 48 pixmap as sent over the bus, so it checks the published
        // icon and not just the renderer's calls.
        QCOMPARE(imageFromSniPixmap(pixmaps.constLast()).pixel(20, 20), QColor(Qt::green).rgba());

        // Only the first value is drawn: a change further along the title draws nothing again.
        item_->setTitle(QStringLiteral(" 46.00°  1200rpm"));
        // Counted after the title already has two values, so the next change differs only in the
        // second one, from 1200rpm to 1250rpm.
        const qsizetype drawnBefore = drawn.size();
        item_->setTitle(QStringLiteral(" 46.00°  1250rpm"));
        QCOMPARE(drawn.size(), drawnBefore);
        item_->setTitle(QStringLiteral(" 46.50°  1250rpm"));
        // The first value went from 46.00 to 46.50, which redraws the five sizes once. The
        // renderer still gets the whole title; the first value only decides whether to draw.
        QCOMPARE(drawn.size(), drawnBefore + 5);
        QCOMPARE(drawn.constLast(), QStringLiteral(" 46.50°  1250rpm"));

        // Where the host shows the label, the renderer never sees the title.
        item_->setIconRenderer(renderer, false);
        // Cleared after the renderer is set, so calls made by setting it do not count.
        drawn.clear();
        item_->setTitle(QStringLiteral(" 47.00°"));
        item_->setImage(filledImage({17, 17}, Qt::blue), false);
        // The title change and the new image together cause one round of five calls, each with
        // empty text.
        QCOMPARE(drawn, QStringList(5, QString()));
    }

    // Qt Test pairs this with the function of the same name without "_data" and runs that once per
    // row, with init() and cleanup() around each run.
    void activationCarriesTheHostsPoint_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("Activate") << "Activate" << 1210 << 24;
        QTest::newRow("SecondaryActivate") << "SecondaryActivate" << 30 << 5;
        // A screen to the left of the primary one has negative x coordinates, which must arrive
        // with their sign.
        QTest::newRow("negative, left screen") << "Activate" << -1600 << 12;
        QTest::newRow("0,0 means unknown") << "Activate" << 0 << 0;
    }

    void activationCarriesTheHostsPoint() {
        QFETCH(QString, method);
        QFETCH(int, x);
        QFETCH(int, y);
        // The spy records only from its creation on, so it has to exist before the call that
        // triggers the signal. QFETCH above must use the column names and types declared in the
        // data function.
        QSignalSpy activated(item_.get(), &StatusItem::activated);
        QCOMPARE(callItem(method, {x, y}).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(activated.size(), 1);
        const QPoint point = activated.constFirst().constFirst().toPoint();
        QCOMPARE(point, QPoint(x, y));
        // QPoint::isNull() is true only when both coordinates are 0, so the signal's receiver can
        // recognise the unknown position without a separate flag.
        QCOMPARE(point.isNull(), x == 0 && y == 0);
    }

    void scrollAndContextMenuDoNothing() {
        // The absence of a signal cannot be awaited directly. The test therefore sends the two
        // calls that should do nothing, then an Activate with the distinct point (3, 4), and
        // expects that one to be the first and only entry.
        QSignalSpy activated(item_.get(), &StatusItem::activated);
        QSignalSpy quit(item_.get(), &StatusItem::quitRequested);
        QCOMPARE(callItem(QStringLiteral("Scroll"), {120, QStringLiteral("vertical")}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(callItem(QStringLiteral("ContextMenu"), {10, 10}).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(callItem(QStringLiteral("Activate"), {3, 4}).type(), QDBusMessage::ReplyMessage);
        // The later Activate arrives; nothing came before it.
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(activated.constFirst().constFirst().toPoint(), QPoint(3, 4));
        QCOMPARE(quit.size(), 0);
    }

    void menuLayoutReadsBack() {
        // The menu is fixed, and its ids are used as plain numbers throughout: 0 is the root, 1
        // "Show sensors", 2 the separator and 3 "Quit".
        QCOMPARE(getProperty(host_, item_->serviceName(), kMenuPath, kMenuInterface, "Version").toUInt(), 3u);
        QCOMPARE(getProperty(host_, item_->serviceName(), kMenuPath, kMenuInterface, "TextDirection").toString(),
                 QStringLiteral("ltr"));
        QCOMPARE(getProperty(host_, item_->serviceName(), kMenuPath, kMenuInterface, "Status").toString(),
                 QStringLiteral("normal"));
        QCOMPARE(getProperty(host_, item_->serviceName(), kMenuPath, kMenuInterface, "IconThemePath").toStringList(),
                 QStringList());

        // The arguments are the parent id, the depth and the wanted property names; depth -1 means
        // the whole tree and an empty list means no filter.
        QDBusMessage reply = callMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // Kept to check further down that merely reading the layout does not raise the revision,
        // which would tell a host that the menu had changed.
        const uint revision = reply.arguments().at(0).toUInt();
        auto root = demarshal<DBusMenuLayoutItem>(reply.arguments().at(1));
        QCOMPARE(root.id, 0);
        QCOMPARE(root.properties.value("children-display").toString(), QStringLiteral("submenu"));
        QCOMPARE(root.children.size(), 3);
        QCOMPARE(root.children.at(0).properties.value("label").toString(), QStringLiteral("Show sensors"));
        QCOMPARE(root.children.at(0).properties.value("enabled").toBool(), true);
        QCOMPARE(root.children.at(1).properties.value("type").toString(), QStringLiteral("separator"));
        QCOMPARE(root.children.at(2).properties.value("label").toString(), QStringLiteral("Quit"));
        for (const DBusMenuLayoutItem& child : root.children) QVERIFY(child.children.isEmpty());

        // Depth 0 is the item alone; a property filter keeps only what was asked.
        reply = callMenu(QStringLiteral("GetLayout"), {0, 0, QStringList()});
        QVERIFY(demarshal<DBusMenuLayoutItem>(reply.arguments().at(1)).children.isEmpty());
        reply = callMenu(QStringLiteral("GetLayout"), {0, 1, QStringList{QStringLiteral("label")}});
        QCOMPARE(reply.arguments().at(0).toUInt(), revision);
        root = demarshal<DBusMenuLayoutItem>(reply.arguments().at(1));
        // The root has no label, so the filter leaves it without properties; its children-display
        // entry is dropped as well.
        QVERIFY(root.properties.isEmpty());
        QCOMPARE(root.children.at(2).properties, (QVariantMap{{"label", QStringLiteral("Quit")}}));
        // An unknown parent id is answered with an error instead of an empty layout.
        QCOMPARE(callMenu(QStringLiteral("GetLayout"), {42, -1, QStringList()}).type(), QDBusMessage::ErrorMessage);

        // The answer follows the order of the request and skips unknown ids: 3, 1, 99 gives
        // entries for 3 and 1. The list needs fromValue() to be sent as an array of integers.
        reply = callMenu(QStringLiteral("GetGroupProperties"),
                         {QVariant::fromValue(QList<int>{3, 1, 99}), QStringList{QStringLiteral("label")}});
        auto group = demarshal<DBusMenuItemPropertiesList>(reply.arguments().at(0));
        QCOMPARE(group.size(), 2);
        QCOMPARE(group.at(0).id, 3);
        QCOMPARE(group.at(0).properties.value("label").toString(), QStringLiteral("Quit"));
        QCOMPARE(group.at(1).properties.value("label").toString(), QStringLiteral("Show sensors"));
        // An empty id list stands for the whole menu, here the root and its three children, and so
        // four entries.
        reply = callMenu(QStringLiteral("GetGroupProperties"), {QVariant::fromValue(QList<int>{}), QStringList()});
        QCOMPARE(demarshal<DBusMenuItemPropertiesList>(reply.arguments().at(0)).size(), 4);

        reply = callMenu(QStringLiteral("GetProperty"), {3, QStringLiteral("label")});
        // The method returns a D-Bus variant, so the text sits one level deeper and has to be
        // taken out with variant().
        QCOMPARE(reply.arguments().at(0).value<QDBusVariant>().variant().toString(), QStringLiteral("Quit"));
        // Both a property the item lacks and an id that does not exist are errors, so a host never
        // mistakes them for an empty value.
        QCOMPARE(callMenu(QStringLiteral("GetProperty"), {3, QStringLiteral("icon-data")}).type(),
                 QDBusMessage::ErrorMessage);
        QCOMPARE(callMenu(QStringLiteral("GetProperty"), {99, QStringLiteral("label")}).type(),
                 QDBusMessage::ErrorMessage);

        reply = callMenu(QStringLiteral("AboutToShow"), {0});
        // False tells the host that the layout it already has is still current and need not be
        // fetched again.
        QCOMPARE(reply.arguments().at(0).toBool(), false);
        QCOMPARE(callMenu(QStringLiteral("AboutToShow"), {99}).type(), QDBusMessage::ErrorMessage);
        // The group form does not fail because of one unknown id. Its first list names the menus
        // that need an update, none here, and the second the ids it did not know, here 77.
        reply = callMenu(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0, 1, 77})});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(demarshal<QList<int>>(reply.arguments().at(0)), QList<int>{});
        QCOMPARE(demarshal<QList<int>>(reply.arguments().at(1)), QList<int>{77});
    }

    void menuEventsShowAndQuit() {
        // Watches showRequested, not activated: the first menu entry has a signal of its own,
        // separate from a click on the icon.
        QSignalSpy activated(item_.get(), &StatusItem::showRequested);
        QSignalSpy quit(item_.get(), &StatusItem::quitRequested);
        // Supplies the event data and timestamp, which play no part in these checks; the id and
        // the event name are what vary.
        const auto event = [this](int id, const QString& eventId) {
            return callMenu(QStringLiteral("Event"), {id, eventId, QVariant::fromValue(QDBusVariant(QString())), 0u});
        };

        // Opening, hovering and a click on the separator or root change nothing.
        QCOMPARE(event(0, QStringLiteral("opened")).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(event(1, QStringLiteral("hovered")).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(event(2, QStringLiteral("clicked")).type(), QDBusMessage::ReplyMessage);
        // An unknown id gives an error even though a click on a known entry without an action,
        // such as the separator, is accepted.
        QCOMPARE(event(42, QStringLiteral("clicked")).type(), QDBusMessage::ErrorMessage);

        QCOMPARE(event(1, QStringLiteral("clicked")).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(activated.size(), 1);
        // Each entry raises only its own signal, so the other spy is checked after each click.
        QCOMPARE(quit.size(), 0);

        QCOMPARE(event(3, QStringLiteral("clicked")).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(quit.size(), 1);
        QCOMPARE(activated.size(), 1);

        // EventGroup reports the ids it does not know and handles the rest.
        DBusMenuEventList events{{99, QStringLiteral("clicked"), QDBusVariant(0), 0},
                                 {3, QStringLiteral("clicked"), QDBusVariant(0), 0}};
        // Sending this list relies on registerDBusMenuTypes() from initTestCase(). The unknown id
        // comes first, which shows that it does not stop the events behind it.
        QDBusMessage reply = callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QCOMPARE(demarshal<QList<int>>(reply.arguments().at(0)), QList<int>{99});
        QTRY_COMPARE(quit.size(), 2);
        // With no known id in the group at all, the call as a whole fails.
        events = {{98, QStringLiteral("clicked"), QDBusVariant(0), 0}};
        QCOMPARE(callMenu(QStringLiteral("EventGroup"), {QVariant::fromValue(events)}).type(),
                 QDBusMessage::ErrorMessage);
    }

    void watcherRestartReregisters() {
        const QString service = item_->serviceName();
        // Created after init() has seen the watcher accept the item. A late reply to that first
        // registration may still be counted, so the checks below compare with "at least" and "more
        // than", not exact numbers.
        QSignalSpy registered(item_.get(), &SNIStatusItem::registeredWithWatcher);
        // Stopping and starting stands for a panel restart. The item is not touched in between, so
        // it has to notice the new watcher itself and register again under the same name.
        watcher_.stop();
        QVERIFY(watcher_.start());
        QTRY_COMPARE(watcher_.registeredItems(), QStringList{service});
        // The item learns of its registration from the reply, which may come later;
        // registering once more (a retry on a slow bus) does the watcher no harm.
        QTRY_VERIFY(registered.size() >= 1);
        // The exact count is open because of possible retries, so the second half looks for growth
        // beyond this value.
        const auto afterFirstRestart = registered.size();

        // A watcher still starting up answers the first call with an error; a
        // later attempt lands.
        watcher_.stop();
        // Set before the start, because the item may call as soon as the watcher's name appears on
        // the bus.
        watcher_.rejectCalls = 1;
        QVERIFY(watcher_.start());
        QTRY_COMPARE(watcher_.registeredItems(), QStringList{service});
        // Reaching 0 shows that one call really was turned away, so the registration came from a
        // later attempt.
        QCOMPARE(watcher_.rejectCalls, 0);
        QTRY_VERIFY(registered.size() > afterFirstRestart);
    }

    void destroyedItemLeavesTheBus() {
        const QString service = item_->serviceName();
        {
            // A second item on the same connection cannot take the path, and
            // going away it leaves the first item's objects in place.
            SNIStatusItem second;
            QVERIFY(!second.isExported());
        }
        // Both objects of the first item still answer after the second one has been destroyed, so
        // an item removes only what it exported itself.
        QCOMPARE(getProperty(host_, service, kItemPath, kItemInterface, "Id").toString(), QStringLiteral("kelvane"));
        QCOMPARE(getProperty(host_, service, kMenuPath, kMenuInterface, "Version").toUInt(), 3u);

        // Confirms the name is present first, so that its absence after the reset means something.
        // The second check does not wait: the destructor must have released the name by the time
        // it returns.
        QVERIFY(host_.interface()->isServiceRegistered(service).value());
        item_.reset();
        QVERIFY(!host_.interface()->isServiceRegistered(service).value());
        // The path is free again for the next item.
        item_ = std::make_unique<SNIStatusItem>();
        // Unlike the second item above, this one gets the path, because the previous owner is
        // gone.
        QVERIFY(item_->isExported());
    }

    void labelHelpers() {
        // Only digits are replaced; spaces, the decimal point and the units stay, so " 12.56 V"
        // becomes " 00.00 V" and the guide has as many characters as the label.
        QCOMPARE(SNIStatusItem::labelGuide(QStringLiteral(" 45.50°  1200rpm  12.56 V")),
                 QStringLiteral(" 00.00°  0000rpm  00.00 V"));
        QCOMPARE(SNIStatusItem::labelGuide(QString()), QString());
        // The argument has the form of XDG_CURRENT_DESKTOP, a list separated by colons, so GNOME
        // has to be found as one entry among several.
        QVERIFY(SNIStatusItem::desktopShowsLabels(QStringLiteral("ubuntu:GNOME")));
        QVERIFY(SNIStatusItem::desktopShowsLabels(QStringLiteral("GNOME")));
        QVERIFY(SNIStatusItem::desktopShowsLabels(QStringLiteral("Unity")));
        QVERIFY(!SNIStatusItem::desktopShowsLabels(QStringLiteral("KDE")));
        QVERIFY(!SNIStatusItem::desktopShowsLabels(QStringLiteral("XFCE")));
        // An unset desktop counts as one that shows no labels.
        QVERIFY(!SNIStatusItem::desktopShowsLabels(QString()));
    }
};

// Declared by hand because an executable has one main(), and this one runs these suites as well.
int runAdaptiveStatusItemTests(int argc, char** argv);
int runDelegateOverStatusNotifierTests(int argc, char** argv);

// A QApplication is created once and shared by the three suites, which run one after the other.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SNIStatusItemTest test;
    // qExec() returns the number of failed tests. Adding the results lets the later suites run
    // even after a failure, and the exit code is 0 when none of them reports one.
    int failures = QTest::qExec(&test, argc, argv);
    failures += runAdaptiveStatusItemTests(argc, argv);
    failures += runDelegateOverStatusNotifierTests(argc, argv);
    return failures;
}

#include "SNIStatusItemTest.moc"
