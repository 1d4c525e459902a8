#pragma once

#include <optional>
#include <string>

namespace kelvane::NativeMacSupport {

enum class DBusBus { system, session };

// power-profiles-daemon's ActiveProfile ("power-saver", "balanced", ...), asking
// the current name first and the old one after; none when neither answers.
// Never starts the daemon.
std::optional<std::string> powerProfilesActiveProfile(DBusBus bus = DBusBus::system);

}  // namespace kelvane::NativeMacSupport
