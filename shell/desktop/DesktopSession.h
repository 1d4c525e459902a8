// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <optional>

#include "shell/desktop/TrayAnchor.h"

namespace kelvane {

// How this process reaches the screen.
enum class DisplaySession {
    x11,       // an X11 desktop
    xwayland,  // X11 through XWayland on a Wayland desktop
    wayland,   // native Wayland: windows cannot place themselves
};

DisplaySession displaySession();

// The screen showing `near` (or the one in use), with the room its panels leave.
// On sway the compositor says it (X11 clients through XWayland see the whole
// output as usable); elsewhere the X server's work area does.
DesktopArea desktopAreaAround(std::optional<QRect> near);

// Where the tray sits along the bar: waybar's configuration on sway, the right end otherwise.
TrayPlace desktopTrayPlace();

// Whether the points a tray host sends, and the pointer's position, are screen
// positions. Only on X11: waybar sends points inside its icon, XWayland's pointer
// does not follow the Wayland one, and a Wayland client knows no pointer position.
bool trayPointsAreScreenPositions();

// Whether the compositor moves our windows where we ask, over its IPC (sway): there the panel
// hangs under the tray even as a native Wayland window.
bool swayPlacesWindows();

// sway's reply to one IPC request (`type` 0: a command in `payload`, 1: workspaces, 3: outputs) over `socketPath`.
std::optional<QByteArray> swayRequest(const QString& socketPath, quint32 type, const QByteArray& payload = {});

// Runs one sway command; true when sway says every part of it succeeded.
bool swayCommand(const QString& socketPath, const QByteArray& command);

// The focused output and its usable area, from sway's workspaces and outputs (JSON).
std::optional<DesktopArea> swayDesktopArea(const QByteArray& workspaces, const QByteArray& outputs);

}  // namespace kelvane
