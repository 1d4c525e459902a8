// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>

namespace kelvane::support {

// Where a program is on PATH, or empty.
QString findProgram(const QString& name);

// Ends a process by its pid: asked first, killed if it does not go.
void stop(QProcess& process);

// A QCoreApplication for the whole test program, unless one is there already.
void ensureApplication(const char* name);

// Waits until `ready` holds, turning the event loop meanwhile; `ready()` once more at the end.
bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& ready);

}  // namespace kelvane::support
