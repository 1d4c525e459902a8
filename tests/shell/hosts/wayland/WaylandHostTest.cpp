// The real kelvane on Wayland desktops: sway with waybar (through XWayland,
// clicked with a virtual pointer) and weston, which has no tray at all.

#include <gtest/gtest.h>

#include <QImage>

#include "WaylandSession.h"

namespace kelvane::hosts {
namespace {

constexpr int kBar = 30;
const QRect kScreen(0, 0, 1920, 1080);

#define START_OR_SKIP(session, ...)                                                  \
    do {                                                                             \
        if (!(session).start(__VA_ARGS__)) GTEST_SKIP() << (session).error().toStdString(); \
    } while (0)

// The bounding box of what differs between two captures of the same strip.
QRect changed(const QImage& before, const QImage& after, QPoint origin) {
    QRect box;
    if (before.size() != after.size()) return box;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 40)
                box |= QRect(origin.x() + x, origin.y() + y, 1, 1);
        }
    return box;
}

class SwayWithWaybar : public ::testing::TestWithParam<bool> {
protected:
    bool atBottom() const { return GetParam(); }
    QRect barStrip() const { return atBottom() ? QRect(0, 1080 - kBar, 1920, kBar) : QRect(0, 0, 1920, kBar); }
    // The right half of the bar, where the tray is.
    QRect trayHalf() const { return barStrip().adjusted(960, 0, 0, 0); }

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
        if (!session.startKelvane()) return std::nullopt;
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
        if (!session.waitFor(10s, [&] { return (shown = session.panel()) && shown->height() == 690; }))
            return std::nullopt;
        // As a person would: not within the opening's last frame.
        session.waitFor(150ms, [] { return false; });
        return session.panel();
    }

    bool closes() {
        return session.waitFor(5s, [&] { return !session.panel(); });
    }

    WaylandSession session;
};

TEST_P(SwayWithWaybar, ThePanelHangsFromTheBarAtTheTraysEndAndClosesOnAnyOutsideClick) {
    START_OR_SKIP(session, WaylandSession::Compositor::sway, atBottom());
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
    EXPECT_TRUE(closes()) << "a click on the desktop" << " " << session.kelvaneErrors().right(1500).toStdString();

    // "Show sensors" from the item's menu: XWayland's pointer is wherever X last saw it, mid-screen;
    // the panel still opens at the bar.
    session.moveMouse(QPoint(700, 600));
    session.run("dbus-send", {"--session", "--type=method_call",
                              QString("--dest=org.kde.StatusNotifierItem-%1-1").arg(session.kelvane()->processId()),
                              "/MenuBar", "com.canonical.dbusmenu.Event", "int32:1", "string:clicked", "variant:int32:0",
                              "uint32:0"});
    std::optional<QRect> fromMenu;
    EXPECT_TRUE(session.waitFor(10s, [&] { return (fromMenu = session.panel()) && fromMenu->height() == 690; }))
        << "no panel from the menu";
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
        EXPECT_FALSE(session.waitFor(700ms, [&] { return !session.panel(); })) << "closed by a click inside, round "
                                                                                 << round << " " << session.kelvaneErrors().right(1500).toStdString();
        session.click(1, QPoint(600, 500));
        ASSERT_TRUE(closes());
    }
}

INSTANTIATE_TEST_SUITE_P(BarAt, SwayWithWaybar, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Bottom" : "Top"; });

TEST(SwayNativeWayland, ThePanelFloatsAsASmallDialogAndSaysWhy) {
    WaylandSession session;
    START_OR_SKIP(session, WaylandSession::Compositor::sway);
    QProcessEnvironment native;
    native.insert("QT_QPA_PLATFORM", "wayland");
    ASSERT_TRUE(session.startKelvane(native));
    // The item registers with waybar's watcher; its menu's "Show sensors" opens the panel.
    QString tree;
    const QString call = "dbus-send";
    ASSERT_TRUE(session.waitFor(30s, [&] {
        const QString items = session.run(call, {"--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                                                 "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                                                 "string:org.kde.StatusNotifierWatcher",
                                                 "string:RegisteredStatusNotifierItems"});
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
