#pragma once

// A desktop session of its own for one real tray host: a private X server
// (Xvfb), HOME, XDG_RUNTIME_DIR and session bus, the host itself, and the real
// kelvane binary on a replayed dump, driven through xdotool as a person would.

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
#include <ostream>
#include <vector>

// For test messages; QRect's own namespace, so that gtest finds it.
std::ostream& operator<<(std::ostream& os, const QRect& r);

namespace kelvane::hosts {

using namespace std::chrono_literals;

// Where a program is, or empty (with the reason in `missing`).
QString findProgram(const QString& name);

class HostSession {
public:
    HostSession();
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Xvfb (it picks a free display itself) and the session bus. False with `error()` set.
    bool start(QSize screen = {1280, 800});
    // A private system bus: gnome-shell dies at start without one.
    bool startSystemBus();
    const QString& error() const { return error_; }

    QString home() const { return dir_.path() + QStringLiteral("/home"); }
    QProcessEnvironment environment() const { return env_; }
    void setEnv(const QString& name, const QString& value) { env_.insert(name, value); }
    // Copies `file` (from tests/shell/hosts/configs) to `relative` under HOME.
    bool installConfig(const QString& file, const QString& relative);

    // Starts a program of the session; it is ended, by its pid, at the end.
    // Its output goes to a log file in the session's folder, or with `forward` to the test's own.
    QProcess* launch(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra = {},
                     bool forward = false);
    // Runs a program of the session to its end; its standard output.
    QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

    // The real kelvane on the sample dump.
    QProcess* startKelvane(const QProcessEnvironment& extra = {});
    QProcess* kelvane() const { return kelvane_; }
    // What kelvane wrote to standard error so far.
    QString kelvaneErrors() const;
    bool kelvaneExitedWith(int code, std::chrono::milliseconds timeout = 10s);

    // ---- what the X server shows ----
    xcb_connection_t* x() const { return x_; }
    xcb_window_t root() const { return root_; }
    QSize screenSize() const;
    // The desktop's work area (_NET_WORKAREA), or the whole screen.
    QRect workArea();
    bool selectionOwned(const char* selection);
    // Mapped top-level windows of a process (by _NET_WM_PID), override-redirect or not.
    std::vector<xcb_window_t> mappedTopLevels(qint64 pid);
    // Every mapped top-level window, of whoever.
    std::vector<xcb_window_t> mappedTopLevels();
    QRect geometry(xcb_window_t window);
    // The screen's pixels (whole screen when `area` is null).
    QImage capture(QRect area = {});
    // Bounding box of what differs between two captures of `area`, in screen coordinates.
    static QRect changedArea(const QImage& before, const QImage& after, QPoint origin, int threshold = 40);
    // Pointer buttons held (X's mask: Button1 = 1 << 8 ...).
    uint16_t pointerButtons();

    // Waits until `ready` holds, checking every few tens of milliseconds.
    static bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& ready);

    // ---- a person at the keyboard and mouse ----
    // A click with the button held `hold` (people hold 50-250 ms).
    void click(int button, QPoint at, std::chrono::milliseconds hold = 120ms);
    void doubleClick(int button, QPoint at);
    void key(const QString& name);
    void moveMouse(QPoint to);

    // The open panel: kelvane's top-level 462 wide.
    std::optional<QRect> panel();
    // The XEmbed icon: a window of kelvane's inside a tray.
    std::optional<QRect> embeddedIcon();
    // A menu of kelvane's own (a QMenu top-level, narrower than the panel).
    std::optional<QRect> kelvaneMenu();

private:
    xcb_atom_t atom(const char* name);
    std::optional<uint32_t> pidOf(xcb_window_t window);

    QTemporaryDir dir_;
    QString error_;
    QProcessEnvironment env_;
    std::unique_ptr<QProcess> xvfb_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QProcess* kelvane_ = nullptr;
    xcb_connection_t* x_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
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
