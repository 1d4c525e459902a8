#pragma once

#include <memory>

#include "SensorsSession.h"
#include "bridge/Registry.h"

namespace kelvane {

// hwmon fans as registry entries, the way sensor drivers publish them to the
// registry walk: one entry per chip with fans, class "LinuxHWSensors" (a
// provider to the walk), named by libsensors' chip name, with one number
// property per fan input (RPM, read when the iterator is created) named by its
// label. A label that the walk would not take as a fan gets the channel added:
// "Pump (fan2)". The applesmc chip is left out: its fans are SMC keys.
class HwmonFanRegistry : public Registry {
public:
    static constexpr const char* className = "LinuxHWSensors";

    explicit HwmonFanRegistry(std::shared_ptr<const SensorsSession> session);
    std::unique_ptr<RegistryIterator> createIterator() override;

    // Whether any chip has a fan to publish.
    bool hasFans() const;

private:
    std::shared_ptr<const SensorsSession> session_;
};

}  // namespace kelvane
