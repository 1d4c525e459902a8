// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>
#include <set>
#include <string>

namespace kelvane {

// The kernel's uevents (netlink), asked without waiting: whether a device of
// one of `subsystems` came, went or changed since the last ask.
class UeventMonitor {
public:
    explicit UeventMonitor(std::initializer_list<const char*> subsystems);
    ~UeventMonitor();
    UeventMonitor(const UeventMonitor&) = delete;
    UeventMonitor& operator=(const UeventMonitor&) = delete;

    bool listening() const { return fd_ >= 0; }
    // Takes every event waiting; true when one was about a watched subsystem
    // ("add", "remove" or "change"; not "bind" and the like).
    bool changed();

private:
    int fd_ = -1;
    std::set<std::string> subsystems_;
};

}  // namespace kelvane
