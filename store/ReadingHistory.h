// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/SMCReading.h"

namespace kelvane {

// The lowest and highest sample that fell into one stretch of time; NaN when none did.
struct HistoryBucket {
    float minimum = std::numeric_limits<float>::quiet_NaN();
    float maximum = std::numeric_limits<float>::quiet_NaN();

    bool empty() const { return minimum != minimum; }
};

// The last 15 minutes of one reading in a ring of fixed buckets, kept inline: one
// allocation when the reading first appears, none per sample. Times are seconds on the
// store's clock; values are in the reading's own unit (°C for temperatures).
class ReadingHistory {
public:
    static constexpr int bucketCount = 180;
    static constexpr double bucketSeconds = 5;
    static constexpr double spanSeconds = bucketCount * bucketSeconds;

    void add(double seconds, double value);

    // Since the first sample.
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double latest() const { return latest_; }
    std::uint64_t sampleCount() const { return samples_; }
    double firstSeconds() const { return first_; }
    // How long, since the first sample and up to `nowSeconds`, no sample came for more than
    // `unwatchedGap` (a closed panel reads only the pinned readings): the minimum and maximum
    // do not cover that time.
    double unwatchedSeconds(double nowSeconds) const;
    static constexpr double unwatchedGap = 12;

    // The bucket `age` steps before the one holding `nowSeconds` (0: that one); empty
    // for stretches without samples and for anything older than the span.
    HistoryBucket bucket(double nowSeconds, int age) const;

    static std::int64_t bucketNumber(double seconds);

private:
    std::array<HistoryBucket, bucketCount> buckets_{};
    std::int64_t head_ = 0;  // bucket number of the newest bucket
    double minimum_ = std::numeric_limits<double>::quiet_NaN();
    double maximum_ = std::numeric_limits<double>::quiet_NaN();
    double latest_ = std::numeric_limits<double>::quiet_NaN();
    double first_ = 0;
    double last_ = 0;
    double unwatched_ = 0;
    std::uint64_t samples_ = 0;
};

// Every reading's history, by key. Implausible values and readings without a number
// leave no sample.
class HistoryBook {
public:
    void record(const std::vector<SMCReading>& readings, double seconds);
    // Drops the history of every key not in `present`.
    void keepOnly(const std::set<std::string>& present);

    const ReadingHistory* find(const std::string& key) const;
    std::size_t size() const { return histories_.size(); }

private:
    std::unordered_map<std::string, ReadingHistory> histories_;
};

}  // namespace kelvane
