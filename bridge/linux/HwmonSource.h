// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DeadlineRuns.h"
#include "SensorsSession.h"
#include "bridge/ReadingSource.h"

namespace kelvane {

class UeventMonitor;

// This machine's hwmon sensors (through libsensors) and its batteries and
// chargers (power_supply), as readings.
//
// A hwmon reading's key is the chip as `sensors` names it and the feature
// ("nct6798-isa-0290/fan2"; a hid-bus chip takes its USB port path in place of
// its HID count); a battery's or charger's is power_supply/NAME/PROPERTY. Keys
// never depend on hwmonN numbers or on other chips.
//
// A reading's name is what `sensors` prints (sensors_get_label); where that
// name repeats within the readings the panel shows together, the chip's prefix
// comes first ("nvme Composite"), or its full name when even that repeats. Its
// raw text is the file's text. Inputs the driver marks disabled are left out.
//
// Chips are found again on Refresh (rediscover) and when the kernel announces a
// hwmon or power_supply device. Every read, those of discovery included, runs
// under a deadline: on worker threads, or, for a pass over a few keys within a
// runner's watch (readWatched), on the runner's thread, which it gives up when
// overdue. A read that blocks is given up and its input counts as not answering
// until the read comes back.
class HwmonSource : public ReadingSource {
public:
    struct Options {
        std::optional<std::string> sensorsConfig;  // nullopt: the system's
        std::string powerSupplyRoot = "/sys/class/power_supply";
        bool withApplesmc = true;  // without: the applesmc chip is left out (its key table serves)
        bool listen = true;        // the kernel's uevents
        // A discovery and a pass together stay within the store's own pass deadline (4 s).
        Deadlines reads{std::chrono::milliseconds(500), std::chrono::milliseconds(1500)};
        Deadlines discovery{std::chrono::milliseconds(1500), std::chrono::milliseconds(2500)};
    };
    explicit HwmonSource(Options options);
    ~HwmonSource() override;

    SourcePass read(const std::set<std::string>* keys = nullptr) override;
    SourcePass readWatched(const std::set<std::string>* keys, ReadWatch& reads) override;
    void rediscover() override;
    std::map<std::string, std::string> legacyKeys() override;

    struct Input {
        std::string key;
        std::string name;
        SMCCategory category = SMCCategory::unknown;
        std::string unit;
        std::string type;     // "hwmon" or "power_supply"
        std::string chip;     // hwmon: as `sensors` prints it ("coretemp-isa-0000")
        std::string feature;  // hwmon: "temp1"
        std::string file;     // the file read for it
        // hwmon
        std::size_t chipIndex = 0;
        int subfeature = -1;
        bool computed = false;  // libsensors' value, not the file's number divided by scale
        double scale = 1;
        std::string faultFile;
        // power_supply
        std::size_t supplyIndex = 0;
    };
    // What the last discovery found (discovering first if none has run).
    std::vector<Input> inputs();
    std::size_t inputCount();
    // Whether libsensors is in use (false when it could not start, or its start overran).
    bool sensorsOpen();

    struct Discovery;

private:
    // On the calling thread, each read registered with `reads`, or on workers; either way a
    // file hung in `reads` is left out.
    SourcePass pass(const std::set<std::string>* keys, ReadWatch* reads, bool onThisThread);
    std::shared_ptr<const Discovery> current(bool& ok);
    std::shared_ptr<const Discovery> discover();

    Options options_;
    std::shared_ptr<HungFiles> hung_ = std::make_shared<HungFiles>();
    // Discoveries and full passes take their workers from here, not a new thread each.
    std::unique_ptr<DeadlineWorkers> workers_ = std::make_unique<DeadlineWorkers>();
    std::unique_ptr<UeventMonitor> uevents_;
    std::timed_mutex discovering_;
    std::mutex mutex_;  // guards the members below
    std::shared_ptr<const Discovery> discovery_;
    bool stale_ = true;
    std::set<std::string> known_;  // every key found since start
};

}  // namespace kelvane
