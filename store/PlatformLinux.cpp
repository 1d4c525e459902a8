// SPDX-License-Identifier: GPL-3.0-or-later
// Which system this is, without Qt: the program's command line uses it too.
#include <string_view>

#include "NativeMacSupport.h"

namespace kelvane {

std::string_view platformName() { return "Linux"; }
bool usesLinuxTexts() { return true; }

}  // namespace kelvane
