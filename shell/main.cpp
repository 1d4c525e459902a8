// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

int main(int argc, char** argv) { return kelvane::kelvaneMain(argc, argv); }
