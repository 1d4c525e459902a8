#pragma once

// A Wayland desktop of its own for the real-host tests: sway (with waybar) or
// weston, headless, with XWayland, run as an unprivileged user (sway refuses
// root: as root the session makes a user for itself and removes it after),
// and the real kelvane binary on a replayed dump.

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvane::hosts {

using namespace std::chrono_literals;

class WaylandSession {
public:
    enum class Compositor { sway, weston };

    WaylandSession();
    ~WaylandSession();
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // The compositor on a 1920 x 1080 headless output; for sway, waybar with a
    // tray at the right end of a 30 px bar (`barAtBottom`: along the bottom).
    // False with the reason in `error()`: a reason to skip.
    bool start(Compositor compositor, bool barAtBottom = false);
    const QString& error() const { return error_; }

    QProcessEnvironment environment() const { return env_; }
    // Starts a program as the session's user; ended, by its pid, at the end.
    QProcess* launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra = {});
    // Runs one to its end as the session's user; its standard output.
    QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

    QProcess* startKelvane(const QProcessEnvironment& extra = {});
    QProcess* kelvane() const { return kelvane_; }
    // What kelvane wrote to standard error so far.
    QString kelvaneErrors();
    bool kelvaneExitedWith(int code, std::chrono::milliseconds timeout = 10s);

    // ---- the virtual pointer ----
    void click(int button, QPoint at);
    void moveMouse(QPoint to);

    // ---- what is on screen ----
    QImage capture(QRect area);
    // XWayland's top-level windows of kelvane that are mapped.
    std::vector<xcb_window_t> kelvaneWindows();
    // kelvane's panel (a window 462 wide), with its geometry.
    std::optional<QRect> panel();
    QRect geometry(xcb_window_t window);
    bool isOverrideRedirect(xcb_window_t window);
    // Asks the window to close, as a title bar's close button does (WM_DELETE_WINDOW).
    void requestClose(xcb_window_t window);
    // sway's IPC (swaymsg -t TYPE -r).
    QString swaymsg(const QString& type);

    static bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& ready);

private:
    bool makeUser();
    bool pointer(const QString& commands);
    QStringList asUser(const QString& program, const QStringList& arguments) const;
    std::optional<uint32_t> pidOf(xcb_window_t window);
    xcb_atom_t atom(const char* name);

    QTemporaryDir dir_;
    QString error_;
    QString user_;
    bool madeUser_ = false;
    uint uid_ = 0, gid_ = 0;
    QProcessEnvironment env_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QProcess* kelvane_ = nullptr;
    QProcess* pointer_ = nullptr;
    QByteArray kelvaneErrors_;
    xcb_connection_t* x_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

}  // namespace kelvane::hosts
