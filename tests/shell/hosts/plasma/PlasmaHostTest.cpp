// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvane in KDE Plasma 5.27 on X11 (kwin_x11 and plasmashell), its
// item in the System Tray of the default 44 px bottom panel, clicked with xdotool.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "../HostSession.h"

namespace kelvane::hosts {
namespace {

// The default panel without its clock (nothing on it changes while the test looks), and its
// System Tray; `hidden` lists items the tray keeps in its overflow.
QByteArray appletsrc(const QString& hidden) {
    return QStringLiteral(R"([Containments][2]
formfactor=2
immutability=1
lastScreen=0
location=4
plugin=org.kde.panel
wallpaperplugin=org.kde.image

[Containments][2][Applets][3]
immutability=1
plugin=org.kde.plasma.kickoff

[Containments][2][Applets][5]
immutability=1
plugin=org.kde.plasma.icontasks

[Containments][2][Applets][7]
immutability=1
plugin=org.kde.plasma.systemtray

[Containments][2][Applets][7][Configuration]
PreloadWeight=55
SystrayContainmentId=8

[Containments][2][General]
AppletOrder=3;5;7

[Containments][8]
formfactor=2
immutability=1
lastScreen=0
location=4
plugin=org.kde.plasma.private.systemtray
wallpaperplugin=org.kde.image

[Containments][8][General]
extraItems=org.kde.plasma.clipboard
knownItems=org.kde.plasma.clipboard
hiddenItems=%1
)")
        .arg(hidden)
        .toUtf8();
}

// Our artwork's red bulb: nothing else on Plasma's dark panel is that red.
std::optional<QRect> redBulb(const QImage& image, QPoint origin) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) > 170 && qGreen(p) < 100 && qBlue(p) < 100) box |= QRect(origin.x() + x, origin.y() + y, 1, 1);
        }
    if (box.isEmpty()) return std::nullopt;
    return box;
}

class PlasmaHost : public ::testing::Test {
protected:
    // False with the reason to skip.
    bool startPlasma(const QString& hidden, QString& reason) {
        for (const char* program : {"kwin_x11", "plasmashell", "kded5", "xdotool"})
            if (findProgram(QString::fromLatin1(program)).isEmpty())
                return reason = QString::fromLatin1(program) + " is not installed", false;
        if (!session.start({1280, 800})) return reason = session.error(), false;
        QDir().mkpath(session.home() + "/.config");
        QFile config(session.home() + "/.config/plasma-org.kde.plasma.desktop-appletsrc");
        if (!config.open(QIODevice::WriteOnly) || config.write(appletsrc(hidden)) < 0)
            return reason = "cannot write Plasma's layout", false;
        config.close();
        for (const auto& [name, value] : {std::pair{"XDG_CURRENT_DESKTOP", "KDE"},
                                          {"XDG_SESSION_TYPE", "x11"},
                                          {"KDE_FULL_SESSION", "true"},
                                          {"KDE_SESSION_VERSION", "5"}})
            session.setEnv(name, value);
        if (!session.launch("kwin_x11", {})) return reason = "kwin_x11 did not start", false;
        if (!session.waitFor(20s, [&] { return session.selectionOwned("WM_S0"); }))
            return reason = "kwin_x11 took no screen", false;
        if (!session.launch("plasmashell", {"--no-respawn"})) return reason = "plasmashell did not start", false;
        // The panel reserves its strip at the bottom.
        if (!session.waitFor(40s, [&] {
                const QRect area = session.workArea();
                return area.top() == 0 && area.height() < 800 && area.height() > 700;
            }))
            return reason = QStringLiteral("Plasma's panel never reserved its place: work area %1,%2 %3x%4")
                                .arg(session.workArea().x())
                                .arg(session.workArea().y())
                                .arg(session.workArea().width())
                                .arg(session.workArea().height()),
                   false;
        usable = session.workArea();
        // A full session's start-up loads kded5's watcher module; this bare one asks for it as the tray does.
        int code = -1;
        session.waitFor(20s, [&] {
            session.run("dbus-send",
                        {"--session", "--print-reply", "--dest=org.kde.kded5", "/kded", "org.kde.kded5.loadModule",
                         "string:statusnotifierwatcher"},
                        &code);
            return code == 0;
        });
        if (code != 0) return reason = "kded5 loads no StatusNotifierWatcher", false;
        return true;
    }

    QRect panelStrip() const { return {0, usable.bottom() + 1, 1280, 799 - usable.bottom()}; }

    bool registered() {
        return session.waitFor(30s, [&] {
            return session
                .run("dbus-send", {"--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                                   "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                                   "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"})
                .contains(QStringLiteral("StatusNotifierItem-%1-").arg(session.kelvane()->processId()));
        });
    }

    std::optional<QRect> openedPanel() {
        std::optional<QRect> shown;
        if (!session.waitFor(10s, [&] { return (shown = session.panel()) && shown->height() >= 560; }))
            return std::nullopt;
        QRect last;
        session.waitFor(3s, [&] {
            const auto now = session.panel();
            const bool still = now && *now == last;
            if (now) last = *now;
            return still;
        });
        return session.panel();
    }

    HostSession session;
    QRect usable;
};

TEST_F(PlasmaHost, FromTheTrayThePanelHangsFromPlasmasPanel) {
    QString reason;
    if (!startPlasma(QString(), reason)) GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(session.startKelvane());
    ASSERT_TRUE(registered()) << "the item never registered with kded5's watcher; the bus has "
                              << session
                                     .run("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                        "/", "org.freedesktop.DBus.ListNames"})
                                     .toStdString();
    // The System Tray is the right part of the panel; the task manager's icons are left of it.
    const QRect tray = panelStrip().adjusted(900, 0, 0, 0);
    std::optional<QRect> bulb;
    ASSERT_TRUE(session.waitFor(30s, [&] {
        return (bulb = redBulb(session.capture(tray), tray.topLeft())).has_value();
    })) << "the item never showed in the System Tray";

    // Where a menu of the item would show, over the desktop and the panel beside it, as they are now.
    const QRect zone(QPoint(std::max(0, bulb->center().x() - 300), usable.bottom() - 300),
                     QPoint(std::min(1279, bulb->center().x() + 300), 799));
    const QImage desktop = session.capture(zone);

    session.click(1, bulb->center());
    const auto panel = openedPanel();
    ASSERT_TRUE(panel) << "no panel after a click on the item";
    EXPECT_EQ(panel->bottom(), usable.bottom()) << "hangs from the top of Plasma's panel: " << *panel;
    EXPECT_TRUE(usable.contains(*panel)) << *panel;
    EXPECT_LE(std::abs(panel->center().x() - std::clamp(bulb->center().x(), 231, 1280 - 231)), 1) << *panel;

    // A right click on the item while the panel is open closes it and shows the item's menu.
    session.waitFor(450ms, [] { return false; });
    session.click(3, bulb->center());
    EXPECT_TRUE(session.waitFor(3s, [&] { return !session.panel(); })) << "the panel stayed open";
    QRect menu;
    EXPECT_TRUE(session.waitFor(4s,
                                [&] {
                                    menu = HostSession::changedArea(desktop, session.capture(zone), zone.topLeft());
                                    return !session.panel() && menu.height() >= 40 && menu.width() >= 60 &&
                                           menu.width() < 420;
                                }))
        << "no menu on a right click while the panel was open; changed " << menu;
    session.key("Escape");
}

// The tray's expander arrow: on the panel's middle row, the rightmost run of dark columns.
std::optional<QPoint> expanderArrow(const QImage& strip, QPoint origin) {
    const int row = strip.height() / 2;
    const auto dark = [&](int x) {
        for (int y = row - 6; y <= row + 6; ++y)
            if (qGray(strip.pixel(x, y)) < 110) return true;
        return false;
    };
    std::vector<std::pair<int, int>> runs;  // [first, last] columns, right to left
    for (int x = strip.width() - 1; x >= 0; --x) {
        if (!dark(x)) continue;
        if (!runs.empty() && runs.back().first - x < 10) runs.back().first = x;
        else runs.push_back({x, x});
    }
    if (runs.empty()) return std::nullopt;
    const auto& arrow = runs[0];
    return QPoint(origin.x() + (arrow.first + arrow.second) / 2, origin.y() + row);
}

TEST_F(PlasmaHost, FromTheOverflowThePanelStillHangsFromPlasmasPanel) {
    QString reason;
    if (!startPlasma("kelvane", reason)) GTEST_SKIP() << reason.toStdString();
    ASSERT_TRUE(session.startKelvane());
    ASSERT_TRUE(registered()) << "the item never registered with kded5's watcher";
    const QRect tray = panelStrip().adjusted(900, 0, 0, 0);
    const auto arrow = expanderArrow(session.capture(tray), tray.topLeft());
    ASSERT_TRUE(arrow) << "no expander arrow in the System Tray";
    EXPECT_FALSE(redBulb(session.capture(tray), tray.topLeft())) << "the item is in the overflow, not on the panel";

    // The overflow opens above the panel; our item is in it.
    const QRect above(600, 200, 680, usable.bottom() - 199);
    std::optional<QRect> bulb;
    for (int attempt = 0; attempt < 3 && !bulb; ++attempt) {
        session.click(1, *arrow);
        session.waitFor(5s, [&] { return (bulb = redBulb(session.capture(above), above.topLeft())).has_value(); });
    }
    ASSERT_TRUE(bulb) << "the item never showed in the tray's overflow";
    EXPECT_LT(bulb->bottom(), usable.bottom() - 20) << "the click comes from a point off the panel";

    session.click(1, bulb->center());
    const auto panel = openedPanel();
    ASSERT_TRUE(panel) << "no panel after a click in the overflow";
    EXPECT_EQ(panel->bottom(), usable.bottom())
        << "hangs from the top of Plasma's panel, not from the popup: " << *panel;
    EXPECT_TRUE(usable.contains(*panel)) << *panel;

    // Plasma may send the point clicked inside the popup (here it sends one on the panel): the
    // same call with that point must not leave the panel in mid-air either.
    ASSERT_TRUE(session.waitFor(10s, [&] {
        session.key("Escape");
        return session.waitFor(1s, [&] { return !session.panel(); });
    }));
    const QString item = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(session.kelvane()->processId());
    session.run("dbus-send", {"--session", "--type=method_call", "--dest=" + item, "/StatusNotifierItem",
                              "org.kde.StatusNotifierItem.Activate", QStringLiteral("int32:%1").arg(bulb->center().x()),
                              QStringLiteral("int32:%1").arg(bulb->center().y())});
    const auto fromPopupPoint = openedPanel();
    ASSERT_TRUE(fromPopupPoint) << "no panel after Activate";
    EXPECT_EQ(fromPopupPoint->bottom(), usable.bottom()) << *fromPopupPoint;
}

}  // namespace
}  // namespace kelvane::hosts
