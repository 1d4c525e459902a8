// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace kelvane {

class ApplicationFramework;

// Start at login through the desktop's XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/kelvane.desktop). The file is the state.
namespace LoginItemManager {

// The autostart entry's path for the current environment.
QString entryPath();

// Enabled: the entry exists and is not Hidden=true.
bool isEnabled();

// Asks for the login item to be on or off and returns whether it is on
// afterwards. A refused change sounds one beep through `framework`.
bool setEnabled(bool enabled, ApplicationFramework& framework);

// The command that starts this binary, quoted for an Exec line.
QString execLine(const QString& program);

}  // namespace LoginItemManager

}  // namespace kelvane
