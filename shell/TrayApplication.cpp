#include "TrayApplication.h"

namespace kelvane {

int runTrayApplication(int&, char**, DataSources, bool) { return 0; }

}  // namespace kelvane
