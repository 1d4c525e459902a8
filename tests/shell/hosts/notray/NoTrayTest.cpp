// An X11 desktop with a window manager (openbox) but no tray at all: kelvane
// says so, shows its panel as an ordinary window, and goes under the tray
// (trayer) that appears later.

#include <gtest/gtest.h>

#include <cstdlib>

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
        auto* attributes = xcb_get_window_attributes_reply(session.x(), xcb_get_window_attributes(session.x(), w), nullptr);
        managed = attributes && !attributes->override_redirect;
        std::free(attributes);
    }
    EXPECT_TRUE(managed) << "an ordinary window that the window manager manages";

    // A tray comes: the icon goes into it and the window goes away.
    ASSERT_TRUE(session.launch("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                          "24", "--SetDockType", "true"}));
    EXPECT_TRUE(session.waitFor(15s, [&] { return session.embeddedIcon().has_value(); })) << "the icon never embedded";
    EXPECT_TRUE(session.waitFor(5s, [&] { return !session.panel(); })) << "the window stayed";

    // From then on a click on the icon opens the panel under it, as with any tray.
    const auto icon = session.embeddedIcon();
    ASSERT_TRUE(icon);
    session.click(1, icon->center());
    std::optional<QRect> panel;
    EXPECT_TRUE(session.waitFor(5s, [&] { return (panel = session.panel()) && panel->height() > 400; }));
    if (panel) {
        EXPECT_EQ(panel->top(), icon->bottom() + 1) << *panel;
    }
}

}  // namespace
}  // namespace kelvane::hosts
