// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <climits>

#include "shell/PopoverSizing.h"
#include "shell/desktop/DesktopSession.h"
#include "shell/desktop/TrayAnchor.h"

namespace kelvane {
namespace {

QRect at(int x, int y) { return {QPoint(x, y), QPoint(x, y)}; }

// Plasma's default: a 44 px panel along the bottom of 1280 x 800.
const DesktopArea plasma{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 756)};
// waybar, 30 px along the top of 1920 x 1080.
const DesktopArea topBar{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)};
const DesktopArea bottomBar{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1050)};
const DesktopArea leftDock{QRect(0, 0, 1280, 800), QRect(48, 0, 1232, 800)};
const DesktopArea bare{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)};

TEST(TrayAnchor, KeepsPointsOnAPanelAndMovesOthersOntoTheNearestOne) {
    struct Case {
        const char* what;
        std::optional<QPoint> point;
        DesktopArea area;
        TrayPlace place;
        QRect expected;
    };
    const Case cases[] = {
        {"a click on Plasma's panel stays", QPoint(1200, 780), plasma, TrayPlace::end, at(1200, 780)},
        {"a click in the overflow popup, 80 px above the panel", QPoint(1150, 676), plasma, TrayPlace::end,
         at(1150, 756)},
        {"a point off screen", QPoint(5000, -40), plasma, TrayPlace::end, at(1279, 756)},
        {"a point at the end of the int range", QPoint(INT_MAX, INT_MAX), plasma, TrayPlace::end, at(1279, 756)},
        {"waybar's point inside its icon", QPoint(12, 17), topBar, TrayPlace::end, at(12, 17)},
        {"a point below a top bar", QPoint(900, 400), topBar, TrayPlace::end, at(900, 29)},
        {"a dock on the left", QPoint(600, 300), leftDock, TrayPlace::end, at(47, 300)},
        {"no panel reserves room: the point as it is", QPoint(600, 300), bare, TrayPlace::end, at(600, 300)},
        {"no point, a top bar, tray at the right", std::nullopt, topBar, TrayPlace::end, at(1919, 29)},
        {"no point, a bottom bar, tray at the right", std::nullopt, bottomBar, TrayPlace::end, at(1919, 1050)},
        {"no point, tray at the left", std::nullopt, bottomBar, TrayPlace::start, at(0, 1050)},
        {"no point, tray in the middle", std::nullopt, topBar, TrayPlace::middle, at(959, 29)},
        {"no point, a dock on the left", std::nullopt, leftDock, TrayPlace::end, at(47, 799)},
        {"no point, no panel", std::nullopt, bare, TrayPlace::end, at(1279, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(trayAnchor(c.point, c.area, c.place), c.expected) << c.what;
}

// What the user sees: the 462 x 676 panel touches the bar, on the tray's side, and is wholly on screen.
TEST(TrayAnchor, ThePanelHangsFromTheBarFullyVisible) {
    const QSize panel(462, 676);
    struct Case {
        const char* what;
        std::optional<QPoint> point;
        DesktopArea area;
        QPoint origin;
    };
    const Case cases[] = {
        {"Plasma, from the overflow", QPoint(1150, 676), plasma, QPoint(818, 80)},
        {"Plasma, from the icon", QPoint(1200, 780), plasma, QPoint(818, 80)},
        {"waybar at the top", std::nullopt, topBar, QPoint(1458, 30)},
        {"waybar at the bottom", std::nullopt, bottomBar, QPoint(1458, 374)},
    };
    for (const Case& c : cases) {
        const QRect anchor = trayAnchor(c.point, c.area, TrayPlace::end);
        const QPoint origin = popoverOrigin(anchor, panel, c.area.usable);
        EXPECT_EQ(origin, c.origin) << c.what;
        EXPECT_TRUE(c.area.usable.contains(QRect(origin, panel))) << c.what;
    }
}

TEST(WaybarTrayPlace, ReadsWhichGroupHoldsTheTray) {
    struct Case {
        const char* what;
        const char* configuration;
        TrayPlace expected;
    };
    const Case cases[] = {
        {"right", R"({"modules-right": ["tray", "clock"]})", TrayPlace::end},
        {"left, with comments",
         "// my bar\n{ /* top */ \"position\": \"top\", \"modules-left\": [\"tray\"], \"url\": \"http://x\" }",
         TrayPlace::start},
        {"centre, a named tray in the second bar",
         R"([{"modules-left": ["clock"]}, {"modules-center": ["tray#main"]}])", TrayPlace::middle},
        {"no tray module", R"({"modules-left": ["clock"]})", TrayPlace::end},
        {"not JSON", "{{{", TrayPlace::end},
        {"empty", "", TrayPlace::end},
    };
    for (const Case& c : cases) EXPECT_EQ(waybarTrayPlace(c.configuration), c.expected) << c.what;
}

TEST(SwayDesktopArea, TakesTheFocusedWorkspacesOutput) {
    const QByteArray outputs =
        R"([{"name": "HDMI-A-1", "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080}},
            {"name": "DP-1", "rect": {"x": 1920, "y": 0, "width": 2560, "height": 1440}}])";
    const QByteArray workspaces =
        R"([{"name": "1", "focused": false, "output": "HDMI-A-1", "rect": {"x": 0, "y": 30, "width": 1920, "height": 1050}},
            {"name": "2", "focused": true, "output": "DP-1", "rect": {"x": 1920, "y": 0, "width": 2560, "height": 1410}}])";
    const auto area = swayDesktopArea(workspaces, outputs);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->screen, QRect(1920, 0, 2560, 1440));
    EXPECT_EQ(area->usable, QRect(1920, 0, 2560, 1410));

    EXPECT_FALSE(swayDesktopArea("[]", outputs)) << "no focused workspace";
    EXPECT_FALSE(swayDesktopArea(workspaces, "[]")) << "its output is missing";
    EXPECT_FALSE(swayDesktopArea("not json", "nor this"));
    EXPECT_FALSE(swayDesktopArea(
        R"([{"focused": true, "output": "DP-1", "rect": {"x": 0, "y": 0, "width": 9000, "height": 9000}}])", outputs))
        << "a usable area larger than its output";
}

TEST(SwayRequest, NothingFromASocketThatIsNotThere) {
    EXPECT_FALSE(swayRequest("/nonexistent/sway-ipc.sock", 1));
    EXPECT_FALSE(swayRequest(QString(200, QLatin1Char('x')), 1)) << "a path too long for a socket";
}

}  // namespace
}  // namespace kelvane
