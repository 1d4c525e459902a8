// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

class ReadWatch;

// What one source gave in one pass.
struct SourcePass {
    std::vector<SMCReading> readings;       // inputs that answered this pass
    std::vector<std::string> notAnswering;  // keys this source knows (or was asked for) that did not answer:
                                            // file gone, I/O error, text that is no number, read past its deadline
};

// Hardware that is not an SMC (hwmon sensors, batteries) and the operating
// system's own readings, read as readings rather than through make-believe SMC
// keys. Each reading carries its key, name, category, unit, number (or text)
// and raw text; the store normalises its value as it does an SMC key's. Safe
// to call from any thread.
class ReadingSource {
public:
    virtual ~ReadingSource() = default;
    // keys == nullptr: every reading (a full pass); else only those keys. Returns within
    // the source's own deadline whatever the kernel or a file does (a blocked read counts
    // as not answering).
    virtual SourcePass read(const std::set<std::string>* keys) = 0;
    // read(keys) within a pass: a source whose reads may block for ever (and that has no
    // deadline of its own) registers them with `reads`, the watch of whoever runs the pass.
    virtual SourcePass readWatched(const std::set<std::string>* keys, ReadWatch& reads) {
        (void)reads;
        return read(keys);
    }
    // A fallback source (the operating system's own readings) is read only when
    // neither the SMC nor any other source answers; its readings are shown as
    // they come, in their own order.
    virtual bool isFallback() const { return false; }
    // Forgets what was discovered: the next read finds chips again (Refresh; the source
    // also does it itself when the kernel announces a chip).
    virtual void rediscover() {}
    // Release 0.1.0 gave hwmon readings four-character keys (FAN0, TA0T, TC0T, VIN0...) in
    // the order chips were found. For the hardware present now: old key -> new key.
    virtual std::map<std::string, std::string> legacyKeys() { return {}; }
};

// The sources of this machine, built once at start beside the SMC service and
// handed to the store and the snapshot.
struct ReadingSources {
    std::vector<std::shared_ptr<ReadingSource>> sources;
};

}  // namespace kelvane
