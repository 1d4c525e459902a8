// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DataSources.h"

namespace kelvane {

// Runs the tray application until it quits; returns the exit code.
int runTrayApplication(int& argc, char** argv, DataSources sources, bool memoryPreferences);

}  // namespace kelvane
