// SPDX-License-Identifier: GPL-3.0-or-later
// The panel as a user meets it: loaded into a Qt Quick window over a store on a replayed machine,
// clicked through the window system (presses and releases; the application makes double-clicks).

#include <QGuiApplication>
#include <QImage>
#include <QStyleHints>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

#include "PanelTestSupport.h"
#include "panel/PanelModel.h"
#include "store/NativeMacSupport.h"
#include "bridge/SMCBridge.h"
#include "bridge/SMCService.h"

namespace kelvane {
namespace {

using test::RecordingActions;

// Every warning Qt prints while the panel lives.
class WarningRecorder {
public:
    WarningRecorder() {
        instance() = this;
        previous_ = qInstallMessageHandler(&WarningRecorder::handle);
    }
    ~WarningRecorder() {
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    std::vector<std::string> warnings() {
        std::lock_guard lock(mutex_);
        return warnings_;
    }

private:
    static WarningRecorder*& instance() {
        static WarningRecorder* recorder = nullptr;
        return recorder;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        WarningRecorder* self = instance();
        // The offscreen platform's run-time directory note is not the panel's.
        if (self && type != QtDebugMsg && type != QtInfoMsg && !message.contains("XDG_RUNTIME_DIR")) {
            std::lock_guard lock(self->mutex_);
            self->warnings_.push_back(message.toStdString());
        }
        if (self && self->previous_) self->previous_(type, context, message);
    }

    QtMessageHandler previous_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> warnings_;
};

QQuickItem* findByObjectName(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findByObjectName(child, name)) return found;
    }
    return nullptr;
}

// The visible row items showing `key`.
void collectRows(QQuickItem* item, const QString& key, std::vector<QQuickItem*>& out) {
    if (!item) return;
    const QVariant k = item->property("rowValue").isValid() ? item->property("key") : QVariant();
    if (k.isValid() && (key.isEmpty() || k.toString() == key)) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectRows(child, key, out);
}

QPoint widgetPoint(QQuickItem* item, QPointF local) { return item->mapToScene(local).toPoint(); }

// The texts of the tooltips on screen: they float above the scene, children of its root.
void collectPopupTexts(QQuickItem* item, bool inPopup, QStringList& texts) {
    if (!item || !item->isVisible()) return;
    inPopup = inPopup || item->objectName() == QLatin1String("toolTip");
    if (inPopup && item->inherits("QQuickText")) texts << item->property("text").toString();
    for (QQuickItem* child : item->childItems()) collectPopupTexts(child, inPopup, texts);
}

QStringList visibleToolTips(QQuickView& widget) {
    QStringList texts;
    collectPopupTexts(widget.contentItem(), false, texts);
    return texts;
}

class PanelViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::replayMachine("smcread_imac11-2.txt"));
        store = test::refreshedStore();
        widget = std::make_unique<QQuickView>();
        widget->resize(462, 690);
        model = loadPanel(widget.get(), store.get(), &actions, QStringLiteral("https://www.paypal.com/donate/?x=1"),
                          QStringLiteral("hello@kelvane.example"));
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
        ASSERT_EQ(widget->status(), QQuickView::Ready);
        root = widget->rootObject();
        ASSERT_NE(root, nullptr);
        // The list has made and laid out its first rows.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::vector<QQuickItem*> shown = rows();
                return !shown.empty() && shown.front()->width() > 0 && shown.front()->height() > 0;
            },
            5000));
    }
    void TearDown() override {
        widget.reset();
        SMCBridge::setService(nullptr);
    }

    std::vector<QQuickItem*> rows(const QString& key = {}) {
        std::vector<QQuickItem*> found;
        collectRows(root, key, found);
        return found;
    }

    WarningRecorder recorder;
    RecordingActions actions;
    std::unique_ptr<KelvaneStore> store;
    std::unique_ptr<QQuickView> widget;
    PanelModel* model = nullptr;
    QQuickItem* root = nullptr;
};

TEST_F(PanelViewTest, LoadsWithoutWarningsAndShowsTheSections) {
    // Drawn by the software scene graph unless QT_QUICK_BACKEND asks otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        EXPECT_EQ(widget->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    }
    EXPECT_EQ(root->property("contentState").toString(), "list");
    QQuickItem* list = findByObjectName(root, "readingsList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(findByObjectName(root, "loadingView")->isVisible());
    EXPECT_FALSE(findByObjectName(root, "unavailableView")->isVisible());
    EXPECT_GT(list->property("count").toInt(), 0);
    EXPECT_FALSE(rows().empty());
    // The rows show the panel's texts.
    QQuickItem* first = rows().front();
    EXPECT_FALSE(first->property("rowName").toString().isEmpty());
    EXPECT_FALSE(first->property("rowValue").toString().isEmpty());

    if (const char* path = std::getenv("KELVANE_PANEL_PNG")) {
        EXPECT_TRUE(widget->grabWindow().save(QString::fromLocal8Bit(path)));
    }
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

TEST_F(PanelViewTest, DoubleClickOnARowPinsAndUnpinsIt) {
    ASSERT_FALSE(rows().empty());
    QQuickItem* row = rows().front();
    const QString key = row->property("key").toString();
    // A gap between the row's items counts as the row.
    const QPoint gap = widgetPoint(row, QPointF(row->width() * 0.55, 3));

    QTest::mouseDClick(widget.get(), Qt::LeftButton, {}, gap);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{key.toStdString()});
    row = rows(key).front();
    EXPECT_TRUE(row->property("pinned").toBool());
    EXPECT_EQ(row->property("toolTip").toString(), "Double-click to remove this reading from the tray");
    if (const char* path = std::getenv("KELVANE_PANEL_PINNED_PNG")) {
        QTest::qWait(50);
        EXPECT_TRUE(widget->grabWindow().save(QString::fromLocal8Bit(path)));
    }

    QTest::mouseDClick(widget.get(), Qt::LeftButton, {}, gap);
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_FALSE(rows(key).front()->property("pinned").toBool());

    // One click does nothing.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, gap);
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

TEST_F(PanelViewTest, HideButtonHidesTheRowAndShowAllBringsItBack) {
    QQuickItem* row = rows().front();
    const QString key = row->property("key").toString();
    QQuickItem* hide = findByObjectName(row, "hideButton");
    ASSERT_NE(hide, nullptr);
    QQuickItem* showAll = findByObjectName(root, "showAllButton");
    ASSERT_NE(showAll, nullptr);
    EXPECT_FALSE(showAll->isVisible());

    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, widgetPoint(hide, QPointF(10, 10)));
    EXPECT_EQ(store->hiddenKeys().count(key.toStdString()), 1u);
    EXPECT_TRUE(rows(key).empty());
    EXPECT_TRUE(showAll->isVisible());

    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, widgetPoint(showAll, QPointF(5, 5)));
    EXPECT_TRUE(store->hiddenKeys().empty());
    EXPECT_EQ(rows(key).size(), 1u);
    EXPECT_FALSE(showAll->isVisible());
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

TEST_F(PanelViewTest, FooterAndHeaderButtons) {
    const auto click = [&](const char* name) {
        QQuickItem* item = findByObjectName(root, name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible()) << name;
        QTest::mouseClick(widget.get(), Qt::LeftButton, {},
                          widgetPoint(item, QPointF(item->width() / 2, item->height() / 2)));
    };
    click("dynamicToggle");
    EXPECT_EQ(store->displayMode(), SMCWindowDisplayMode::dynamic);
    click("fastToggle");
    EXPECT_EQ(store->samplingRate(), SMCSamplingRate::fast);
    click("decreaseHeight");
    EXPECT_EQ(store->manualPopoverHeight(), 610);
    EXPECT_EQ(findByObjectName(root, "heightReadout")->property("text").toString(), "610");
    click("increaseHeight");
    EXPECT_EQ(store->manualPopoverHeight(), 706);
    click("resetHeight");
    EXPECT_EQ(store->manualPopoverHeight(), 690);
    click("loginButton");
    EXPECT_EQ(actions.loginRequests, std::vector<bool>{true});
    click("copyButton");
    ASSERT_EQ(actions.copied.size(), 1u);
    EXPECT_EQ(actions.copied[0], store->exportText());
    click("donationButton");
    click("quitButton");
    EXPECT_EQ(actions.quits, 1);
    ASSERT_EQ(actions.opened.size(), 1u);
    EXPECT_EQ(actions.opened[0], QUrl("https://www.paypal.com/donate/?x=1"));

    // The About button opens the popover and closes it again.
    const auto showAbout = [&] { return root->property("showAbout").toBool(); };
    click("aboutButton");
    EXPECT_TRUE(QTest::qWaitFor(showAbout, 2000));
    if (const char* path = std::getenv("KELVANE_PANEL_ABOUT_PNG")) {
        QTest::qWait(50);
        EXPECT_TRUE(widget->grabWindow().save(QString::fromLocal8Bit(path)));
    }
    click("aboutButton");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !showAbout(); }, 2000));
    // A press elsewhere closes it too (a press right after closing counts as the second press
    // of a double-click and is swallowed, so wait that long).
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    click("aboutButton");
    EXPECT_TRUE(QTest::qWaitFor(showAbout, 2000));
    // The popover's own controls work: the contact opens a mail link.
    QQuickItem* contact = findByObjectName(widget->contentItem(), "contactButton");
    ASSERT_NE(contact, nullptr);
    QTest::mouseClick(widget.get(), Qt::LeftButton, {},
                      widgetPoint(contact, QPointF(contact->width() / 2, contact->height() / 2)));
    ASSERT_EQ(actions.opened.size(), 2u);
    EXPECT_EQ(actions.opened[1], QUrl("mailto:hello@kelvane.example"));
    EXPECT_TRUE(showAbout());
    // A press on a row closes the popover and does nothing else.
    QQuickItem* row = rows().front();
    const QPoint onRow = widgetPoint(row, QPointF(row->width() * 0.55, 3));
    QTest::mouseDClick(widget.get(), Qt::LeftButton, {}, onRow);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !showAbout(); }, 2000));
    EXPECT_TRUE(store->menuBarKeys().empty());
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

TEST(PanelViewStates, UnavailableShowsTheStatusMessageAndEmptyAddressesLeaveButtonsOut) {
    WarningRecorder recorder;
    RecordingActions actions;
    KelvaneStore store(makeMemoryPreferences(), nullptr, KelvaneStore::Clock{}, false);
    QQuickView widget;
    widget.resize(462, 690);
    loadPanel(&widget, &store, &actions, {}, {});
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QQuickItem* root = widget.rootObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("contentState").toString(), "unavailable");
    QQuickItem* unavailable = findByObjectName(root, "unavailableView");
    ASSERT_NE(unavailable, nullptr);
    EXPECT_TRUE(unavailable->isVisible());
    auto* view = unavailable->property("item").value<QQuickItem*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->property("message").toString(), store.statusMessage());
    EXPECT_FALSE(findByObjectName(root, "donationButton")->isVisible());
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

// A machine where no hardware sensor answers shows the system's own readings with the hint that
// `sensors` would give; choices that cannot be saved are said in the panel while it lasts.
TEST(PanelViewStates, TheSystemsOwnReadingsComeWithAHintAndUnsavedChoicesAreSaid) {
    WarningRecorder recorder;
    RecordingActions actions;
    SMCBridge::setService(std::make_shared<NoSMCService>());
    QTemporaryDir dir;
    const QString path = dir.filePath("Kelvane.json");
    // A link into a folder that does not exist: no one, root included, can save there.
    ASSERT_TRUE(QFile::link(dir.filePath("gone/Kelvane.json"), path));
    KelvaneStore store(makeSettingsPreferences(path), ReadingSources{{std::make_shared<NativeReadingSource>()}},
                       nullptr, KelvaneStore::Clock{}, false);
    store.refresh(true);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    QQuickView widget;
    widget.resize(462, 690);
    loadPanel(&widget, &store, &actions, {}, {});
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QQuickItem* root = widget.rootObject();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->property("contentState").toString(), "list");
    QQuickItem* hint = findByObjectName(root, "sensorHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->property("text").toString().contains("sensors-detect"))
        << hint->property("text").toString().toStdString();

    QQuickItem* problem = findByObjectName(root, "preferencesProblem");
    ASSERT_NE(problem, nullptr);
    EXPECT_FALSE(problem->isVisible());
    store.setSamplingRate(SMCSamplingRate::fast);
    EXPECT_TRUE(QTest::qWaitFor([&] { return problem->isVisible(); }, 2000));
    EXPECT_TRUE(problem->property("text").toString().contains("does not exist"))
        << problem->property("text").toString().toStdString();
    QDir().mkpath(dir.filePath("gone"));
    store.setDisplayMode(SMCWindowDisplayMode::dynamic);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !problem->isVisible(); }, 2000));
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

TEST(PanelViewStates, ShowingThePopoverReadsTheLoginItemAgain) {
    WarningRecorder recorder;
    RecordingActions actions;
    KelvaneStore store(makeMemoryPreferences(), nullptr, KelvaneStore::Clock{}, false);
    // As in the shell: the panel's own window.
    std::unique_ptr<QQuickWindow> popover(makePanelWindow(QSize(462, 690), &store, &actions));
    ASSERT_NE(popover, nullptr);
    auto* model = popover->findChild<PanelModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(model->shown());

    actions.loginEnabled = true;
    popover->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
    EXPECT_TRUE(model->shown());
    EXPECT_TRUE(model->runAtLogin());
    QQuickItem* login = findByObjectName(popover->contentItem(), "loginButton");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->property("symbol").toString(), "checkmark.square.fill");

    popover->hide();
    EXPECT_FALSE(model->shown());
    actions.loginEnabled = false;  // changed elsewhere while the popover was closed
    popover->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
    EXPECT_FALSE(model->runAtLogin());
    EXPECT_EQ(login->property("symbol").toString(), "square");
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

// As the popover opens it: made in a window sized for the opening strip, then grown. The strip
// makes neither the cards nor the footer; the grow makes them, and they stay through the strip
// of a later opening.
TEST(PanelViewOpening, TheStripMakesTheHeaderAndTheGrowTheRestOnce) {
    WarningRecorder recorder;
    ASSERT_TRUE(test::replayMachine("smcread_imac11-2.txt"));
    auto store = test::refreshedStore();
    RecordingActions actions;
    std::unique_ptr<QQuickWindow> window(makePanelWindow(QSize(462, 54), store.get(), &actions));
    ASSERT_NE(window, nullptr);
    QQuickItem* root = panelRoot(window.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->size(), QSizeF(462, 54));
    EXPECT_TRUE(root->hasFocus()) << "the panel takes the keys given to its window";
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QQuickItem* list = findByObjectName(root, "readingsList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 0);
    EXPECT_EQ(findByObjectName(root, "loginButton"), nullptr);

    window->resize(462, 690);
    std::vector<QQuickItem*> rows;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            rows.clear();
            collectRows(root, {}, rows);
            return !rows.empty();
        },
        2000));
    QQuickItem* login = findByObjectName(root, "loginButton");
    ASSERT_NE(login, nullptr);
    const int sections = list->property("count").toInt();
    EXPECT_GT(sections, 0);

    window->resize(462, 54);
    EXPECT_TRUE(QTest::qWaitFor([&] { return root->height() == 54; }, 2000));
    EXPECT_EQ(list->property("count").toInt(), sections);
    EXPECT_EQ(findByObjectName(root, "loginButton"), login);
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
    SMCBridge::setService(nullptr);
}

TEST_F(PanelViewTest, HoveringShowsOneToolTipAtATime) {
    QQuickItem* row = rows().front();
    QQuickItem* hide = findByObjectName(row, "hideButton");
    ASSERT_NE(hide, nullptr);
    QWindow* window = widget.get();

    QTest::mouseMove(window, widgetPoint(row, QPointF(row->width() * 0.55, 4)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !visibleToolTips(*widget).isEmpty(); }, 3000));
    // The row's text first, then its history: graph and its span, present value, minimum and maximum.
    const QStringList rowTip = visibleToolTips(*widget);
    ASSERT_GE(rowTip.size(), 9);
    EXPECT_EQ(rowTip.first(), QStringLiteral("Double-click to show this reading in the tray"));
    EXPECT_EQ(rowTip.mid(1, 2), (QStringList{QString::fromUtf8("\u221215 min"), "now"}));
    EXPECT_EQ(rowTip.mid(3, 1), QStringList{"NOW"});
    EXPECT_EQ(rowTip.mid(5, 1), QStringList{"MIN"});
    EXPECT_EQ(rowTip.mid(7, 1), QStringList{"MAX"});
    EXPECT_EQ(rowTip.at(4), rowTip.at(6)) << "one sample so far: it is the minimum";
    // The hide button's own tooltip replaces the row's.
    QTest::mouseMove(window, widgetPoint(hide, QPointF(10, 10)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return visibleToolTips(*widget) == QStringList{QStringLiteral("Hide this property from the list")}; },
        3000));
    QTest::mouseMove(window, QPoint(60, 30));
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleToolTips(*widget).isEmpty(); }, 3000));
    EXPECT_EQ(recorder.warnings(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvane
