// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

std::ostream& operator<<(std::ostream& os, const QRect& r) {
    return os << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
}

namespace kelvane::hosts {

namespace {

QString sourceDir() { return qEnvironmentVariable("KELVANE_SOURCE_DIR"); }

bool busHasName(const QString& address, const QString& name) {
    const QString connectionName = QStringLiteral("host-probe-%1").arg(address);
    bool has = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, connectionName);
        if (bus.isConnected()) has = bus.interface()->isServiceRegistered(name).value();
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return has;
}

}  // namespace

// The watcher's StatusNotifierItemRegistered and StatusNotifierItemUnregistered, as they come.
class ItemRegistrations : public QObject {
    Q_OBJECT
public:
    explicit ItemRegistrations(const QString& address)
        : name_(QStringLiteral("host-item-registrations-%1").arg(address)),
          bus_(QDBusConnection::connectToBus(address, name_)),
          changed_(std::chrono::steady_clock::now()) {
        for (const char* member : {"StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"})
            bus_.connect(QString(), QStringLiteral("/StatusNotifierWatcher"),
                         QStringLiteral("org.kde.StatusNotifierWatcher"), QString::fromLatin1(member), this,
                         SLOT(changed(QString)));
    }
    ~ItemRegistrations() override { QDBusConnection::disconnectFromBus(name_); }
    std::chrono::steady_clock::time_point lastChange() const { return changed_; }

private slots:
    void changed(const QString&) { changed_ = std::chrono::steady_clock::now(); }

private:
    QString name_;
    QDBusConnection bus_;
    std::chrono::steady_clock::time_point changed_;
};

HostSession::HostSession() : DesktopSession("real_host_test") {}

std::chrono::milliseconds HostSession::sinceItemsChanged() const {
    if (!registrations_) return 0ms;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 registrations_->lastChange());
}

HostSession::~HostSession() {
    // For whoever looks into a failure: the hosts' logs stay.
    if (!qEnvironmentVariableIsEmpty("KELVANE_HOST_KEEP")) {
        dir_.setAutoRemove(false);
        std::fprintf(stderr, "the session's logs stay in %s\n", qPrintable(dir_.path()));
    }
    // Reverse order: kelvane, then the host, then its window manager; the X server last.
    endAll();
}

bool HostSession::start(QSize screen) {
    if (!dir_.isValid()) return error_ = QStringLiteral("no temporary folder"), false;
    const QString run = dir_.path() + QStringLiteral("/run");
    QDir().mkpath(home() + QStringLiteral("/.config"));
    QDir().mkpath(run);
    QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    if (!xvfb_.start(screen)) return error_ = QStringLiteral("Xvfb did not start"), false;
    const QString display = xvfb_.display();

    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "DBUS_SYSTEM_BUS_ADDRESS",
                             "SESSION_MANAGER", "XAUTHORITY", "QT_QPA_PLATFORM", "DESKTOP_SESSION"})
        env_.remove(QString::fromLatin1(name));
    env_.insert(QStringLiteral("DISPLAY"), display);
    env_.insert(QStringLiteral("HOME"), home());
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
    env_.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
    env_.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env_.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env_.insert(QStringLiteral("MESA_SHADER_CACHE_DIR"), dir_.path() + QStringLiteral("/mesa"));

    // The bus after HOME: what it starts on demand (xfconfd, dconf) reads its configuration there.
    if (!startBus(run + QStringLiteral("/bus"))) return false;
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                QStringLiteral("unix:path=") + run + QStringLiteral("/bus"));
    // With the logs kept, what went over the bus is kept too.
    if (!qEnvironmentVariableIsEmpty("KELVANE_HOST_KEEP") && !findProgram(QStringLiteral("dbus-monitor")).isEmpty())
        launch(QStringLiteral("dbus-monitor"), {QStringLiteral("--session")});

    if (!x_.connect(display)) return error_ = QStringLiteral("no connection to ") + display, false;
    // A desktop of a colour of its own (not black): what shows through a window's clear parts tells.
    const uint32_t background = 0x5a7d9a;
    xcb_change_window_attributes(x(), root(), XCB_CW_BACK_PIXEL, &background);
    xcb_clear_area(x(), 0, root(), 0, 0, 0, 0);
    xcb_flush(x());
    return true;
}

bool HostSession::startSystemBus() {
    const QString path = dir_.path() + QStringLiteral("/run/system-bus");
    if (!startBus(path)) return false;
    env_.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + path);
    return true;
}

bool HostSession::installConfig(const QString& file, const QString& relative) {
    const QString target = home() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(target).path());
    return QFile::copy(sourceDir() + QStringLiteral("/tests/shell/hosts/configs/") + file, target);
}

QProcess* HostSession::startKelvane(const QProcessEnvironment& extra) {
    QProcessEnvironment env = extra;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString binary = qEnvironmentVariable("KELVANE_BINARY");
    registrations_ = std::make_unique<ItemRegistrations>(env_.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    kelvane_ = launch(
        binary, {QStringLiteral("--smc-dump"), sourceDir() + QStringLiteral("/resources/samples/intel-mac.smcdump")},
        env, keepErrors_ ? Output::keep : Output::forward);
    return kelvane_;
}

QString HostSession::kelvaneErrors() {
    if (kelvane_) kelvaneErrors_ += kelvane_->readAllStandardError();
    return QString::fromLocal8Bit(kelvaneErrors_);
}

QRect HostSession::workArea() {
    auto* reply = xcb_get_property_reply(
        x(), xcb_get_property(x(), 0, root(), x_.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    QRect area(QPoint(0, 0), screenSize());
    if (reply && xcb_get_property_value_length(reply) >= 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        area = QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    }
    std::free(reply);
    return area;
}

std::vector<xcb_window_t> HostSession::mappedTopLevels() {
    std::vector<xcb_window_t> out;
    for (xcb_window_t window : x_.children(root()))
        if (x_.isViewable(window)) out.push_back(window);
    return out;
}

std::vector<xcb_window_t> HostSession::mappedTopLevels(qint64 pid) {
    // Window managers reparent: look one level down too.
    std::vector<xcb_window_t> out;
    for (xcb_window_t window : mappedTopLevels()) {
        if (x_.pidOf(window) == pid) {
            out.push_back(window);
            continue;
        }
        for (xcb_window_t child : x_.children(window))
            if (x_.pidOf(child) == pid) out.push_back(child);
    }
    return out;
}

QRect HostSession::changedArea(const QImage& before, const QImage& after, QPoint origin, int threshold) {
    if (before.size() != after.size()) return {};
    int left = after.width(), top = after.height(), right = -1, bottom = -1;
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < after.width(); ++x) {
            const int d = std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                          std::abs(qBlue(a[x]) - qBlue(b[x]));
            if (d < threshold) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom)).translated(origin);
}

uint16_t HostSession::pointerButtons() {
    auto* reply = xcb_query_pointer_reply(x(), xcb_query_pointer(x(), root()), nullptr);
    const uint16_t mask = reply ? reply->mask : 0;
    std::free(reply);
    return mask;
}

void HostSession::click(int button, QPoint at, std::chrono::milliseconds hold) {
    const QString b = QString::number(button);
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                    QStringLiteral("mousedown"), b});
    QThread::msleep(static_cast<unsigned long>(hold.count()));
    run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), b});
}

void HostSession::doubleClick(int button, QPoint at) {
    // Two 60 ms presses 80 ms apart: well inside every toolkit's double-click time.
    click(button, at, 60ms);
    QThread::msleep(80);
    click(button, at, 60ms);
}

void HostSession::key(const QString& name) { run(QStringLiteral("xdotool"), {QStringLiteral("key"), name}); }

void HostSession::moveMouse(QPoint to) {
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

std::optional<QRect> HostSession::embeddedIcon() {
    if (!kelvane_) return std::nullopt;
    const auto pid = static_cast<uint32_t>(kelvane_->processId());
    std::optional<QRect> found;
    std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t window, int depth) {
        for (xcb_window_t child : x_.children(window)) {
            if (found) return;
            if (!x_.isViewable(child)) continue;
            // Trays map an icon first and give it its slot after: wait for the slot.
            const QRect r = geometry(child);
            if (depth > 0 && x_.pidOf(child) == pid && r.width() >= 16 && r.height() >= 16 && r.width() <= 64)
                found = r;
            else walk(child, depth + 1);
        }
    };
    walk(root(), 0);
    return found;
}

std::optional<QRect> HostSession::kelvaneMenu() {
    if (!kelvane_) return std::nullopt;
    for (xcb_window_t window : mappedTopLevels(kelvane_->processId())) {
        const QRect r = geometry(window);
        if (r.width() < 420 && r.height() >= 30) return r;
    }
    return std::nullopt;
}

// ---- the hosts ----

namespace {

bool waitForWatcher(HostSession& session, QString& reason) {
    const QString bus = session.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (HostSession::waitFor(20s, [&] { return busHasName(bus, QStringLiteral("org.kde.StatusNotifierWatcher")); }))
        return true;
    reason = QStringLiteral("the host registered no StatusNotifierWatcher");
    return false;
}

bool waitForTray(HostSession& session, QString& reason) {
    if (HostSession::waitFor(20s, [&] { return session.selectionOwned("_NET_SYSTEM_TRAY_S0"); })) return true;
    reason = QStringLiteral("the host owns no XEmbed tray");
    return false;
}

// A bar that reserves its strip in the work area; waits for that.
bool waitForStrut(HostSession& session, bool bottom, QString& reason) {
    const QSize screen = session.screenSize();
    if (HostSession::waitFor(20s, [&] {
            const QRect work = session.workArea();
            return bottom ? work.bottom() < screen.height() - 1 : work.top() > 0;
        }))
        return true;
    reason = QStringLiteral("the bar reserved no space");
    return false;
}

// An object on the session bus that knows when someone has looked it over (introspected it):
// the AppIndicator extension, once the shell is idle, looks over every name on the bus for items.
class LookedOver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override {
        seen = true;
        return {};
    }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return false; }
    mutable std::atomic<bool> seen{false};
};

class BusProbe {
public:
    explicit BusProbe(const QString& address)
        : name_(QStringLiteral("host-looked-over-%1").arg(address)),
          bus_(QDBusConnection::connectToBus(address, name_)) {
        bus_.registerVirtualObject(QStringLiteral("/"), &object_, QDBusConnection::SubPath);
    }
    ~BusProbe() {
        bus_.unregisterObject(QStringLiteral("/"));
        QDBusConnection::disconnectFromBus(name_);
    }
    bool connected() const { return bus_.isConnected(); }
    bool lookedOver() const { return object_.seen; }
    // gnome-shell's OverviewActive, or nothing while the shell does not answer.
    std::optional<bool> overviewActive() {
        QDBusMessage get =
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
        const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
    }

private:
    LookedOver object_;
    QString name_;
    QDBusConnection bus_;
};

QRect topBar(HostSession& session) { return {0, 0, session.screenSize().width(), session.workArea().top()}; }

QRect bottomBar(HostSession& session) {
    const QRect work = session.workArea();
    return {0, work.bottom() + 1, session.screenSize().width(), session.screenSize().height() - work.bottom() - 1};
}

}  // namespace

const std::vector<HostRecipe>& realHosts() {
    static const std::vector<HostRecipe> hosts = [] {
        std::vector<HostRecipe> list;
        list.push_back({QStringLiteral("xfce4_panel"),
                        {QStringLiteral("xfce4-panel"), QStringLiteral("xfwm4")},
                        [](HostSession& s, QString& reason) {
                            s.setEnv(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XFCE"));
                            s.installConfig(QStringLiteral("xfce/xfce4-panel.xml"),
                                            QStringLiteral(".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"));
                            if (!s.launch(QStringLiteral("xfwm4"), {}) || !s.launch(QStringLiteral("xfce4-panel"), {}))
                                return reason = s.error(), false;
                            return waitForWatcher(s, reason) && waitForStrut(s, false, reason);
                        },
                        true,
                        false,
                        topBar});
        list.push_back(
            {QStringLiteral("lxqt_panel"),
             {QStringLiteral("lxqt-panel"), QStringLiteral("openbox")},
             [](HostSession& s, QString& reason) {
                 s.setEnv(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("LXQt"));
                 s.installConfig(QStringLiteral("lxqt/panel.conf"), QStringLiteral(".config/lxqt/panel.conf"));
                 s.installConfig(QStringLiteral("lxqt/lxqt.conf"), QStringLiteral(".config/lxqt/lxqt.conf"));
                 QProcessEnvironment xcb;
                 xcb.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                 if (!s.launch(QStringLiteral("openbox"), {}) || !s.launch(QStringLiteral("lxqt-panel"), {}, xcb))
                     return reason = s.error(), false;
                 return waitForWatcher(s, reason) && waitForStrut(s, false, reason);
             },
             true,
             false,
             topBar});
        list.push_back(
            {QStringLiteral("gnome_shell"),
             {QStringLiteral("gnome-shell"), QStringLiteral("gsettings")},
             [](HostSession& s, QString& reason) {
                 const QString extension =
                     QStringLiteral("/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com/metadata.json");
                 if (!QFileInfo::exists(extension)) return reason = QStringLiteral("no AppIndicator extension"), false;
                 s.setEnv(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
                 s.setEnv(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
                 if (!s.startSystemBus()) return reason = QStringLiteral("no private system bus"), false;
                 int code = 0;
                 s.run(QStringLiteral("gsettings"),
                       {QStringLiteral("set"), QStringLiteral("org.gnome.shell"),
                        QStringLiteral("disable-user-extensions"), QStringLiteral("false")},
                       &code);
                 s.run(QStringLiteral("gsettings"),
                       {QStringLiteral("set"), QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions"),
                        QStringLiteral("['ubuntu-appindicators@ubuntu.com']")},
                       &code);
                 if (code != 0) return reason = QStringLiteral("gsettings failed"), false;
                 // On the bus before the shell, so that the extension's look over the bus finds it.
                 BusProbe probe(s.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
                 if (!probe.connected()) return reason = QStringLiteral("no connection to the session bus"), false;
                 QProcess* shell =
                     s.launch(QStringLiteral("gnome-shell"), {QStringLiteral("--x11"), QStringLiteral("--replace")});
                 if (!shell) return reason = s.error(), false;
                 if (!waitForWatcher(s, reason) || !waitForStrut(s, false, reason)) {
                     if (shell->state() == QProcess::NotRunning)
                         reason = QStringLiteral("gnome-shell cannot run here (exit %1)").arg(shell->exitCode());
                     return false;
                 }
                 // It starts in the overview; a person leaves it first (a key during the opening
                 // animation goes unheard: pressed again until the overview has gone).
                 if (!HostSession::waitFor(20s, [&] { return probe.overviewActive() == true; }))
                     return reason = QStringLiteral("gnome-shell never showed its overview"), false;
                 const bool left = HostSession::waitFor(20s, [&] {
                     s.key(QStringLiteral("Escape"));
                     return HostSession::waitFor(1s, [&] { return probe.overviewActive() == false; });
                 });
                 if (!left) return reason = QStringLiteral("Escape did not leave the overview"), false;
                 // The extension looks for items already on the bus once the shell is idle: an item
                 // that registers while that look is under way is set up twice. Once it has looked
                 // this probe over, it has listed the bus without kelvane on it.
                 if (!HostSession::waitFor(20s, [&] { return probe.lookedOver(); }))
                     return reason = QStringLiteral("the AppIndicator extension never looked over the bus"), false;
                 return true;
             },
             true,
             false,
             [](HostSession& s) {
                 // The right quarter: the clock in the middle (up to about 700 px) changes by itself.
                 const QRect bar = topBar(s);
                 return QRect(bar.width() * 3 / 4, 0, bar.width() / 4, bar.height());
             }});
        list.push_back({QStringLiteral("tint2"),
                        {QStringLiteral("tint2"), QStringLiteral("xfwm4")},
                        [](HostSession& s, QString& reason) {
                            // The plain desktop of a tint2 user: no compositor.
                            if (!s.launch(QStringLiteral("xfwm4"), {QStringLiteral("--compositor=off")}) ||
                                !s.launch(QStringLiteral("tint2"), {}))
                                return reason = s.error(), false;
                            return waitForTray(s, reason) && waitForStrut(s, true, reason);
                        },
                        false,
                        true,
                        bottomBar});
        list.push_back({QStringLiteral("trayer"),
                        {QStringLiteral("trayer"), QStringLiteral("openbox")},
                        [](HostSession& s, QString& reason) {
                            if (!s.launch(QStringLiteral("openbox"), {}) ||
                                !s.launch(QStringLiteral("trayer"),
                                          {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                           QStringLiteral("right"), QStringLiteral("--widthtype"),
                                           QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                                           QStringLiteral("--SetDockType"), QStringLiteral("true")}))
                                return reason = s.error(), false;
                            return waitForTray(s, reason) && waitForStrut(s, false, reason);
                        },
                        false,
                        false,
                        topBar});
        return list;
    }();
    return hosts;
}

}  // namespace kelvane::hosts

#include "HostSession.moc"
