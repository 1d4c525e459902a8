// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A desktop session of its own for one real tray host: a private X server
// (Xvfb), HOME, XDG_RUNTIME_DIR and session bus, the host itself, and the real
// kelvane binary on a replayed dump, driven through xdotool as a person would.

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include "support/DesktopSession.h"
#include "support/XServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// For test messages; QRect's own namespace, so that gtest finds it.
std::ostream& operator<<(std::ostream& os, const QRect& r);

namespace kelvane::hosts {

using namespace std::chrono_literals;
using support::findProgram;

class ItemRegistrations;

class HostSession : public support::DesktopSession {
public:
    HostSession();
    ~HostSession() override;

    // Xvfb (it picks a free display itself) and the session bus. False with `error()` set.
    bool start(QSize screen = {1280, 800});
    // A private system bus: gnome-shell dies at start without one.
    bool startSystemBus();

    QString home() const { return dir_.path() + QStringLiteral("/home"); }
    // Copies `file` (from tests/shell/hosts/configs) to `relative` under HOME.
    bool installConfig(const QString& file, const QString& relative);

    // The real kelvane on the sample dump, its output the test's own (after `keepKelvaneErrors`:
    // its standard error kept for `kelvaneErrors()`).
    QProcess* startKelvane(const QProcessEnvironment& extra = {}) override;
    void keepKelvaneErrors() { keepErrors_ = true; }
    QString kelvaneErrors();
    // How long since the session's StatusNotifierWatcher last registered or dropped an item
    // (counted from kelvane's start); what a host does with a new item settles after that.
    std::chrono::milliseconds sinceItemsChanged() const;

    // ---- what the X server shows ----
    xcb_connection_t* x() const { return x_.connection(); }
    xcb_window_t root() const { return x_.root(); }
    QSize screenSize() const { return x_.screenSize(); }
    // The desktop's work area (_NET_WORKAREA), or the whole screen.
    QRect workArea();
    bool selectionOwned(const char* selection) { return x_.selectionOwned(selection); }
    // Mapped top-level windows of a process (by _NET_WM_PID), override-redirect or not.
    std::vector<xcb_window_t> mappedTopLevels(qint64 pid);
    // Every mapped top-level window, of whoever.
    std::vector<xcb_window_t> mappedTopLevels();
    // The screen's pixels (whole screen when `area` is null).
    QImage capture(QRect area = {}) override { return x_.capture(area); }
    // Bounding box of what differs between two captures of `area`, in screen coordinates.
    static QRect changedArea(const QImage& before, const QImage& after, QPoint origin, int threshold = 40);
    // Pointer buttons held (X's mask: Button1 = 1 << 8 ...).
    uint16_t pointerButtons();

    // ---- a person at the keyboard and mouse ----
    // A click with the button held `hold` (people hold 50-250 ms).
    void click(int button, QPoint at, std::chrono::milliseconds hold);
    void click(int button, QPoint at) override { click(button, at, 120ms); }
    void doubleClick(int button, QPoint at);
    void key(const QString& name);
    void moveMouse(QPoint to) override;

    // The XEmbed icon: a window of kelvane's inside a tray.
    std::optional<QRect> embeddedIcon();
    // A menu of kelvane's own (a QMenu top-level, narrower than the panel).
    std::optional<QRect> kelvaneMenu();

private:
    support::XServer xvfb_;
    std::unique_ptr<ItemRegistrations> registrations_;
    bool keepErrors_ = false;
    QByteArray kelvaneErrors_;
};

// Each real host: how it starts, and what it is like.
struct HostRecipe {
    QString name;
    QStringList programs;  // all must be installed, or the test skips
    // Starts the host in `session`; false with a reason to skip.
    std::function<bool(HostSession& session, QString& reason)> start;
    bool statusNotifier = true;  // SNI host; false: XEmbed tray
    bool barAtBottom = false;
    // The bar's strip where the item shows, for finding it by what changes there.
    std::function<QRect(HostSession& session)> bar;
};

const std::vector<HostRecipe>& realHosts();
inline void PrintTo(const HostRecipe& host, std::ostream* os) { *os << host.name.toStdString(); }

}  // namespace kelvane::hosts
