// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadingHistory.h"

#include <cmath>

#include "Plausibility.h"

namespace kelvane {

namespace {

std::size_t slotOf(std::int64_t number) {
    const std::int64_t n = ReadingHistory::bucketCount;
    return static_cast<std::size_t>(((number % n) + n) % n);
}

}  // namespace

std::int64_t ReadingHistory::bucketNumber(double seconds) {
    return static_cast<std::int64_t>(std::floor(seconds / bucketSeconds));
}

void ReadingHistory::add(double seconds, double value) {
    if (!std::isfinite(value) || !std::isfinite(seconds)) return;
    std::int64_t number = bucketNumber(seconds);
    if (samples_ == 0) {
        head_ = number;
    } else if (number > head_) {
        // Stretches without samples (a closed panel, a stalled pass) stay empty.
        const std::int64_t steps = std::min<std::int64_t>(number - head_, bucketCount);
        for (std::int64_t i = 1; i <= steps; ++i) buckets_[slotOf(head_ + i)] = HistoryBucket{};
        head_ = number;
    } else {
        // A clock set back counts as now.
        number = head_;
    }
    HistoryBucket& b = buckets_[slotOf(number)];
    const auto v = static_cast<float>(value);
    if (b.empty()) {
        b.minimum = v;
        b.maximum = v;
    } else {
        b.minimum = std::min(b.minimum, v);
        b.maximum = std::max(b.maximum, v);
    }
    if (samples_ == 0) {
        first_ = seconds;
    } else if (seconds - last_ > unwatchedGap) {
        unwatched_ += seconds - last_;
    }
    last_ = samples_ == 0 ? seconds : std::max(last_, seconds);
    minimum_ = samples_ == 0 ? value : std::min(minimum_, value);
    maximum_ = samples_ == 0 ? value : std::max(maximum_, value);
    latest_ = value;
    ++samples_;
}

double ReadingHistory::unwatchedSeconds(double nowSeconds) const {
    if (samples_ == 0) return 0;
    const double since = nowSeconds - last_;
    return unwatched_ + (since > unwatchedGap ? since : 0);
}

HistoryBucket ReadingHistory::bucket(double nowSeconds, int age) const {
    if (samples_ == 0 || age < 0 || age >= bucketCount) return {};
    const std::int64_t number = std::max(bucketNumber(nowSeconds), head_) - age;
    if (number > head_ || head_ - number >= bucketCount) return {};
    return buckets_[slotOf(number)];
}

void HistoryBook::record(const std::vector<SMCReading>& readings, double seconds) {
    for (const SMCReading& reading : readings) {
        if (!reading.numericValue || implausibility(reading)) continue;
        histories_[reading.key].add(seconds, *reading.numericValue);
    }
}

void HistoryBook::keepOnly(const std::set<std::string>& present) {
    std::erase_if(histories_, [&present](const auto& entry) { return !present.contains(entry.first); });
}

const ReadingHistory* HistoryBook::find(const std::string& key) const {
    const auto it = histories_.find(key);
    return it == histories_.end() ? nullptr : &it->second;
}

}  // namespace kelvane
