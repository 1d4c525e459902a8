#include "CommandLine.h"

int main(int argc, char** argv) { return kelvane::kelvaneMain(argc, argv); }
