// SPDX-License-Identifier: GPL-3.0-or-later
// A full load pass of the store over a tree of about 100 sensors, beside the
// bare cost of reading the same sensor files.
#include <benchmark/benchmark.h>
#include <sensors/sensors.h>
#include <fcntl.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bridge/ReadingSource.h"
#include "bridge/SMCBridge.h"
#include "bridge/linux/LinuxSources.h"
#include "catalogue/SMCKeyDatabase.h"
#include "store/KelvaneStore.h"
#include "store/LoadPass.h"

namespace {

using namespace kelvane;

struct Tree {
    std::string text;
    std::vector<std::string> inputs;  // every sensor's input file
};

// coretemp (17), two Super I/O chips (15 voltages, 7 and 3 fans, 6 and 5
// temperatures), two NVMe drives (3 each), a GPU (5), four DIMMs, two SATA
// drives, ACPI zones (2), Wi-Fi, and a battery: 91 hwmon inputs plus seven
// power_supply files.
Tree bigTree() {
    Tree t;
    auto chip = [&](const std::string& parent, const std::string& subsystem, const std::string& hwmon,
                    const std::string& name, const std::vector<std::pair<std::string, std::string>>& attrs) {
        t.text += "P: " + parent + "\nE: SUBSYSTEM=" + subsystem + "\n\n";
        t.text += "P: " + parent + "/hwmon/" + hwmon + "\nE: SUBSYSTEM=hwmon\nA: name=" + name + "\\n\n";
        for (const auto& [k, v] : attrs) {
            t.text += "A: " + k + "=" + v + "\\n\n";
            if (k.ends_with("_input")) t.inputs.push_back("/sys/class/hwmon/" + hwmon + "/" + k);
        }
        t.text += "L: device=../../../" + parent.substr(parent.rfind('/') + 1) + "\n\n";
    };
    std::vector<std::pair<std::string, std::string>> a;
    a.push_back({"temp1_label", "Package id 0"});
    a.push_back({"temp1_input", "61000"});
    for (int c = 0; c < 16; ++c) {
        a.push_back({"temp" + std::to_string(c + 2) + "_label", "Core " + std::to_string(c)});
        a.push_back({"temp" + std::to_string(c + 2) + "_input", std::to_string(50000 + c * 250)});
    }
    chip("/devices/platform/coretemp.0", "platform", "hwmon1", "coretemp", a);
    a.clear();
    for (int i = 0; i < 15; ++i) a.push_back({"in" + std::to_string(i) + "_input", std::to_string(800 + 100 * i)});
    for (int i = 1; i <= 7; ++i) a.push_back({"fan" + std::to_string(i) + "_input", std::to_string(700 + 100 * i)});
    for (int i = 1; i <= 6; ++i) a.push_back({"temp" + std::to_string(i) + "_input", std::to_string(30000 + 1000 * i)});
    a.push_back({"temp1_label", "SYSTIN"});
    a.push_back({"temp2_label", "CPUTIN"});
    chip("/devices/platform/nct6775.656", "platform", "hwmon2", "nct6798", a);
    for (int d = 0; d < 2; ++d) {
        a = {{"temp1_label", "Composite"}, {"temp1_input", "38850"},    {"temp2_label", "Sensor 1"},
             {"temp2_input", "38850"},     {"temp3_label", "Sensor 2"}, {"temp3_input", "45850"}};
        chip("/devices/pci0000:00/0000:0" + std::to_string(d + 3) + ":00.0", "pci", "hwmon" + std::to_string(3 + d),
             "nvme", a);
    }
    a = {{"temp1_label", "edge"}, {"temp1_input", "45000"}, {"temp2_label", "junction"},   {"temp2_input", "47000"},
         {"in0_label", "vddgfx"}, {"in0_input", "1350"},    {"power1_average", "8123000"}, {"fan1_input", "1500"}};
    chip("/devices/pci0000:00/0000:0a:00.0", "pci", "hwmon5", "amdgpu", a);
    for (int d = 0; d < 4; ++d)
        chip("/devices/platform/i2c-0/0-001" + std::to_string(8 + d), "i2c", "hwmon" + std::to_string(10 + d), "jc42",
             {{"temp1_input", std::to_string(33000 + d * 500)}});
    a.clear();
    for (int i = 0; i < 15; ++i) a.push_back({"in" + std::to_string(i) + "_input", std::to_string(900 + 50 * i)});
    for (int i = 1; i <= 3; ++i) a.push_back({"fan" + std::to_string(i) + "_input", std::to_string(900 + 100 * i)});
    for (int i = 1; i <= 5; ++i) a.push_back({"temp" + std::to_string(i) + "_input", std::to_string(32000 + 1000 * i)});
    chip("/devices/platform/nct6775.672", "platform", "hwmon6", "nct6798", a);
    for (int d = 0; d < 2; ++d)
        chip("/devices/pci0000:00/0000:00:17.0/ata" + std::to_string(d + 1) + "/host" + std::to_string(d) + "/target" +
                 std::to_string(d) + ":0:0/" + std::to_string(d) + ":0:0:0",
             "scsi", "hwmon" + std::to_string(14 + d), "drivetemp",
             {{"temp1_input", std::to_string(31000 + d * 1000)}});
    t.text +=
        "P: /devices/virtual/thermal/thermal_zone0/hwmon0\nE: SUBSYSTEM=hwmon\nA: name=acpitz\\n\n"
        "A: temp1_input=40000\\n\nA: temp2_input=41000\\n\n\n";
    t.inputs.push_back("/sys/class/hwmon/hwmon0/temp1_input");
    t.inputs.push_back("/sys/class/hwmon/hwmon0/temp2_input");
    t.text +=
        "P: /devices/virtual/thermal/thermal_zone3/hwmon8\nE: SUBSYSTEM=hwmon\nA: name=iwlwifi_1\\n\n"
        "A: temp1_input=42000\\n\n\n";
    t.inputs.push_back("/sys/class/hwmon/hwmon8/temp1_input");
    const std::string bat = "/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0";
    t.text += "P: " + bat +
              "\nE: SUBSYSTEM=power_supply\nA: type=Battery\\n\nA: status=Discharging\\n\n"
              "A: voltage_now=11800000\\n\nA: power_now=9120000\\n\nA: energy_now=35340000\\n\n"
              "A: energy_full=45600000\\n\nA: energy_full_design=57000000\\n\nA: voltage_min_design=11400000\\n\n"
              "A: cycle_count=123\\n\nA: temp=312\\n\n\n";
    for (const char* f :
         {"voltage_now", "power_now", "energy_now", "energy_full", "energy_full_design", "cycle_count", "temp"})
        t.inputs.push_back("/sys/class/power_supply/BAT0/" + std::string(f));
    return t;
}

struct Bed {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    Tree tree = bigTree();
    Bed() {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, tree.text.c_str(), &error)) {
            std::fprintf(stderr, "tree: %s\n", error->message);
            std::exit(1);
        }
    }
    ~Bed() { g_object_unref(testbed); }
};

Bed& bed() {
    static Bed b;
    return b;
}

void BM_ReadSensorFilesBare(benchmark::State& state) {
    const auto& inputs = bed().tree.inputs;
    char buf[64];
    for (auto _ : state) {
        long sum = 0;
        for (const auto& path : inputs) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            const auto n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            buf[n > 0 ? n : 0] = 0;
            sum += std::strtol(buf, nullptr, 10);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["files"] = static_cast<double>(inputs.size());
}
BENCHMARK(BM_ReadSensorFilesBare)->Unit(benchmark::kMicrosecond);

// What a full refresh runs on its thread: the SMC's status, every reading of
// the sources, normalisation, merging and ordering.
void BM_FullPass(benchmark::State& state) {
    LoadPass kept;
    bed();
    auto machine = selectLinuxSources({std::nullopt, "/sys"});
    SMCBridge::setService(machine.service);
    SMCBridge::setRegistry(machine.registry);
    const ReadingSources sources{machine.sources};
    const auto all = SMCKeyDatabase::allKeys();
    const std::set<std::string> fixed(all.begin(), all.end());
    std::size_t readings = 0;
    for (auto _ : state) {
        const auto result = KelvaneStore::loadReadings(kept, sources, fixed, true, {}, true);
        readings = result.readings.size();
        benchmark::DoNotOptimize(result.readings.data());
    }
    state.counters["readings"] = static_cast<double>(readings);
    SMCBridge::setService(std::make_shared<NoSMCService>());
}
BENCHMARK(BM_FullPass)->Unit(benchmark::kMicrosecond);

// The sources alone: what the pass reads, before the store's work.
void BM_SourceReadings(benchmark::State& state) {
    bed();
    auto sources = selectLinuxSources({std::nullopt, "/sys"});
    for (auto _ : state) {
        auto readings = sources.sources.front()->read(nullptr).readings;
        benchmark::DoNotOptimize(readings.data());
    }
}
BENCHMARK(BM_SourceReadings)->Unit(benchmark::kMicrosecond);

// What a pinned-keys pass reads: six readings.
void BM_PinnedPass(benchmark::State& state) {
    LoadPass kept;
    bed();
    auto machine = selectLinuxSources({std::nullopt, "/sys"});
    SMCBridge::setService(machine.service);
    const ReadingSources sources{machine.sources};
    const std::set<std::string> keys{"TC0T", "TC0C", "FAN0", "VIN0", "TN0P", "B0AP"};
    for (auto _ : state) {
        const auto result = KelvaneStore::loadReadings(kept, sources, keys, false, keys, true, {}, &keys);
        benchmark::DoNotOptimize(result.readings.data());
    }
    SMCBridge::setService(std::make_shared<NoSMCService>());
}
BENCHMARK(BM_PinnedPass)->Unit(benchmark::kMicrosecond);

// Choosing the sources at start: libsensors, the key map, the names.
void BM_SourcesAtStart(benchmark::State& state) {
    bed();
    for (auto _ : state) {
        auto sources = selectLinuxSources({std::nullopt, "/sys"});
        benchmark::DoNotOptimize(sources.sources.size());
    }
}
BENCHMARK(BM_SourcesAtStart)->Unit(benchmark::kMicrosecond);

// libsensors alone: what every start pays before any key exists.
void BM_LibsensorsInit(benchmark::State& state) {
    bed();
    for (auto _ : state) {
        FILE* none = std::fopen("/dev/null", "r");
        sensors_init(none);
        std::fclose(none);
        int n = 0;
        while (sensors_get_detected_chips(nullptr, &n)) {
        }
        sensors_cleanup();
    }
}
BENCHMARK(BM_LibsensorsInit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The same tree for whole-process comparisons (bench-processes.sh).
    if (argc == 2 && std::string(argv[1]) == "--write-tree") {
        std::fputs(bigTree().text.c_str(), stdout);
        return 0;
    }
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libumockdev-preload")) {
        std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("umockdev-wrapper", args.data());
        std::perror("umockdev-wrapper");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
