// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A Wayland desktop of its own for the real-host tests: sway (with waybar) or
// weston, headless, with XWayland, run as an unprivileged user (sway refuses
// root: as root the session makes a user for itself and removes it after),
// and the real kelvane binary on a replayed dump.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include "support/DesktopSession.h"
#include "support/XServer.h"

#include <chrono>

namespace kelvane::hosts {

using namespace std::chrono_literals;

class WaylandSession : public support::DesktopSession {
public:
    // GNOME Shell on Wayland runs nested in an X server of the test's own, whose pointer and
    // keyboard are the shell's: xdotool there drives it as a person would.
    // KDE Plasma on Wayland likewise: KWin nested in that X server, plasmashell on it.
    enum class Compositor { sway, weston, gnome, plasma };

    WaylandSession();
    ~WaylandSession() override;

    // The compositor on a 1920 x 1080 headless output; for sway, waybar with a
    // tray at the right end of a 30 px bar (`barAtBottom`: along the bottom), and the
    // output at `scale` (2: 3840 x 2160 pixels, still 1920 x 1080 in the layout), or
    // `layout` in the layout (sway only: 960 x 540 at a scale of 2 is a 1920 x 1080 laptop's).
    // False with the reason in `error()`: a reason to skip.
    bool start(Compositor compositor, bool barAtBottom = false, int scale = 1, QSize layout = QSize(1920, 1080));

    // kelvane as the session's user, its standard error kept for `kelvaneErrors()`.
    QProcess* startKelvane(const QProcessEnvironment& extra = {}) override;
    // What kelvane wrote to standard error so far.
    QString kelvaneErrors();

    // ---- the virtual pointer (under GNOME, the outer X server's) ----
    void click(int button, QPoint at) override;
    void moveMouse(QPoint to) override;
    void doubleClick(QPoint at);
    // Plasma's shell, which holds the tray: ended and started again.
    void stopPlasmaShell();
    bool startPlasmaShell();
    // Keys and text through the outer X server (GNOME and Plasma); on sway through a virtual
    // keyboard (wtype), or XTEST on XWayland's display when kelvane runs there (`keysThroughXWayland`).
    void key(const QString& name);
    void type(const QString& text);
    void keysThroughXWayland(bool x) { keysThroughXWayland_ = x; }
    // The work area XWayland's clients are told (_NET_WORKAREA).
    QRect workArea();
    // gsettings as the session's user.
    void gsettings(const QStringList& arguments);

    // ---- what is on screen ----
    // What the compositor shows (grim), in layout pixels: XWayland's root shows none of the Wayland surfaces.
    QImage capture(QRect area) override;
    // The same in the output's own pixels (twice as many each way at a scale of 2).
    QImage captureOutputPixels(QRect area);
    // sway: kelvane's panel as sway has it (a native window, or one through XWayland).
    std::optional<QRect> panel() override;
    // sway: whether the window with the keyboard focus is kelvane's.
    bool kelvaneHasFocus();
    bool isOverrideRedirect(xcb_window_t window) { return x_.isOverrideRedirect(window); }
    // Asks the window to close, as a title bar's close button does (WM_DELETE_WINDOW).
    void requestClose(xcb_window_t window);
    // sway's IPC (swaymsg -t TYPE -r).
    QString swaymsg(const QString& type);

protected:
    // Programs run as the session's user.
    QStringList command(const QString& program, const QStringList& arguments) const override;

private:
    bool makeUser();
    bool pointer(const QString& commands);

    QString user_;
    bool madeUser_ = false;
    uint uid_ = 0, gid_ = 0;
    QProcess* pointer_ = nullptr;
    bool gnome_ = false;  // nested in the outer X server: GNOME or Plasma
    bool sway_ = false;
    QSize layout_{1920, 1080};
    bool keysThroughXWayland_ = false;
    // sway's windows of kelvane's, with the focused one first.
    std::vector<std::pair<QRect, bool>> kelvaneSwayWindows();
    QProcess* plasmaShell_ = nullptr;
    support::XServer outer_;
    support::XWindows outerX_;
    // xdotool on the outer X server.
    void xdotool(const QStringList& arguments);
    QByteArray kelvaneErrors_;
};

}  // namespace kelvane::hosts
