// SPDX-License-Identifier: GPL-3.0-or-later
// The panel for everyone, in a Qt Quick window over a store on a replayed machine: the keyboard,
// the contrast of every text as drawn, layers that keep the pointer and the keys to themselves,
// the alert form, the states that used to be dead ends, and what the history says it covers.

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "PanelTestSupport.h"
#include "panel/PanelModel.h"
#include "resources/KelvaneResources.h"

namespace kelvane {
namespace {

using test::RecordingActions;

QQuickItem* findByObjectName(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findByObjectName(child, name)) return found;
    return nullptr;
}

bool shownOnScreen(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0) return false;
    return true;
}

void collectRows(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (!item || !item->isVisible()) return;
    if (item->property("rowValue").isValid() && item->property("key").isValid()) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectRows(child, out);
}

QQuickItem* rowOf(QQuickItem* root, const QString& key) {
    std::vector<QQuickItem*> rows;
    collectRows(root, rows);
    for (QQuickItem* r : rows)
        if (r->property("key").toString() == key) return r;
    return nullptr;
}

QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

// ---- contrast, as WCAG measures it ----

double channel(int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double luminance(QRgb p) {
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Measured {
    QString text;
    double ratio = 0;
    double pixelSize = 0;
    int glyphPixels = 0;
};

// The text items drawn now (symbols are pictures, not text, and are left out).
void collectTexts(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (!item || !item->isVisible() || item->opacity() <= 0) return;
    if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty() && item->width() > 0 &&
        item->property("font").value<QFont>().family() != embeddedFontFamilies().symbols)
        out.push_back(item);
    for (QQuickItem* child : item->childItems()) collectTexts(child, out);
}

// Each text's contrast against what lies under it, from two frames: with the text and without.
// The pixels that differ are the glyphs; their colour is set against the same pixel without them.
// Only the texts of `layer` when given: what an open layer covers is not there to be read.
std::vector<Measured> measureTexts(QQuickWindow& window, QQuickItem* layer = nullptr) {
    std::vector<QQuickItem*> texts;
    collectTexts(layer ? layer : window.contentItem(), texts);
    std::vector<Measured> out;
    const QImage with = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    const double dpr = with.devicePixelRatio();
    for (QQuickItem* text : texts) {
        const QRectF area = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
        // A text that a list cuts at its edge is read once scrolled into view.
        bool cut = false;
        for (QQuickItem* a = text->parentItem(); a; a = a->parentItem())
            if (a->clip() && !a->mapRectToScene(QRectF(0, 0, a->width(), a->height())).contains(area)) cut = true;
        if (cut) continue;
        const QRect pixels = QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect().intersected(with.rect());
        if (pixels.isEmpty()) continue;
        const qreal opacity = text->opacity();
        text->setOpacity(0);
        const QImage without = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        text->setOpacity(opacity);
        std::vector<double> ratios;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QRgb a = with.pixel(x, y), b = without.pixel(x, y);
                if (a != b) ratios.push_back(contrast(a, b));
            }
        }
        if (ratios.empty()) continue;  // clipped away, or under another layer
        std::sort(ratios.begin(), ratios.end());
        // The glyphs' cores, where the text's own colour is drawn whole: antialiased edges blend
        // into the background by design. The third strongest, so that one stray pixel decides nothing.
        const double core = ratios[ratios.size() >= 3 ? ratios.size() - 3 : 0];
        const QFont font = text->property("font").value<QFont>();
        const double px = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
        out.push_back({text->property("text").toString(), core, px, static_cast<int>(ratios.size())});
    }
    return out;
}

class PanelAccess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::replayMachine("smcread_imac11-2.txt"));
        store = test::refreshedStore();
        view = std::make_unique<QQuickView>();
        view->resize(462, 690);
        model = loadPanel(view.get(), store.get(), &actions, QStringLiteral("https://www.paypal.com/donate/?x=1"),
                          QStringLiteral("hello@kelvane.example"));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        root = view->rootObject();
        ASSERT_NE(root, nullptr);
        view->requestActivate();
        (void)QTest::qWaitForWindowActive(view.get());
        QTest::qWait(50);
    }
    void TearDown() override {
        view.reset();
        SMCBridge::setService(nullptr);
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(view.get(), k, mods); }
    void type(const QString& text) {
        for (QChar c : text) QTest::keyClick(view.get(), c.toLatin1());
    }
    QString focusKey() const { return root->property("focusKey").toString(); }
    bool detailOpen() const { return findByObjectName(root, "detailCard") != nullptr; }
    QQuickItem* item(const char* name) const {
        return findByObjectName(view->contentItem(), QString::fromLatin1(name));
    }
    // Reopening, as the popover does: hidden, then shown.
    void reopen() {
        view->hide();
        QTest::qWait(20);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestActivate();
        (void)QTest::qWaitForWindowActive(view.get());
    }

    RecordingActions actions;
    std::unique_ptr<KelvaneStore> store;
    std::unique_ptr<QQuickView> view;
    PanelModel* model = nullptr;
    QQuickItem* root = nullptr;
};

TEST_F(PanelAccess, KeyboardAloneMovesPinsHidesFiltersOpensTheDetailAndSetsAnAlert) {
    const QStringList keys = model->rowKeys();
    ASSERT_GE(keys.size(), 12);
    // The first row has the keyboard at the opening, and shows it.
    EXPECT_EQ(focusKey(), keys[0]);
    QQuickItem* ring = findByObjectName(rowOf(root, keys[0]), "rowFocus");
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());

    struct Move {
        Qt::Key key;
        QString expected;
    };
    const int page = root->findChild<QQuickItem*>("readingsList")->property("pageRows").toInt();
    ASSERT_GE(page, 2);
    const Move moves[] = {{Qt::Key_Down, keys[1]},    {Qt::Key_Down, keys[2]},        {Qt::Key_Up, keys[1]},
                          {Qt::Key_End, keys.last()}, {Qt::Key_Down, keys.last()},    {Qt::Key_Home, keys[0]},
                          {Qt::Key_Up, keys[0]},      {Qt::Key_PageDown, keys[page]}, {Qt::Key_PageUp, keys[0]}};
    for (const Move& m : moves) {
        key(m.key);
        EXPECT_EQ(focusKey(), m.expected) << "after key " << m.key;
    }
    // The row the keyboard went to is scrolled into view.
    key(Qt::Key_End);
    QQuickItem* last = rowOf(root, keys.last());
    ASSERT_NE(last, nullptr);
    QQuickItem* list = item("readingsList");
    const QRectF lastArea = last->mapRectToItem(list, QRectF(0, 0, last->width(), last->height()));
    EXPECT_GE(lastArea.top(), 0);
    EXPECT_LE(lastArea.bottom(), list->height());
    key(Qt::Key_Home);

    // Return pins and unpins, as a double-click does.
    key(Qt::Key_Return);
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{keys[0].toStdString()});
    key(Qt::Key_Return);
    EXPECT_TRUE(store->menuBarKeys().empty());
    key(Qt::Key_Return);

    // Delete hides, and the keyboard stays at that place.
    key(Qt::Key_Down);
    key(Qt::Key_Delete);
    EXPECT_TRUE(store->hiddenKeys().contains(keys[1].toStdString()));
    EXPECT_EQ(focusKey(), keys[2]);

    // Letters filter by name, chip or key; Escape clears the filter before anything else.
    type("fan");
    EXPECT_EQ(model->filterText(), "fan");
    QQuickItem* field = item("filterField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isVisible());
    for (const QString& k : model->rowKeys()) EXPECT_TRUE(k.startsWith('F')) << k.toStdString();
    EXPECT_LT(model->rowKeys().size(), keys.size());
    key(Qt::Key_Down);  // the rows still move from the field
    EXPECT_EQ(focusKey(), model->rowKeys().value(1));
    type("zzz");
    EXPECT_EQ(model->contentState(), "nomatch");
    EXPECT_TRUE(item("hiddenView")->isVisible());
    key(Qt::Key_Escape);
    EXPECT_EQ(model->filterText(), "");
    EXPECT_EQ(model->contentState(), "list");
    EXPECT_TRUE(view->isVisible());

    // Space opens the detail of the row under the keyboard; a text row has none.
    key(Qt::Key_Home);
    key(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailOpen(); }, 2000));
    EXPECT_EQ(root->property("detailKey").toString(), keys[0]);

    // In the alert form Tab goes from field to field and Return sets.
    QQuickItem* limit = item("alertLimit");
    QQuickItem* seconds = item("alertSeconds");
    ASSERT_TRUE(limit && seconds);
    key(Qt::Key_Tab);  // Below
    key(Qt::Key_Tab);  // the limit
    EXPECT_TRUE(limit->hasActiveFocus());
    limit->setProperty("text", QString());
    type("75");
    key(Qt::Key_Tab);
    EXPECT_TRUE(seconds->hasActiveFocus());
    EXPECT_EQ(limit->property("text").toString(), "75") << "Tab left the field, adding nothing";
    seconds->setProperty("text", QString());
    type("5");
    key(Qt::Key_Return);
    const auto rule = store->alertRules().find(keys[0].toStdString());
    ASSERT_NE(rule, store->alertRules().end());
    EXPECT_EQ(rule->second.limit, 75);
    EXPECT_EQ(rule->second.seconds, 5);

    // Escape closes the detail, and only it; the next Escape is the popover's.
    key(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !detailOpen(); }, 2000));
    EXPECT_TRUE(view->isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    escape.ignore();
    QCoreApplication::sendEvent(view.get(), &escape);
    EXPECT_FALSE(escape.isAccepted()) << "with no layer open, Escape goes on to the popover";

    // Tab goes on from the list to the footer's controls, each marked while it has the keyboard.
    key(Qt::Key_Tab);
    QQuickItem* focused = view->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused, list);
    EXPECT_FALSE(focused->property("title").toString().isEmpty() && focused->property("toolTip").toString().isEmpty());
    bool ringShown = false;
    for (QQuickItem* child : focused->childItems())
        if (child->inherits("QQuickRectangle") && child->isVisible() && child->property("border").isValid())
            ringShown = true;
    EXPECT_TRUE(ringShown) << "the focused control shows it";
    const QString before = focused->objectName();
    key(Qt::Key_Tab);
    key(Qt::Key_Backtab);
    EXPECT_EQ(view->activeFocusItem()->objectName(), before);
}

TEST_F(PanelAccess, EveryTextReadsAtLeastAtTheContrastItNeeds) {
    // States that show every text style: a pinned row and an alerted one, a toggle on and one off,
    // the detail with an error, the About popover, everything hidden, a tooltip.
    const QStringList keys = model->rowKeys();
    model->toggleReading(keys[0]);
    model->toggleSamplingRate();
    store->setAlert(keys[1].toStdString(), AlertRule{AlertDirection::above, 90, 10});
    QTest::qWait(50);
    std::vector<std::pair<std::string, std::vector<Measured>>> states;
    // Every section, a page at a time: their accents tint what their texts stand on.
    QQuickItem* list = item("readingsList");
    for (int page = 0; page < 12; ++page) {
        states.emplace_back(fmt::format("list page {}", page), measureTexts(*view));
        if (list->property("atYEnd").toBool()) break;
        list->setProperty("contentY", list->property("contentY").toReal() + list->height() * 0.8);
        QTest::qWait(30);
    }
    list->setProperty("contentY", list->property("originY"));
    QTest::qWait(30);

    root->setProperty("detailKey", keys[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailOpen(); }, 2000));
    item("alertLimit")->setProperty("text", "hot");
    QMetaObject::invokeMethod(item("detailCard")->parentItem(), "check");
    QTest::qWait(50);
    EXPECT_FALSE(item("detailError")->property("text").toString().isEmpty());
    states.emplace_back("detail", measureTexts(*view, item("detailCard")));
    root->setProperty("detailKey", keys[2]);
    QTest::qWait(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailOpen(); }, 2000));
    states.emplace_back("detail without an alert", measureTexts(*view, item("detailCard")));
    root->setProperty("detailKey", QString());

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(item("aboutButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("showAbout").toBool(); }, 2000));
    QTest::qWait(50);
    states.emplace_back("about", measureTexts(*view, item("aboutPopover")));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(200, 400));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !root->property("showAbout").toBool(); }, 2000));

    QQuickItem* row = rowOf(root, keys[2]);
    QTest::mouseMove(view.get(), row->mapToScene(QPointF(row->width() * 0.55, 4)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return findByObjectName(view->contentItem(), "toolTip") != nullptr &&
                   findByObjectName(view->contentItem(), "toolTip")->isVisible();
        },
        3000));
    states.emplace_back("tooltip", measureTexts(*view, item("toolTip")));
    QTest::mouseMove(view.get(), QPoint(60, 30));

    for (const QString& k : model->rowKeys()) model->hideReading(k);
    QTest::qWait(50);
    ASSERT_EQ(model->contentState(), "hidden");
    states.emplace_back("all hidden", measureTexts(*view));

    int measured = 0;
    for (const auto& [state, texts] : states) {
        EXPECT_FALSE(texts.empty()) << state;
        for (const Measured& m : texts) {
            ++measured;
            const double needed = m.pixelSize >= 18 ? 3.0 : 4.5;
            EXPECT_GE(m.ratio, needed) << state << ": \"" << m.text.toStdString() << "\" at " << m.pixelSize
                                       << " px reads at " << fmt::format("{:.2f}", m.ratio) << ":1 (" << m.glyphPixels
                                       << " glyph pixels)";
        }
    }
    EXPECT_GT(measured, 60);
}

TEST_F(PanelAccess, LayersKeepThePointerTheWheelAndTheKeysAndEachOpeningStartsFromTheList) {
    const QStringList keys = model->rowKeys();
    QQuickItem* list = item("readingsList");
    ASSERT_NE(list, nullptr);
    const auto tips = [&] {
        QStringList texts;
        std::function<void(QQuickItem*, bool)> walk = [&](QQuickItem* i, bool in) {
            if (!i || !i->isVisible()) return;
            in = in || i->objectName() == QLatin1String("toolTip");
            if (in && i->inherits("QQuickText")) texts << i->property("text").toString();
            for (QQuickItem* c : i->childItems()) walk(c, in);
        };
        walk(view->contentItem(), false);
        return texts;
    };

    // A chart button's tooltip goes when the button is clicked, and the detail then opens over the list.
    QQuickItem* chart = findByObjectName(rowOf(root, keys[0]), "detailButton");
    QTest::mouseMove(view.get(), centre(chart));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tips().isEmpty(); }, 3000));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(chart));
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailOpen(); }, 2000));
    QTest::qWait(800);
    EXPECT_THAT(tips(), ::testing::IsEmpty()) << "the chart button's tooltip over the detail";

    // Hovering where a row lies under the detail's backdrop shows nothing of that row.
    QQuickItem* card = item("detailCard");
    QQuickItem* under = nullptr;
    std::vector<QQuickItem*> rows;
    collectRows(root, rows);
    for (QQuickItem* r : rows) {
        const QPointF c = r->mapToScene(QPointF(r->width() * 0.55, 4));
        if (shownOnScreen(r) && !card->mapRectToScene(QRectF(0, 0, card->width(), card->height())).contains(c) &&
            c.y() < view->height() - 150 && c.y() > 80) {
            under = r;
            break;
        }
    }
    ASSERT_NE(under, nullptr);
    QTest::mouseMove(view.get(), under->mapToScene(QPointF(under->width() * 0.55, 4)).toPoint());
    QTest::qWait(1000);
    EXPECT_THAT(tips(), ::testing::IsEmpty()) << "a row's tooltip through the detail";

    // The wheel scrolls nothing under the detail.
    const qreal top = list->property("contentY").toReal();
    QWheelEvent wheel(QPointF(200, 300), view->mapToGlobal(QPointF(200, 300)), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &wheel);
    QTest::qWait(100);
    EXPECT_EQ(list->property("contentY").toReal(), top);

    // The detail open at closing is gone at the next opening, the keyboard on the first row.
    reopen();
    EXPECT_FALSE(detailOpen());
    EXPECT_EQ(focusKey(), keys[0]);
    EXPECT_TRUE(list->hasActiveFocus());

    // About: no hover or wheel through it either; Escape closes it first; and it does not come back.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(item("aboutButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("showAbout").toBool(); }, 2000));
    QQuickItem* version = item("aboutVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_THAT(version->property("text").toString().toStdString(),
                ::testing::MatchesRegex("Version [0-9]+\\.[0-9]+.*"));
    QQuickItem* far = rowOf(root, keys[3]);
    QTest::mouseMove(view.get(), far->mapToScene(QPointF(far->width() * 0.55, 4)).toPoint());
    QTest::qWait(1000);
    EXPECT_THAT(tips(), ::testing::IsEmpty()) << "a row's tooltip through About";
    QCoreApplication::sendEvent(view.get(), &wheel);
    QTest::qWait(100);
    EXPECT_EQ(list->property("contentY").toReal(), top);
    key(Qt::Key_Escape);
    EXPECT_FALSE(root->property("showAbout").toBool());
    EXPECT_TRUE(view->isVisible());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(item("aboutButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->property("showAbout").toBool(); }, 2000));
    reopen();
    EXPECT_FALSE(root->property("showAbout").toBool());
    // The first click of the new opening is the row's, not About's dismissal.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    QQuickItem* first = rowOf(root, keys[0]);
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, first->mapToScene(QPointF(first->width() * 0.55, 4)).toPoint());
    EXPECT_EQ(store->menuBarKeys(), std::vector<std::string>{keys[0].toStdString()});
}

TEST_F(PanelAccess, TheAlertFormChecksAsTypedClipsLongInputAndKeepsItsPlace) {
    const QString first = model->rowKeys().value(0);
    root->setProperty("detailKey", first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detailOpen(); }, 2000));
    QQuickItem* limit = item("alertLimit");
    QQuickItem* error = item("detailError");
    QQuickItem* below = item("alertBelow");
    QQuickItem* card = item("detailCard");
    ASSERT_TRUE(limit && error && below && card);
    const qreal cardHeight = card->height();
    const qreal errorHeight = error->height();
    EXPECT_GT(errorHeight, 0) << "the error line keeps its space while empty";

    struct Case {
        const char* limit;
        const char* seconds;
        const char* error;  // "" when fine
    };
    const Case cases[] = {
        {"80", "10", ""},
        {"8a", "10", "The limit must be a number"},
        {"99999999999", "10", "The limit must lie between -60 and 150 \u00B0C"},
        {"151", "10", "The limit must lie between -60 and 150 \u00B0C"},
        {"-61", "10", "The limit must lie between -60 and 150 \u00B0C"},
        {"150", "86400", ""},
        {"80", "86401", "Hold for 1 to 86,400 seconds"},
        {"80", "0", "Hold for 1 to 86,400 seconds"},
    };
    QQuickItem* seconds = item("alertSeconds");
    for (const Case& c : cases) {
        limit->forceActiveFocus();
        QMetaObject::invokeMethod(limit, "selectAll");
        type(QString::fromLatin1(c.limit));
        seconds->forceActiveFocus();
        QMetaObject::invokeMethod(seconds, "selectAll");
        type(QString::fromLatin1(c.seconds));
        EXPECT_EQ(error->property("text").toString(), QString::fromUtf8(c.error)) << c.limit << " for " << c.seconds;
        EXPECT_EQ(card->height(), cardHeight) << "the card moved for " << c.limit;
    }
    // Long input stays inside its field, clear of the toggles beside it.
    limit->forceActiveFocus();
    QMetaObject::invokeMethod(limit, "selectAll");
    type("99999999999999999999");
    EXPECT_TRUE(limit->clip());
    EXPECT_LE(limit->property("text").toString().size(), limit->property("maximumLength").toInt());
    const QRectF field = limit->mapRectToScene(QRectF(0, 0, limit->width(), limit->height()));
    const QRectF toggle = below->mapRectToScene(QRectF(0, 0, below->width(), below->height()));
    EXPECT_FALSE(field.intersects(toggle));
    // Nothing wrong is ever set.
    key(Qt::Key_Return);
    EXPECT_TRUE(store->alertRules().empty());
}

TEST_F(PanelAccess, NoDeadEnds) {
    // Text rows have no chart button; rows with a number have one.
    std::vector<QQuickItem*> rows;
    collectRows(root, rows);
    int textRows = 0;
    for (QQuickItem* r : rows) {
        QQuickItem* chart = findByObjectName(r, "detailButton");
        ASSERT_NE(chart, nullptr);
        EXPECT_EQ(chart->isVisible(), r->property("numeric").toBool())
            << r->property("rowName").toString().toStdString();
        if (!r->property("numeric").toBool()) {
            ++textRows;
            // Nor does Space open one.
            root->setProperty("focusKey", r->property("key"));
            key(Qt::Key_Space);
            EXPECT_FALSE(detailOpen());
        }
    }
    EXPECT_GT(textRows, 0) << "the machine has text rows (names, modes)";

    // Copy says so for a moment.
    QQuickItem* copy = item("copyButton");
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(copy));
    EXPECT_EQ(copy->property("title").toString(), "Copied");
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy->property("title").toString() == "Copy"; }, 3000));

    // Everything hidden is not "nothing found": it says so and offers the way back.
    for (const QString& k : model->rowKeys()) model->hideReading(k);
    EXPECT_EQ(model->contentState(), "hidden");
    QQuickItem* title = item("hiddenTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), "Every reading is hidden");
    EXPECT_FALSE(item("emptyView")->isVisible());
    QQuickItem* showAll = item("hiddenShowAll");
    ASSERT_NE(showAll, nullptr);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(showAll));
    EXPECT_TRUE(store->hiddenKeys().empty());
    EXPECT_EQ(model->contentState(), "list");
}

// Two hwmon fans, one with a long sensors.conf label; the second can stop answering.
class TwoFans : public ReadingSource {
public:
    SourcePass read(const std::set<std::string>*) override {
        SMCReading first{"nct6798-isa-0290/fan2",
                         "Front intake fan behind the drive cage, lower bay",
                         SMCCategory::fans,
                         "",
                         "812",
                         812.0,
                         "RPM",
                         "812"};
        first.chip = "nct6798-isa-0290";
        first.feature = "fan2";
        SMCReading second{"it8792-isa-0a60/fan1", "Pump", SMCCategory::fans, "", "2312", 2312.0, "RPM", "2312"};
        second.chip = "it8792-isa-0a60";
        second.feature = "fan1";
        if (!secondAnswers) return {{first}, {second.key}};
        return {{first, second}, {}};
    }
    std::atomic<bool> secondAnswers = true;
};

TEST(PanelChips, AHwmonRowSaysItsChipAndBusItsBadgeTheFeatureAndAStoppedSensorNoValue) {
    auto fans = std::make_shared<TwoFans>();
    QDateTime now(QDate(2026, 1, 5), QTime(12, 34, 56));
    KelvaneStore store(
        makeMemoryPreferences(), ReadingSources{{fans}}, nullptr, [&now] { return now; }, false);
    store.refresh(true);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    RecordingActions actions;
    QQuickView view;
    view.resize(462, 690);
    loadPanel(&view, &store, &actions, {}, {});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(50);
    QQuickItem* root = view.rootObject();
    QQuickItem* row = rowOf(root, "nct6798-isa-0290/fan2");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(findByObjectName(row, "keyBadgeText")->property("text").toString(), "fan2");
    EXPECT_EQ(findByObjectName(row, "metadataText")->property("text").toString(),
              QString::fromUtf8("nct6798 \u00B7 ISA 0x290"));
    // Cut short by the width: the tooltip gives the whole name.
    EXPECT_TRUE(row->property("nameCut").toBool());
    QTest::mouseMove(&view, row->mapToScene(QPointF(row->width() * 0.3, 4)).toPoint());
    QQuickItem* tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (tip = findByObjectName(view.contentItem(), "toolTip")) && tip->isVisible(); }, 3000));
    std::vector<QQuickItem*> texts;
    collectTexts(tip, texts);
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(
        texts.front()->property("text").toString().startsWith("Front intake fan behind the drive cage, lower bay\n"));
    QTest::mouseMove(&view, QPoint(60, 30));

    // The detail's header names the chip.
    root->setProperty("detailKey", "nct6798-isa-0290/fan2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return findByObjectName(root, "detailCard") != nullptr; }, 2000));
    EXPECT_THAT(findByObjectName(root, "detailChip")->property("text").toString().toStdString(),
                ::testing::StartsWith("nct6798 \u00B7 ISA 0x290  \u2022  fan2"));
    root->setProperty("detailKey", QString());

    // A sensor that stops answering shows no value, and says since when, legibly.
    fans->secondAnswers = false;
    now = now.addSecs(3);
    store.refresh(false);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    QTest::qWait(50);
    QQuickItem* stopped = rowOf(root, "it8792-isa-0a60/fan1");
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(findByObjectName(stopped, "valueText")->property("text").toString(), "no answer");
    EXPECT_EQ(findByObjectName(stopped, "metadataText")->property("text").toString(), "not answering since 12:34");
    for (const Measured& m : measureTexts(view))
        EXPECT_GE(m.ratio, m.pixelSize >= 18 ? 3.0 : 4.5) << m.text.toStdString() << " " << m.ratio;
    // Nor does its detail give the last value as the present one.
    root->setProperty("detailKey", "it8792-isa-0a60/fan1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return findByObjectName(root, "detailCard") != nullptr; }, 2000));
    QQuickItem* card = findByObjectName(root, "detailCard");
    EXPECT_EQ(findByObjectName(card, "statNOW")->property("text").toString(), "no answer");
    EXPECT_EQ(findByObjectName(card, "notAnsweringText")->property("text").toString(), "Not answering since 12:34");
    for (const Measured& m : measureTexts(view, card))
        EXPECT_GE(m.ratio, m.pixelSize >= 18 ? 3.0 : 4.5) << m.text.toStdString() << " " << m.ratio;
}

// A reading's value that crossed while the panel was closed and the reading was not read: either
// its maximum has it, or the detail says the time was not watched.
TEST(PanelHistory, AValueThatCrossedWhileClosedIsInTheMaximumOrShownAsNotWatched) {
    const auto sp78 = [](double celsius) {
        const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(celsius * 256));
        return fmt::format("{:02x} {:02x}", raw >> 8, raw & 0xFF);
    };
    const auto replay = [&](double cpu, double fan) {
        const std::string text = "TC0P  [sp78]  (bytes " + sp78(cpu) + ")\nTG0P  [sp78]  (bytes " + sp78(fan) + ")\n";
        const auto dump = parseDump(text, "crossing.txt");
        ASSERT_TRUE(dump) << dump.error.text();
        SMCBridge::setService(makeReplayedService(*dump.dump));
        SMCBridge::setRegistry(makeReplayedRegistry(*dump.dump));
    };
    QDateTime now(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    replay(45, 40);
    KelvaneStore store(
        makeMemoryPreferences(), nullptr, [&] { return now; }, false);
    store.refresh(true);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    RecordingActions actions;
    QQuickView view;
    view.resize(462, 690);
    PanelModel* model = loadPanel(&view, &store, &actions, {}, {});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // TG0P is pinned: read while closed. TC0P is not.
    const SMCReading* pinned = nullptr;
    for (const auto& r : store.readings())
        if (r.key == "TG0P") pinned = &r;
    ASSERT_NE(pinned, nullptr);
    store.toggleMenuBarReading(*pinned);
    for (int i = 0; i < 3; ++i) {
        now = now.addSecs(3);
        store.refresh(false);
        ASSERT_TRUE(test::awaitFullRefresh(store));
    }
    view.hide();
    QTest::qWait(20);
    // Closed for a minute: both go up to 90 and back, the tray reading the pinned one only, every 3 s.
    for (int tick = 0; tick < 20; ++tick) {
        const double v = 90 - std::abs(tick - 10) * 4.0;
        replay(v, v);
        now = now.addSecs(3);
        QSignalSpy done(&store, &KelvaneStore::refreshCompleted);
        store.refreshMenuBarOnly();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() > 0; }, 5000));
    }
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    now = now.addSecs(3);
    store.refresh(false);
    ASSERT_TRUE(test::awaitFullRefresh(store));
    QTest::qWait(50);

    // Through the detail as the person sees it.
    QQuickItem* root = view.rootObject();
    const auto shown = [&](const QString& key) {
        root->setProperty("detailKey", key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return findByObjectName(root, "detailCard") != nullptr; }, 2000));
        QQuickItem* card = findByObjectName(root, "detailCard");
        if (const char* path = std::getenv("KELVANE_PANEL_UNWATCHED_PNG"); path && key == "TC0P") {
            QTest::qWait(50);
            view.grabWindow().save(QString::fromLocal8Bit(path));
        }
        const QString maximum = findByObjectName(card, "statMAX")->property("text").toString();
        QQuickItem* unwatched = findByObjectName(card, "unwatchedText");
        const QString note = unwatched && unwatched->isVisible() ? unwatched->property("text").toString() : QString();
        root->setProperty("detailKey", QString());
        QTest::qWait(20);
        return std::pair{maximum, note};
    };
    const auto [pinnedMax, pinnedNote] = shown("TG0P");
    EXPECT_EQ(pinnedMax, QString::fromUtf8("90\u00B0")) << "read while closed";
    EXPECT_TRUE(pinnedNote.isEmpty()) << pinnedNote.toStdString();
    const auto [otherMax, otherNote] = shown("TC0P");
    EXPECT_NE(otherMax, QString::fromUtf8("90\u00B0")) << "it was not read: the crossing cannot be in its maximum";
    EXPECT_THAT(otherNote.toStdString(), ::testing::HasSubstr("Not watched for 1 min (panel closed, or no answer)"));
    EXPECT_EQ(model->detail("TC0P").value("unwatchedText").toString(), otherNote);
    SMCBridge::setService(nullptr);
}

}  // namespace
}  // namespace kelvane
