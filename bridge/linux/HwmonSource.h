#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SensorsSession.h"
#include "bridge/ReadingSource.h"

namespace kelvane {

// This machine's hwmon sensors (through libsensors) and its batteries and
// charger (power_supply), as readings.
//
// Keys come from the map in HwmonKeyMap.cpp and are chosen once, when the
// source is made; they are the keys saved pins and hidden keys name, so they
// never depend on hwmonN numbers or on which files can be read at the moment.
// Fans of the applesmc driver keep the SMC's own keys (F0Ac, F0Mn, F0Mx,
// F0ID, FNum); other fans are FAN0, FAN1, … in chip order.
//
// A reading's name is what `sensors` prints: the sensors.conf label, else the
// driver's label, else the feature's name; where that name repeats within the
// readings the panel shows together, the chip's prefix comes first ("nvme
// Composite"), or its full name when even that repeats. A name that would be
// the key itself gives way to the key's catalogue name. Its raw text is the
// file's text. Inputs the driver marks disabled are left out.
class HwmonSource : public ReadingSource {
public:
    // `session` may be null (no libsensors): batteries still serve. Without
    // `withApplesmc` the applesmc chip is left out, since its full key table serves.
    HwmonSource(std::shared_ptr<const SensorsSession> session,
                const std::string& powerSupplyRoot = "/sys/class/power_supply", bool withApplesmc = true);

    SourcePass read(const std::set<std::string>* keys = nullptr) override;

    struct Input {
        std::string key;
        std::string name;
        SMCCategory category = SMCCategory::unknown;
        std::string unit;
        std::string type;    // "hwmon" or "power_supply"
        std::string origin;  // "coretemp-isa-0000 temp1", the power_supply directory for batteries
        std::function<std::optional<HwmonSample>()> read;  // empty for a fixed text
        std::string text;    // the fixed text (an applesmc fan's name)
    };
    const std::vector<Input>& inputs() const { return inputs_; }

private:
    std::shared_ptr<const SensorsSession> session_;
    std::vector<Input> inputs_;
};

}  // namespace kelvane
