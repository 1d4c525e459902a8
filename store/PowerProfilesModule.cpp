// SPDX-License-Identifier: GPL-3.0-or-later
// kelvane-power-profiles.so: the power-profiles query on the system bus, opened by the
// native telemetry when it first needs it.
#include <QDBusConnection>

#include <string>

#include "NativeMacSupportLinux.h"

KELVANE_MODULE_EXPORT bool kelvane_active_power_profile(std::string* profile) {
    const auto active = kelvane::NativeMacSupport::powerProfilesActiveProfile(QDBusConnection::systemBus());
    if (!active) {
        return false;
    }
    *profile = *active;
    return true;
}
