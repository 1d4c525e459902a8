// SPDX-License-Identifier: GPL-3.0-or-later
// The real kelvane binary on a replayed machine, in a real X server (Xvfb)
// with a real XEmbed tray (trayer), driven with xdotool the way a user would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include "support/XServer.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvane {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the whole stack may run under AddressSanitizer on a busy machine.
constexpr auto kStartTimeout = 60s;
constexpr auto kStepTimeout = 20s;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "tray_end_to_end_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

QString required(const char* program) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
    EXPECT_FALSE(path.isEmpty()) << program << " is missing: run scripts/install-deps.sh";
    return path;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int bottom() const { return y + height; }
    int centerX() const { return x + width / 2; }
    int centerY() const { return y + height / 2; }
};

// The files a process has mapped (its libraries and modules), from /proc/PID/maps.
std::string mappedFiles(uint32_t pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll().toStdString() : std::string();
}

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

// What the test reads from the X server itself.
class XConnection {
public:
    explicit XConnection(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        pidAtom_ = atom("_NET_WM_PID");
        trayAtom_ = atom("_NET_SYSTEM_TRAY_S0");
        // Every top-level window's creation, configuration and mapping.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~XConnection() { xcb_disconnect(connection_); }
    bool ok() const { return !xcb_connection_has_error(connection_); }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return a;
    }

    bool trayIsOwned() {
        auto* reply =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, trayAtom_), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        free(reply);
        return owned;
    }

    std::optional<uint32_t> pidOf(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<uint32_t> pid;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<uint32_t*>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }

    std::vector<xcb_window_t> children(xcb_window_t window, xcb_window_t* parent = nullptr) {
        std::vector<xcb_window_t> out;
        auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (!reply) return out;
        const xcb_window_t* kids = xcb_query_tree_children(reply);
        out.assign(kids, kids + xcb_query_tree_children_length(reply));
        if (parent) *parent = reply->parent;
        free(reply);
        return out;
    }

    bool isViewable(xcb_window_t window) {
        auto* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    // Geometry in root coordinates.
    Rect rootGeometry(xcb_window_t window) {
        Rect r;
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        auto* translated = xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
        if (geometry && translated) r = {translated->dst_x, translated->dst_y, geometry->width, geometry->height};
        free(geometry);
        free(translated);
        return r;
    }

    // Windows of `pid` anywhere in the tree, with whether their parent is the root.
    struct Found {
        xcb_window_t window;
        bool topLevel;
    };
    std::vector<Found> windowsOf(uint32_t pid) {
        std::vector<Found> found;
        walk(root_, pid, found);
        return found;
    }

    // Waits for the next event, at most `timeout`; null on timeout.
    xcb_generic_event_t* nextEvent(std::chrono::milliseconds timeout) {
        if (auto* e = xcb_poll_for_event(connection_)) return e;
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return nullptr;
        return xcb_poll_for_event(connection_);
    }

    void drainEvents() {
        while (auto* e = xcb_poll_for_event(connection_)) free(e);
    }

    xcb_window_t root() const { return root_; }

    // As a tray does when it gives the icon another slot.
    void resize(xcb_window_t window, uint32_t width, uint32_t height) {
        const uint32_t size[] = {width, height};
        xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(connection_);
    }

    // The window's pixels as 0xRRGGBB.
    std::vector<uint32_t> pixels(xcb_window_t window) {
        std::vector<uint32_t> out;
        auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry) return out;
        const uint16_t width = geometry->width, height = geometry->height;
        free(geometry);
        auto* image = xcb_get_image_reply(
            connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
            nullptr);
        if (!image) return out;
        const uint8_t* data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        for (int i = 0; i + 3 < length; i += 4)  // 32 bits a pixel: B, G, R, pad
            out.push_back(static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 1]) << 8 | data[i]);
        free(image);
        return out;
    }

    // Share of the window's pixels that are dark (luminance below 70 of 255).
    double darkShare(xcb_window_t window) {
        const auto all = pixels(window);
        if (all.empty()) return -1;
        int dark = 0;
        for (uint32_t p : all) {
            const uint32_t luminance = ((p >> 16 & 0xff) * 30 + (p >> 8 & 0xff) * 59 + (p & 0xff) * 11) / 100;
            dark += luminance < 70 ? 1 : 0;
        }
        return static_cast<double>(dark) / static_cast<double>(all.size());
    }

    // Drawn, not blank: more than a few colours.
    bool isPainted(xcb_window_t window) {
        const auto all = pixels(window);
        return std::set<uint32_t>(all.begin(), all.end()).size() > 4;
    }

    // Whether a top-level window's name contains `part` (any case): the client is connected.
    bool hasWindowNamedLike(const std::string& part) {
        for (xcb_window_t child : children(root_)) {
            auto* reply = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, child, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
            std::string name;
            if (reply)
                name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            free(reply);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    void walk(xcb_window_t window, uint32_t pid, std::vector<Found>& found) {
        xcb_window_t parent = XCB_WINDOW_NONE;
        for (xcb_window_t child : children(window, &parent)) {
            if (pidOf(child) == pid) found.push_back({child, window == root_});
            walk(child, pid, found);
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
    xcb_atom_t trayAtom_ = XCB_ATOM_NONE;
};

template <typename Predicate>
bool waitFor(XConnection& x, std::chrono::seconds timeout, Predicate ready) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (ready()) return true;
        // Wake on the next X event (or soon after), not on a fixed sleep.
        if (auto* e = x.nextEvent(50ms)) free(e);
    }
    return ready();
}

QString sampleDump() {
    const QDir samples(qEnvironmentVariable("KELVANE_SOURCE_DIR") + "/resources/samples");
    return samples.exists("intel-mac.smcdump") ? samples.filePath("intel-mac.smcdump") : QString();
}

class TrayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        binary = qEnvironmentVariable("KELVANE_BINARY");
        ASSERT_TRUE(QFileInfo(binary).isExecutable()) << "KELVANE_BINARY: " << binary.toStdString();
        dump = sampleDump();
        ASSERT_FALSE(dump.isEmpty()) << "no sample dump in resources/samples";
        ASSERT_TRUE(home.isValid());
        required("Xvfb");
        ASSERT_TRUE(server.start({1280, 1024})) << "Xvfb did not start";
        x.emplace(server.display().toStdString());
        ASSERT_TRUE(x->ok());

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", server.display());
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        environment.insert("XDG_RUNTIME_DIR", home.path());
        // No session bus: no StatusNotifierItem watcher, so the XEmbed item serves.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("XDG_SESSION_TYPE");

        if (!startTrayLater()) startTray();
    }

    virtual bool startTrayLater() const { return false; }

    void startTray() {
        tray.setProcessEnvironment(environment);
        tray.setProgram(required("trayer"));
        tray.setArguments({"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "22",
                           "--SetDockType", "false", "--SetPartialStrut", "false", "--expand", "true"});
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start();
        ASSERT_TRUE(waitFor(*x, kStepTimeout, [&] { return x->trayIsOwned(); })) << "trayer owns no tray selection";
    }

    void TearDown() override {
        if (kelvane.state() != QProcess::NotRunning) {
            kelvane.kill();
            kelvane.waitForFinished(5000);
        }
        tray.terminate();
        tray.waitForFinished(5000);
    }

    void startKelvane() {
        kelvane.setProcessEnvironment(environment);
        kelvane.setProgram(binary);
        kelvane.setArguments({"--smc-dump", dump});
        kelvane.setProcessChannelMode(QProcess::ForwardedChannels);
        kelvane.start();
        ASSERT_TRUE(kelvane.waitForStarted(10000));
        pid = static_cast<uint32_t>(kelvane.processId());
    }

    // The tray icon: a window of ours that the tray has taken in.
    std::optional<xcb_window_t> embeddedIcon() {
        for (const auto& found : x->windowsOf(pid))
            if (!found.topLevel && x->isViewable(found.window)) {
                // Trays map an icon first and give it its slot after: wait for the slot.
                const Rect r = x->rootGeometry(found.window);
                if (r.width >= 16 && r.height >= 16) return found.window;
            }
        return std::nullopt;
    }

    std::vector<xcb_window_t> mappedTopLevels() {
        std::vector<xcb_window_t> out;
        for (const auto& found : x->windowsOf(pid))
            if (found.topLevel && x->isViewable(found.window)) out.push_back(found.window);
        return out;
    }

    void xdotool(const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(required("xdotool"), arguments);
        ASSERT_TRUE(tool.waitForFinished(10000));
        ASSERT_EQ(tool.exitCode(), 0) << arguments.join(' ').toStdString();
    }

    QString output(const char* program, const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(required(program), arguments);
        EXPECT_TRUE(tool.waitForFinished(10000)) << program;
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    void click(int button, int atX, int atY) {
        // No --sync: it waits forever when the pointer is already there. XTest keeps the order anyway.
        xdotool({"mousemove", QString::number(atX), QString::number(atY), "click", QString::number(button)});
    }

    bool exitedCleanly(std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (kelvane.state() != QProcess::NotRunning && Clock::now() < deadline) kelvane.waitForFinished(100);
        return kelvane.state() == QProcess::NotRunning && kelvane.exitStatus() == QProcess::NormalExit &&
               kelvane.exitCode() == 0;
    }

    QString binary;
    QString dump;
    QTemporaryDir home;
    support::XServer server;
    std::optional<XConnection> x;
    QProcessEnvironment environment;
    QProcess tray;
    QProcess kelvane;
    uint32_t pid = 0;
};

TEST_F(TrayEndToEnd, IconEmbedsAndThePopoverOpensUnderItPinsCopiesAndQuits) {
    startKelvane();
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()).has_value(); }))
        << "the tray never took the icon in";
    // As a user would: once the icon is drawn in its slot.
    // (Found again each time: a tray that appears late may see the icon window made twice.)
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()) && x->isPainted(*icon); }))
        << "the icon was never drawn";
    const Rect iconRect = x->rootGeometry(*icon);
    EXPECT_GE(iconRect.width, 16);
    EXPECT_LE(iconRect.width, 48);
    EXPECT_TRUE(mappedTopLevels().empty()) << "no window or taskbar entry of its own";
    // Until the panel first opens, nothing of Qt Quick is loaded: its module comes with the first opening.
    const std::string closedFiles = mappedFiles(pid);
    ASSERT_THAT(closedFiles, HasSubstr("kelvane-tray.so"));
    for (const char* quick : {"kelvane-panel.so", "libQt6Quick", "libQt6Qml", "libQt6QuickWidgets"})
        EXPECT_THAT(closedFiles, ::testing::Not(HasSubstr(quick))) << quick << " is loaded before the first opening";

    // Follow every size the popover window takes, from its mapping on.
    // Geometry as the events tell it: asking the server later would give the end of the animation.
    // Windows made before the click (unmapped) start from what they are now.
    std::map<xcb_window_t, Rect> known;
    for (const auto& found : x->windowsOf(pid))
        if (found.topLevel) known[found.window] = x->rootGeometry(found.window);
    x->drainEvents();
    click(1, iconRect.centerX(), iconRect.centerY());

    xcb_window_t popover = XCB_WINDOW_NONE;
    std::optional<Rect> mapped;
    std::vector<Rect> sizes;
    const auto deadline = Clock::now() + kStepTimeout;
    while (Clock::now() < deadline) {
        xcb_generic_event_t* event = x->nextEvent(100ms);
        if (!event) {
            if (mapped && !sizes.empty() && sizes.back().height > 54) break;  // settled
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            auto* create = reinterpret_cast<xcb_create_notify_event_t*>(event);
            known[create->window] = {create->x, create->y, create->width, create->height};
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            const Rect r{configure->x, configure->y, configure->width, configure->height};
            known[configure->window] = r;
            if (mapped && configure->window == popover) sizes.push_back(r);
        } else if (type == XCB_MAP_NOTIFY) {
            auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (!mapped && map->event == x->root() && map->override_redirect && known.contains(map->window) &&
                x->pidOf(map->window) == pid) {
                popover = map->window;
                mapped = known[map->window];
            }
        }
        free(event);
    }
    ASSERT_TRUE(mapped.has_value()) << "no popover appeared after the click";
    EXPECT_THAT(mappedFiles(pid), HasSubstr("kelvane-panel.so"));

    // A 54-point strip hanging right under the icon, centred on it and on screen...
    EXPECT_EQ(mapped->height, 54) << *mapped;
    EXPECT_EQ(mapped->width, 462) << *mapped;
    EXPECT_EQ(mapped->y, iconRect.bottom()) << *mapped << " under icon " << iconRect;
    const int expectedX = std::clamp(iconRect.centerX() - 231, 0, 1280 - 462);
    EXPECT_EQ(mapped->x, expectedX) << *mapped << " under icon " << iconRect;

    // ...that grows, never shrinks, to the computed size: fixed mode, 690 high on a 1280 x 1024 screen.
    EXPECT_TRUE(waitFor(*x, kStepTimeout, [&] { return x->rootGeometry(popover).height == 690; }));
    const Rect final = x->rootGeometry(popover);
    EXPECT_EQ(final.height, 690) << final;
    EXPECT_EQ(final.width, 462) << final;
    EXPECT_EQ(final.y, iconRect.bottom()) << final;
    int previous = 54;
    for (const Rect& r : sizes) {
        EXPECT_GE(r.height, previous) << "the opening animation only grows";
        previous = r.height;
    }
    EXPECT_EQ(mappedTopLevels(), std::vector<xcb_window_t>{popover});

    // A click on the icon while open closes it (and does not open it again). A person
    // looks at the panel first: a click within the double-click time would be the second of one.
    const auto nothingShown = [&] { return mappedTopLevels().empty(); };
    QThread::msleep(450);
    click(1, iconRect.centerX(), iconRect.centerY());
    EXPECT_TRUE(waitFor(*x, kStepTimeout, nothingShown)) << "the popover stayed open";
    for (int i = 0; i < 5; ++i)
        if (auto* e = x->nextEvent(100ms)) free(e);
    EXPECT_TRUE(nothingShown()) << "the closing click was replayed onto the icon";

    // Open again, then a click elsewhere on the screen closes it.
    click(1, iconRect.centerX(), iconRect.centerY());
    ASSERT_TRUE(waitFor(*x, kStepTimeout, [&] { return !nothingShown(); })) << "no popover at the second opening";
    click(1, 100, 900);
    EXPECT_TRUE(waitFor(*x, kStepTimeout, nothingShown)) << "an outside click";

    // The open popover has the keyboard: Escape closes it.
    click(1, iconRect.centerX(), iconRect.centerY());
    ASSERT_TRUE(waitFor(*x, kStepTimeout, [&] { return !nothingShown(); }));
    bool closedByKey = false;
    for (int attempt = 0; attempt < 3 && !closedByKey; ++attempt) {  // keys before the grab are lost
        xdotool({"key", "Escape"});
        closedByKey = waitFor(*x, 2s, nothingShown);
    }
    EXPECT_TRUE(closedByKey) << "Escape did not reach the popover";

    // The panel inside: where its controls sit in the 462 x 690 popover.
    click(1, iconRect.centerX(), iconRect.centerY());
    ASSERT_TRUE(waitFor(*x, kStepTimeout, [&] { return mappedTopLevels().size() == 1; }));
    const xcb_window_t shown = mappedTopLevels().front();
    ASSERT_TRUE(waitFor(*x, kStepTimeout, [&] { return x->rootGeometry(shown).height == 690; }));
    const Rect panel = x->rootGeometry(shown);

    // A double-click on the first row (CPU Proximity, 54.25 °C) pins it: the tray icon shows its value.
    const double darkBefore = x->darkShare(*icon);
    bool pinned = false;
    for (int attempt = 0; attempt < 3 && !pinned; ++attempt) {  // the first load may still be on its way
        xdotool({"mousemove", QString::number(panel.x + 120), QString::number(panel.y + 136), "click", "--repeat", "2",
                 "--delay", "60", "1"});
        pinned = waitFor(*x, 3s, [&] { return x->darkShare(*icon) > 0.3; });  // the dark badge
    }
    EXPECT_TRUE(pinned) << "icon dark share " << x->darkShare(*icon) << ", before " << darkBefore;
    EXPECT_LT(darkBefore, 0.1) << "the artwork before";

    // Copy puts the snapshot on the clipboard.
    click(1, panel.x + 175, panel.bottom() - 19);
    QString clipboard;
    EXPECT_TRUE(waitFor(*x, kStepTimeout, [&] {
        clipboard = output("xclip", {"-o", "-selection", "clipboard"});
        return clipboard.startsWith("Kelvane snapshot");
    })) << clipboard.left(200).toStdString();
    EXPECT_THAT(clipboard.toStdString(), HasSubstr("TC0P"));

    // Quit in the footer ends the application through its tear-down, with status 0.
    click(1, panel.x + panel.width - 37, panel.bottom() - 19);
    EXPECT_TRUE(exitedCleanly(kStepTimeout)) << "exit code " << kelvane.exitCode();
}

// Closed for a while, the panel is given back (its window goes with it) and the next opening makes
// it again, showing the same pins, unit and alerts; an opening soon after closing finds it as it was.
TEST_F(TrayEndToEnd, APanelClosedForAWhileIsGivenBackAndComesBackAsItWas) {
    environment.insert("KELVANE_PANEL_RELEASE_MS", "5000");
    ASSERT_TRUE(QDir().mkpath(home.path() + "/config/Kelvane"));
    {
        QFile saved(home.path() + "/config/Kelvane/Kelvane.json");
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write(
            R"({"KelvaneTemperatureUnit": "fahrenheit", "KelvaneAlerts": {"TC0P": {"above": 40, "seconds": 0}}})");
    }
    startKelvane();
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()) && x->isPainted(*icon); }))
        << "the icon was never drawn";
    const Rect iconRect = x->rootGeometry(*icon);
    const auto nothingShown = [&] { return mappedTopLevels().empty(); };
    // Opens the panel and waits for it grown; its window.
    const auto open = [&]() -> xcb_window_t {
        click(1, iconRect.centerX(), iconRect.centerY());
        if (!waitFor(*x, kStepTimeout, [&] { return mappedTopLevels().size() == 1; })) return XCB_WINDOW_NONE;
        const xcb_window_t shown = mappedTopLevels().front();
        if (!waitFor(*x, kStepTimeout, [&] { return x->rootGeometry(shown).height == 690; })) return XCB_WINDOW_NONE;
        return shown;
    };
    // The panel's pixels once the pointer is off it and nothing moves any more.
    const auto settledPixels = [&](xcb_window_t window) {
        xdotool({"mousemove", QString::number(iconRect.centerX()), QString::number(iconRect.centerY())});
        std::vector<uint32_t> last = x->pixels(window);
        for (int i = 0; i < 50; ++i) {
            QThread::msleep(200);
            std::vector<uint32_t> now = x->pixels(window);
            if (now == last) break;
            last = std::move(now);
        }
        return last;
    };
    const auto closeOutside = [&] {
        QThread::msleep(450);  // not the second click of a double one
        click(1, 100, 900);
        return waitFor(*x, kStepTimeout, nothingShown);
    };
    const auto exists = [&](xcb_window_t window) {
        for (const auto& found : x->windowsOf(pid))
            if (found.window == window) return true;
        return false;
    };

    const xcb_window_t first = open();
    ASSERT_NE(first, XCB_WINDOW_NONE) << "the panel never opened";
    const Rect panel = x->rootGeometry(first);
    // A double-click on the first row (CPU Proximity) pins it: the icon shows its value instead of the artwork.
    const std::vector<uint32_t> artwork = x->pixels(*icon);
    bool pinned = false;
    for (int attempt = 0; attempt < 3 && !pinned; ++attempt) {
        xdotool({"mousemove", QString::number(panel.x + 120), QString::number(panel.y + 136), "click", "--repeat", "2",
                 "--delay", "60", "1"});
        pinned = waitFor(*x, 3s, [&] { return x->pixels(*icon) != artwork; });
    }
    ASSERT_TRUE(pinned) << "the icon still shows its artwork";
    const std::vector<uint32_t> pinnedIcon = x->pixels(*icon);
    const std::vector<uint32_t> before = settledPixels(first);
    ASSERT_TRUE(closeOutside());

    // Soon after closing: the same window again.
    EXPECT_EQ(open(), first) << "a reopening soon after closing made the panel again";
    ASSERT_TRUE(closeOutside());

    EXPECT_TRUE(waitFor(*x, kStepTimeout, [&] { return !exists(first); })) << "the closed panel was kept";
    EXPECT_EQ(x->pixels(*icon), pinnedIcon) << "the pin went with the panel";

    const xcb_window_t again = open();
    ASSERT_NE(again, XCB_WINDOW_NONE) << "the panel never opened after it was given back";
    EXPECT_NE(again, first);
    const std::vector<uint32_t> after = settledPixels(again);
    ASSERT_EQ(after.size(), before.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "the panel made again looks otherwise (the row pinned, in °F, its alert)";

    // It is the live panel: the same double-click unpins the row.
    bool unpinned = false;
    for (int attempt = 0; attempt < 3 && !unpinned; ++attempt) {
        xdotool({"mousemove", QString::number(panel.x + 120), QString::number(panel.y + 136), "click", "--repeat", "2",
                 "--delay", "60", "1"});
        unpinned = waitFor(*x, 3s, [&] { return x->pixels(*icon) == artwork; });
    }
    EXPECT_TRUE(unpinned) << "the icon never showed its artwork again";
}

// A tray may give the icon another size at any time (a bar made narrower): the value is drawn again
// at that size, not the old picture cut down, and the panel hangs from the new rectangle.
TEST_F(TrayEndToEnd, TheIconIsDrawnAgainAtTheSizeItIsGivenAndThePanelHangsFromIt) {
    ASSERT_TRUE(QDir().mkpath(home.path() + "/config/Kelvane"));
    {
        QFile saved(home.path() + "/config/Kelvane/Kelvane.json");
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write(R"({"KelvaneMenuBarKeys": ["TC0P"]})");
    }
    startKelvane();
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()) && x->darkShare(*icon) > 0.3; }))
        << "the pinned value's badge was never drawn";
    const Rect slot = x->rootGeometry(*icon);

    constexpr int side = 16;
    ASSERT_LT(side, std::min(slot.width, slot.height));
    x->resize(*icon, side, side);
    // Drawn for the square it has, the badge's rounded corners show the tray at the window's corners;
    // the old picture cut down to it would be dark there.
    const auto isDark = [](uint32_t p) {
        return ((p >> 16 & 0xff) * 30 + (p >> 8 & 0xff) * 59 + (p & 0xff) * 11) / 100 < 70;
    };
    const auto drawnForIt = [&] {
        const std::vector<uint32_t> now = x->pixels(*icon);
        if (now.size() != static_cast<std::size_t>(side * side) || x->darkShare(*icon) <= 0.3) return false;
        for (const int corner : {0, side - 1, side * (side - 1), side * side - 1})
            if (isDark(now[static_cast<std::size_t>(corner)])) return false;
        return true;
    };
    EXPECT_TRUE(waitFor(*x, kStepTimeout, drawnForIt))
        << "not drawn again at " << side << " px (the slot was " << slot << "), dark share " << x->darkShare(*icon);

    const Rect given = x->rootGeometry(*icon);
    ASSERT_EQ(given.width, side);
    click(1, given.centerX(), given.centerY());
    ASSERT_TRUE(waitFor(*x, kStepTimeout, [&] { return mappedTopLevels().size() == 1; })) << "no panel";
    const Rect panel = x->rootGeometry(mappedTopLevels().front());
    EXPECT_EQ(panel.y, given.bottom()) << panel << " under icon " << given;
    EXPECT_EQ(panel.x, std::clamp(given.centerX() - 231, 0, 1280 - 462)) << panel << " under icon " << given;
}

// On a screen Qt scales (here by 2), the tray's pixels are not Qt's: the panel still hangs right
// under the icon, centred on it as far as the screen allows.
TEST_F(TrayEndToEnd, OnAScaledScreenThePanelHangsUnderTheIcon) {
    environment.insert("QT_SCALE_FACTOR", "2");
    startKelvane();
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()) && x->isPainted(*icon); }))
        << "the icon was never drawn";
    const Rect iconRect = x->rootGeometry(*icon);
    click(1, iconRect.centerX(), iconRect.centerY());
    ASSERT_TRUE(waitFor(*x, kStepTimeout, [&] { return mappedTopLevels().size() == 1; })) << "no panel";
    const Rect panel = x->rootGeometry(mappedTopLevels().front());
    EXPECT_EQ(panel.width, 2 * 462) << panel;
    EXPECT_NEAR(panel.y, iconRect.bottom(), 1) << panel << " under icon " << iconRect;
    EXPECT_NEAR(panel.x, std::clamp(iconRect.centerX() - panel.width / 2, 0, 1280 - panel.width), 2)
        << panel << " under icon " << iconRect;
}

// A second start on the same session (autostart, then the menu) asks the first to show its panel
// and leaves; a replay, which writes no preferences, may run beside it.
TEST_F(TrayEndToEnd, ASecondStartShowsTheFirstsPanelAndLeaves) {
    QProcess bus;
    bus.start(required("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted(10000));
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    const auto stopBus = qScopeGuard([&bus] {
        bus.kill();
        bus.waitForFinished(5000);
    });

    kelvane.setProcessEnvironment(environment);
    kelvane.setProgram(binary);
    kelvane.setArguments({});
    kelvane.setProcessChannelMode(QProcess::ForwardedChannels);
    kelvane.start();
    ASSERT_TRUE(kelvane.waitForStarted(10000));
    pid = static_cast<uint32_t>(kelvane.processId());
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return embeddedIcon().has_value(); })) << "the first has no icon";
    EXPECT_TRUE(mappedTopLevels().empty());

    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(binary, {});
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start stayed";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(x->windowsOf(static_cast<uint32_t>(second.processId())).empty());
    EXPECT_TRUE(waitFor(*x, kStepTimeout, [&] { return !mappedTopLevels().empty(); }))
        << "the first's panel never opened";
    EXPECT_EQ(kelvane.state(), QProcess::Running);

    QProcess replay;
    replay.setProcessEnvironment(environment);
    replay.setProcessChannelMode(QProcess::ForwardedChannels);
    replay.start(binary, {"--smc-dump", dump});
    ASSERT_TRUE(replay.waitForStarted(10000));
    EXPECT_FALSE(replay.waitForFinished(3000)) << "a replay beside the tray ended: " << replay.exitCode();
    replay.kill();
    replay.waitForFinished(5000);
}

TEST_F(TrayEndToEnd, TerminationSignalRunsTheOrdinaryTearDown) {
    startKelvane();
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return embeddedIcon().has_value(); }));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(exitedCleanly(kStepTimeout)) << "exit code " << kelvane.exitCode();
    EXPECT_FALSE(QFile::exists(home.path() + "/config/Kelvane/Kelvane.json"))
        << "a replayed dump never writes the user's preferences";
}

TEST_F(TrayEndToEnd, WithoutThePanelModuleTheTrayStaysAndSaysSo) {
    // The program and its tray module copied away from the panel's module.
    const QString folder = home.filePath("lone");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString built = QFileInfo(binary).absolutePath();
    ASSERT_TRUE(QFile::copy(binary, folder + "/kelvane"));
    // Beside a built program, or in lib/kelvane or lib/<multiarch>/kelvane of an installed one.
    QStringList candidates{built + "/kelvane-tray.so", built + "/../lib/kelvane/kelvane-tray.so"};
    for (const QString& arch : QDir(built + "/../lib").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        candidates << built + "/../lib/" + arch + "/kelvane/kelvane-tray.so";
    QString trayModule;
    for (const QString& candidate : candidates)
        if (trayModule.isEmpty() && QFile::exists(candidate)) trayModule = candidate;
    if (trayModule.isEmpty()) GTEST_SKIP() << "no kelvane-tray.so beside or under " << built.toStdString();
    ASSERT_TRUE(QFile::copy(trayModule, folder + "/kelvane-tray.so"));
    binary = folder + "/kelvane";
    kelvane.setProcessChannelMode(QProcess::SeparateChannels);
    kelvane.setProcessEnvironment(environment);
    kelvane.start(binary, {"--smc-dump", dump});
    ASSERT_TRUE(kelvane.waitForStarted(10000));
    pid = static_cast<uint32_t>(kelvane.processId());
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()) && x->isPainted(*icon); }))
        << "the icon was never drawn";
    const Rect iconRect = x->rootGeometry(*icon);
    click(1, iconRect.centerX(), iconRect.centerY());
    std::string err;
    const auto deadline = Clock::now() + kStepTimeout;
    while (err.find('\n') == std::string::npos && Clock::now() < deadline && kelvane.state() == QProcess::Running) {
        kelvane.waitForReadyRead(100);
        err += kelvane.readAllStandardError().toStdString();
    }
    EXPECT_THAT(err, HasSubstr("kelvane: cannot show the panel: kelvane-panel.so is not installed in "));
    EXPECT_EQ(kelvane.state(), QProcess::Running) << "the tray ended";
    EXPECT_TRUE(mappedTopLevels().empty()) << "an empty popover was shown";
    // It goes on as a tray: the next click says nothing new and shows nothing either.
    click(1, iconRect.centerX(), iconRect.centerY());
    QThread::msleep(500);
    EXPECT_EQ(kelvane.state(), QProcess::Running);
    EXPECT_TRUE(mappedTopLevels().empty());
}

class TrayStartingLater : public TrayEndToEnd {
protected:
    bool startTrayLater() const override { return true; }
};

TEST_F(TrayStartingLater, TheIconJoinsATrayThatAppearsAfterTheApplication) {
    startKelvane();
    // Let it come up with no tray at all (the order a desktop session may start things in).
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return x->hasWindowNamedLike("kelvane"); }));
    EXPECT_FALSE(embeddedIcon().has_value());
    startTray();
    std::optional<xcb_window_t> icon;
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()).has_value(); }))
        << "the icon never joined the tray";

    // Quit from the icon's own menu.
    // As a user would: once the icon is drawn in its slot.
    // (Found again each time: a tray that appears late may see the icon window made twice.)
    ASSERT_TRUE(waitFor(*x, kStartTimeout, [&] { return (icon = embeddedIcon()) && x->isPainted(*icon); }))
        << "the icon was never drawn";
    const Rect iconRect = x->rootGeometry(*icon);
    std::optional<Rect> menu;
    const auto findMenu = [&] {
        for (xcb_window_t w : mappedTopLevels()) {
            const Rect r = x->rootGeometry(w);
            if (r.height >= 30 && r.width < 462) menu = r;  // not a tooltip, not the popover
        }
        return menu.has_value();
    };
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
        click(3, iconRect.centerX(), iconRect.centerY());
        if (!waitFor(*x, 3s, findMenu)) xdotool({"key", "Escape"});
    }
    ASSERT_TRUE(menu) << "no menu on a right click";
    // Its last entry is Quit. A click, not keys: keys sent before the menu grabs the keyboard are lost.
    click(1, menu->centerX(), menu->bottom() - 10);
    EXPECT_TRUE(exitedCleanly(kStepTimeout)) << "exit code " << kelvane.exitCode();
}

}  // namespace
}  // namespace kelvane
