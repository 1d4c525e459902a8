// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/SwayFocusWatch.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvane {

namespace {

constexpr quint32 kSubscribe = 2;
constexpr quint32 kEventBit = 0x80000000u;

QByteArray message(quint32 type, const QByteArray& payload) {
    QByteArray out("i3-ipc");
    const auto length = static_cast<quint32>(payload.size());
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(reinterpret_cast<const char*>(&type), 4);
    return out + payload;
}

}  // namespace

SwayFocusWatch::SwayFocusWatch(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), ownProcess_(QCoreApplication::applicationPid()) {}

SwayFocusWatch::~SwayFocusWatch() { stop(); }

void SwayFocusWatch::start() {
    if (fd_ >= 0) return;
    const QByteArray path = QFile::encodeName(socketPath_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return;
    const QByteArray subscribe = message(kSubscribe, R"(["window", "workspace"])");
    // A local socket takes a message this small at once.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::send(fd_, subscribe.constData(), static_cast<std::size_t>(subscribe.size()), MSG_NOSIGNAL) !=
            subscribe.size()) {
        stop();
        return;
    }
    subscribed_ = false;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SwayFocusWatch::readEvents);
}

void SwayFocusWatch::stop() {
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

void SwayFocusWatch::readEvents() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, n);
            // sway's events are small; a peer that sends more is no sway.
            if (buffer_.size() > (16 << 20)) return stop();
            continue;
        }
        if (n == 0) return stop();  // sway went away
        break;                      // nothing more for now
    }
    bool moved = false;
    qint64 mapped = 0;
    while (buffer_.size() >= 14) {
        quint32 length = 0, type = 0;
        std::memcpy(&length, buffer_.constData() + 6, 4);
        std::memcpy(&type, buffer_.constData() + 10, 4);
        if (std::memcmp(buffer_.constData(), "i3-ipc", 6) != 0 || length > (8u << 20)) return stop();
        if (static_cast<quint32>(buffer_.size()) < 14 + length) break;
        const QByteArray payload = buffer_.mid(14, length);
        buffer_.remove(0, 14 + length);
        if (!(type & kEventBit)) {
            subscribed_ = true;  // the reply to the subscription
            continue;
        }
        // Events that were already on their way when the panel opened do not count.
        if (!subscribed_) continue;
        const QJsonObject event = QJsonDocument::fromJson(payload).object();
        const QString change = event.value(QLatin1String("change")).toString();
        const QJsonObject container = event.value(QLatin1String("container")).toObject();
        const QJsonValue window = container.value(QLatin1String("window"));
        const bool ours =
            (ownWindow_ != 0 && window.isDouble() && static_cast<quint32>(window.toDouble()) == ownWindow_) ||
            static_cast<qint64>(container.value(QLatin1String("pid")).toDouble()) == ownProcess_;
        if (change == QLatin1String("new") && ours)
            mapped = static_cast<qint64>(container.value(QLatin1String("id")).toDouble());
        if (change != QLatin1String("focus") || ours) continue;
        moved = true;
    }
    // Moved first: the panel is placed before anything is drawn where sway put it.
    if (mapped > 0) emit ownWindowMapped(mapped);
    if (moved) emit focusMoved();
}

}  // namespace kelvane
