// SPDX-License-Identifier: GPL-3.0-or-later
#include "UDisks2Source.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>

#include "DBusWire.h"

namespace kelvane {

namespace {

const char* const kService = "org.freedesktop.UDisks2";
const char* const kRoot = "/org/freedesktop/UDisks2";
const char* const kAta = "org.freedesktop.UDisks2.Drive.Ata";
const char* const kDrive = "org.freedesktop.UDisks2.Drive";
const char* const kBlock = "org.freedesktop.UDisks2.Block";
constexpr auto kStalledWait = std::chrono::milliseconds(50);

struct Drive {
    std::string path;  // its object
    std::string chip;  // "udisks2-wwn-0x5000c500a1b2c3d4"
    std::string name;
    std::string serial;
    std::string key() const { return chip + "/temp"; }
};

std::string textOf(const dbus::Value* v) { return v ? v->unwrapped().text : std::string(); }

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A block device's kernel name from its Device property (a byte string "/dev/sda" and a NUL).
std::string deviceName(const dbus::Value* device) {
    if (!device) return {};
    const std::string& bytes = device->unwrapped().text;
    const std::string path = bytes.substr(0, bytes.find('\0'));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// drivetemp (or another driver) reports this disk through hwmon.
bool inHwmon(const std::string& sysfsRoot, const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sysfsRoot + "/block/" + name + "/device/hwmon", ec), end;
         !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("hwmon")) return true;
    return false;
}

// The drives whose temperature UDisks2 gives and hwmon does not; nothing when UDisks2 does not answer.
std::optional<std::vector<Drive>> discover(dbus::Connection& bus, const std::string& sysfsRoot,
                                           dbus::Clock::time_point until) {
    const auto reply =
        bus.call({kService, kRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", {}}, until);
    if (!reply.ok || reply.body.empty()) return std::nullopt;
    const dbus::Value& objects = reply.body[0];

    std::map<std::string, std::vector<std::string>> blocksOf;  // drive object -> its block devices
    for (const auto& object : objects.items) {
        if (object.items.size() != 2) continue;
        if (const dbus::Value* block = object.items[1].find(kBlock))
            blocksOf[textOf(block->find("Drive"))].push_back(deviceName(block->find("Device")));
    }

    std::vector<Drive> drives;
    for (const auto& object : objects.items) {
        if (object.items.size() != 2) continue;
        const std::string& path = object.items[0].text;
        const dbus::Value* ata = object.items[1].find(kAta);
        const dbus::Value* drive = object.items[1].find(kDrive);
        if (!ata || !drive) continue;
        const auto flag = [ata](const char* name) {
            const dbus::Value* v = ata->find(name);
            return v && v->unwrapped().number != 0;
        };
        if (!flag("SmartSupported") || !flag("SmartEnabled")) continue;
        const auto& blocks = blocksOf[path];
        if (std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return inHwmon(sysfsRoot, b); })) continue;
        Drive d;
        d.path = path;
        const std::string serial = trimmed(textOf(drive->find("Serial")));
        d.chip = udisks2ChipName(trimmed(textOf(drive->find("WWN"))), serial, textOf(drive->find("Id")));
        if (d.chip.empty()) continue;
        d.serial = serial;
        d.name = trimmed(textOf(drive->find("Model")));
        if (d.name.empty()) d.name = serial.empty() ? "Drive" : "Drive " + serial;
        drives.push_back(std::move(d));
    }
    // Two drives of one model are told apart by their serials.
    std::map<std::string, int> models;
    for (const auto& d : drives) ++models[d.name];
    for (auto& d : drives)
        if (models[d.name] > 1) d.name += " " + (d.serial.empty() ? d.chip : d.serial);
    std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.chip < b.chip; });
    return drives;
}

class UDisks2Source final : public ReadingSource {
public:
    UDisks2Source(UDisks2SourceOptions options, std::string address, std::unique_ptr<dbus::Connection> bus,
                  std::vector<Drive> drives)
        : options_(std::move(options)),
          address_(std::move(address)),
          bus_(std::move(bus)),
          drives_(std::move(drives)) {}

    SourcePass read(const std::set<std::string>* keys) override {
        const std::lock_guard lock(mutex_);
        const auto until = dbus::Clock::now() + options_.deadline;
        SourcePass pass;
        const auto asked = [keys](const std::string& key) { return !keys || keys->contains(key); };
        const auto noneAnswer = [&] {
            for (const auto& d : drives_)
                if (asked(d.key())) pass.notAnswering.push_back(d.key());
        };

        if (!bus_ || !bus_->usable()) bus_ = dbus::Connection::open(address_, until);
        if (!bus_) {
            noneAnswer();
            return pass;
        }
        if (rediscover_.exchange(false)) {
            if (auto found = discover(*bus_, options_.sysfsRoot, until)) {
                drives_ = std::move(*found);
            } else {
                rediscover_ = true;  // UDisks2 gone or slow: try again next pass
                noneAnswer();
                return pass;
            }
        }

        std::vector<const Drive*> wanted;
        std::vector<dbus::Call> calls;
        for (const auto& d : drives_) {
            if (!asked(d.key())) continue;
            wanted.push_back(&d);
            calls.push_back({kService, d.path, "org.freedesktop.DBus.Properties", "GetAll", {kAta}});
        }
        // UDisks2 kept the last pass waiting: look only briefly until it answers again, so
        // that a hung service does not cost every pass its whole deadline.
        const auto callsUntil = stalled_ ? std::min(until, dbus::Clock::now() + kStalledWait) : until;
        const auto replies = calls.empty() ? std::vector<dbus::Reply>{} : bus_->call(calls, callsUntil);
        stalled_ = std::any_of(replies.begin(), replies.end(),
                               [](const dbus::Reply& r) { return r.error == dbus::kNoReplyInTime; });
        const double now = static_cast<double>(std::time(nullptr));
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const Drive& d = *wanted[i];
            const auto& reply = replies[i];
            if (!reply.ok) {
                // The service left (or the drive did): find the drives again once it is back.
                if (reply.error != dbus::kNoReplyInTime) rediscover_ = true;
                pass.notAnswering.push_back(d.key());
                continue;
            }
            const dbus::Value* kelvin = reply.body.empty() ? nullptr : reply.body[0].find("SmartTemperature");
            const dbus::Value* updated = reply.body.empty() ? nullptr : reply.body[0].find("SmartUpdated");
            // Plain doubles: GCC 12 at -O2 takes an optional's payload for uninitialised here.
            const double k = kelvin ? kelvin->asNumber().value_or(0.0) : 0.0;
            const double when = updated ? updated->asNumber().value_or(0.0) : 0.0;
            // 0: never read (asleep since it was found); old: asleep now, or SMART no longer reads.
            if (k <= 0 || when <= 0 || now - when > static_cast<double>(options_.oldest.count())) {
                pass.notAnswering.push_back(d.key());
                continue;
            }
            SMCReading r;
            r.key = d.key();
            r.name = d.name;
            r.category = SMCCategory::storage;
            r.type = "udisks2";
            r.unit = "°C";
            r.numericValue = std::round((k - 273.15) * 100.0) / 100.0;
            r.raw = fmt::format("{}", k);
            r.chip = d.chip;
            r.feature = "temp";
            pass.readings.push_back(std::move(r));
        }
        if (keys)
            for (const auto& key : *keys)
                if (key.starts_with("udisks2-") &&
                    std::none_of(drives_.begin(), drives_.end(), [&](const Drive& d) { return d.key() == key; }))
                    pass.notAnswering.push_back(key);
        return pass;
    }

    void rediscover() override { rediscover_ = true; }

private:
    UDisks2SourceOptions options_;
    std::string address_;
    std::mutex mutex_;
    std::unique_ptr<dbus::Connection> bus_;
    std::vector<Drive> drives_;
    std::atomic<bool> rediscover_ = false;
    bool stalled_ = false;
};

std::string sanitised(const std::string& text) {
    std::string out;
    for (char c : text)
        out.push_back((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                              c == '_' || c == '-'
                          ? c
                          : '_');
    return out;
}

}  // namespace

std::string udisks2ChipName(const std::string& wwn, const std::string& serial, const std::string& id) {
    if (!wwn.empty()) {
        std::string lower = wwn;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return "udisks2-wwn-" + sanitised(lower);
    }
    if (!serial.empty()) return "udisks2-serial-" + sanitised(serial);
    if (!id.empty()) return "udisks2-id-" + sanitised(id);
    return {};
}

std::shared_ptr<ReadingSource> openUDisks2Source(const UDisks2SourceOptions& options) {
    const auto until = dbus::Clock::now() + options.deadline;
    const std::string address = options.busAddress.empty() ? dbus::systemBusAddress() : options.busAddress;
    auto bus = dbus::Connection::open(address, until);
    if (!bus) return nullptr;
    // Not started for us: only a UDisks2 that is running serves.
    const auto owner = bus->call(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", {kService}}, until);
    if (!owner.ok || owner.body.empty() || owner.body[0].number == 0) return nullptr;
    auto drives = discover(*bus, options.sysfsRoot, until);
    if (!drives || drives->empty()) return nullptr;
    return std::make_shared<UDisks2Source>(options, address, std::move(bus), std::move(*drives));
}

}  // namespace kelvane
