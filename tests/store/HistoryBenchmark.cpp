// SPDX-License-Identifier: GPL-3.0-or-later
// What the history costs: bytes per reading, the heap of 500 readings' histories, and
// the time one tick of 500 fresh readings takes to record.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "store/ReadingHistory.h"

namespace {

using kelvane::HistoryBook;
using kelvane::ReadingHistory;
using kelvane::SMCCategory;
using kelvane::SMCReading;

std::vector<SMCReading> readings(int count) {
    std::vector<SMCReading> all;
    all.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Four-character keys, as every reading has.
        const std::string key = "T" + std::to_string(100 + i % 900).substr(0, 3);
        all.push_back(SMCReading{key + (i >= 900 ? "x" : ""), "Probe", SMCCategory::thermal, "sp78", "", 40.0 + i % 7,
                                 "\u00B0C", ""});
    }
    return all;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// 500 readings, each sampled over a full 15 minutes at the fast (1 s) rate.
void BM_HistoryMemory500Readings(benchmark::State& state) {
    const auto fresh = readings(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto* book = new HistoryBook;
        for (int t = 0; t < 900; ++t) book->record(fresh, 1'700'000'000.0 + t);
        bytes = heapInUse() - before;
        benchmark::DoNotOptimize(book);
        state.PauseTiming();
        delete book;
        state.ResumeTiming();
    }
    state.counters["readings"] = static_cast<double>(state.range(0));
    state.counters["bytes_per_reading_buffer"] = static_cast<double>(sizeof(ReadingHistory));
    state.counters["heap_bytes"] = static_cast<double>(bytes);
    state.counters["heap_bytes_per_reading"] = static_cast<double>(bytes) / static_cast<double>(state.range(0));
}
BENCHMARK(BM_HistoryMemory500Readings)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

// One tick: every reading of a full pass recorded once.
void BM_HistoryTick500Readings(benchmark::State& state) {
    const auto fresh = readings(500);
    HistoryBook book;
    double t = 1'700'000'000.0;
    book.record(fresh, t);
    for (auto _ : state) {
        t += 1;
        book.record(fresh, t);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_HistoryTick500Readings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
