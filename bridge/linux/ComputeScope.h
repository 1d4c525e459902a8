// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane {

// Which inputs a sensors.conf may change with a `compute` statement. libsensors
// applies the computes; this only tells where its value can differ from the
// file's number scaled, so that the other inputs are read once, not twice.
//
// It errs towards "may": a chip pattern is matched by its prefix alone, and a
// file that cannot be read or scanned makes every input one that may.
class ComputeScope {
public:
    // No configuration in use: nothing is computed.
    ComputeScope() = default;
    static ComputeScope everything();
    // The configuration's text, as libsensors reads it (all its files, in any order).
    static ComputeScope ofTexts(const std::vector<std::string>& texts);
    // The files, read here; nullopt-like failures (unreadable, not a regular file) give everything().
    static ComputeScope ofFiles(const std::vector<std::string>& paths);
    // The files libsensors reads when given no configuration of its own: sensors3.conf
    // (sensors.conf when that is missing) and the files in sensors.d.
    static std::vector<std::string> systemFiles(const std::string& etc = "/etc");

    // chipPrefix: the chip's name as its driver gives it ("it8728"); feature: "in3".
    bool mayCompute(std::string_view chipPrefix, std::string_view feature) const;

private:
    struct Block {
        std::vector<std::string> prefixes;  // each chip pattern's part before its first dash
        std::set<std::string, std::less<>> features;
    };
    bool everything_ = false;
    std::vector<Block> blocks_;
};

}  // namespace kelvane
