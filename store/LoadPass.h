// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "bridge/WatchedRead.h"

namespace kelvane {

// What a run of load passes keeps from one pass to the next: the plan of the last key
// set, the order of the last readings, the last message, and the watch over the reads
// its passes make. A pass over the same keys again then only reads, decodes and formats.
// Used by one thread at a time: each thread that runs passes has its own.
class LoadPass {
public:
    // `reads`: the watch of whoever runs the passes, shared by all of them; none: one of its own.
    explicit LoadPass(std::shared_ptr<ReadWatch> reads = {});
    ~LoadPass();
    LoadPass(const LoadPass&) = delete;
    LoadPass& operator=(const LoadPass&) = delete;

    ReadWatch& reads() const { return *reads_; }

    struct Kept;
    Kept& kept() { return *kept_; }

private:
    std::shared_ptr<ReadWatch> reads_;
    std::unique_ptr<Kept> kept_;
};

}  // namespace kelvane
