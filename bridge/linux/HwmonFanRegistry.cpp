/*
 * Turns the fan sensors of a shared sensors session into registry entries, one per publishable
 * chip. createIterator reads the fan speeds up front and gives the iterator its own copy of the
 * results, so walking the entries does not touch the session again. The same chip filter serves
 * hasFans and createIterator, so both agree on which chips count.
 */
#include "HwmonFanRegistry.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "HwmonKeyMap.h"

namespace kelvane {

namespace {

class VectorIterator : public RegistryIterator {
public:
    explicit VectorIterator(std::vector<RegistryEntry> entries) : entries_(std::move(entries)) {}
    std::optional<RegistryEntry> next() override {
        if (index_ >= entries_.size()) return std::nullopt;
        // Moves the entry out, which is fine because the index only goes forward: an iterator
        // makes one pass.
        return std::move(entries_[index_++]);
    }

private:
    std::vector<RegistryEntry> entries_;
    std::size_t index_ = 0;
};

bool publishes(const HwmonChip& chip) {
    const auto cls = classifyHwmonChip(chip.name, chip.devicePath);
    if (cls == HwmonChipClass::applesmc || cls == HwmonChipClass::powerSupply) return false;
    return std::any_of(chip.sensors.begin(), chip.sensors.end(), [](const HwmonSensor& s) { return s.kind == HwmonKind::fan; });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A label with a fan hint stays as it is, "CPU Fan" for example. "FAN1" on feature fan1 has the
// hint but is shaped like a key, so it becomes "FAN1 (fan1)". Without a label the feature name
// stands alone.
std::string propertyName(const HwmonSensor& fan) {
    const auto l = lower(fan.label);
    const bool hinted = l.find("fan") != std::string::npos || l.find("tach") != std::string::npos ||
                        l.find("rpm") != std::string::npos;
    // Four characters starting with F would become the reading's key itself.
    const bool keyLike = fan.label.size() == 4 && fan.label.front() == 'F';
    if (hinted && !keyLike) return fan.label;
    if (fan.label.empty()) return fan.feature;
    return fmt::format("{} ({})", fan.label, fan.feature);
}

}  // namespace

HwmonFanRegistry::HwmonFanRegistry(std::shared_ptr<const SensorsSession> session) : session_(std::move(session)) {}

bool HwmonFanRegistry::hasFans() const {
    const auto& chips = session_->chips();
    return std::any_of(chips.begin(), chips.end(), publishes);
}

std::unique_ptr<RegistryIterator> HwmonFanRegistry::createIterator() {
    std::vector<RegistryEntry> entries;
    const auto& chips = session_->chips();
    for (std::size_t c = 0; c < chips.size(); ++c) {
        if (!publishes(chips[c])) continue;
        RegistryEntry entry;
        entry.className = className;
        entry.registryName = chips[c].fullName;
        std::vector<RegistryProperty> properties;
        for (std::size_t s = 0; s < chips[c].sensors.size(); ++s) {
            const auto& sensor = chips[c].sensors[s];
            if (sensor.kind != HwmonKind::fan) continue;
            // The session is asked by chip and sensor position, so both loops count skipped items
            // too.
            const auto rpm = session_->value(c, s);
            if (!rpm) continue;  // an unreadable fan is left out, the others stay
            RegistryValue value;
            value.kind = RegistryValue::Kind::number;
            value.number = *rpm;
            properties.push_back({propertyName(sensor), std::move(value)});
        }
        entry.properties = std::move(properties);
        // Added even when no fan could be read; the entry then has no properties.
        entries.push_back(std::move(entry));
    }
    return std::make_unique<VectorIterator>(std::move(entries));
}

}  // namespace kelvane
