// SPDX-License-Identifier: GPL-3.0-or-later
#include "HwmonSource.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "HwmonKeyMap.h"
#include "HwmonNaming.h"
#include "LegacyHwmonKeys.h"
#include "PowerSupply.h"
#include "SysfsFile.h"
#include "UeventMonitor.h"
#include "bridge/WatchedRead.h"
#include "catalogue/SMCKeyDatabase.h"

namespace kelvane {

struct HwmonSource::Discovery {
    std::shared_ptr<SensorsSession> session;  // null when libsensors did not start
    std::vector<PowerSupplyInput> supplies;
    // Each chip's directory, held open: its files are opened by name in it, so that a chip
    // gone and another under the same hwmonN before the next discovery is never read for it.
    std::vector<std::unique_ptr<SysfsDirectory>> chipDirectories;
    std::vector<Input> inputs;
    // Each input's file, held open for the passes that read on their runner's thread (the
    // pinned readings' tick); full passes open each file as they go, so that a machine of
    // thousands of inputs holds no thousands of descriptors.
    mutable std::vector<KeptSysfsFile> kept;
    std::map<std::string, std::size_t> byKey;
    std::map<std::string, std::string> legacySupplies;
    bool withApplesmc = true;
    // Worked out when first asked: it reads the drivers' own labels.
    mutable std::once_flag legacyOnce;
    mutable std::map<std::string, std::string> legacy;
};

namespace {

using Clock = std::chrono::steady_clock;

// One input's answer; `applies` false for a time to empty while charging and the like.
struct Answer {
    std::optional<double> number;
    std::string text;
    std::string raw;
    bool applies = true;
};

std::string withoutLineBreak(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// libsensors opens every chip's name file itself: anything but a regular file there
// (a FIFO) would block it for good.
bool chipNamesReadable() {
    namespace fs = std::filesystem;
    const std::string hwmon = "/sys/class/hwmon";
    for (const auto& entry : listSysfsDirectory(hwmon)) {
        for (const auto& dir : {hwmon + "/" + entry, hwmon + "/" + entry + "/device"}) {
            std::error_code ec;
            const auto type = fs::status(dir + "/name", ec).type();
            if (type != fs::file_type::not_found && type != fs::file_type::regular) return false;
        }
    }
    return true;
}

std::shared_ptr<SensorsSession> openSensors(const std::optional<std::string>& config, Clock::time_point until) {
    if (!chipNamesReadable()) return nullptr;
    // The previous session goes once the passes still reading it are done.
    for (;;) {
        try {
            return SensorsSession::open(config);
        } catch (const std::logic_error&) {
            if (Clock::now() >= until) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }
}

}  // namespace

HwmonSource::HwmonSource(Options options) : options_(std::move(options)) {
    if (options_.listen)
        uevents_ = std::make_unique<UeventMonitor>(std::initializer_list<const char*>{"hwmon", "power_supply"});
}

HwmonSource::~HwmonSource() = default;

void HwmonSource::rediscover() {
    const std::lock_guard lock(mutex_);
    stale_ = true;
}

std::shared_ptr<const HwmonSource::Discovery> HwmonSource::discover() {
    {
        // Released first: libsensors holds one session at a time.
        const std::lock_guard lock(mutex_);
        discovery_.reset();
        stale_ = false;
    }
    const Options& o = options_;
    const auto config = o.sensorsConfig;
    const auto root = o.powerSupplyRoot;
    const auto until = Clock::now() + o.discovery.total;
    struct Found {
        std::shared_ptr<SensorsSession> session;
        std::vector<PowerSupplyInput> supplies;
        std::map<std::string, std::string> legacySupplies;
    };
    auto found = runWithDeadlines<Found>(
        2,
        [config, root, until](std::size_t i) -> std::optional<Found> {
            Found f;
            if (i == 0) {
                f.session = openSensors(config, until);
            } else {
                f.supplies = powerSupplyInputs(root);
                f.legacySupplies = legacyPowerSupplyKeys(root);
            }
            return f;
        },
        [root](std::size_t i) { return i == 0 ? std::string("libsensors") : root; }, hung_, o.discovery,
        workers_.get());

    auto d = std::make_shared<Discovery>();
    if (found[0]) d->session = std::move(found[0]->session);
    d->withApplesmc = o.withApplesmc;
    if (found[1]) {
        d->supplies = std::move(found[1]->supplies);
        d->legacySupplies = std::move(found[1]->legacySupplies);
    }

    // What naming each input still needs: the chip's prefix and full name.
    std::vector<std::pair<std::string, std::string>> drafts;
    const std::vector<HwmonChip> none;
    const auto& chips = d->session ? d->session->chips() : none;
    for (const auto& chip : chips) d->chipDirectories.push_back(std::make_unique<SysfsDirectory>(chip.path));
    for (std::size_t c = 0; c < chips.size(); ++c) {
        const auto& chip = chips[c];
        const auto cls = classifyHwmonChip(chip.name, chip.devicePath);
        if (cls == HwmonChipClass::applesmc && !o.withApplesmc) continue;
        for (const auto& sensor : chip.sensors) {
            if (sensor.disabled) continue;
            Input& in = d->inputs.emplace_back();
            in.key = chip.keyName + "/" + sensor.feature;
            in.name = sensor.label;
            if (cls == HwmonChipClass::applesmc) {
                // The driver labels its temperatures by their SMC keys.
                if (const auto definition = SMCKeyDatabase::hwMonitorDefinition(sensor.label);
                    definition && sensor.label.size() == 4 && !definition->name.empty())
                    in.name = definition->name;
            }
            in.category = hwmonCategory(cls, sensor.kind);
            in.unit = hwmonUnit(sensor.kind);
            in.type = "hwmon";
            in.chip = chip.fullName;
            in.feature = sensor.feature;
            in.file = chip.path + "/" + sensor.inputFile;
            in.chipIndex = c;
            in.subfeature = sensor.input;
            in.computed = sensor.computed;
            in.scale = hwmonScale(sensor.kind);
            if (!sensor.faultFile.empty()) in.faultFile = chip.path + "/" + sensor.faultFile;
            drafts.emplace_back(chip.name, chip.fullName);
        }
    }
    for (std::size_t s = 0; s < d->supplies.size(); ++s) {
        const auto& supply = d->supplies[s];
        Input& in = d->inputs.emplace_back();
        in.key = supply.key;
        in.name = supply.name;
        in.category = supply.category;
        in.unit = supply.unit;
        in.type = "power_supply";
        in.file = supply.file;
        in.supplyIndex = s;
        drafts.emplace_back(supply.supply, supply.supply);
    }

    std::vector<NamedReading> named;
    named.reserve(d->inputs.size());
    for (std::size_t i = 0; i < d->inputs.size(); ++i)
        named.push_back({&d->inputs[i].name, d->inputs[i].category, drafts[i].first, drafts[i].second});
    makeNamesDistinct(named);
    for (std::size_t i = 0; i < d->inputs.size(); ++i) d->byKey.emplace(d->inputs[i].key, i);
    d->kept = std::vector<KeptSysfsFile>(d->inputs.size());

    std::shared_ptr<const Discovery> result = d;
    const std::lock_guard lock(mutex_);
    if (!stale_) discovery_ = result;
    for (const auto& in : d->inputs) known_.insert(in.key);
    return result;
}

std::shared_ptr<const HwmonSource::Discovery> HwmonSource::current(bool& ok) {
    ok = true;
    if (uevents_ && uevents_->changed()) rediscover();
    {
        const std::lock_guard lock(mutex_);
        if (!stale_ && discovery_) return discovery_;
    }
    // One discovery at a time; the others wait for it.
    std::unique_lock guard(discovering_, std::defer_lock);
    // Until a time of the system clock: libstdc++ waits for a steady-clock time with
    // pthread_mutex_clocklock, which ThreadSanitizer does not see, and it then reports the
    // unlock as one of a mutex never locked.
    if (!guard.try_lock_until(std::chrono::system_clock::now() + options_.discovery.total +
                              options_.discovery.perRun)) {
        ok = false;
        return nullptr;
    }
    {
        const std::lock_guard lock(mutex_);
        if (!stale_ && discovery_) return discovery_;
    }
    return discover();
}

std::vector<HwmonSource::Input> HwmonSource::inputs() {
    bool ok = false;
    const auto d = current(ok);
    return d ? d->inputs : std::vector<Input>{};
}

std::size_t HwmonSource::inputCount() {
    bool ok = false;
    const auto d = current(ok);
    return d ? d->inputs.size() : 0;
}

bool HwmonSource::sensorsOpen() {
    bool ok = false;
    const auto d = current(ok);
    return d && d->session;
}

std::map<std::string, std::string> HwmonSource::legacyKeys() {
    bool ok = false;
    const auto d = current(ok);
    if (!d) return {};
    std::call_once(d->legacyOnce, [&d] {
        // 0.1.0's keys: the batteries' and charger's first, their temperatures last.
        std::set<std::string> taken;
        for (const auto& [old, key] : d->legacySupplies)
            if (!old.starts_with("TB")) taken.insert(old);
        const std::vector<HwmonChip> none;
        d->legacy = legacyHwmonKeys(d->session ? d->session->chips() : none, taken, d->withApplesmc);
        for (const auto& [old, key] : d->legacySupplies) d->legacy.emplace(old, key);
    });
    return d->legacy;
}

namespace {

// One input read: on the caller's thread, or on a worker that may be given up.
std::optional<Answer> answerFor(const HwmonSource::Discovery& d, const HwmonSource::Input& in, PowerSupplyFiles& files,
                                std::chrono::milliseconds wait, KeptSysfsFile* kept = nullptr);

}  // namespace

SourcePass HwmonSource::read(const std::set<std::string>* keys) { return pass(keys, nullptr, false); }

SourcePass HwmonSource::readWatched(const std::set<std::string>* keys, ReadWatch& reads) {
    // A pass over a few keys (the pinned readings) reads them on the caller's thread, whose
    // runner gives it up past its deadline; a full pass keeps each file's own deadline, so
    // that one hung file costs the others nothing.
    return pass(keys, &reads, keys != nullptr);
}

SourcePass HwmonSource::pass(const std::set<std::string>* keys, ReadWatch* reads, bool onThisThread) {
    SourcePass pass;
    bool ok = false;
    const auto d = current(ok);
    auto chosen = std::make_shared<std::vector<std::size_t>>();
    if (d) {
        if (keys) {
            for (const auto& key : *keys)
                if (const auto it = d->byKey.find(key); it != d->byKey.end()) chosen->push_back(it->second);
            std::sort(chosen->begin(), chosen->end());
        } else {
            chosen->resize(d->inputs.size());
            for (std::size_t i = 0; i < chosen->size(); ++i) (*chosen)[i] = i;
        }
    }
    if (keys) {
        // Asked for, known once, and not there now: a chip that went.
        const std::lock_guard lock(mutex_);
        for (const auto& key : *keys)
            if (known_.contains(key) && (!d || !d->byKey.contains(key))) pass.notAnswering.push_back(key);
    }
    if (!d) return pass;

    auto files = std::make_shared<PowerSupplyFiles>();
    const auto wait = options_.reads.perRun / 2;
    std::vector<std::optional<Answer>> answers(chosen->size());
    if (reads && onThisThread) {
        // No thread of its own: each read is registered with the runner's watch, which marks
        // it hung when the pass overruns; until it returns, later passes leave it out at once.
        for (std::size_t n = 0; n < chosen->size(); ++n) {
            const Input& in = d->inputs[(*chosen)[n]];
            if (hung_->contains(in.file)) continue;
            const WatchedRead watched(*reads, in.file);
            if (watched.allowed()) answers[n] = answerFor(*d, in, *files, wait, &d->kept[(*chosen)[n]]);
        }
    } else {
        // A file still hung in a read of the runner's is not read here either.
        auto toRead = std::make_shared<std::vector<std::size_t>>();
        for (std::size_t n = 0; n < chosen->size(); ++n)
            if (!reads || WatchedRead(*reads, d->inputs[(*chosen)[n]].file).allowed()) toRead->push_back(n);
        auto read = runWithDeadlines<Answer>(
            toRead->size(),
            [d, chosen, toRead, files, wait](std::size_t m) {
                return answerFor(*d, d->inputs[(*chosen)[(*toRead)[m]]], *files, wait);
            },
            [d, chosen, toRead](std::size_t m) { return d->inputs[(*chosen)[(*toRead)[m]]].file; }, hung_,
            options_.reads, workers_.get());
        for (std::size_t m = 0; m < toRead->size(); ++m) answers[(*toRead)[m]] = std::move(read[m]);
    }

    pass.readings.reserve(chosen->size());
    for (std::size_t n = 0; n < chosen->size(); ++n) {
        const Input& in = d->inputs[(*chosen)[n]];
        if (!answers[n]) {
            pass.notAnswering.push_back(in.key);
            continue;
        }
        if (!answers[n]->applies) continue;
        SMCReading& r = pass.readings.emplace_back();
        r.key = in.key;
        r.name = in.name;
        r.category = in.category;
        r.type = in.type;
        r.unit = in.unit;
        r.numericValue = answers[n]->number;
        r.value = answers[n]->text;
        r.raw = answers[n]->raw;
        r.chip = in.chip;
        r.feature = in.feature;
    }
    return pass;
}

namespace {

std::optional<Answer> answerFor(const HwmonSource::Discovery& d, const HwmonSource::Input& in, PowerSupplyFiles& files,
                                std::chrono::milliseconds wait, KeptSysfsFile* kept) {
    if (in.type == "power_supply") {
        const auto& supply = d.supplies[in.supplyIndex];
        auto v = supply.read(files);
        if (!v) return std::nullopt;
        if (!v->number && v->text.empty()) return Answer{std::nullopt, {}, {}, false};
        return Answer{v->number, std::move(v->text), std::move(v->raw), true};
    }
    // Opened without blocking: a FIFO in its place gives no number, and libsensors
    // is not asked to open it after.
    const int directory = d.chipDirectories[in.chipIndex]->fd();
    if (!in.faultFile.empty()) {
        const auto fault = readSysfsBytesAt(directory, in.faultFile, 64);
        if (fault && parseSysfsInteger(*fault).value_or(0) != 0) return std::nullopt;
    }
    auto raw = kept ? kept->read(directory, in.file, 64) : readSysfsBytesAt(directory, in.file, 64);
    if (!raw) return std::nullopt;
    std::string text = withoutLineBreak(std::move(*raw));
    const auto number = parseSysfsInteger(text);
    if (!number) return std::nullopt;
    // As libsensors scales it; where the configuration may compute it, libsensors gives the value.
    if (!in.computed) return Answer{static_cast<double>(*number) / in.scale, {}, std::move(text), true};
    const auto value = d.session->value(in.chipIndex, in.subfeature, wait);
    if (!value) return std::nullopt;
    return Answer{value, {}, std::move(text), true};
}

}  // namespace

}  // namespace kelvane
