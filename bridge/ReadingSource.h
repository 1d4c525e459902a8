#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// Hardware that is not an SMC (hwmon sensors, batteries) and the operating
// system's own readings, read as readings
// rather than through make-believe SMC keys. Each reading carries its key,
// name, category, unit, number (or text) and raw text; the store normalises
// its value as it does an SMC key's. Safe to call from any thread.
class ReadingSource {
public:
    virtual ~ReadingSource() = default;
    // Every reading that can be read now; with `keys`, only readings of those keys.
    virtual std::vector<SMCReading> readings(const std::set<std::string>* keys = nullptr) = 0;
    // A fallback source (the operating system's own readings) is read only when
    // neither the SMC nor any other source answers; its readings are shown as
    // they come, in their own order.
    virtual bool isFallback() const { return false; }
};

// The sources of this machine, chosen once at start beside the SMC service.
namespace ReadingSources {
void install(std::vector<std::shared_ptr<ReadingSource>> sources);
std::vector<std::shared_ptr<ReadingSource>> installed();
}  // namespace ReadingSources

}  // namespace kelvane
