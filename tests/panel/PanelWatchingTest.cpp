// SPDX-License-Identifier: GPL-3.0-or-later
// What the panel shows of readings over time, over a real store on a replayed machine:
// °F rows, implausible rows, the history in a row's tooltip and in its detail, and
// alerts set from the detail.

#include <QQuickItem>
#include <QQuickView>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "panel/PanelModel.h"
#include "panel/SectionListModels.h"

namespace kelvane {
namespace {

std::string sp78(double celsius) {
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(celsius * 256));
    return fmt::format("{:02x} {:02x}", raw >> 8, raw & 0xFF);
}

// A CPU temperature the test moves, an ambient probe stuck at -128 °C and a fan.
void replay(double cpu) {
    const std::string text = "TC0P  [sp78]  (bytes " + sp78(cpu) + ")\nTA0P  [sp78]  (bytes " + sp78(-128) +
                             ")\nF0Ac  [fpe2]  (bytes 12 c0)\n";
    const auto dump = parseDump(text, "watched.txt");
    ASSERT_TRUE(dump) << dump.error.text();
    SMCBridge::setService(makeReplayedService(*dump.dump));
    SMCBridge::setRegistry(makeReplayedRegistry(*dump.dump));
}

QQuickItem* findByObjectName(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findByObjectName(child, name)) return found;
    return nullptr;
}

QQuickItem* rowOf(QQuickItem* item, const QString& key) {
    if (!item) return nullptr;
    if (item->property("rowValue").isValid() && item->property("key").toString() == key) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = rowOf(child, key)) return found;
    return nullptr;
}

class PanelWatching : public ::testing::Test {
protected:
    void SetUp() override {
        replay(45.5);
        store = std::make_unique<KelvaneStore>(
            makeMemoryPreferences(), nullptr, [this] { return now; }, false);
        refresh(45.5);
    }
    void TearDown() override { SMCBridge::setService(nullptr); }

    void refresh(double cpu) {
        replay(cpu);
        now = now.addSecs(3);
        store->refresh(false);
        ASSERT_TRUE(test::awaitFullRefresh(*store));
    }

    // The row of `key` as the model gives it to the view.
    QVariant role(PanelModel& model, const std::string& key, int role) {
        SensorSectionListModel& sections = *model.sections();
        for (int s = 0; s < sections.rowCount(); ++s) {
            auto* rows = qobject_cast<SensorRowListModel*>(
                sections.data(sections.index(s), SensorSectionListModel::RowsRole).value<QObject*>());
            for (int r = 0; r < rows->rowCount(); ++r) {
                if (rows->data(rows->index(r), SensorRowListModel::KeyRole).toString().toStdString() == key)
                    return rows->data(rows->index(r), role);
            }
        }
        ADD_FAILURE() << "no row " << key;
        return {};
    }

    QDateTime now{QDate(2026, 1, 5), QTime(12, 0), Qt::UTC};
    std::unique_ptr<KelvaneStore> store;
    test::RecordingActions actions;
};

TEST_F(PanelWatching, RowsFollowTheUnitAndMarkImpossibleValues) {
    PanelModel model(store.get(), &actions, {}, {});
    model.setShown(true);
    EXPECT_EQ(role(model, "TC0P", SensorRowListModel::RowValueRole).toString(), QString::fromUtf8("45.50\u00B0"));
    model.toggleTemperatureUnit();
    EXPECT_TRUE(model.fahrenheit());
    EXPECT_EQ(store->temperatureUnit(), TemperatureUnit::fahrenheit);
    EXPECT_EQ(role(model, "TC0P", SensorRowListModel::RowValueRole).toString(), QString::fromUtf8("113.90\u00B0F"));
    EXPECT_EQ(role(model, "F0Ac", SensorRowListModel::RowValueRole).toString(), "1200 rpm");
    model.copySnapshot();
    ASSERT_EQ(actions.copied.size(), 1u);
    EXPECT_TRUE(actions.copied[0].contains(QString::fromUtf8("\t113.90 \u00B0F\t")));

    // The stuck probe: listed, marked, its text as it came.
    EXPECT_TRUE(role(model, "TA0P", SensorRowListModel::ImplausibleRole).toBool());
    EXPECT_FALSE(role(model, "TC0P", SensorRowListModel::ImplausibleRole).toBool());
    EXPECT_TRUE(role(model, "TA0P", SensorRowListModel::ToolTipRole)
                    .toString()
                    .endsWith("\nThis sensor reports an impossible value"));
    model.toggleTemperatureUnit();
    EXPECT_EQ(role(model, "TA0P", SensorRowListModel::RowValueRole).toString(), QString::fromUtf8("-128\u00B0"));
}

TEST_F(PanelWatching, DetailGivesNowMinimumMaximumAndTakesAnAlertInTheUnitShown) {
    refresh(52.25);
    refresh(48);
    PanelModel model(store.get(), &actions, {}, {});
    model.setShown(true);
    QVariantMap d = model.detail("TC0P");
    EXPECT_EQ(d.value("current").toString(), QString::fromUtf8("48\u00B0"));
    EXPECT_EQ(d.value("minimum").toString(), QString::fromUtf8("45.50\u00B0"));
    EXPECT_EQ(d.value("maximum").toString(), QString::fromUtf8("52.25\u00B0"));
    EXPECT_TRUE(d.value("hasHistory").toBool());
    EXPECT_FALSE(d.value("alert").toBool());
    EXPECT_EQ(d.value("alertLimit").toString(), "60") << "a round limit above the present value";
    EXPECT_TRUE(model.detail("TA0P").value("implausible").toBool());
    EXPECT_FALSE(model.detail("TA0P").value("hasHistory").toBool()) << "nothing real to record";

    model.toggleTemperatureUnit();
    d = model.detail("TC0P");
    EXPECT_EQ(d.value("minimum").toString(), QString::fromUtf8("113.90\u00B0F"));
    EXPECT_EQ(d.value("maximum").toString(), QString::fromUtf8("126.05\u00B0F"));

    struct Case {
        const char* limit;
        const char* seconds;
        const char* error;
    };
    const Case bad[] = {{"hot", "10", "The limit must be a number"},
                        {"176", "-1", "Hold for 1 to 86,400 seconds"},
                        {"176", "0", "Hold for 1 to 86,400 seconds"},
                        {"176", "86401", "Hold for 1 to 86,400 seconds"},
                        {"176", "soon", "Hold for 1 to 86,400 seconds"},
                        // Past what a temperature sensor can read (-60 to 150 °C, shown in °F).
                        {"99999999999", "10", "The limit must lie between -76 and 302 \u00B0F"},
                        {"-100", "10", "The limit must lie between -76 and 302 \u00B0F"}};
    for (const Case& c : bad) EXPECT_EQ(model.setAlert("TC0P", true, c.limit, c.seconds), c.error) << c.limit;
    EXPECT_TRUE(store->alertRules().empty());

    // 176 °F is 80 °C; a comma is read as a decimal mark.
    QSignalSpy revisions(&model, &PanelModel::historyRevisionChanged);
    EXPECT_EQ(model.setAlert("TC0P", true, "176", "15"), "");
    ASSERT_EQ(store->alertRules().count("TC0P"), 1u);
    EXPECT_NEAR(store->alertRules().at("TC0P").limit, 80, 1e-9);
    EXPECT_EQ(store->alertRules().at("TC0P").seconds, 15);
    EXPECT_GT(revisions.count(), 0) << "what shows the alert is told";
    d = model.detail("TC0P");
    EXPECT_EQ(d.value("alertText").toString(), QString::fromUtf8("Alert above 176 \u00B0F, held 15 s"));
    EXPECT_EQ(d.value("alertLimit").toString(), "176");
    EXPECT_TRUE(role(model, "TC0P", SensorRowListModel::AlertRole).toBool());
    EXPECT_EQ(model.setAlert("F0Ac", false, "1140,5", ""), "");
    EXPECT_EQ(store->alertRules().at("F0Ac").limit, 1140.5);
    EXPECT_EQ(store->alertRules().at("F0Ac").seconds, 10);
    model.clearAlert("TC0P");
    EXPECT_FALSE(role(model, "TC0P", SensorRowListModel::AlertRole).toBool());
}

TEST_F(PanelWatching, TheDetailOpensFromTheRowShowsItsHistoryAndSetsAnAlert) {
    refresh(60);
    QQuickView widget;
    widget.resize(462, 690);
    PanelModel* model = loadPanel(&widget, store.get(), &actions, {}, {});
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QQuickItem* root = widget.rootObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(findByObjectName(root, "detailCard"), nullptr) << "made only when opened";

    // The stuck probe's row: muted, value struck through.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf(root, "TA0P") != nullptr; }, 5000));
    QQuickItem* stuck = rowOf(root, "TA0P");
    QQuickItem* stuckValue = findByObjectName(stuck, "valueText");
    ASSERT_NE(stuckValue, nullptr);
    EXPECT_TRUE(stuckValue->property("font").value<QFont>().strikeOut());
    EXPECT_LT(stuckValue->parentItem()->parentItem()->opacity(), 1.0);
    EXPECT_FALSE(findByObjectName(rowOf(root, "TC0P"), "valueText")->property("font").value<QFont>().strikeOut());

    QQuickItem* button = findByObjectName(rowOf(root, "TC0P"), "detailButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(&widget, Qt::LeftButton, {}, button->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return findByObjectName(root, "detailCard") != nullptr; }, 3000));
    QQuickItem* card = findByObjectName(root, "detailCard");
    EXPECT_EQ(findByObjectName(card, "detailName")->property("text").toString(), "CPU Proximity");
    EXPECT_EQ(findByObjectName(card, "statNOW")->property("text").toString(), QString::fromUtf8("60\u00B0"));
    EXPECT_EQ(findByObjectName(card, "statMIN")->property("text").toString(), QString::fromUtf8("45.50\u00B0"));
    EXPECT_EQ(findByObjectName(card, "statMAX")->property("text").toString(), QString::fromUtf8("60\u00B0"));

    // The graph is drawn: something besides its guides is painted in the card.
    QQuickItem* graph = findByObjectName(card, "historyGraph");
    ASSERT_NE(graph, nullptr);
    EXPECT_GT(graph->height(), 80);
    const QImage frame = widget.grabWindow();
    const QRectF area = graph->mapRectToScene(graph->boundingRect());
    int coloured = 0;
    for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y)
        for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
            const QColor c = frame.pixelColor(static_cast<int>(x * frame.devicePixelRatio()),
                                              static_cast<int>(y * frame.devicePixelRatio()));
            if (c.blue() > 120 && c.blue() > c.red() + 40) ++coloured;
        }
    EXPECT_GT(coloured, 20) << "the band and line of the history";

    // A new sample reaches the open detail.
    refresh(70);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return findByObjectName(card, "statMAX")->property("text").toString() == QString::fromUtf8("70\u00B0"); },
        3000));

    // Set an alert through the fields.
    QQuickItem* limit = findByObjectName(card, "alertLimit");
    QQuickItem* seconds = findByObjectName(card, "alertSeconds");
    ASSERT_NE(limit, nullptr);
    limit->setProperty("text", "85");
    seconds->setProperty("text", "20");
    QQuickItem* set = findByObjectName(card, "setAlert");
    QTest::mouseClick(&widget, Qt::LeftButton, {}, set->mapToScene(QPointF(5, 5)).toPoint());
    ASSERT_EQ(store->alertRules().count("TC0P"), 1u);
    EXPECT_EQ(store->alertRules().at("TC0P"), (AlertRule{AlertDirection::above, 85, 20}));
    EXPECT_EQ(findByObjectName(card, "detailAlertText")->property("text").toString(),
              QString::fromUtf8("Alert above 85 \u00B0C, held 20 s"));
    EXPECT_TRUE(findByObjectName(rowOf(root, "TC0P"), "alertBadge")->isVisible());

    // A press beside the card closes it.
    QTest::mouseClick(&widget, Qt::LeftButton, {}, QPoint(20, card->mapToScene(QPointF(0, 0)).toPoint().y() - 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return findByObjectName(root, "detailCard") == nullptr; }, 3000));
    (void)model;
}

}  // namespace
}  // namespace kelvane
