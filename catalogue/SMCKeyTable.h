// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "catalogue/SMCKeyDatabase.h"

namespace kelvane::SMCKeyDatabase::table {

// Every named key: the literal rows and the generated families, one row a key, in key order
// (the first row made for a key wins).
std::vector<SMCKeyDefinition> assembled();

}  // namespace kelvane::SMCKeyDatabase::table
