// SPDX-License-Identifier: GPL-3.0-or-later
#include "UeventMonitor.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace kelvane {

UeventMonitor::UeventMonitor(std::initializer_list<const char*> subsystems) {
    for (const char* s : subsystems) subsystems_.insert(s);
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd_ < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own events; no udev daemon is needed
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

UeventMonitor::~UeventMonitor() {
    if (fd_ >= 0) ::close(fd_);
}

bool UeventMonitor::changed() {
    if (fd_ < 0) return false;
    bool any = false;
    std::array<char, 8192> buffer;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // "ACTION@DEVPATH" then KEY=VALUE strings, each ended by a zero byte (a
        // udev-style message has a header first: the strings are looked for anywhere).
        const std::string_view message(buffer.data(), static_cast<std::size_t>(n));
        bool watched = false, relevant = false;
        for (std::size_t at = 0; at < message.size();) {
            const auto end = std::min(message.find('\0', at), message.size());
            const std::string_view part = message.substr(at, end - at);
            at = end + 1;
            if (part.starts_with("SUBSYSTEM=")) watched = subsystems_.contains(std::string(part.substr(10)));
            if (part == "ACTION=add" || part == "ACTION=remove" || part == "ACTION=change") relevant = true;
        }
        any = any || (watched && relevant);
    }
    return any;
}

}  // namespace kelvane
