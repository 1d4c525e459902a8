// SPDX-License-Identifier: GPL-3.0-or-later
// The model the QML binds to, over a real store on a replayed machine: content states, the
// keyed list models, and every action of the rows, header and footer.

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "PanelTestSupport.h"
#include "panel/PanelModel.h"
#include "panel/SectionListModels.h"
#include "panel/SensorSections.h"
#include "store/NativeMacSupport.h"

namespace kelvane {
namespace {

using test::RecordingActions;

class PanelModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::replayMachine("smcread_imac11-2.txt")); }
    void TearDown() override { SMCBridge::setService(nullptr); }

    // Keys in the order the panel lists them.
    static std::vector<std::string> listedKeys(SensorSectionListModel& sections) {
        std::vector<std::string> keys;
        for (int s = 0; s < sections.rowCount(); ++s) {
            auto* rows = qobject_cast<SensorRowListModel*>(
                sections.data(sections.index(s), SensorSectionListModel::RowsRole).value<QObject*>());
            for (const auto& row : rows->rows()) keys.push_back(row.reading.key);
        }
        return keys;
    }
};

TEST_F(PanelModelTest, ContentStatesFollowTheStore) {
    KelvaneStore store(makeMemoryPreferences(), nullptr, KelvaneStore::Clock{}, false);
    RecordingActions actions;
    PanelModel model(&store, &actions, {}, {});
    model.setShown(true);  // the popover is open
    // Nothing loaded and no source reached yet: the status message is shown.
    EXPECT_EQ(model.contentState(), "unavailable");
    EXPECT_EQ(model.statusMessage(), "Ready");

    store.refresh(true);
    EXPECT_TRUE(store.isLoading());
    EXPECT_EQ(model.contentState(), "loading");
    ASSERT_TRUE(test::awaitFullRefresh(store));
    EXPECT_EQ(model.contentState(), "list");
    EXPECT_GT(model.sections()->count(), 0);
    EXPECT_EQ(model.visibleCount(), static_cast<int>(visibleReadingCount(store.readings(), store.hiddenKeys())));

    // A refresh while readings are listed keeps the list.
    QSignalSpy states(&model, &PanelModel::contentStateChanged);
    store.refresh(false);
    EXPECT_EQ(model.contentState(), "list");
    ASSERT_TRUE(test::awaitFullRefresh(store));
    EXPECT_EQ(model.contentState(), "list");
    EXPECT_EQ(states.count(), 0);

    // Hiding everything listed says so (not that nothing was found); showing all brings the list back.
    for (const auto& key : listedKeys(*model.sections())) model.hideReading(QString::fromStdString(key));
    EXPECT_EQ(model.contentState(), "hidden");
    EXPECT_TRUE(model.hasHiddenReadings());
    model.showAllReadings();
    EXPECT_EQ(model.contentState(), "list");
    EXPECT_FALSE(model.hasHiddenReadings());
}

TEST_F(PanelModelTest, SectionsListTheStoreReadingsInPanelOrder) {
    auto store = test::refreshedStore();
    RecordingActions actions;
    PanelModel model(store.get(), &actions, {}, {});
    QAbstractItemModelTester tester(model.sections(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    std::vector<std::string> expected;
    const auto sections = sectionModels(store->readings(), store->hiddenKeys());
    for (const auto& s : sections) {
        for (const auto& r : s.readings) expected.push_back(r.key);
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(listedKeys(*model.sections()), expected);

    auto& list = *model.sections();
    ASSERT_EQ(list.rowCount(), static_cast<int>(sections.size()));
    const QModelIndex first = list.index(0);
    EXPECT_EQ(list.data(first, SensorSectionListModel::SectionIdRole).toString().toStdString(), sections[0].id);
    EXPECT_EQ(list.data(first, SensorSectionListModel::TitleRole).toString().toStdString(), sections[0].title);
    EXPECT_EQ(list.data(first, SensorSectionListModel::CountTextRole).toString().toStdString(),
              std::to_string(sections[0].readings.size()));
    EXPECT_FALSE(list.data(first, SensorSectionListModel::IconRole).toString().isEmpty());
}

// A reading source that gives one fan, or says it does not answer.
class OneFan : public ReadingSource {
public:
    SourcePass read(const std::set<std::string>*) override {
        if (!answering) return {{}, {"it8728-isa-0a30/fan1"}};
        SMCReading fan{"it8728-isa-0a30/fan1", "CPU Fan", SMCCategory::fans, "hwmon", "1200", 1200.0, "RPM", "1200"};
        fan.chip = "it8728-isa-0a30";
        fan.feature = "fan1";
        return {{fan}, {}};
    }
    std::atomic<bool> answering = true;
};

TEST_F(PanelModelTest, ARowThatStoppedAnsweringSaysSinceWhen) {
    auto fan = std::make_shared<OneFan>();
    const QDateTime stopped(QDate(2026, 1, 5), QTime(12, 34, 56));
    QDateTime now = stopped.addSecs(-3);
    KelvaneStore store(
        makeMemoryPreferences(), ReadingSources{{fan}}, nullptr, [&now] { return now; }, false);
    RecordingActions actions;
    PanelModel model(&store, &actions, {}, {});
    model.setShown(true);
    const auto value = [&]() -> std::pair<QString, bool> {
        auto& list = *model.sections();
        for (int s = 0; s < list.rowCount(); ++s) {
            auto* rows = qobject_cast<SensorRowListModel*>(
                list.data(list.index(s), SensorSectionListModel::RowsRole).value<QObject*>());
            for (int i = 0; i < rows->rowCount(); ++i) {
                if (rows->data(rows->index(i), SensorRowListModel::KeyRole).toString() != "it8728-isa-0a30/fan1")
                    continue;
                return {rows->data(rows->index(i), SensorRowListModel::RowValueRole).toString(),
                        rows->data(rows->index(i), SensorRowListModel::NotAnsweringRole).toBool()};
            }
        }
        return {};
    };
    store.refresh(true);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    EXPECT_EQ(value(), (std::pair<QString, bool>{"1200 rpm", false}));

    fan->answering = false;
    now = stopped;
    store.refresh(false);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    EXPECT_EQ(value(), (std::pair<QString, bool>{"not answering since 12:34", true}));

    fan->answering = true;
    store.refresh(false);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    EXPECT_EQ(value(), (std::pair<QString, bool>{"1200 rpm", false}));
}

TEST_F(PanelModelTest, AClosedPanelCatchesUpWhenShownInsteadOfOnEveryChange) {
    auto store = test::refreshedStore();
    RecordingActions actions;
    PanelModel model(store.get(), &actions, {}, {});
    auto& list = *model.sections();
    auto* rows =
        qobject_cast<SensorRowListModel*>(list.data(list.index(0), SensorSectionListModel::RowsRole).value<QObject*>());
    ASSERT_NE(rows, nullptr);
    const SMCReading reading = rows->rows().front().reading;
    const std::string first = reading.key;
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);

    // Closed: a change of the store (as the pinned refreshes make all day) touches no row.
    store->toggleMenuBarReading(reading);
    ASSERT_EQ(store->menuBarKeys(), std::vector<std::string>{first});
    EXPECT_EQ(changes.count(), 0);

    model.setShown(true);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(rows->data(rows->index(0), SensorRowListModel::PinnedRole).toBool());
    EXPECT_EQ(listedKeys(list).front(), first);
}

TEST_F(PanelModelTest, PinningAndHidingGoThroughTheStoreAndUpdateRowsInPlace) {
    auto store = test::refreshedStore();
    RecordingActions actions;
    PanelModel model(store.get(), &actions, {}, {});
    model.setShown(true);
    auto& list = *model.sections();
    auto* rows =
        qobject_cast<SensorRowListModel*>(list.data(list.index(0), SensorSectionListModel::RowsRole).value<QObject*>());
    ASSERT_NE(rows, nullptr);
    ASSERT_GE(rows->rowCount(), 2);
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);

    const QString first = rows->data(rows->index(0), SensorRowListModel::KeyRole).toString();
    const QString second = rows->data(rows->index(1), SensorRowListModel::KeyRole).toString();
    const QPersistentModelIndex secondIndex(rows->index(1));
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);

    model.toggleReading(first);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{first.toStdString()});
    EXPECT_TRUE(rows->data(rows->index(0), SensorRowListModel::PinnedRole).toBool());
    EXPECT_EQ(rows->data(rows->index(0), SensorRowListModel::ToolTipRole).toString(),
              "Double-click to remove this reading from the tray");
    EXPECT_EQ(rows->data(rows->index(0), SensorRowListModel::BackgroundColorsRole).toList().size(), 3);
    EXPECT_GE(changes.count(), 1);
    // In the window that stands in for a missing tray, pins show in its title: the rows say so, and
    // say the tray again once the panel hangs under one.
    model.setFramed(true);
    EXPECT_EQ(rows->data(rows->index(0), SensorRowListModel::ToolTipRole).toString(),
              "Double-click to remove this reading from the window's title");
    EXPECT_EQ(rows->data(rows->index(1), SensorRowListModel::ToolTipRole).toString(),
              "Double-click to show this reading in the window's title");
    model.setFramed(false);
    EXPECT_EQ(rows->data(rows->index(0), SensorRowListModel::ToolTipRole).toString(),
              "Double-click to remove this reading from the tray");
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(resets.count(), 0);

    model.toggleReading(first);
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_FALSE(rows->data(rows->index(0), SensorRowListModel::PinnedRole).toBool());

    // Hiding a pinned reading unpins it and removes its row; the next row moves up, same item.
    model.toggleReading(first);
    QSignalSpy removals(rows, &QAbstractItemModel::rowsRemoved);
    model.hideReading(first);
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_EQ(store->hiddenKeys().count(first.toStdString()), 1u);
    EXPECT_EQ(removals.count(), 1);
    EXPECT_EQ(rows->data(rows->index(0), SensorRowListModel::KeyRole).toString(), second);
    EXPECT_TRUE(secondIndex.isValid());
    EXPECT_EQ(secondIndex.row(), 0);

    // A refresh that changes nothing changes no row.
    changes.clear();
    store->refresh(false);
    ASSERT_TRUE(test::awaitFullRefresh(*store));
    EXPECT_EQ(resets.count(), 0);

    model.showAllReadings();
    EXPECT_EQ(rows->data(rows->index(0), SensorRowListModel::KeyRole).toString(), first);
    EXPECT_TRUE(store->hiddenKeys().empty());

    // A key the panel does not list does nothing.
    model.toggleReading(QStringLiteral("NOPE"));
    model.hideReading(QStringLiteral("NOPE"));
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_TRUE(store->hiddenKeys().empty());
}

TEST(KeyedListSync, ReordersInsertsAndRemovesByKey) {
    SensorRowListModel rows;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto row = [](std::string key, std::string value = "1") {
        return SensorRowListModel::Row{
            SMCReading{std::move(key), "n", SMCCategory::cpu, "sp78", std::move(value), 1.0, "°C", "00"}, false};
    };
    const auto keys = [&] {
        std::string s;
        for (const auto& r : rows.rows()) s += r.reading.key + " ";
        return s;
    };
    const QColor accent(Qt::cyan);
    rows.sync({row("A"), row("B"), row("C")}, accent);
    EXPECT_EQ(keys(), "A B C ");
    const QPersistentModelIndex a(rows.index(0));

    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    rows.sync({row("C"), row("A"), row("D")}, accent);
    EXPECT_EQ(keys(), "C A D ");
    EXPECT_EQ(a.row(), 1);
    // Duplicate keys do not leave stale rows behind.
    rows.sync({row("D"), row("D"), row("A")}, accent);
    EXPECT_EQ(keys(), "D D A ");
    rows.sync({row("A", "2")}, accent);
    EXPECT_EQ(keys(), "A ");
    EXPECT_EQ(rows.data(rows.index(0), SensorRowListModel::RowValueRole).toString(), "2°");
    rows.sync({}, accent);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(PanelModelTest, FooterActions) {
    auto store = test::refreshedStore();
    RecordingActions actions;
    PanelModel model(store.get(), &actions, {}, {});

    EXPECT_FALSE(model.dynamicMode());
    model.toggleDisplayMode();
    EXPECT_EQ(store->displayMode(), SMCWindowDisplayMode::dynamic);
    EXPECT_TRUE(model.dynamicMode());
    EXPECT_EQ(model.windowModeToolTip().toStdString(),
              "Expands only the window height to show more keys, limited by the current screen visible area.");
    model.toggleDisplayMode();
    EXPECT_EQ(store->displayMode(), SMCWindowDisplayMode::fixed);

    model.toggleSamplingRate();
    EXPECT_EQ(store->samplingRate(), SMCSamplingRate::fast);
    EXPECT_TRUE(model.fastSampling());
    model.toggleSamplingRate();
    EXPECT_EQ(store->samplingRate(), SMCSamplingRate::medium);

    QSignalSpy heights(&model, &PanelModel::heightChanged);
    EXPECT_EQ(model.heightText(), "690");
    model.decreaseHeight();
    EXPECT_EQ(store->manualPopoverHeight(), 610);
    model.increaseHeight();
    EXPECT_EQ(store->manualPopoverHeight(), 706);
    EXPECT_EQ(model.heightText(), "706");
    EXPECT_GE(heights.count(), 2);
    model.resetHeight();
    EXPECT_EQ(store->manualPopoverHeight(), 690);
    // The store bounds the height; the footer passes its steps unchanged.
    for (int i = 0; i < 3; ++i) model.decreaseHeight();
    EXPECT_EQ(store->manualPopoverHeight(), 560);

    // On a work area too short for the chosen height the readout says the height the panel has.
    model.resetHeight();
    const qsizetype before = heights.count();
    model.setHeightLimit(512);
    EXPECT_EQ(model.heightText(), "512");
    EXPECT_GT(heights.count(), before);
    EXPECT_EQ(store->manualPopoverHeight(), 690) << "the chosen height is kept for a taller screen";
    model.setHeightLimit(795);
    EXPECT_EQ(model.heightText(), "690");

    model.copySnapshot();
    ASSERT_EQ(actions.copied.size(), 1u);
    EXPECT_EQ(actions.copied[0], store->exportText());

    model.quit();
    EXPECT_EQ(actions.quits, 1);
}

TEST(PanelModelActions, LoginShowsWhatTheSystemDid) {
    RecordingActions actions;
    PanelModel model(nullptr, &actions, {}, {});
    EXPECT_FALSE(model.runAtLogin());
    model.toggleLogin();
    EXPECT_EQ(actions.loginRequests, std::vector<bool>{true});
    EXPECT_TRUE(model.runAtLogin());
    model.toggleLogin();
    EXPECT_FALSE(model.runAtLogin());

    // A refused change leaves the box as the system reports it.
    actions.refuseLogin = true;
    model.toggleLogin();
    EXPECT_EQ(actions.loginRequests.back(), true);
    EXPECT_FALSE(model.runAtLogin());

    // Showing the panel reads the login item again.
    actions.loginEnabled = true;
    model.setShown(true);
    EXPECT_TRUE(model.runAtLogin());
    const int reads = actions.loginReads;
    model.setShown(true);
    EXPECT_EQ(actions.loginReads, reads);
    model.setShown(false);
    actions.loginEnabled = false;
    model.setShown(true);
    EXPECT_FALSE(model.runAtLogin());
    EXPECT_EQ(model.loginToolTip().toStdString(), "Start Kelvane at login, or stop doing so.");
}

TEST(PanelModelActions, DonationAndContactOpenOnlyWellFormedAddresses) {
    RecordingActions actions;
    {
        PanelModel none(nullptr, &actions, {}, QStringLiteral("  "));
        EXPECT_FALSE(none.hasDonation());
        EXPECT_FALSE(none.hasContact());
        none.openDonation();
        none.openContact();
        EXPECT_TRUE(actions.opened.empty());
    }
    PanelModel model(nullptr, &actions, QStringLiteral("https://www.paypal.com/donate/?hosted_button_id=K3LV"),
                     QStringLiteral("hello@kelvane.example"));
    EXPECT_TRUE(model.hasDonation());
    EXPECT_TRUE(model.hasContact());
    EXPECT_EQ(model.contactLabel(), "Contact: hello@kelvane.example");
    model.openDonation();
    model.openContact();
    ASSERT_EQ(actions.opened.size(), 2u);
    EXPECT_EQ(actions.opened[0], QUrl("https://www.paypal.com/donate/?hosted_button_id=K3LV"));
    EXPECT_EQ(actions.opened[1], QUrl("mailto:hello@kelvane.example"));

    PanelModel broken(nullptr, &actions, QStringLiteral("http://exa mple.com/%zz"), QStringLiteral("a b@%zz"));
    broken.openDonation();
    broken.openContact();
    EXPECT_EQ(actions.opened.size(), 2u);
}

}  // namespace
}  // namespace kelvane
