// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace kelvane {

// Opens one of Kelvane's own modules by file name ("kelvane-tray.so"): first in the
// installed module folder beside the program, then beside the program itself (a build
// tree). Null, with the reason in `error`, when neither opens. Never closed again.
void* openKelvaneModule(const std::string& fileName, std::string& error);

// A symbol of a module opened above; null when it has none.
void* kelvaneModuleSymbol(void* module, const char* name);

}  // namespace kelvane
