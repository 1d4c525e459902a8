// SPDX-License-Identifier: GPL-3.0-or-later
#include "WaylandSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>

#include <cstring>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane::hosts {

namespace {

QString program(const QString& name) { return support::findProgram(name); }

bool chownTree(const QString& path, uint uid, uint gid) {
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0) return false;
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink()) return true;
    for (const QFileInfo& child : QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!chownTree(child.filePath(), uid, gid)) return false;
    return true;
}

}  // namespace

WaylandSession::WaylandSession() : DesktopSession("wayland_host_test") {}

WaylandSession::~WaylandSession() {
    // Reverse order: kelvane, then the bar, the compositor, the bus; the user after them all.
    endAll();
    if (madeUser_) {
        QProcess userdel;
        userdel.start(program(QStringLiteral("userdel")), {QStringLiteral("--force"), user_});
        userdel.waitForFinished(10000);
    }
}

bool WaylandSession::makeUser() {
    if (::getuid() != 0) {
        uid_ = ::getuid();
        gid_ = ::getgid();
        return true;
    }
    // sway refuses root: a user of the test's own, for as long as the session lasts.
    if (program(QStringLiteral("useradd")).isEmpty() || program(QStringLiteral("setpriv")).isEmpty())
        return error_ = QStringLiteral("running as root, and useradd or setpriv is missing"), false;
    user_ = QStringLiteral("kelvane-w%1").arg(QCoreApplication::applicationPid());
    QProcess useradd;
    useradd.start(
        program(QStringLiteral("useradd")),
        {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
         QStringLiteral("/nonexistent"), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), user_});
    if (!useradd.waitForFinished(20000) || useradd.exitCode() != 0)
        return error_ = QStringLiteral("useradd failed: ") + QString::fromLocal8Bit(useradd.readAllStandardError()),
               false;
    madeUser_ = true;
    const passwd* entry = ::getpwnam(user_.toLocal8Bit().constData());
    if (!entry) return error_ = QStringLiteral("the new user is not there"), false;
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    return true;
}

QStringList WaylandSession::command(const QString& name, const QStringList& arguments) const {
    const QString path = name.contains(QLatin1Char('/')) ? name : program(name);
    if (!madeUser_) return QStringList{path} + arguments;
    return QStringList{program(QStringLiteral("setpriv")),
                       QStringLiteral("--reuid=%1").arg(uid_),
                       QStringLiteral("--regid=%1").arg(gid_),
                       QStringLiteral("--clear-groups"),
                       QStringLiteral("--"),
                       path} +
           arguments;
}

bool WaylandSession::start(Compositor compositor, bool barAtBottom, int scale, QSize layout) {
    const QStringList needed =
        compositor == Compositor::sway
            ? QStringList{"sway", "waybar", "swaybg", "Xwayland", "grim", "wtype", "dbus-daemon", "weston-flower"}
        : compositor == Compositor::gnome
            ? QStringList{"gnome-shell", "gsettings", "Xvfb", "Xwayland", "xdotool", "dbus-daemon"}
        : compositor == Compositor::plasma ? QStringList{"kwin_wayland",
                                                         "plasmashell",
                                                         "Xvfb",
                                                         "Xwayland",
                                                         "xdotool",
                                                         "dbus-daemon",
                                                         "dbus-update-activation-environment"}
                                           : QStringList{"weston", "Xwayland", "dbus-daemon"};
    for (const QString& name : needed)
        if (program(name).isEmpty()) return error_ = name + QStringLiteral(" is not installed"), false;
    if (compositor == Compositor::gnome &&
        !QFileInfo::exists(
            QStringLiteral("/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com/metadata.json")))
        return error_ = QStringLiteral("gnome-shell-extension-appindicator is not installed"), false;
    gnome_ = compositor == Compositor::gnome || compositor == Compositor::plasma;
    sway_ = compositor == Compositor::sway;
    if (sway_) layout_ = layout;
    if (!dir_.isValid()) return error_ = QStringLiteral("no temporary folder"), false;
    if (!makeUser()) return false;

    const QString run = dir_.path() + QStringLiteral("/run");
    const QString home = dir_.path() + QStringLiteral("/home");
    QDir().mkpath(run);
    QDir().mkpath(home + QStringLiteral("/.config/waybar"));
    ::chmod(QFile::encodeName(run).constData(), 0700);
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);

    const QString envFile = run + QStringLiteral("/session-env");
    if (compositor == Compositor::sway) {
        QFile config(dir_.path() + QStringLiteral("/sway.conf"));
        if (!config.open(QIODevice::WriteOnly)) return error_ = QStringLiteral("cannot write sway.conf"), false;
        config.write(QStringLiteral("xwayland force\n"
                                    "output HEADLESS-1 resolution %1x%2 position 0 0 scale %3 bg #305070 solid_color\n"
                                    "default_border pixel 2\n"
                                    "bar {\n    swaybar_command waybar\n}\n")
                         .arg(layout_.width() * scale)
                         .arg(layout_.height() * scale)
                         .arg(scale)
                         .toUtf8());
        // What sway gives the programs it starts: its sockets and XWayland's display.
        config.write(QStringLiteral("exec sh -c 'env > %1.part && mv %1.part %1'\n").arg(envFile).toUtf8());
        config.close();
        QFile bar(home + QStringLiteral("/.config/waybar/config"));
        if (!bar.open(QIODevice::WriteOnly)) return error_ = QStringLiteral("cannot write waybar's config"), false;
        // The tray alone on the right: nothing else on the bar changes while the test looks.
        bar.write(QStringLiteral(R"({"layer": "top", "position": "%1", "height": 30,
  "modules-left": ["sway/workspaces"], "modules-right": ["tray"],
  "tray": {"icon-size": 22, "spacing": 10}})")
                      .arg(barAtBottom ? "bottom" : "top")
                      .toUtf8());
    }
    if (!chownTree(dir_.path(), uid_, gid_)) return error_ = QStringLiteral("cannot hand the folder over"), false;

    env_ = QProcessEnvironment();
    env_.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    env_.insert(QStringLiteral("HOME"), home);
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env_.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env_.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env_.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env_.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "KELVANE_SOURCE_DIR", "WAYLAND_DEBUG"})
        if (qEnvironmentVariableIsSet(name)) env_.insert(QString::fromLatin1(name), qEnvironmentVariable(name));

    if (!startBus(run + QStringLiteral("/bus"))) return false;
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                QStringLiteral("unix:path=") + run + QStringLiteral("/bus"));

    QProcessEnvironment headless;
    headless.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    headless.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    headless.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    QProcess* server = nullptr;
    if (compositor == Compositor::gnome) {
        // A system bus of its own (the shell dies at start without one), the AppIndicator
        // extension on, and the shell in a window of an X server of the test's own.
        if (!startBus(run + QStringLiteral("/sysbus"))) return false;
        env_.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                    QStringLiteral("unix:path=") + run + QStringLiteral("/sysbus"));
        gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.shell"), QStringLiteral("disable-user-extensions"),
                   QStringLiteral("false")});
        gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions"),
                   QStringLiteral("['ubuntu-appindicators@ubuntu.com']")});
        if (!outer_.start(QSize(1920, 1080))) return error_ = QStringLiteral("Xvfb did not start"), false;
        if (!outerX_.connect(outer_.display())) return error_ = QStringLiteral("no connection to Xvfb"), false;
        QProcessEnvironment nested;
        nested.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        nested.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        nested.insert(QStringLiteral("DISPLAY"), outer_.display());
        nested.insert(QStringLiteral("MUTTER_DEBUG_DUMMY_MODE_SPECS"), QStringLiteral("1920x1080"));
        nested.insert(QStringLiteral("MESA_SHADER_CACHE_DIR"), dir_.path() + QStringLiteral("/mesa"));
        server = launch(QStringLiteral("gnome-shell"),
                        {QStringLiteral("--nested"), QStringLiteral("--wayland"), QStringLiteral("--wayland-display"),
                         QStringLiteral("wayland-kelvane")},
                        nested);
    } else if (compositor == Compositor::plasma) {
        // A copy of KWin without the file capability a container refuses; by its own name, which
        // its platform plugin checks.
        const QString kwin = dir_.path() + QStringLiteral("/bin/kwin_wayland");
        QDir().mkpath(dir_.path() + QStringLiteral("/bin"));
        if (!QFile::copy(program(QStringLiteral("kwin_wayland")), kwin) ||
            !chownTree(dir_.path() + QStringLiteral("/bin"), uid_, gid_))
            return error_ = QStringLiteral("cannot copy kwin_wayland"), false;
        QFile::setPermissions(kwin, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        if (!outer_.start(QSize(1920, 1080))) return error_ = QStringLiteral("Xvfb did not start"), false;
        if (!outerX_.connect(outer_.display())) return error_ = QStringLiteral("no connection to Xvfb"), false;
        env_.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env_.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
        env_.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
        QProcessEnvironment nested;
        nested.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("Q"));
        nested.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        server = launch(kwin,
                        {QStringLiteral("--x11-display"), outer_.display(), QStringLiteral("--xwayland"),
                         QStringLiteral("--socket"), QStringLiteral("wayland-kelvane"), QStringLiteral("--width"),
                         QStringLiteral("1920"), QStringLiteral("--height"), QStringLiteral("1080"),
                         QStringLiteral("--no-lockscreen")},
                        nested);
    } else if (compositor == Compositor::sway) {
        server = launch(QStringLiteral("sway"), {QStringLiteral("-c"), dir_.path() + QStringLiteral("/sway.conf")},
                        headless, Output::keep);
    } else {
        server = launch(QStringLiteral("weston"),
                        {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                         QStringLiteral("--width=1920"), QStringLiteral("--height=1080"), QStringLiteral("--xwayland"),
                         QStringLiteral("--socket=wayland-kelvane"), QStringLiteral("--idle-time=0"),
                         QStringLiteral("--log=") + run + QStringLiteral("/weston.log")});
    }
    if (!server) return false;

    if (compositor == Compositor::sway) {
        if (!waitFor(20s, [&] { return QFileInfo::exists(envFile); }))
            return error_ = QStringLiteral("sway did not start: ") +
                            QString::fromLocal8Bit(server->readAllStandardError().right(600)),
                   false;
        QFile file(envFile);
        file.open(QIODevice::ReadOnly);
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype eq = line.indexOf('=');
            const QString name = QString::fromLocal8Bit(line.left(eq));
            if (eq > 0 && (name == "WAYLAND_DISPLAY" || name == "DISPLAY" || name == "SWAYSOCK"))
                env_.insert(name, QString::fromLocal8Bit(line.mid(eq + 1)));
        }
    } else if (compositor == Compositor::plasma) {
        env_.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-kelvane"));
        // KWin starts XWayland on a display it picks: its command line says which.
        QString display;
        const qint64 kwinPid = server->processId();
        waitFor(30s, [&] {
            for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile status(QStringLiteral("/proc/%1/status").arg(pid));
                if (!status.open(QIODevice::ReadOnly)) continue;
                const QByteArray text = status.readAll();
                const qsizetype at = text.indexOf("PPid:\t");
                if (at < 0 || text.mid(at + 6).split('\n').first().trimmed().toLongLong() != kwinPid) continue;
                QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                if (!cmdline.open(QIODevice::ReadOnly)) continue;
                const QList<QByteArray> args = cmdline.readAll().split('\0');
                if (args.size() > 1 && args[0].endsWith("Xwayland") && args[1].startsWith(':'))
                    display = QString::fromLatin1(args[1]);
            }
            return !display.isEmpty();
        });
        if (display.isEmpty()) return error_ = QStringLiteral("KWin started no XWayland"), false;
        env_.insert(QStringLiteral("DISPLAY"), display);
    } else if (compositor == Compositor::gnome) {
        env_.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-kelvane"));
        // The shell says in its log which display its XWayland listens on; the cookie is beside it.
        QString display;
        waitFor(30s, [&] {
            QFile log(dir_.path() + QStringLiteral("/gnome-shell.log"));
            if (!log.open(QIODevice::ReadOnly)) return false;
            const QString text = QString::fromLocal8Bit(log.readAll());
            const qsizetype at = text.indexOf(QLatin1String("Using public X11 display "));
            if (at < 0) return false;
            display = text.mid(at + 25).section(QLatin1Char(','), 0, 0).trimmed();
            return !display.isEmpty();
        });
        if (display.isEmpty()) return error_ = QStringLiteral("gnome-shell started no XWayland"), false;
        env_.insert(QStringLiteral("DISPLAY"), display);
        QString cookie;
        waitFor(10s, [&] {
            const QStringList found =
                QDir(run).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
            if (!found.isEmpty()) cookie = run + QLatin1Char('/') + found.first();
            return !cookie.isEmpty();
        });
        if (cookie.isEmpty()) return error_ = QStringLiteral("no XWayland cookie"), false;
        env_.insert(QStringLiteral("XAUTHORITY"), cookie);
        qputenv("XAUTHORITY", cookie.toLocal8Bit());
    } else {
        env_.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-kelvane"));
        // weston says in its log which display its XWayland listens on.
        QString display;
        waitFor(20s, [&] {
            QFile log(run + QStringLiteral("/weston.log"));
            if (!log.open(QIODevice::ReadOnly)) return false;
            const QString text = QString::fromLocal8Bit(log.readAll());
            const qsizetype at = text.indexOf(QLatin1String("xserver listening on display "));
            if (at < 0) return false;
            display = text.mid(at + 29).section(QLatin1Char('\n'), 0, 0).trimmed();
            return !display.isEmpty();
        });
        if (display.isEmpty()) return error_ = QStringLiteral("weston started no XWayland"), false;
        env_.insert(QStringLiteral("DISPLAY"), display);
    }
    env_.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env_.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), compositor == Compositor::sway     ? "sway"
                                                       : compositor == Compositor::gnome  ? "GNOME"
                                                       : compositor == Compositor::plasma ? "KDE"
                                                                                          : "weston");
    if (!env_.contains(QStringLiteral("DISPLAY")) || !env_.contains(QStringLiteral("WAYLAND_DISPLAY")))
        return error_ = QStringLiteral("the compositor told no display"), false;

    // XWayland starts on the first client: keep trying for a while.
    waitFor(20s, [&] {
        // XWayland lets in its own user only; the server reads who connects at connect time.
        const bool swap = madeUser_ && ::setegid(gid_) == 0 && ::seteuid(uid_) == 0;
        const bool connected = x_.connect(env_.value(QStringLiteral("DISPLAY")));
        if (swap && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
        return connected;
    });
    if (!x_.connected()) return error_ = QStringLiteral("no connection to XWayland"), false;
    if (compositor == Compositor::sway &&
        !waitFor(20s, [&] { return swaymsg(QStringLiteral("get_bar_config")).contains(QLatin1String("bar-")); }))
        return error_ = QStringLiteral("sway has no bar"), false;
    // A keyboard plugged in for the whole session, as a real one is: the headless seat has none,
    // and each wtype's own goes when it ends, taking the seat's keyboard (and so the focus) with it.
    if (compositor == Compositor::sway &&
        !launch(QStringLiteral("wtype"),
                {QStringLiteral("-k"), QStringLiteral("Shift_L"), QStringLiteral("-s"), QStringLiteral("86400000")}))
        return false;
    if (compositor == Compositor::plasma) {
        // Without the activation environment plasmashell aborts (no kactivitymanagerd).
        this->run(QStringLiteral("dbus-update-activation-environment"),
                  {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("DISPLAY"), QStringLiteral("XDG_SESSION_TYPE"),
                   QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE_FULL_SESSION"),
                   QStringLiteral("KDE_SESSION_VERSION")});
        if (!startPlasmaShell()) return false;
    } else if (gnome_) {
        // The shell starts in the overview; its watcher is the extension, once it has loaded.
        const auto watcher = [&] {
            return this
                ->run(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                    QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                                                    QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                                    QStringLiteral("string:org.kde.StatusNotifierWatcher")})
                .contains(QLatin1String("true"));
        };
        if (!waitFor(30s, watcher)) return error_ = QStringLiteral("the AppIndicator extension never started"), false;
        QThread::msleep(500);
        key(QStringLiteral("Escape"));
    }
    return true;
}

bool WaylandSession::startPlasmaShell() {
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    plasmaShell_ = launch(QStringLiteral("plasmashell"), {QStringLiteral("--no-respawn")}, wayland);
    if (!plasmaShell_) return false;
    const auto watcher = [&] {
        return run(QStringLiteral("dbus-send"), {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                                                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                                 QStringLiteral("string:org.kde.StatusNotifierWatcher")})
            .contains(QLatin1String("true"));
    };
    if (!waitFor(30s, watcher)) return error_ = QStringLiteral("Plasma's tray never started"), false;
    return true;
}

void WaylandSession::stopPlasmaShell() {
    if (!plasmaShell_) return;
    plasmaShell_->terminate();  // by its pid
    plasmaShell_->waitForFinished(5000);
}

void WaylandSession::gsettings(const QStringList& arguments) { run(QStringLiteral("gsettings"), arguments); }

void WaylandSession::xdotool(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), outer_.display());
    process.setProcessEnvironment(env);
    process.start(program(QStringLiteral("xdotool")), arguments);
    process.waitForFinished(10000);
}

void WaylandSession::key(const QString& name) {
    if (gnome_) return xdotool({QStringLiteral("key"), name});
    // XTEST on XWayland's display reaches the window that has the X input focus, the one sway
    // gave its keyboard. wtype's virtual keyboard never reaches XWayland's clients on sway 1.7.
    if (keysThroughXWayland_ || !sway_) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), name});
        return;
    }
    // xdotool's "ctrl+a" is wtype's modifier held around the key.
    QStringList arguments;
    QStringList parts = name.split(QLatin1Char('+'));
    const QString last = parts.takeLast();
    for (const QString& modifier : parts) arguments << QStringLiteral("-M") << modifier;
    arguments << QStringLiteral("-k") << last;
    for (const QString& modifier : parts) arguments << QStringLiteral("-m") << modifier;
    run(QStringLiteral("wtype"), arguments);
}

void WaylandSession::type(const QString& text) {
    if (gnome_) return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
    if (keysThroughXWayland_ || !sway_) {
        run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text});
        return;
    }
    run(QStringLiteral("wtype"), {QStringLiteral("-d"), QStringLiteral("60"), text});
}

void WaylandSession::doubleClick(QPoint at) {
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
             QStringLiteral("0.08"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("90"), QStringLiteral("1")});
}

QRect WaylandSession::workArea() {
    auto* reply = xcb_get_property_reply(
        x_.connection(),
        xcb_get_property(x_.connection(), 0, x_.root(), x_.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr);
    QRect area(QPoint(0, 0), x_.screenSize());
    if (reply && xcb_get_property_value_length(reply) >= 16) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        area = QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
    }
    free(reply);
    return area;
}

QProcess* WaylandSession::startKelvane(const QProcessEnvironment& extra) {
    // Copies the session's user can reach: the build may sit in a folder only root may enter.
    const QString binary = dir_.path() + QStringLiteral("/kelvane");
    const QString dump = dir_.path() + QStringLiteral("/intel-mac.smcdump");
    // With the plugins it loads from beside itself.
    const QFileInfo built(qEnvironmentVariable("KELVANE_BINARY"));
    for (const QFileInfo& plugin : QDir(built.path()).entryInfoList({QStringLiteral("*.so")}, QDir::Files)) {
        const QString target = dir_.path() + QLatin1Char('/') + plugin.fileName();
        if (!QFile::exists(target) && (!QFile::copy(plugin.filePath(), target) || !chownTree(target, uid_, gid_))) {
            error_ = QStringLiteral("cannot copy ") + plugin.fileName();
            return nullptr;
        }
    }
    if (!QFile::exists(binary) && (!QFile::copy(built.filePath(), binary) ||
                                   !QFile::copy(qEnvironmentVariable("KELVANE_SOURCE_DIR") +
                                                    QStringLiteral("/resources/samples/intel-mac.smcdump"),
                                                dump) ||
                                   !chownTree(binary, uid_, gid_) || !chownTree(dump, uid_, gid_))) {
        error_ = QStringLiteral("cannot copy kelvane for the session's user");
        return nullptr;
    }
    kelvane_ = launch(binary, {QStringLiteral("--smc-dump"), dump}, extra, Output::keep);
    return kelvane_;
}

QString WaylandSession::kelvaneErrors() {
    // What kelvane wrote before its last visible step may still sit in the pipe, unread
    // by the process object until the event loop turns.
    QCoreApplication::processEvents();
    if (kelvane_) kelvaneErrors_ += kelvane_->readAllStandardError();
    return QString::fromLocal8Bit(kelvaneErrors_);
}

bool WaylandSession::pointer(const QString& commands) {
    // One pointer for the whole session, plugged in once, as a real one is.
    if (!pointer_) {
        const QString copy = dir_.path() + QStringLiteral("/virtual-pointer");
        if (!QFile::exists(copy) &&
            (!QFile::copy(qEnvironmentVariable("KELVANE_VIRTUAL_POINTER"), copy) || !chownTree(copy, uid_, gid_)))
            return false;
        pointer_ =
            launch(copy, {QString::number(layout_.width()), QString::number(layout_.height())}, {}, Output::keep);
        if (!pointer_) return false;
    }
    pointer_->write(commands.toLatin1() + '\n');
    return waitFor(10s, [&] { return pointer_->canReadLine() && pointer_->readLine().startsWith("ok"); });
}

void WaylandSession::moveMouse(QPoint to) {
    if (gnome_) {
        xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
        return;
    }
    pointer(QStringLiteral("move %1 %2 wait 60").arg(to.x()).arg(to.y()));
}

void WaylandSession::click(int button, QPoint at) {
    // Moved there first, as a hand does; then pressed for a moment.
    if (gnome_) {
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                 QStringLiteral("0.08"), QStringLiteral("mousedown"), QString::number(button), QStringLiteral("sleep"),
                 QStringLiteral("0.1"), QStringLiteral("mouseup"), QString::number(button)});
        return;
    }
    pointer(QStringLiteral("move %1 %2 wait 80 click %3 wait 50").arg(at.x()).arg(at.y()).arg(button));
}

QImage WaylandSession::capture(QRect area) {
    // The nested shell's window fills the outer X server's screen.
    if (gnome_) return outerX_.capture(area);
    const QString file = dir_.path() + QStringLiteral("/run/capture.png");
    QFile::remove(file);
    run(QStringLiteral("grim"),
        {QStringLiteral("-s"), QStringLiteral("1"), QStringLiteral("-g"),
         QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()), file});
    return QImage(file);
}

QImage WaylandSession::captureOutputPixels(QRect area) {
    if (gnome_) return outerX_.capture(area);
    const QString file = dir_.path() + QStringLiteral("/run/capture.png");
    QFile::remove(file);
    // grim takes the outputs' highest scale unless told otherwise.
    run(QStringLiteral("grim"),
        {QStringLiteral("-g"),
         QStringLiteral("%1,%2 %3x%4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()), file});
    return QImage(file);
}

std::vector<std::pair<QRect, bool>> WaylandSession::kelvaneSwayWindows() {
    std::vector<std::pair<QRect, bool>> found;
    if (!kelvane_ || !sway_) return found;
    const qint64 pid = kelvane_->processId();
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node.value(QLatin1String("pid")).toInteger() == pid && node.value(QLatin1String("visible")).toBool()) {
            const QJsonObject r = node.value(QLatin1String("rect")).toObject();
            const QRect rect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                             r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
            const bool focused = node.value(QLatin1String("focused")).toBool();
            if (focused) found.insert(found.begin(), {rect, true});
            else found.emplace_back(rect, false);
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) walk(child.toObject());
    };
    walk(QJsonDocument::fromJson(swaymsg(QStringLiteral("get_tree")).toUtf8()).object());
    return found;
}

std::optional<QRect> WaylandSession::panel() {
    if (!sway_) return DesktopSession::panel();
    // Through XWayland sway lists a window it manages, yet not one it does not (an overlay).
    for (const auto& [rect, focused] : kelvaneSwayWindows())
        if (rect.width() >= 420 && rect.width() <= 462) return rect;
    return DesktopSession::panel();
}

bool WaylandSession::kelvaneHasFocus() {
    const auto windows = kelvaneSwayWindows();
    return !windows.empty() && windows.front().second;
}

void WaylandSession::requestClose(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x_.atom("WM_PROTOCOLS");
    event.data.data32[0] = x_.atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_.connection(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(x_.connection());
}

QString WaylandSession::swaymsg(const QString& type) {
    return run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), type, QStringLiteral("-r")});
}

}  // namespace kelvane::hosts
