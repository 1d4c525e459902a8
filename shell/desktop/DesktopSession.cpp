// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/DesktopSession.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvane {

namespace {

QRect rectOf(const QJsonValue& value) {
    const QJsonObject r = value.toObject();
    return {r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
            r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt()};
}

bool waitFor(int fd, short events, int milliseconds) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, milliseconds) == 1 && (p.revents & events);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        if (!waitFor(fd, POLLOUT, 500)) return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        if (!waitFor(fd, POLLIN, 500)) return false;
        const ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<DesktopArea> swayArea() {
    const QString socket = qEnvironmentVariable("SWAYSOCK");
    if (socket.isEmpty()) return std::nullopt;
    const auto workspaces = swayRequest(socket, 1);
    const auto outputs = workspaces ? swayRequest(socket, 3) : std::nullopt;
    if (!outputs) return std::nullopt;
    return swayDesktopArea(*workspaces, *outputs);
}

QByteArray waybarConfiguration() {
    QStringList folders;
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QLatin1String("/.config"));
    folders << configHome + QLatin1String("/waybar") << QDir::homePath() + QLatin1String("/.config/waybar")
            << QDir::homePath() + QLatin1String("/waybar") << QStringLiteral("/etc/xdg/waybar");
    for (const QString& folder : folders)
        for (const char* name : {"config", "config.jsonc"}) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            // A configuration is a few kilobytes; more is no configuration.
            if (file.open(QIODevice::ReadOnly)) return file.read(1 << 20);
        }
    return {};
}

}  // namespace

DisplaySession displaySession() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) return DisplaySession::wayland;
    if (platform == QLatin1String("xcb") && (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                                             !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        return DisplaySession::xwayland;
    return DisplaySession::x11;
}

std::optional<QByteArray> swayRequest(const QString& socketPath, quint32 type, const QByteArray& payload) {
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> reply;
    // "i3-ipc", payload length, message type; the reply has the same header.
    char header[14] = {'i', '3', '-', 'i', 'p', 'c'};
    const auto length = static_cast<quint32>(payload.size());
    std::memcpy(header + 6, &length, 4);
    std::memcpy(header + 10, &type, 4);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        writeAll(fd, header, sizeof(header)) &&
        writeAll(fd, payload.constData(), static_cast<std::size_t>(payload.size())) &&
        readAll(fd, header, sizeof(header)) && std::memcmp(header, "i3-ipc", 6) == 0) {
        quint32 size = 0;
        std::memcpy(&size, header + 6, 4);
        // Workspaces and outputs of any desktop fit in far less.
        if (size <= (8u << 20)) {
            QByteArray body(static_cast<qsizetype>(size), Qt::Uninitialized);
            if (readAll(fd, body.data(), size)) reply = body;
        }
    }
    ::close(fd);
    return reply;
}

bool swayCommand(const QString& socketPath, const QByteArray& command) {
    const auto reply = swayRequest(socketPath, 0, command);
    if (!reply) return false;
    const QJsonArray results = QJsonDocument::fromJson(*reply).array();
    if (results.isEmpty()) return false;
    for (const QJsonValue& result : results)
        if (!result.toObject().value(QLatin1String("success")).toBool()) return false;
    return true;
}

std::optional<DesktopArea> swayDesktopArea(const QByteArray& workspaces, const QByteArray& outputs) {
    // The focused workspace's output; its rectangle is the output without the bars.
    QString outputName;
    QRect usable;
    for (const QJsonValue& value : QJsonDocument::fromJson(workspaces).array()) {
        const QJsonObject workspace = value.toObject();
        if (!workspace.value(QLatin1String("focused")).toBool()) continue;
        outputName = workspace.value(QLatin1String("output")).toString();
        usable = rectOf(workspace.value(QLatin1String("rect")));
    }
    if (outputName.isEmpty() || usable.isEmpty()) return std::nullopt;
    for (const QJsonValue& value : QJsonDocument::fromJson(outputs).array()) {
        const QJsonObject output = value.toObject();
        if (output.value(QLatin1String("name")).toString() != outputName) continue;
        const QRect screen = rectOf(output.value(QLatin1String("rect")));
        if (screen.isEmpty() || !screen.contains(usable)) return std::nullopt;
        return DesktopArea{screen, usable};
    }
    return std::nullopt;
}

DesktopArea desktopAreaAround(std::optional<QRect> near) {
    // Neither an X client nor a Wayland one learns from its screens what sway's bars keep.
    if (displaySession() != DisplaySession::x11)
        if (auto area = swayArea()) return *area;
    QScreen* screen = near ? QGuiApplication::screenAt(near->center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (!screen) return {};
    return {screen->geometry(), screen->availableGeometry()};
}

TrayPlace desktopTrayPlace() {
    if (qEnvironmentVariableIsEmpty("SWAYSOCK")) return TrayPlace::end;
    return waybarTrayPlace(waybarConfiguration());
}

bool trayPointsAreScreenPositions() { return displaySession() == DisplaySession::x11; }

bool swayPlacesWindows() { return !qEnvironmentVariableIsEmpty("SWAYSOCK"); }

}  // namespace kelvane
