// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of the load passes over a replayed machine, beside the bare service
// calls they make, and of `kelvane --snapshot` as a whole process.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <set>
#include <string>
#include <vector>

#include "bridge/SMCBridge.h"
#include "tests/bridge/BridgeReads.h"
#include "bridge/replay/Dump.h"
#include "catalogue/SMCKeyDatabase.h"
#include "store/KelvaneStore.h"
#include "store/LoadPass.h"

extern char** environ;

namespace kelvane {
namespace {

std::uint32_t codeOf(const std::string& key) {
    std::uint32_t code = 0;
    for (char c : key) {
        code = (code << 8) | static_cast<unsigned char>(c);
    }
    return code;
}

// The first 1024 four-character keys (in a fixed order) that the catalogue knows.
const std::vector<std::string>& compatibleKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> found;
        const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        for (char c0 : std::string("TFVIPB")) {
            for (char c1 : chars) {
                for (char c2 : chars) {
                    for (char c3 : chars) {
                        std::string key{c0, c1, c2, c3};
                        if (SMCKeyDatabase::hwMonitorDefinition(key)) {
                            found.push_back(std::move(key));
                            if (found.size() == 1024) {
                                return found;
                            }
                        }
                    }
                }
            }
        }
        return found;
    }();
    return keys;
}

struct Machine {
    std::shared_ptr<SMCService> service;
    std::shared_ptr<Registry> registry;
};

const Machine& replayedMachine() {
    static const Machine machine = [] {
        SMCDump dump;
        int n = 0;
        for (const std::string& key : compatibleKeys()) {
            DumpKey k;
            k.key = key;
            k.type = codeOf("sp78");
            k.size = 2;
            k.attributes = 0x80;
            k.bytes = {static_cast<std::uint8_t>(30 + n % 60), static_cast<std::uint8_t>(n * 7)};
            dump.keys.push_back(std::move(k));
            ++n;
        }
        return Machine{makeReplayedService(dump), makeReplayedRegistry(dump)};
    }();
    SMCBridge::setService(machine.service);
    SMCBridge::setRegistry(machine.registry);
    return machine;
}

std::set<std::string> pinnedKeys() {
    const auto& all = compatibleKeys();
    return {all[0], all[100], all[300], all[500], all[700], all[1000]};
}

void BM_FullPass1024Keys(benchmark::State& state) {
    LoadPass kept;
    replayedMachine();
    const std::set<std::string> cached(compatibleKeys().begin(), compatibleKeys().end());
    const bool discover = state.range(0) != 0;
    for (auto _ : state) {
        SMCLoadResult r = KelvaneStore::loadReadings(kept, {}, {}, discover, cached, true);
        if (r.readings.size() != 1024) {
            state.SkipWithError("not every key was read");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_FullPass1024Keys)->ArgName("discover")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bridge's batch read of the same keys: the pass less what the store adds.
void BM_BridgeBatch1024Keys(benchmark::State& state) {
    replayedMachine();
    const std::vector<std::string>& keys = compatibleKeys();
    for (auto _ : state) {
        auto dictionaries = readKeysAsAPassDoes(keys);
        benchmark::DoNotOptimize(dictionaries);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_BridgeBatch1024Keys)->Unit(benchmark::kMillisecond);

// The service calls of the same pass and nothing else: key info and read bytes
// per key, and for discovery the count and one key-at-index call per key.
void BM_BareCallsOfFullPass(benchmark::State& state) {
    SMCService& service = *replayedMachine().service;
    const auto handle = service.open().handle;
    std::vector<std::uint32_t> codes;
    for (const std::string& key : compatibleKeys()) {
        codes.push_back(codeOf(key));
    }
    const bool discover = state.range(0) != 0;
    SMCCallRecord in;
    SMCCallRecord out;
    for (auto _ : state) {
        if (discover) {
            in = {};
            in.key = codeOf("#KEY");
            in.command = kSMCCommandReadKeyInfo;
            service.call(handle, kSMCUserClientSelector, in, out);
            in.dataSize = out.dataSize;
            in.command = kSMCCommandReadBytes;
            service.call(handle, kSMCUserClientSelector, in, out);
            for (std::uint32_t i = 0; i < codes.size(); ++i) {
                in = {};
                in.index = i;
                in.command = kSMCCommandKeyAtIndex;
                service.call(handle, kSMCUserClientSelector, in, out);
            }
        }
        for (std::uint32_t code : codes) {
            in = {};
            in.key = code;
            in.command = kSMCCommandReadKeyInfo;
            service.call(handle, kSMCUserClientSelector, in, out);
            in.dataSize = out.dataSize;
            in.command = kSMCCommandReadBytes;
            service.call(handle, kSMCUserClientSelector, in, out);
        }
        benchmark::DoNotOptimize(out);
    }
    service.close(handle);
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_BareCallsOfFullPass)->ArgName("discover")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PinnedPass6Keys(benchmark::State& state) {
    LoadPass kept;
    replayedMachine();
    const std::set<std::string> keys = pinnedKeys();
    for (auto _ : state) {
        SMCLoadResult r = KelvaneStore::loadReadings(kept, {}, keys, false, keys, false);
        if (r.readings.size() != 6) {
            state.SkipWithError("not every pinned key was read");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_PinnedPass6Keys)->Unit(benchmark::kMicrosecond);

void BM_BareCallsOfPinnedPass(benchmark::State& state) {
    SMCService& service = *replayedMachine().service;
    const auto handle = service.open().handle;
    std::vector<std::uint32_t> codes;
    for (const std::string& key : pinnedKeys()) {
        codes.push_back(codeOf(key));
    }
    SMCCallRecord in;
    SMCCallRecord out;
    for (auto _ : state) {
        for (std::uint32_t code : codes) {
            in = {};
            in.key = code;
            in.command = kSMCCommandReadKeyInfo;
            service.call(handle, kSMCUserClientSelector, in, out);
            in.dataSize = out.dataSize;
            in.command = kSMCCommandReadBytes;
            service.call(handle, kSMCUserClientSelector, in, out);
        }
        benchmark::DoNotOptimize(out);
    }
    service.close(handle);
}
BENCHMARK(BM_BareCallsOfPinnedPass)->Unit(benchmark::kMicrosecond);

// The whole process; the counter is its peak resident memory.
void BM_SnapshotProcess(benchmark::State& state) {
    const std::string sample = std::string(KELVANE_SOURCE_DIR) + "/resources/samples/intel-mac.smcdump";
    std::vector<std::string> args = {KELVANE_EXECUTABLE, "--snapshot"};
    if (state.range(0) != 0) {
        args.insert(args.end(), {"--smc-dump", sample});
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    long peakKiB = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start kelvane");
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("kelvane --snapshot failed");
            break;
        }
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    state.counters["peak_RSS_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}
BENCHMARK(BM_SnapshotProcess)->ArgName("sample")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvane

BENCHMARK_MAIN();
