// SPDX-License-Identifier: GPL-3.0-or-later
#include "TrayApplication.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <optional>
#include <string>
#include <malloc.h>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "bridge/SMCBridge.h"
#include "shell/KelvaneApp.h"
#include "shell/SingleInstance.h"
#include "shell/desktop/DesktopSession.h"
#include "store/Preferences.h"

namespace kelvane {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the main loop does the rest.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM (log-out), SIGINT and SIGHUP end the application through its
// ordinary tear-down, so the SMC connection is closed and passes cancelled.
void quitOnTerminationSignals(QObject* parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Qt ends the process with SIGABRT when its platform finds no display, and advises reinstalling
// the application: tell a user at a terminal what works there instead.
std::optional<std::string> missingDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (platform.isEmpty() || platform.startsWith("xcb")) {
        if (!platform.isEmpty() || wayland.isEmpty() || display.isEmpty()) {
            xcb_connection_t* connection = ::xcb_connect(nullptr, nullptr);
            const bool reached = ::xcb_connection_has_error(connection) == 0;
            ::xcb_disconnect(connection);
            if (reached) return std::nullopt;
            if (platform.isEmpty() && !wayland.isEmpty()) return std::nullopt;
            if (display.isEmpty()) return std::string("no display to show the tray on (DISPLAY is not set)");
            return "cannot open the display " + display.toStdString();
        }
        return std::nullopt;
    }
    // Without WAYLAND_DISPLAY the Wayland client library tries "wayland-0".
    const QByteArray socket =
        qgetenv("XDG_RUNTIME_DIR") + '/' + (wayland.isEmpty() ? QByteArray("wayland-0") : wayland);
    // A list that goes on to xcb falls back to it.
    if (platform.startsWith("wayland") && !platform.contains("xcb") && !wayland.startsWith('/') &&
        ::access(socket.constData(), F_OK) != 0)
        return "no Wayland display to show the tray on (" + socket.toStdString() + " does not exist)";
    return std::nullopt;
}

void restoreDefaultSignals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
}

}  // namespace

int runTrayApplication(int& argc, char** argv, DataSources sources, bool memoryPreferences) {
    // Two malloc arenas, not one a thread: the passes, D-Bus and X threads allocate a little
    // each, and an arena of their own would keep its touched pages for the tray's whole life.
    // Not one: the panel's loader thread, compiling the views at the first opening, would then
    // contend with the main thread for every allocation (the opening about 6 ms slower).
    mallopt(M_ARENA_MAX, 2);
    // A native Wayland window cannot place itself under the tray icon, except where sway moves it
    // there on request; through XWayland it can, but is drawn at 1x and enlarged on a scaled
    // output. On sway the panel is native (XWayland only when Qt's Wayland plugin is missing).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland";
        if (!qEnvironmentVariableIsEmpty("SWAYSOCK") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "wayland;xcb");
        else if (wayland) qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // The panel has no frame and sway draws those of ordinary windows. Qt's Wayland plugin would
    // otherwise load EGL (Mesa, LLVM: some 50 MB, and 25 ms of the first opening) only to ask whether
    // it could draw frames itself.
    if (!qEnvironmentVariableIsEmpty("SWAYSOCK") && !qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION"))
        qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    // The panel module chooses the software scene graph when it is opened (panel/PanelView.cpp).
    if (const std::optional<std::string> problem = missingDisplay()) {
        std::fprintf(stderr, "kelvane: %s; in a terminal, 'kelvane --snapshot' prints the readings\n",
                     problem->c_str());
        return 2;
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvane"));
    // Named as its desktop entry, so that a Wayland desktop finds the entry by the app id.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.kelvane.Kelvane"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(&app);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && !swayPlacesWindows())
        std::fputs(
            "Kelvane: on native Wayland a window cannot place itself, so the panel opens as a small "
            "floating window instead of under the tray. Leave QT_QPA_PLATFORM unset to run through "
            "XWayland, where it hangs from the tray's bar.\n",
            stderr);

    // One tray per user on the preferences file; a replay writes none, so it may run beside it.
    if (!memoryPreferences && SingleInstance::claim() == SingleInstance::Claim::another) {
        const QString failed = SingleInstance::askToShowPanel();
        if (!failed.isEmpty())
            std::fprintf(stderr, "kelvane: already running, but it did not show its panel: %s\n", qPrintable(failed));
        restoreDefaultSignals();
        return 0;
    }

    installSMC(sources);

    int exitCode = 0;
    {
        // A replayed machine starts from a copy of the saved preferences and never writes them.
        KelvaneApp kelvane(memoryPreferences ? makeCopiedPreferences() : makeSettingsPreferences(), loadPanelContent,
                           ReadingSources{sources.readingSources});
        std::optional<SingleInstance> instance;
        if (!memoryPreferences) instance.emplace([&kelvane] { kelvane.showPanel(); });
        exitCode = kelvane.run();
    }
    restoreDefaultSignals();
    return exitCode;
}

}  // namespace kelvane
