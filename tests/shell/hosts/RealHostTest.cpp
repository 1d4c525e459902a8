// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvane binary in the tray of each real desktop host, clicked the
// way a person clicks (the button held about 120 ms).

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <set>
#include <iostream>

#include "HostSession.h"

namespace kelvane::hosts {
namespace {

constexpr int kPanelWidth = 462;

class RealHost : public ::testing::TestWithParam<HostRecipe> {
protected:
    void SetUp() override {
        const HostRecipe& host = GetParam();
        ASSERT_TRUE(QFileInfo(qEnvironmentVariable("KELVANE_BINARY")).isExecutable());
        for (const QString& program : host.programs)
            if (findProgram(program).isEmpty())
                GTEST_SKIP() << program.toStdString() << " is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(session.start()) << session.error().toStdString();
        QString reason;
        if (!host.start(session, reason)) GTEST_SKIP() << host.name.toStdString() << ": " << reason.toStdString();
        bar = host.bar(session);
        ASSERT_FALSE(bar.isEmpty());
        // The bar as it is before the item joins it, once the host has drawn it.
        ASSERT_TRUE(settled(bar, barBefore)) << "the bar never settled";
    }

    // Waits until `area` looks the same twice in a row; that look.
    bool settled(QRect area, QImage& image) {
        image = session.capture(area);
        return HostSession::waitFor(5s, [&] {
            QThread::msleep(150);
            QImage again = session.capture(area);
            const bool same = again == image;
            image = again;
            return same;
        });
    }

    // The item: the tray's window of it (XEmbed), or what it added to the bar.
    std::optional<QRect> item() {
        if (!GetParam().statusNotifier) return session.embeddedIcon();
        const QRect changed = HostSession::changedArea(barBefore, session.capture(bar), bar.topLeft());
        if (changed.width() < 8 || changed.height() < 8) return std::nullopt;
        return changed;
    }

    QPoint itemCentre() const { return itemRect.center(); }

    // Where a panel hangs from the item: on the bar's inner edge, centred on the item within the work area.
    void expectUnderItem(const QRect& panel) {
        const QRect work = session.workArea();
        if (GetParam().barAtBottom)
            EXPECT_EQ(panel.bottom(), work.bottom()) << panel << " above the bar, work area " << work;
        else EXPECT_EQ(panel.top(), work.top()) << panel << " under the bar, work area " << work;
        const int expectedX =
            std::clamp(itemCentre().x() - kPanelWidth / 2, work.left(), work.right() + 1 - kPanelWidth);
        EXPECT_NEAR(panel.x(), expectedX, 4) << panel << " for the item at " << itemRect;
    }

    std::optional<QRect> waitForPanel() {
        std::optional<QRect> shown;
        // Full height once the opening has grown it.
        HostSession::waitFor(5s, [&] { return (shown = session.panel()) && shown->height() > 400; });
        // A person looks at it before the next click; a click within the double-click time would be the second of one.
        if (!shown) {
            saveScreen("no-panel");
            return shown;
        }
        QThread::msleep(450);
        return session.panel();
    }

    bool panelStaysClosed() {
        if (!HostSession::waitFor(3s, [&] { return !session.panel(); })) return false;
        // What a host sends on the release would reopen it within a few tens of milliseconds.
        return !HostSession::waitFor(700ms, [&] { return session.panel().has_value(); });
    }

    // The area beside the bar where menus open (the panel's side of it), as it was when first seen.
    QRect menuZone() {
        if (!zone.isNull()) return zone;
        const QRect work = session.workArea();
        const int x = std::max(work.left(), itemCentre().x() - 250);
        const int right = std::min(work.right(), itemCentre().x() + 250);
        const int height = 260;
        const int y = GetParam().barAtBottom ? work.bottom() + 1 - height : work.top();
        return zone = QRect(x, y, right - x + 1, height);
    }

    // A menu that appeared beside the item, against the empty desktop.
    std::optional<QRect> waitForMenu() {
        std::optional<QRect> menu;
        HostSession::waitFor(4s, [&] {
            const QRect changed =
                HostSession::changedArea(desktopBeside, session.capture(menuZone()), menuZone().topLeft());
            if (changed.height() >= 40 && changed.width() >= 60 && changed.width() < 420 && !session.panel())
                menu = changed;
            return menu.has_value();
        });
        if (!menu) {
            saveScreen("no-menu");
            std::cerr << "beside the item, against the empty desktop: "
                      << HostSession::changedArea(desktopBeside, session.capture(menuZone()), menuZone().topLeft())
                      << " in " << menuZone() << "\n";
        }
        // Whole, not mid-fade.
        if (menu) {
            QThread::msleep(250);
            menu = HostSession::changedArea(desktopBeside, session.capture(menuZone()), menuZone().topLeft());
        }
        return menu;
    }

    bool menuGone() {
        const bool gone = HostSession::waitFor(3s, [&] {
            return HostSession::changedArea(desktopBeside, session.capture(menuZone()), menuZone().topLeft()).height() <
                   40;
        });
        // The menu's window goes before its pointer grab does: a click in that instant (no person
        // is that quick, tint2 under xfwm4 showed it) still goes to the closing menu.
        QThread::msleep(100);
        return gone;
    }

    // The menu's entries: "Show sensors", a separator, "Quit".
    static QPoint showSensorsEntry(const QRect& menu) { return {menu.center().x(), menu.top() + menu.height() / 4}; }
    static QPoint quitEntry(const QRect& menu) { return {menu.center().x(), menu.top() + menu.height() * 3 / 4 + 2}; }

    // What the screen showed when a step failed, for whoever reads the failure.
    void saveScreen(const char* what) {
        const QString folder = qEnvironmentVariable("KELVANE_HOST_SCREENS");
        if (folder.isEmpty()) return;
        session.capture().save(
            QStringLiteral("%1/%2-%3-%4.png").arg(folder, GetParam().name, QString::fromLatin1(what)).arg(++screens));
    }

    bool escapeCloses() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            session.key(QStringLiteral("Escape"));
            if (HostSession::waitFor(1500ms, [&] { return !session.panel(); })) return true;
        }
        saveScreen("escape");
        return false;
    }

    HostSession session;
    QRect bar;
    QImage barBefore;
    QRect itemRect;
    QImage desktopBeside;
    QRect zone;
    int screens = 0;
};

TEST_P(RealHost, ClicksMenusAndKeysWorkAsOnEveryDesktop) {
    const HostRecipe& host = GetParam();
    ASSERT_TRUE(session.startKelvane()) << session.error().toStdString();

    // The item appears; found once it has stopped changing.
    ASSERT_TRUE(HostSession::waitFor(15s, [&] { return item().has_value(); })) << "the item never appeared";
    QImage ignored;
    if (host.name == QLatin1String("gnome_shell")) {
        // Its AppIndicator extension (46) at times drops a new item about 1.5 s after taking it and
        // takes it again: it checks the item's Id and Menu a second after setting it up, and when
        // its watch of the item's name reported in after the item's properties had arrived, it has
        // cleared them, and that check throws. An item being dropped and taken again has no menu
        // yet, and a click on it does nothing. A person clicks once it has stayed.
        ASSERT_TRUE(HostSession::waitFor(30s, [&] { return session.sinceItemsChanged() > 2500ms && item(); }))
            << "the item never stayed";
    }
    // Found again once the bar is still: the extension may drop it even now, and it comes back.
    std::optional<QRect> found;
    ASSERT_TRUE(HostSession::waitFor(10s, [&] {
        settled(bar, ignored);
        return (found = item()).has_value();
    })) << "the item was gone when the bar came to rest";
    itemRect = *found;
    EXPECT_LE(itemRect.width(), 64) << itemRect;
    session.moveMouse({itemCentre().x(), session.workArea().center().y()});
    ASSERT_TRUE(settled(menuZone(), desktopBeside));
    const QImage desktop = session.capture();

    // A click opens the panel under the item; a second click closes it for good.
    session.click(1, itemCentre());
    std::optional<QRect> shown = waitForPanel();
    ASSERT_TRUE(shown) << "no panel after a click on " << itemRect;
    expectUnderItem(*shown);
    if (!session.selectionOwned("_NET_WM_CM_S0")) {
        // No compositor: the rounded corners show the desktop behind, not black.
        const QImage now = session.capture();
        const QRect r = *shown;
        for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            const QRgb was = desktop.pixel(corner), is = now.pixel(corner);
            EXPECT_LT(
                std::abs(qRed(was) - qRed(is)) + std::abs(qGreen(was) - qGreen(is)) + std::abs(qBlue(was) - qBlue(is)),
                40)
                << "corner " << corner.x() << "," << corner.y() << " of " << r;
        }
    }
    session.click(1, itemCentre());
    EXPECT_TRUE(panelStaysClosed()) << "a click on the item did not close the panel";

    // Escape closes it.
    session.click(1, itemCentre());
    ASSERT_TRUE(waitForPanel());
    EXPECT_TRUE(escapeCloses()) << "Escape did not close the panel";

    // A double click counts as one: the panel stays open.
    session.doubleClick(1, itemCentre());
    ASSERT_TRUE(waitForPanel());
    EXPECT_FALSE(HostSession::waitFor(700ms, [&] { return !session.panel(); })) << "a double click closed it again";

    // A right click while it is open shows the menu.
    session.moveMouse(itemCentre());
    QThread::msleep(100);
    session.click(3, itemCentre());
    EXPECT_TRUE(HostSession::waitFor(3s, [&] { return !session.panel(); }));
    std::optional<QRect> menu = waitForMenu();
    EXPECT_TRUE(menu) << "no menu on a right click while the panel was open";
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(menuGone());

    // After the menu, Escape still closes the panel.
    session.click(3, itemCentre());
    ASSERT_TRUE(menu = waitForMenu()) << "no menu on a right click";
    session.key(QStringLiteral("Escape"));
    EXPECT_TRUE(menuGone());
    session.click(1, itemCentre());
    ASSERT_TRUE(waitForPanel()) << "no panel after the menu";
    EXPECT_TRUE(escapeCloses()) << "Escape did not close the panel after the menu";

    // "Show sensors" hangs the panel from the item, as a click does.
    session.click(3, itemCentre());
    ASSERT_TRUE(menu = waitForMenu());
    session.click(1, showSensorsEntry(*menu));
    shown = waitForPanel();
    ASSERT_TRUE(shown) << "\"Show sensors\" showed no panel";
    expectUnderItem(*shown);
    EXPECT_TRUE(escapeCloses()) << "Escape did not close the panel opened from the menu";

    if (host.name == QLatin1String("gnome_shell")) {
        // The only host that shows the title: pin the first row, and the label beside the icon shows it.
        const int iconOnly = itemRect.width();
        session.click(1, itemCentre());
        shown = waitForPanel();
        ASSERT_TRUE(shown) << "no panel after a click on " << itemRect;
        bool labelled = false;
        for (int attempt = 0; attempt < 3 && !labelled; ++attempt) {
            session.doubleClick(1, {shown->x() + 120, shown->y() + 136});
            labelled = HostSession::waitFor(3s, [&] {
                const std::optional<QRect> now = item();
                return now && now->width() >= iconOnly + 30;
            });
        }
        EXPECT_TRUE(labelled) << "the label never showed beside the icon (" << iconOnly << " px wide)";
        EXPECT_TRUE(escapeCloses());
        QImage settledBar;
        settled(bar, settledBar);
        itemRect = *item();
    }

    // Quit from the menu ends the application with status 0.
    session.click(3, itemCentre());
    ASSERT_TRUE(menu = waitForMenu());
    session.click(1, quitEntry(*menu));
    EXPECT_TRUE(session.kelvaneExitedWith(0)) << "kelvane did not exit with 0 after Quit";
}

// A composited desktop's XEmbed tray (xfce4-panel's, under xfwm4's compositor) asks its icons for a
// visual with an alpha channel: the icon is drawn in it over the bar (the bar shows at its corners,
// where the artwork is transparent, not black), and a click on it opens the panel under it.
TEST(XEmbedWithAlpha, TheIconIsDrawnOverTheBarAndOpensThePanel) {
    const auto& hosts = realHosts();
    const auto xfce =
        std::find_if(hosts.begin(), hosts.end(), [](const HostRecipe& h) { return h.name == "xfce4_panel"; });
    ASSERT_NE(xfce, hosts.end());
    for (const QString& program : xfce->programs)
        if (findProgram(program).isEmpty()) GTEST_SKIP() << program.toStdString() << " is not installed";
    ASSERT_TRUE(QFileInfo(qEnvironmentVariable("KELVANE_BINARY")).isExecutable());
    HostSession session;
    ASSERT_TRUE(session.start()) << session.error().toStdString();
    QString reason;
    if (!xfce->start(session, reason)) GTEST_SKIP() << reason.toStdString();
    if (!HostSession::waitFor(10s, [&] { return session.selectionOwned("_NET_WM_CM_S0"); }))
        GTEST_SKIP() << "xfwm4 composites nothing here";
    ASSERT_TRUE(HostSession::waitFor(10s, [&] { return session.selectionOwned("_NET_SYSTEM_TRAY_S0"); }));
    const QRect bar = xfce->bar(session);
    QThread::msleep(500);
    const QImage barBefore = session.capture(bar);

    // No StatusNotifierItem watcher on its bus: the XEmbed tray it is.
    QProcessEnvironment noWatcher;
    noWatcher.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                     QStringLiteral("unix:path=") + session.home() + QStringLiteral("/no-bus"));
    ASSERT_TRUE(session.startKelvane(noWatcher));
    std::optional<QRect> icon;
    ASSERT_TRUE(HostSession::waitFor(15s, [&] { return (icon = session.embeddedIcon()).has_value(); }))
        << "the tray never took the icon in";
    const auto barAt = [&](QPoint p) { return barBefore.pixel(p - bar.topLeft()); };
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 40;
    };
    bool drawn = false;
    std::set<QRgb> colours;
    HostSession::waitFor(5s, [&] {
        icon = session.embeddedIcon();
        if (!icon) return false;
        const QImage shown = session.capture(*icon);
        colours.clear();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) colours.insert(shown.pixel(x, y));
        drawn = colours.size() > 4;
        for (const QPoint corner : {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1)})
            drawn = drawn && near(shown.pixel(corner), barAt(icon->topLeft() + corner));
        return drawn;
    });
    EXPECT_TRUE(drawn) << colours.size() << " colours in the icon at " << *icon << ", its corner " << std::hex
                       << session.capture(*icon).pixel(0, 0) << " over the bar's " << barAt(icon->topLeft());

    session.click(1, icon->center());
    std::optional<QRect> shown;
    EXPECT_TRUE(HostSession::waitFor(5s, [&] { return (shown = session.panel()) && shown->height() > 400; }))
        << "no panel after a click on the icon";
    if (shown) {
        EXPECT_EQ(shown->top(), session.workArea().top()) << *shown << " under the bar";
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, RealHost, ::testing::ValuesIn(realHosts()),
                         [](const ::testing::TestParamInfo<HostRecipe>& param) {
                             return param.param.name.toStdString();
                         });

}  // namespace
}  // namespace kelvane::hosts
