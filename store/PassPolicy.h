// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How long a load pass may take and what happens when it overruns: the same for the
// store's passes and the command line's snapshot. Plain C++: the program links it
// without Qt.

#include <chrono>
#include <cstddef>

namespace kelvane {

// A pass still running this long after it began is looked at; a read it has been
// blocked in for half of it is hung.
inline constexpr std::chrono::milliseconds kPassDeadline{4000};

// Passes given up in a row before a request gives up.
inline constexpr int kMostPassRetries = 3;

// What a pass that overran its deadline leads to.
enum class OverdueStep {
    keepWaiting,  // merely slow: it blocks in no read, let it finish
    retry,        // give it up and run it again without the hung reads
    giveUp,       // too many tries: the request ends without a result
};

// Counts the tries of one kind of request.
class PassRetries {
public:
    // `hungReads`: how many reads the overdue pass was found blocked in.
    OverdueStep overdue(std::size_t hungReads) {
        if (hungReads == 0) return OverdueStep::keepWaiting;
        if (++retries_ <= kMostPassRetries) return OverdueStep::retry;
        retries_ = 0;
        return OverdueStep::giveUp;
    }
    // A retry could not start (nothing to run it with): the request ends.
    void abandon() { retries_ = 0; }
    void finished() { retries_ = 0; }

private:
    int retries_ = 0;
};

}  // namespace kelvane
