// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvane on Wayland desktops: sway with waybar (a native Wayland client
// there, and through XWayland without Qt's Wayland plugin; clicked with a virtual
// pointer, typed at with a virtual keyboard), GNOME Shell with its AppIndicator extension
// (nested in an X server of the test's own, clicked and typed at through it),
// and weston, which has no tray at all.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <iostream>
#include <string>
#include <tuple>

#include "WaylandSession.h"

namespace kelvane::hosts {
namespace {

constexpr int kBar = 30;
const QRect kScreen(0, 0, 1920, 1080);

std::string text(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

#define START_OR_SKIP(session, ...)                                                         \
    do {                                                                                    \
        if (!(session).start(__VA_ARGS__)) GTEST_SKIP() << (session).error().toStdString(); \
    } while (0)

// The bounding box of what differs between two captures of the same strip, but for what lies in `besides`.
QRect changed(const QImage& before, const QImage& after, QPoint origin, QRect besides = {}) {
    QRect box;
    if (before.size() != after.size()) return box;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            if (besides.contains(origin + QPoint(x, y))) continue;
            const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 40)
                box |= QRect(origin.x() + x, origin.y() + y, 1, 1);
        }
    return box;
}

// From a focused row: its detail opened with Space, an alert typed into its form (above 20 °C,
// held 1 s) and set with Return. True once the form says the alert it set, in the alert's amber
// ("Alert above 20 °C, held 1 s"); `screenshot` names the screen kept when it never does.
bool typeAnAlertAndSeeItSet(WaylandSession& session, const QString& screenshot) {
    const auto before = session.panel();
    const QImage list = before ? session.capture(*before) : QImage();
    session.key(QStringLiteral("space"));
    // The detail drawn over the list and its opening over: two looks 150 ms apart the same.
    QImage last;
    QElapsedTimer still;
    session.waitFor(5s, [&] {
        const auto shown = session.panel();
        const QImage now = shown ? session.capture(*shown) : QImage();
        if (now.isNull() || now == list || now != last) {
            last = now;
            still.start();
            return false;
        }
        return still.elapsed() >= 150;
    });
    session.key(QStringLiteral("Tab"));
    session.key(QStringLiteral("Tab"));
    session.key(QStringLiteral("ctrl+a"));
    session.type(QStringLiteral("20"));
    session.key(QStringLiteral("Tab"));
    session.key(QStringLiteral("ctrl+a"));
    session.type(QStringLiteral("1"));
    session.key(QStringLiteral("Return"));
    const auto amber = [&] {
        const auto shown = session.panel();
        if (!shown) return false;
        const QImage now = session.capture(*shown);
        int count = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x) {
                const QRgb c = now.pixel(x, y);
                count += qRed(c) > 200 && qGreen(c) > 150 && qGreen(c) < 225 && qRed(c) - qBlue(c) > 60;
            }
        return count > 40;
    };
    const bool set = session.waitFor(5s, amber);
    if (!set && !qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
        session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/" + screenshot);
    return set;
}

// The bar along the top or the bottom; the output at a scale of 1 or 2.
class SwayWithWaybar : public ::testing::TestWithParam<std::tuple<bool, int>> {
protected:
    bool atBottom() const { return std::get<0>(GetParam()); }
    int scale() const { return std::get<1>(GetParam()); }
    // The output in the layout.
    virtual QSize layout() const { return {1920, 1080}; }
    QRect barStrip() const {
        return atBottom() ? QRect(0, layout().height() - kBar, layout().width(), kBar)
                          : QRect(0, 0, layout().width(), kBar);
    }
    // The right half of the bar, where the tray is.
    QRect trayHalf() const { return barStrip().adjusted(layout().width() / 2, 0, 0, 0); }
    // The panel's height once open: 690, or all the height the bar leaves.
    int openHeight() const { return std::min(690, layout().height() - kBar); }

    // Starts kelvane and finds its icon on the bar by what appears there.
    std::optional<QRect> startAndFindIcon() {
        // The bar drawn and still.
        QImage before;
        session.waitFor(10s, [&] {
            const QImage now = session.capture(trayHalf());
            const bool drawn = !now.isNull() && now.pixel(now.width() / 2, now.height() / 2) != qRgb(0x30, 0x50, 0x70);
            const bool still = drawn && now == before;
            before = now;
            return still;
        });
        if (!session.startKelvane(kelvaneEnvironment)) return std::nullopt;
        QRect icon;
        session.waitFor(30s, [&] {
            icon = changed(before, session.capture(trayHalf()), trayHalf().topLeft());
            return icon.width() >= 16 && icon.height() >= 16;
        });
        if (icon.width() < 16) return std::nullopt;
        return icon;
    }

    // Opens the panel and waits for the end of its opening: 690 high (fixed mode, 1050 usable).
    std::optional<QRect> openFrom(QRect icon) {
        session.click(1, icon.center());
        std::optional<QRect> shown;
        if (!session.waitFor(10s, [&] { return (shown = session.panel()) && shown->height() == openHeight(); }))
            return std::nullopt;
        // As a person would: once it stands still where it opened (sway maps a floating window
        // centred, and the panel moves itself under the tray end), not within its last frame.
        std::optional<QRect> last;
        QElapsedTimer still;
        session.waitFor(3s, [&] {
            const auto now = session.panel();
            if (!now || now != last) {
                last = now;
                still.start();
                return false;
            }
            return still.elapsed() >= 150;
        });
        return session.panel();
    }

    bool closes() {
        return session.waitFor(5s, [&] { return !session.panel(); });
    }

    WaylandSession session;
    QProcessEnvironment kelvaneEnvironment;
};

TEST_P(SwayWithWaybar, ThePanelHangsFromTheBarAtTheTraysEndAndClosesOnAnyOutsideClick) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom(), scale());
    const auto icon = startAndFindIcon();
    ASSERT_TRUE(icon) << "the item never showed on waybar";
    EXPECT_GT(icon->x(), 1700) << "waybar's tray is at the right end: " << icon->x();

    // waybar sends Activate with a point inside its icon; the panel still opens at the bar,
    // on the tray's side, wholly on screen and clear of the bar.
    const auto panel = openFrom(*icon);
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    const QRect usable = atBottom() ? QRect(0, 0, 1920, 1080 - kBar) : QRect(0, kBar, 1920, 1080 - kBar);
    EXPECT_TRUE(usable.contains(*panel)) << panel->x() << "," << panel->y() << " " << panel->width() << "x"
                                         << panel->height();
    if (atBottom()) EXPECT_EQ(panel->bottom(), usable.bottom()) << "it touches the bar";
    else EXPECT_EQ(panel->top(), usable.top()) << "it touches the bar";
    EXPECT_EQ(panel->right(), kScreen.right()) << "on the tray's side";

    // Clicks on Wayland surfaces, which XWayland never sees: the desktop, the bar.
    session.click(1, QPoint(600, 500));
    EXPECT_TRUE(closes()) << "a click on the desktop"
                          << " " << session.kelvaneErrors().right(1500).toStdString();

    // "Show sensors" from the item's menu: XWayland's pointer is wherever X last saw it, mid-screen;
    // the panel still opens at the bar.
    session.moveMouse(QPoint(700, 600));
    session.run("dbus-send",
                {"--session", "--type=method_call",
                 QString("--dest=org.kde.StatusNotifierItem-%1-1").arg(session.kelvane()->processId()), "/MenuBar",
                 "com.canonical.dbusmenu.Event", "int32:1", "string:clicked", "variant:int32:0", "uint32:0"});
    std::optional<QRect> fromMenu;
    EXPECT_TRUE(session.waitFor(10s, [&] { return (fromMenu = session.panel()) && fromMenu->height() == 690; }))
        << "no panel from the menu";
    // Sway maps it centred, and it moves itself under the tray end as soon as sway says so.
    session.waitFor(3s, [&] { return (fromMenu = session.panel()) && *fromMenu == *panel; });
    if (fromMenu) {
        EXPECT_EQ(*fromMenu, *panel) << "from the menu, at the same place as from the icon";
    }
    session.click(1, QPoint(600, 500));
    ASSERT_TRUE(closes());
    ASSERT_TRUE(openFrom(*icon));
    session.click(1, QPoint(900, barStrip().center().y()));
    EXPECT_TRUE(closes()) << "a click on the bar";

    // ... and a Wayland window.
    QProcess* client = session.launch("weston-flower", {});
    ASSERT_TRUE(client);
    ASSERT_TRUE(session.waitFor(10s, [&] { return session.swaymsg("get_tree").contains("\"app_id\""); }))
        << "no Wayland window: " << client->readAllStandardError().toStdString();
    ASSERT_TRUE(openFrom(*icon));
    session.click(1, QPoint(300, 540));  // the window tiles the workspace: left of the panel
    EXPECT_TRUE(closes()) << "a click on a Wayland window";

    // The focus moving away with the keyboard (to another workspace and back) closes it too.
    ASSERT_TRUE(openFrom(*icon));
    session.run("swaymsg", {"workspace", "2"});
    EXPECT_TRUE(closes()) << "the focus moved to another workspace";
    session.run("swaymsg", {"workspace", "1"});

    // The first click inside a reopened panel never closes it (its header is plain background).
    for (int round = 0; round < 4; ++round) {
        const auto again = openFrom(*icon);
        ASSERT_TRUE(again) << "round " << round;
        session.click(1, QPoint(again->x() + 150, again->y() + 60));
        EXPECT_FALSE(session.waitFor(700ms, [&] { return !session.panel(); }))
            << "closed by a click inside, round " << round << " " << session.kelvaneErrors().right(1500).toStdString();
        session.click(1, QPoint(600, 500));
        ASSERT_TRUE(closes());
    }
}

// The panel is a window sway manages, moved under the tray, and it has sway's keyboard focus:
// keys typed on the (virtual) keyboard reach it.
TEST_P(SwayWithWaybar, KeysAndTypingReachThePanel) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom(), scale());
    const auto icon = startAndFindIcon();
    ASSERT_TRUE(icon) << "the item never showed on waybar";
    auto panel = openFrom(*icon);
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    EXPECT_TRUE(session.kelvaneHasFocus()) << "sway's keyboard focus is elsewhere";
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes()) << "Escape did not close the panel " << session.kelvaneErrors().right(1500).toStdString();

    // Return pins the first row: its value is drawn into the icon.
    panel = openFrom(*icon);
    ASSERT_TRUE(panel);
    const QImage plain = session.capture(*icon);
    session.key(QStringLiteral("Return"));
    EXPECT_TRUE(session.waitFor(5s, [&] { return session.capture(*icon) != plain; })) << "Return pinned nothing";

    // An alert typed into the detail's form (above 20 °C, held 1 s) is set: the form says so in amber.
    const bool set = typeAnAlertAndSeeItSet(session, QStringLiteral("sway-alert.png"));
    EXPECT_TRUE(set) << "the alert typed into the form was not set";
    session.key(QStringLiteral("Escape"));
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes());
}

// XWayland's pointer stays where it last was over an X window. The panel opening again over that
// point shows no hover there (no row's tooltip) until the pointer really moves.
TEST_P(SwayWithWaybar, APointerRestingWhereThePanelOpensHoversNothing) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom(), scale());
    const auto icon = startAndFindIcon();
    ASSERT_TRUE(icon) << "the item never showed on waybar";
    const auto panel = openFrom(*icon);
    ASSERT_TRUE(panel);
    // On the first row, under the header; a row's tooltip comes up below the pointer.
    const QPoint rest(panel->x() + panel->width() / 2, panel->y() + 140);
    const QRect tip(rest.x() - 100, rest.y() + 30, 200, 90);
    const auto differing = [](const QImage& a, const QImage& b) {
        int count = 0;
        if (a.size() != b.size()) return 1 << 20;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                count +=
                    std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 24;
            }
        return count;
    };
    // Pointed at, the row shows its tooltip.
    QImage before = session.capture(tip);
    session.moveMouse(rest - QPoint(6, 0));
    session.moveMouse(rest);
    int shown = 0;
    EXPECT_TRUE(session.waitFor(4s, [&] { return (shown = differing(before, session.capture(tip))) > 1500; }))
        << "no tooltip under the pointer: " << shown;
    session.key(QStringLiteral("Escape"));
    ASSERT_TRUE(closes());

    // Clicked again on the bar, a Wayland surface: XWayland's pointer stays on the row.
    ASSERT_TRUE(openFrom(*icon));
    before = session.capture(tip);
    QThread::msleep(2000);  // longer than a tooltip's delay
    const int resting = differing(before, session.capture(tip));
    if (resting > 300 && !qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
        session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/sway-resting-hover.png");
    EXPECT_LE(resting, 300) << "a tooltip that nobody pointed at: " << resting << " pixels changed";

    // The pointer left resting on the desktop where the row comes, and the panel opened from the
    // item's menu (by the keyboard, say): the row is not pointed at until the pointer moves.
    session.key(QStringLiteral("Escape"));
    ASSERT_TRUE(closes());
    session.moveMouse(rest);
    session.run("dbus-send",
                {"--session", "--type=method_call",
                 QString("--dest=org.kde.StatusNotifierItem-%1-1").arg(session.kelvane()->processId()), "/MenuBar",
                 "com.canonical.dbusmenu.Event", "int32:1", "string:clicked", "variant:int32:0", "uint32:0"});
    ASSERT_TRUE(session.waitFor(5s, [&] { return session.panel().has_value(); }));
    QThread::msleep(150);
    before = session.capture(tip);
    QThread::msleep(2000);
    const int under = differing(before, session.capture(tip));
    if (under > 300 && !qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
        session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/sway-opened-under-pointer.png");
    EXPECT_LE(under, 300) << "a tooltip for a pointer that never moved: " << under << " pixels changed";
    // Moved a little, it points at the row.
    session.moveMouse(rest + QPoint(8, 0));
    EXPECT_TRUE(session.waitFor(4s, [&] { return differing(before, session.capture(tip)) > 1500; }))
        << "no tooltip once the pointer moved";
}

// A right click on the icon shows the item's menu (waybar draws it), not the panel; its first entry
// opens the panel where the icon does, with the keyboard.
TEST_P(SwayWithWaybar, TheRightClickMenuShowsAndItsFirstEntryOpensThePanel) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom(), scale());
    const auto icon = startAndFindIcon();
    ASSERT_TRUE(icon) << "the item never showed on waybar";
    const auto fromIcon = openFrom(*icon);
    ASSERT_TRUE(fromIcon);
    session.key(QStringLiteral("Escape"));
    ASSERT_TRUE(closes());

    const QRect around = QRect(icon->center() - QPoint(400, 300), QSize(800, 600)).intersected(kScreen);
    const QImage calm = session.capture(around);
    session.click(3, icon->center());
    QRect menu;
    EXPECT_TRUE(session.waitFor(5s,
                                [&] {
                                    menu = changed(calm, session.capture(around), around.topLeft(),
                                                   icon->adjusted(-4, -4, 4, 4));
                                    return menu.height() >= 40 && menu.width() >= 80;
                                }))
        << "no menu on a right click: " << text(menu);
    EXPECT_FALSE(session.panel()) << "the panel opened on a right click";
    // Two entries, "Show sensors" above "Quit".
    session.click(1, QPoint(menu.center().x(), menu.top() + menu.height() / 4));
    std::optional<QRect> shown;
    EXPECT_TRUE(session.waitFor(10s, [&] { return (shown = session.panel()) && *shown == *fromIcon; }))
        << "the menu's first entry: " << (shown ? text(*shown) : std::string("no panel")) << ", from the icon "
        << text(*fromIcon);
    EXPECT_TRUE(session.waitFor(3s, [&] { return session.kelvaneHasFocus(); })) << "without the keyboard";
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes());
}

std::string barAndScale(const ::testing::TestParamInfo<std::tuple<bool, int>>& p) {
    return std::string(std::get<0>(p.param) ? "Bottom" : "Top") + "AtScale" + std::to_string(std::get<1>(p.param));
}

INSTANTIATE_TEST_SUITE_P(BarAt, SwayWithWaybar, ::testing::Combine(::testing::Bool(), ::testing::Values(1, 2)),
                         barAndScale);

// Large steps of brightness between neighbouring pixels of an image in the output's pixels, split by
// where they fall: inside a 2 x 2 block, or between two blocks. A picture drawn at 1x and enlarged
// twice has its edges between blocks only (or, smoothed, none as steep); one drawn at 2x has them everywhere.
struct Steps {
    int insideBlocks = 0;
    int betweenBlocks = 0;
};
Steps steepSteps(const QImage& image) {
    Steps steps;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x + 1 < image.width(); ++x) {
            if (std::abs(qGray(image.pixel(x, y)) - qGray(image.pixel(x + 1, y))) <= 60) continue;
            ++(x % 2 == 0 ? steps.insideBlocks : steps.betweenBlocks);
        }
    return steps;
}

using SwayAtScaleTwo = SwayWithWaybar;

// At a scale of 2 the panel is drawn at 2x, as sharp as the bar beside it: its text has edges
// inside every 2 x 2 block of pixels, not only between them.
TEST_P(SwayAtScaleTwo, ThePanelIsDrawnAtTheOutputsScale) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom(), scale());
    const auto icon = startAndFindIcon();
    ASSERT_TRUE(icon) << "the item never showed on waybar";
    const auto panel = openFrom(*icon);
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    EXPECT_EQ(panel->size(), QSize(462, 690)) << "its size in the layout, as at a scale of 1";
    const QImage pixels = session.captureOutputPixels(*panel);
    ASSERT_EQ(pixels.size(), panel->size() * 2);
    const Steps panelSteps = steepSteps(pixels);
    // The bar, which waybar draws at 2x, measured the same way.
    const Steps barSteps = steepSteps(session.captureOutputPixels(barStrip()));
    if (panelSteps.insideBlocks * 3 < panelSteps.betweenBlocks && !qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
        pixels.save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/sway-scale2-panel.png");
    std::cerr << "steep steps inside / between 2 x 2 blocks: panel " << panelSteps.insideBlocks << " / "
              << panelSteps.betweenBlocks << ", bar " << barSteps.insideBlocks << " / " << barSteps.betweenBlocks
              << "\n";
    EXPECT_GT(panelSteps.betweenBlocks, 2000) << "the panel drew no text";
    EXPECT_GT(panelSteps.insideBlocks * 3, panelSteps.betweenBlocks)
        << "drawn at 1x and enlarged: " << panelSteps.insideBlocks << " steep steps inside 2 x 2 blocks, "
        << panelSteps.betweenBlocks << " between them (the bar: " << barSteps.insideBlocks << ", "
        << barSteps.betweenBlocks << ")";
}

INSTANTIATE_TEST_SUITE_P(BarAt, SwayAtScaleTwo, ::testing::Combine(::testing::Bool(), ::testing::Values(2)),
                         barAndScale);

// A 1920 x 1080 laptop at a scale of 2 leaves 960 x 540 in the layout: the panel takes the height
// the bar leaves, not its 690, so that its footer stays on screen.
class SwayOnASmallLayout : public SwayWithWaybar {
protected:
    QSize layout() const override { return {960, 540}; }
};

TEST_P(SwayOnASmallLayout, ThePanelFitsTheWorkArea) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom(), scale(), layout());
    const auto icon = startAndFindIcon();
    ASSERT_TRUE(icon) << "the item never showed on waybar";
    const auto panel = openFrom(*icon);
    ASSERT_TRUE(panel) << "no panel " << openHeight() << " high after a click on the icon: "
                       << (session.panel() ? text(*session.panel()) : std::string("none"));
    const QRect usable = atBottom() ? QRect(0, 0, 960, 540 - kBar) : QRect(0, kBar, 960, 540 - kBar);
    EXPECT_TRUE(usable.contains(*panel)) << text(*panel);
    EXPECT_EQ(panel->right(), usable.right()) << text(*panel);
}

INSTANTIATE_TEST_SUITE_P(BarAt, SwayOnASmallLayout, ::testing::Combine(::testing::Bool(), ::testing::Values(2)),
                         barAndScale);

// Without Qt's Wayland plugin (here: told to use XWayland) the panel is an XWayland window that sway
// manages, moved under the tray all the same, with the keyboard, closed by a click outside.
using SwayThroughXWayland = SwayWithWaybar;

TEST_P(SwayThroughXWayland, ThePanelStillHangsFromTheBarTakesTheKeyboardAndClosesOutside) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom(), scale());
    kelvaneEnvironment.insert("QT_QPA_PLATFORM", "xcb");
    session.keysThroughXWayland(true);
    const auto icon = startAndFindIcon();
    ASSERT_TRUE(icon) << "the item never showed on waybar";
    const auto panel = openFrom(*icon);
    ASSERT_TRUE(panel) << "no panel after a click on the icon";
    EXPECT_FALSE(session.kelvaneWindows().empty()) << "not an X window";
    const QRect usable = atBottom() ? QRect(0, 0, 1920, 1080 - kBar) : QRect(0, kBar, 1920, 1080 - kBar);
    EXPECT_EQ(atBottom() ? panel->bottom() : panel->top(), atBottom() ? usable.bottom() : usable.top()) << text(*panel);
    EXPECT_EQ(panel->right(), kScreen.right()) << text(*panel);
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes()) << "Escape did not close the panel";
    ASSERT_TRUE(openFrom(*icon));
    session.click(1, QPoint(600, 500));
    EXPECT_TRUE(closes()) << "a click on the desktop";
}

INSTANTIATE_TEST_SUITE_P(BarAt, SwayThroughXWayland, ::testing::Combine(::testing::Bool(), ::testing::Values(1)),
                         barAndScale);

// Native Wayland on a compositor that moves no window on request (sway unknown to kelvane, without
// its socket): the panel cannot place itself, so it floats as a small dialog.
TEST(SwayNativeWayland, ThePanelFloatsAsASmallDialogAndSaysWhy) {
    WaylandSession session;
    START_OR_SKIP(session, WaylandSession::Compositor::sway);
    QProcessEnvironment native;
    native.insert("QT_QPA_PLATFORM", "wayland");
    native.insert("SWAYSOCK", "");
    ASSERT_TRUE(session.startKelvane(native));
    // The item registers with waybar's watcher; its menu's "Show sensors" opens the panel.
    QString tree;
    const QString call = "dbus-send";
    ASSERT_TRUE(session.waitFor(30s, [&] {
        const QString items =
            session.run(call, {"--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                               "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                               "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"});
        return items.contains("StatusNotifierItem-");
    }));
    const QString service = QString("org.kde.StatusNotifierItem-%1-1").arg(session.kelvane()->processId());
    session.run(call, {"--session", "--type=method_call", "--dest=" + service, "/StatusNotifierItem",
                       "org.kde.StatusNotifierItem.Activate", "int32:12", "int32:17"});
    ASSERT_TRUE(session.waitFor(10s, [&] {
        tree = session.swaymsg("get_tree");
        return tree.contains("\"app_id\": \"io.kelvane.Kelvane\"");
    })) << "no Wayland window of kelvane's";
    // Floating, at the panel's size, not a tile that pushes other windows aside.
    const qsizetype floating = tree.indexOf("\"floating_nodes\": [\n");
    const qsizetype window = tree.indexOf("\"app_id\": \"io.kelvane.Kelvane\"");
    EXPECT_GE(floating, 0);
    EXPECT_GT(window, floating) << "the panel is among the floating windows";
    EXPECT_TRUE(session.kelvaneErrors().contains("floating window")) << session.kelvaneErrors().toStdString();

    // A click beside it, on another window, closes it: the focus leaves it.
    QProcess* other = session.launch("weston-flower", {});
    ASSERT_TRUE(other);
    ASSERT_TRUE(session.waitFor(10s, [&] {
        const QString now = session.swaymsg("get_tree");
        return now.count("\"app_id\": \"") > now.count("\"app_id\": \"io.kelvane.Kelvane\"");
    }));
    // The new window took the focus, which may already have closed the panel: opened again.
    const auto shown = [&] { return session.swaymsg("get_tree").contains("\"app_id\": \"io.kelvane.Kelvane\""); };
    session.waitFor(3s, [&] { return !shown(); });
    if (shown())
        session.run(call, {"--session", "--type=method_call", "--dest=" + service, "/StatusNotifierItem",
                           "org.kde.StatusNotifierItem.Activate", "int32:12", "int32:17"});
    ASSERT_TRUE(session.waitFor(3s, [&] { return !shown(); }));
    session.run(call, {"--session", "--type=method_call", "--dest=" + service, "/StatusNotifierItem",
                       "org.kde.StatusNotifierItem.Activate", "int32:12", "int32:17"});
    ASSERT_TRUE(session.waitFor(
        10s, [&] { return session.swaymsg("get_tree").contains("\"app_id\": \"io.kelvane.Kelvane\""); }));
    session.click(1, QPoint(300, 540));
    EXPECT_TRUE(session.waitFor(5s, [&] {
        return !session.swaymsg("get_tree").contains("\"app_id\": \"io.kelvane.Kelvane\"");
    })) << "the floating panel stayed after a click on another window";
}

// GNOME on Wayland, Debian's default session: the AppIndicator extension shows the item on the
// top bar; what a person does there reaches kelvane through the shell, never through an X grab.
class GnomeWayland : public ::testing::Test {
protected:
    void SetUp() override { START_OR_SKIP(session, WaylandSession::Compositor::gnome); }

    static constexpr int kTopBar = 32;
    QRect trayEnd() const { return QRect(1300, 0, 560, kTopBar); }  // the right end, left of the system menu

    std::optional<QRect> startAndFindItem() {
        // The bar at rest (out of the overview, which it starts in): the same for a second.
        QImage before;
        int still = 0;
        session.waitFor(15s, [&] {
            QThread::msleep(200);
            const QImage now = session.capture(trayEnd());
            still = !now.isNull() && now == before ? still + 1 : 0;
            before = now;
            return still >= 5;
        });
        if (!session.startKelvane()) return std::nullopt;
        QRect item;
        // Found once it has stayed: the extension may drop an item it failed to set up, which comes again.
        session.waitFor(30s, [&] {
            const QRect now = changed(before, session.capture(trayEnd()), trayEnd().topLeft());
            const bool same = now == item && now.width() >= 6 && now.height() >= 8 && now.width() <= 64;
            item = now;
            if (same) QThread::msleep(700);
            return same && changed(before, session.capture(trayEnd()), trayEnd().topLeft()) == item;
        });
        if (item.width() < 6 || item.width() > 64) {
            if (!qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
                session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/gnome-no-item.png");
            return std::nullopt;
        }
        return item;
    }
    std::optional<QRect> opened(std::chrono::milliseconds timeout = 5s) {
        std::optional<QRect> shown;
        session.waitFor(timeout, [&] { return (shown = session.panel()) && shown->height() > 400; });
        if (shown) QThread::msleep(450);  // no click of the test within the double-click time
        return shown;
    }
    bool closes() {
        return session.waitFor(3s, [&] { return !session.panel(); });
    }
    // The pointer as the shell draws it, where the desktop is bare.
    QImage pointerAt(QPoint at) {
        session.moveMouse(at);
        QThread::msleep(300);
        return session.capture(QRect(at - QPoint(16, 16), QSize(48, 48)));
    }

    WaylandSession session;
};

TEST_F(GnomeWayland, ThePanelHangsUnderTheItemTakesTheKeyboardAndClosesOnAnyClickOutside) {
    const auto item = startAndFindItem();
    ASSERT_TRUE(item) << "the item never appeared on the top bar: " << session.kelvaneErrors().toStdString();
    const QRect work = session.workArea();
    const QImage arrow = pointerAt(QPoint(700, 600));

    // A click opens the panel under the item, at the top of the work area.
    QElapsedTimer clicked;
    clicked.start();
    session.click(1, item->center());
    auto panel = opened();
    ASSERT_TRUE(panel) << "no panel after a click on " << text(*item) << " " << session.kelvaneErrors().toStdString();
    std::cerr << "click to full panel: " << clicked.elapsed() << " ms (with the test's own waits)\n";
    if (!qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
        session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/gnome-open.png");
    EXPECT_EQ(panel->top(), work.top()) << text(*panel) << " in " << text(work);
    EXPECT_NEAR(panel->center().x(), std::min(item->center().x(), work.right() - 462 / 2), 4)
        << text(*panel) << " " << text(*item);

    // The keyboard is the panel's: Escape closes it.
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes()) << "Escape did not close the panel";

    // A click on the bare desktop closes it, and only that click: a second one opens nothing.
    ASSERT_TRUE(opened(0s) || (session.click(1, item->center()), opened()));
    session.click(1, QPoint(600, 500));
    EXPECT_TRUE(closes()) << "a click on the desktop";

    // The overview takes the focus: closed too.
    session.click(1, item->center());
    ASSERT_TRUE(opened());
    session.key(QStringLiteral("super"));
    EXPECT_TRUE(closes()) << "the overview";
    session.key(QStringLiteral("Escape"));
    QThread::msleep(600);

    // A second click on the item closes it.
    session.click(1, item->center());
    ASSERT_TRUE(opened());
    session.click(1, item->center());
    EXPECT_TRUE(closes()) << "a second click on the item";

    // A double click activates with the host's token: no busy cursor after it.
    QThread::msleep(800);
    session.doubleClick(item->center());
    ASSERT_TRUE(opened()) << session.kelvaneErrors().toStdString();
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes());
    // The shell's busy cursor for a launch lasts about 15 s.
    EXPECT_EQ(pointerAt(QPoint(700, 600)), arrow) << "the pointer is not the plain arrow after an activation";
}

// Typed at through the shell: Return pins the first row (its value joins the item on the top
// bar), and an alert typed into the detail's form (above 20 °C, held 1 s) is set.
TEST_F(GnomeWayland, KeysAndTypingReachThePanel) {
    const auto item = startAndFindItem();
    ASSERT_TRUE(item) << "the item never appeared on the top bar";
    session.click(1, item->center());
    ASSERT_TRUE(opened());
    for (int attempt = 0; attempt < 3; ++attempt) {
        session.key(QStringLiteral("Return"));
        if (session.waitFor(3s, [&] {
                const QImage now = session.capture(QRect(1300, 0, 560, kTopBar));
                int lit = 0;
                for (int x = 0; x < now.width(); ++x)
                    for (int y = 8; y < 24; ++y) lit += qGray(now.pixel(x, y)) > 160;
                return lit > 60;  // the label's digits beside the icon
            }))
            break;
    }
    const QImage labelled = session.capture(QRect(1300, 0, 560, kTopBar));
    int lit = 0;
    for (int x = 0; x < labelled.width(); ++x)
        for (int y = 8; y < 24; ++y) lit += qGray(labelled.pixel(x, y)) > 160;
    ASSERT_GT(lit, 60) << "Return pinned nothing: no label beside the item";

    const bool set = typeAnAlertAndSeeItSet(session, QStringLiteral("gnome-alert.png"));
    EXPECT_TRUE(set) << "the alert typed into the form was not set";
    session.key(QStringLiteral("Escape"));
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes());
}

// The shell opens the item's menu on the press of either button, and XWayland sees neither: the
// left button still gives the panel, the right one the shell's menu of the item's entries.
TEST_F(GnomeWayland, ALeftClickOpensThePanelAndARightClickTheMenu) {
    const auto item = startAndFindItem();
    ASSERT_TRUE(item) << "the item never appeared on the top bar";
    const QRect below(item->center().x() - 300, kTopBar, 420, 240);
    session.moveMouse(QPoint(700, 600));
    QThread::msleep(300);
    const QImage bare = session.capture(below);
    const auto menu = [&]() -> std::optional<QRect> {
        std::optional<QRect> shown;
        session.waitFor(3s, [&] {
            const QRect now = changed(bare, session.capture(below), below.topLeft());
            if (now.height() >= 40 && now.width() >= 60 && !session.panel()) shown = now;
            return shown.has_value();
        });
        if (shown) {
            QThread::msleep(300);  // drawn whole, not mid-fade
            shown = changed(bare, session.capture(below), below.topLeft());
        }
        if (!shown && !qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
            session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/gnome-no-menu.png");
        return shown;
    };
    const auto menuGone = [&] {
        return session.waitFor(3s,
                               [&] { return changed(bare, session.capture(below), below.topLeft()).height() < 40; });
    };

    // First the left button, as a person starts: the panel, and no menu stays behind it. (Until the
    // shell has activated the item once, it opens the menu on either press at once: the item
    // takes that first opening for a left click.)
    session.click(1, item->center());
    ASSERT_TRUE(opened()) << "no panel after a left click";
    session.key(QStringLiteral("Escape"));
    ASSERT_TRUE(closes());
    EXPECT_TRUE(menuGone()) << "a menu stayed after the panel closed";

    // Then the right one, twice over: the menu and no panel each time, and after each the left
    // one still gives the panel.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        session.click(3, item->center());
        const auto shown = menu();
        ASSERT_TRUE(shown) << "no menu on a right click";
        if (!qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
            session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/gnome-menu.png");
        EXPECT_FALSE(session.waitFor(800ms, [&] { return session.panel().has_value(); }))
            << "a right click opened the panel";
        session.key(QStringLiteral("Escape"));
        EXPECT_TRUE(menuGone()) << "Escape left the menu open";
        QThread::msleep(500);
        // And the left one again: the panel, not the menu.
        session.click(1, item->center());
        QElapsedTimer released;
        released.start();
        EXPECT_TRUE(session.waitFor(3s, [&] { return session.panel().has_value(); }))
            << "no panel after a left click that followed the menu";
        std::cerr << "release to panel: " << released.elapsed() << " ms (the shell holds a left press 400 ms)\n";
        EXPECT_TRUE(opened());
        session.key(QStringLiteral("Escape"));
        EXPECT_TRUE(closes());
        QThread::msleep(500);
    }

    // The menu's entries do what they say: "Show sensors" the panel, "Quit" the end.
    session.click(3, item->center());
    auto shown = menu();
    ASSERT_TRUE(shown);
    session.click(1, QPoint(shown->center().x(), shown->top() + shown->height() / 4));
    EXPECT_TRUE(opened()) << "\"Show sensors\" showed no panel";
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes());
    QThread::msleep(500);
    session.click(3, item->center());
    shown = menu();
    ASSERT_TRUE(shown);
    session.click(1, QPoint(shown->center().x(), shown->top() + shown->height() * 3 / 4 + 2));
    EXPECT_TRUE(session.kelvaneExitedWith(0)) << "kelvane did not exit with 0 after Quit";
}

TEST_F(GnomeWayland, TheExtensionSwitchedOffBringsTheWindowAndOnAgainTheItem) {
    const auto item = startAndFindItem();
    ASSERT_TRUE(item) << "the item never appeared on the top bar";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        session.gsettings({"set", "org.gnome.shell", "enabled-extensions", "[]"});
        std::optional<QRect> window;
        EXPECT_TRUE(session.waitFor(15s, [&] { return (window = session.panel()) && window->height() >= 400; }))
            << "no window once the extension was off: " << session.kelvaneErrors().toStdString();
        EXPECT_EQ(session.kelvaneErrors().count("No system tray was found"), round + 1);
        session.gsettings({"set", "org.gnome.shell", "enabled-extensions", "['ubuntu-appindicators@ubuntu.com']"});
        EXPECT_TRUE(session.waitFor(15s, [&] { return !session.panel(); }))
            << "the window stayed with the extension on";
        std::optional<QRect> panel;
        EXPECT_TRUE(session.waitFor(20s, [&] {
            session.click(1, item->center());
            return (panel = opened(2s)).has_value();
        })) << "the item does not open the panel again";
        session.key(QStringLiteral("Escape"));
        EXPECT_TRUE(closes());
    }
}

// KDE Plasma on Wayland: KWin nested in an X server of the test's own, its bottom panel's tray
// clicked through it.
class PlasmaWayland : public ::testing::Test {
protected:
    void SetUp() override { START_OR_SKIP(session, WaylandSession::Compositor::plasma); }

    QRect trayEnd() const {
        return QRect(1500, 1080 - 44, 380, 44);
    }  // the bottom panel's right end, left of the clock

    std::optional<QRect> startAndFindItem() {
        QImage before;
        int still = 0;
        session.waitFor(20s, [&] {
            QThread::msleep(250);
            const QImage now = session.capture(trayEnd());
            still = !now.isNull() && now == before ? still + 1 : 0;
            before = now;
            return still >= 4;
        });
        if (!session.startKelvane()) return std::nullopt;
        // The icons beside it move over for it: the item is where its thermometer's red is.
        const auto red = [&] {
            const QImage now = session.capture(trayEnd());
            QRect box;
            for (int y = 0; y < now.height(); ++y)
                for (int x = 0; x < now.width(); ++x) {
                    const QRgb c = now.pixel(x, y);
                    if (qRed(c) > 170 && qGreen(c) < 110 && qBlue(c) < 110)
                        box |= QRect(trayEnd().x() + x, trayEnd().y() + y, 1, 1);
                }
            return box.isEmpty() ? box : QRect(box.center() - QPoint(11, 11), QSize(22, 22));
        };
        QRect item;
        session.waitFor(30s, [&] {
            const QRect now = red();
            const bool same = !now.isEmpty() && now == item;
            item = now;
            if (same) QThread::msleep(500);
            return same && red() == item;
        });
        if (item.isEmpty()) {
            if (!qEnvironmentVariableIsEmpty("KELVANE_HOST_SCREENS"))
                session.capture(kScreen).save(qEnvironmentVariable("KELVANE_HOST_SCREENS") + "/plasma-no-item.png");
            return std::nullopt;
        }
        return item;
    }
    std::optional<QRect> opened(std::chrono::milliseconds timeout = 5s) {
        std::optional<QRect> shown;
        session.waitFor(timeout, [&] { return (shown = session.panel()) && shown->height() > 400; });
        if (shown) QThread::msleep(450);
        return shown;
    }
    bool closes() {
        return session.waitFor(3s, [&] { return !session.panel(); });
    }

    WaylandSession session;
};

TEST_F(PlasmaWayland, ThePanelStandsOnTheItemTakesTheKeyboardClosesOutsideAndTheMenuWorks) {
    const auto item = startAndFindItem();
    ASSERT_TRUE(item) << "the item never appeared in Plasma's tray: " << session.kelvaneErrors().toStdString();
    const QRect work = session.workArea();

    session.click(1, item->center());
    auto panel = opened();
    ASSERT_TRUE(panel) << "no panel after a click on " << text(*item);
    EXPECT_EQ(panel->bottom(), work.bottom()) << text(*panel) << " in " << text(work);
    EXPECT_NEAR(panel->center().x(), std::min(item->center().x(), work.right() - 462 / 2), 4) << text(*panel);

    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(closes()) << "Escape did not close the panel";

    session.click(1, item->center());
    ASSERT_TRUE(opened());
    session.click(1, QPoint(500, 400));
    EXPECT_TRUE(closes()) << "a click on the desktop";

    // A right click shows the item's menu above it, not the panel.
    const QRect above(item->center().x() - 250, item->top() - 200, 500, 200);
    const QImage calm = session.capture(above);
    session.click(3, item->center());
    QRect menu;
    EXPECT_TRUE(session.waitFor(4s,
                                [&] {
                                    menu = changed(calm, session.capture(above), above.topLeft());
                                    return menu.height() >= 40 && menu.width() >= 60 && !session.panel();
                                }))
        << "no menu on a right click: " << text(menu);
    session.key(QStringLiteral("Escape"));
}

// plasmashell holds the tray, kded the watcher: the shell gone, the watcher stays and still says a
// host is registered. The window and the message come back all the same; the shell started again
// takes the item over, as often as that happens.
TEST_F(PlasmaWayland, TheShellEndedBringsTheWindowAndStartedAgainTheItem) {
    const auto item = startAndFindItem();
    ASSERT_TRUE(item) << "the item never appeared in Plasma's tray: " << session.kelvaneErrors().toStdString();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        session.stopPlasmaShell();
        QElapsedTimer gone;
        gone.start();
        std::optional<QRect> window;
        EXPECT_TRUE(session.waitFor(15s, [&] { return (window = session.panel()) && window->height() >= 400; }))
            << "no window once plasmashell ended: " << session.kelvaneErrors().toStdString();
        std::cerr << "shell ended to window: " << gone.elapsed() << " ms\n";
        EXPECT_GE(gone.elapsed(), 2000) << "the same grace as at start, for a shell that only restarts";
        EXPECT_EQ(session.kelvaneErrors().count("No system tray was found"), round + 1);
        ASSERT_TRUE(session.startPlasmaShell()) << session.error().toStdString();
        EXPECT_TRUE(session.waitFor(20s, [&] { return !session.panel(); })) << "the window stayed with the shell back";
        std::optional<QRect> panel;
        EXPECT_TRUE(session.waitFor(30s, [&] {
            session.click(1, item->center());
            return (panel = opened(2s)).has_value();
        })) << "the item does not open the panel again";
        if (panel) {
            EXPECT_EQ(panel->bottom(), session.workArea().bottom()) << text(*panel);
        }
        session.key(QStringLiteral("Escape"));
        EXPECT_TRUE(closes());
    }
}

TEST(WestonWithoutTray, SaysSoAndShowsThePanelAsAWindowWhoseClosingQuits) {
    WaylandSession session;
    START_OR_SKIP(session, WaylandSession::Compositor::weston);
    ASSERT_TRUE(session.startKelvane());
    std::optional<QRect> window;
    ASSERT_TRUE(session.waitFor(20s, [&] { return (window = session.panel()).has_value(); }))
        << "no window after the grace period; stderr: " << session.kelvaneErrors().toStdString();
    EXPECT_TRUE(session.kelvaneErrors().contains("No system tray was found")) << session.kelvaneErrors().toStdString();
    const auto windows = session.kelvaneWindows();
    xcb_window_t shown = XCB_WINDOW_NONE;
    for (xcb_window_t w : windows)
        if (session.geometry(w).width() == 462) shown = w;
    ASSERT_NE(shown, XCB_WINDOW_NONE);
    EXPECT_FALSE(session.isOverrideRedirect(shown)) << "an ordinary window, managed by the window manager";
    EXPECT_GE(window->height(), 560);

    session.requestClose(shown);
    EXPECT_TRUE(session.kelvaneExitedWith(0)) << "closing the window quits";
}

}  // namespace
}  // namespace kelvane::hosts
