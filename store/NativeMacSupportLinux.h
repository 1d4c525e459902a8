// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

class QDBusConnection;

namespace kelvane::NativeMacSupport {

// power-profiles-daemon's ActiveProfile ("power-saver", "balanced", ...) on the
// system bus, or on `bus`; the current name is asked first, the old one after.
// None when neither answers. Never starts the daemon.
std::optional<std::string> powerProfilesActiveProfile();
std::optional<std::string> powerProfilesActiveProfile(const QDBusConnection& bus);

}  // namespace kelvane::NativeMacSupport
