// SPDX-License-Identifier: GPL-3.0-or-later
#include "NativeMacSupportLinux.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <array>

namespace kelvane::NativeMacSupport {

std::optional<std::string> powerProfilesActiveProfile(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    struct Daemon {
        const char* service;
        const char* path;
    };
    constexpr std::array<Daemon, 2> daemons{{
        {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
        {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
    }};
    for (const Daemon& daemon : daemons) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QLatin1String(daemon.service), QLatin1String(daemon.path),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QString::fromLatin1(daemon.service) << QStringLiteral("ActiveProfile");
        call.setAutoStartService(false);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            continue;
        }
        const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
        if (value.typeId() == QMetaType::QString) {
            return value.toString().toStdString();
        }
    }
    return std::nullopt;
}

}  // namespace kelvane::NativeMacSupport
