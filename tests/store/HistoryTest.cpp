// SPDX-License-Identifier: GPL-3.0-or-later
// The history of a reading: fixed buckets of minimum and maximum over 15 minutes.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "store/ReadingHistory.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kelvane {
namespace {

constexpr double t0 = 1'700'000'000;  // on a bucket boundary (divisible by 5)

SMCReading temperature(const std::string& key, double celsius) {
    return SMCReading{key, "CPU", SMCCategory::cpu, "sp78", "", celsius, "\u00B0C", ""};
}

TEST(History, BucketsKeepTheLowestAndHighestSampleOfTheirStretch) {
    ReadingHistory h;
    h.add(t0, 50);
    h.add(t0 + 1, 47);
    h.add(t0 + 4.9, 53);
    h.add(t0 + 5, 60);  // the next bucket
    EXPECT_EQ(h.bucket(t0 + 5, 0).minimum, 60);
    EXPECT_EQ(h.bucket(t0 + 5, 1).minimum, 47);
    EXPECT_EQ(h.bucket(t0 + 5, 1).maximum, 53);
    EXPECT_TRUE(h.bucket(t0 + 5, 2).empty()) << "before the first sample";
    EXPECT_EQ(h.minimum(), 47);
    EXPECT_EQ(h.maximum(), 60);
    EXPECT_EQ(h.latest(), 60);
    EXPECT_EQ(h.sampleCount(), 4u);
}

TEST(History, GapsStayEmptyAndOnlyTheLast15MinutesAreKept) {
    ReadingHistory h;
    h.add(t0, 40);
    h.add(t0 + 60, 41);  // 11 buckets without samples in between
    for (int age = 1; age < 12; ++age) EXPECT_TRUE(h.bucket(t0 + 60, age).empty()) << age;
    EXPECT_EQ(h.bucket(t0 + 60, 12).maximum, 40);

    // Read later with no new sample: the graph's right edge moves on, the samples age.
    EXPECT_TRUE(h.bucket(t0 + 100, 0).empty());
    EXPECT_EQ(h.bucket(t0 + 100, 8).maximum, 41);
    // 15 minutes after the last sample nothing is left in the buckets; minimum and maximum remain.
    EXPECT_TRUE(h.bucket(t0 + 60 + ReadingHistory::spanSeconds, ReadingHistory::bucketCount - 1).empty());
    EXPECT_EQ(h.minimum(), 40);

    // A ring that wraps many times over keeps exactly the newest span.
    for (int i = 0; i < 3 * ReadingHistory::bucketCount; ++i) h.add(t0 + 1000 + i * 5.0, i);
    const double now = t0 + 1000 + (3 * ReadingHistory::bucketCount - 1) * 5.0;
    for (int age = 0; age < ReadingHistory::bucketCount; ++age) {
        EXPECT_EQ(h.bucket(now, age).maximum, 3 * ReadingHistory::bucketCount - 1 - age) << age;
    }
    EXPECT_TRUE(h.bucket(now, ReadingHistory::bucketCount).empty());
}

TEST(History, AClockSetBackAddsToTheNewestBucket) {
    ReadingHistory h;
    h.add(t0 + 100, 10);
    h.add(t0, 12);
    EXPECT_EQ(h.bucket(t0 + 100, 0).maximum, 12);
    EXPECT_EQ(h.sampleCount(), 2u);
}

TEST(History, ABookRecordsPlausibleNumbersOnlyAndForgetsVanishedKeys) {
    HistoryBook book;
    std::vector<SMCReading> readings = {
        temperature("TC0P", 45), temperature("TA0P", -128),
        SMCReading{"NCPU", "CPU Model", SMCCategory::cpu, "native", "x", std::nullopt, "", ""}};
    book.record(readings, t0);
    ASSERT_NE(book.find("TC0P"), nullptr);
    EXPECT_EQ(book.find("TA0P"), nullptr) << "an impossible value leaves no sample";
    EXPECT_EQ(book.find("NCPU"), nullptr);
    book.keepOnly({"TA0P"});
    EXPECT_EQ(book.find("TC0P"), nullptr);
}

TEST(History, SamplesAllocateNothing) {
    HistoryBook book;
    std::vector<SMCReading> readings;
    for (int i = 0; i < 50; ++i) readings.push_back(temperature("T" + std::to_string(100 + i), 40));
    book.record(readings, t0);  // each reading's buffer, once
    const long before = allocations.load();
    for (int tick = 1; tick <= 2000; ++tick) book.record(readings, t0 + tick);
    EXPECT_EQ(allocations.load(), before);
}

}  // namespace
}  // namespace kelvane
