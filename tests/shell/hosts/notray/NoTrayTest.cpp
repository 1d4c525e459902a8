// SPDX-License-Identifier: GPL-3.0-or-later
// An X11 desktop with a window manager (openbox) but no tray at all: kelvane
// says so, shows its panel as an ordinary window, and goes under the tray
// (trayer) that appears later; when that tray goes, the window and the message
// come back, and so on, more than once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "../HostSession.h"

namespace kelvane::hosts {
namespace {

TEST(NoTray, ThePanelIsAWindowUntilATrayAppearsAndTakesOver) {
    for (const char* program : {"openbox", "trayer"})
        if (findProgram(QString::fromLatin1(program)).isEmpty()) GTEST_SKIP() << program << " is not installed";
    HostSession session;
    if (!session.start({1280, 800})) GTEST_SKIP() << session.error().toStdString();
    ASSERT_TRUE(session.launch("openbox", {}));
    ASSERT_TRUE(session.waitFor(10s, [&] { return session.selectionOwned("WM_S0"); }));
    session.keepKelvaneErrors();
    QProcess* kelvane = session.startKelvane();
    ASSERT_TRUE(kelvane);

    // After a few seconds without any tray: the panel as a window, managed by openbox (framed),
    // once it has grown to its full height.
    std::optional<QRect> window;
    ASSERT_TRUE(session.waitFor(15s, [&] { return (window = session.panel()).has_value() && window->height() >= 560; }))
        << "no full-height window without a tray: " << (window ? window->height() : 0);
    bool managed = false;
    for (xcb_window_t w : session.mappedTopLevels(kelvane->processId())) {
        if (session.geometry(w).width() < 420) continue;
        auto* attributes =
            xcb_get_window_attributes_reply(session.x(), xcb_get_window_attributes(session.x(), w), nullptr);
        managed = attributes && !attributes->override_redirect;
        std::free(attributes);
    }
    EXPECT_TRUE(managed) << "an ordinary window that the window manager manages";

    QString errors;
    const auto told = [&] {
        errors = session.kelvaneErrors();
        return errors.count(QStringLiteral("No system tray was found"));
    };
    EXPECT_EQ(told(), 1);
    // The window draws the panel: more than a handful of colours in it.
    const auto drawn = [&](const QRect& r) {
        const QImage image = session.capture(r.adjusted(20, 20, -20, -20));
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
        return colours.size() > 20;
    };
    EXPECT_TRUE(session.waitFor(5s, [&] { return drawn(*window); })) << "the window shows no panel";
    // Framed by the window manager, the panel is square: its corner is its edge's colour, not a wedge.
    {
        const QImage top = session.capture(QRect(window->topLeft(), QSize(40, 3)));
        const QRgb corner = top.pixel(0, 0), edge = top.pixel(30, 0);
        EXPECT_LT(std::abs(qGray(corner) - qGray(edge)), 40) << "corner " << qGray(corner) << ", edge " << qGray(edge);
    }
    // A pin shows where this window can show it, in its title, as its rows say.
    const auto title = [&] {
        for (xcb_window_t w : session.mappedTopLevels(kelvane->processId())) {
            if (session.geometry(w).width() < 420) continue;
            auto* reply =
                xcb_get_property_reply(session.x(),
                                       xcb_get_property(session.x(), 0, w, session.windows().atom("_NET_WM_NAME"),
                                                        session.windows().atom("UTF8_STRING"), 0, 256),
                                       nullptr);
            QString name;
            if (reply)
                name = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                         xcb_get_property_value_length(reply));
            std::free(reply);
            return name;
        }
        return QString();
    };
    EXPECT_EQ(title(), QStringLiteral("Kelvane"));
    session.doubleClick(1, {window->x() + 120, window->y() + 136});
    EXPECT_TRUE(session.waitFor(5s, [&] { return title().endsWith(QStringLiteral(" \u2014 Kelvane")); }))
        << title().toStdString();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A tray comes: the icon goes into it and the window goes away.
        QProcess* trayer = session.launch("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request",
                                                     "--height", "24", "--SetDockType", "true"});
        ASSERT_TRUE(trayer);
        EXPECT_TRUE(session.waitFor(15s, [&] { return session.embeddedIcon().has_value(); }))
            << "the icon never embedded";
        EXPECT_TRUE(session.waitFor(5s, [&] { return !session.panel(); })) << "the window stayed";

        // From then on a click on the icon opens the panel under it, as with any tray, and it draws.
        const auto icon = session.embeddedIcon();
        ASSERT_TRUE(icon);
        // The icon is drawn in each tray that takes it, not only the first.
        EXPECT_TRUE(session.waitFor(5s, [&] {
            const QImage shown = session.capture(*icon);
            std::set<QRgb> colours;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) colours.insert(shown.pixel(x, y));
            return colours.size() > 4;
        })) << "the icon is blank in the tray";
        session.click(1, icon->center());
        std::optional<QRect> panel;
        EXPECT_TRUE(session.waitFor(5s, [&] { return (panel = session.panel()) && panel->height() > 400; }));
        if (panel) {
            EXPECT_EQ(panel->top(), icon->bottom() + 1) << *panel;
            EXPECT_TRUE(session.waitFor(5s, [&] { return drawn(*panel); })) << "the panel under the tray draws nothing";
        }
        session.key(QStringLiteral("Escape"));
        EXPECT_TRUE(session.waitFor(3s, [&] { return !session.panel(); }));

        // The tray goes: within the same few seconds as at start, the window and the message are back.
        trayer->terminate();
        ASSERT_TRUE(trayer->waitForFinished(5000));
        EXPECT_TRUE(session.waitFor(10s, [&] {
            return (window = session.panel()).has_value() && window->height() >= 560;
        })) << "no window after the tray went";
        EXPECT_TRUE(session.waitFor(3s, [&] { return told() == round + 2; })) << errors.toStdString();
        // The icon's window, which the server hands back to the root when its tray goes, is not left there.
        for (xcb_window_t w : session.mappedTopLevels(kelvane->processId()))
            EXPECT_GE(session.geometry(w).width(), 100) << "a window of the icon's size left on the desktop";
        if (window) {
            EXPECT_TRUE(session.waitFor(5s, [&] { return drawn(*window); })) << "the window shows no panel";
        }
    }
}

}  // namespace
}  // namespace kelvane::hosts
