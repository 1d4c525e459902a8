// SPDX-License-Identifier: GPL-3.0-or-later
#include "NvidiaSource.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "CallThread.h"

namespace kelvane {

namespace {

// The few declarations used from NVIDIA's published NVML API.
using nvmlReturn_t = int;
using nvmlDevice_t = struct nvmlDevice_st*;
constexpr nvmlReturn_t kNvmlSuccess = 0;
constexpr nvmlReturn_t kNvmlErrorNotSupported = 3;
constexpr nvmlReturn_t kNvmlErrorFunctionNotFound = 13;
constexpr int kNvmlTemperatureGpu = 0;
constexpr int kNvmlClockGraphics = 0;
constexpr int kNvmlClockMem = 2;
constexpr unsigned kNvmlDeviceNameBufferSize = 96;
struct nvmlPciInfo_t {
    char busIdLegacy[16];
    unsigned domain;
    unsigned bus;
    unsigned device;
    unsigned pciDeviceId;
    unsigned pciSubSystemId;
    char busId[32];
};

// The opened library; shut down and closed when the last call that uses it has returned.
struct Nvml {
    void* handle = nullptr;
    bool initialised = false;
    nvmlReturn_t (*init)() = nullptr;
    nvmlReturn_t (*shutdown)() = nullptr;
    nvmlReturn_t (*deviceCount)(unsigned*) = nullptr;
    nvmlReturn_t (*handleByIndex)(unsigned, nvmlDevice_t*) = nullptr;
    nvmlReturn_t (*name)(nvmlDevice_t, char*, unsigned) = nullptr;
    nvmlReturn_t (*pciInfo)(nvmlDevice_t, nvmlPciInfo_t*) = nullptr;
    nvmlReturn_t (*temperature)(nvmlDevice_t, int, unsigned*) = nullptr;
    nvmlReturn_t (*numFans)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*fanSpeedOf)(nvmlDevice_t, unsigned, unsigned*) = nullptr;
    nvmlReturn_t (*fanSpeed)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*powerUsage)(nvmlDevice_t, unsigned*) = nullptr;
    nvmlReturn_t (*clockInfo)(nvmlDevice_t, int, unsigned*) = nullptr;

    Nvml() = default;
    Nvml(const Nvml&) = delete;
    Nvml& operator=(const Nvml&) = delete;
    ~Nvml() {
        if (initialised && shutdown) shutdown();
        if (handle) dlclose(handle);
    }

    template <typename F>
    void bind(F& function, std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (void* symbol = dlsym(handle, n)) {
                function = reinterpret_cast<F>(symbol);
                return;
            }
        }
    }
};

enum class Kind { temperature, fan, power, coreClock, memoryClock };

struct Feature {
    Kind kind;
    unsigned fan = 0;  // the fan's index, for a fan
    std::string feature;
    std::string label;  // after the model: "Fan 1", "Power"
    std::string unit;
};

// One call for one reading: the return code and the number it gave.
std::pair<nvmlReturn_t, unsigned> call(const Nvml& nvml, nvmlDevice_t device, const Feature& f) {
    unsigned value = 0;
    nvmlReturn_t rc = kNvmlErrorFunctionNotFound;
    switch (f.kind) {
        case Kind::temperature:
            if (nvml.temperature) rc = nvml.temperature(device, kNvmlTemperatureGpu, &value);
            break;
        case Kind::fan:
            if (nvml.fanSpeedOf && nvml.numFans) rc = nvml.fanSpeedOf(device, f.fan, &value);
            else if (nvml.fanSpeed) rc = nvml.fanSpeed(device, &value);
            break;
        case Kind::power:
            if (nvml.powerUsage) rc = nvml.powerUsage(device, &value);
            break;
        case Kind::coreClock:
            if (nvml.clockInfo) rc = nvml.clockInfo(device, kNvmlClockGraphics, &value);
            break;
        case Kind::memoryClock:
            if (nvml.clockInfo) rc = nvml.clockInfo(device, kNvmlClockMem, &value);
            break;
    }
    return {rc, value};
}

bool unsupported(nvmlReturn_t rc) { return rc == kNvmlErrorNotSupported || rc == kNvmlErrorFunctionNotFound; }

struct Gpu {
    nvmlDevice_t device = nullptr;
    std::string chip;     // "nvidia-pci-0100"
    std::string model;    // "NVIDIA GeForce RTX 3080"
    std::string busId;    // "01:00.0", to tell two of one model apart
    bool probed = false;  // which readings it supports is known
    std::vector<Feature> features;
};

// What the library reports now: every GPU that gives its name and PCI address. Which readings
// each supports is found on the GPU's own thread, since any call on a GPU may block.
std::vector<Gpu> discover(const Nvml& nvml) {
    std::vector<Gpu> gpus;
    unsigned count = 0;
    if (!nvml.deviceCount || !nvml.handleByIndex || nvml.deviceCount(&count) != kNvmlSuccess) return gpus;
    for (unsigned i = 0; i < count && i < 64; ++i) {
        Gpu gpu;
        if (nvml.handleByIndex(i, &gpu.device) != kNvmlSuccess) continue;
        nvmlPciInfo_t pci{};
        if (!nvml.pciInfo || nvml.pciInfo(gpu.device, &pci) != kNvmlSuccess) continue;
        pci.busIdLegacy[sizeof pci.busIdLegacy - 1] = '\0';
        gpu.chip = nvidiaChipName(pci.busIdLegacy);
        if (gpu.chip.empty()) continue;
        const std::string legacy = pci.busIdLegacy;
        gpu.busId = legacy.substr(legacy.find(':') + 1);
        char name[kNvmlDeviceNameBufferSize] = {};
        if (nvml.name && nvml.name(gpu.device, name, sizeof name) == kNvmlSuccess) {
            name[sizeof name - 1] = '\0';
            gpu.model = name;
        }
        if (gpu.model.empty()) gpu.model = "NVIDIA GPU";
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

// Every reading a GPU may give, as far as the library has the calls for them.
std::vector<Feature> candidates(const Nvml& nvml, nvmlDevice_t device) {
    std::vector<Feature> wanted = {{Kind::temperature, 0, "temp", "", "°C"}};
    if (nvml.numFans && nvml.fanSpeedOf) {
        unsigned fans = 0;
        if (nvml.numFans(device, &fans) == kNvmlSuccess)
            for (unsigned f = 0; f < fans && f < 16; ++f)
                wanted.push_back({Kind::fan, f, fmt::format("fan{}", f + 1),
                                  fans == 1 ? std::string("Fan") : fmt::format("Fan {}", f + 1), "%"});
    } else if (nvml.fanSpeed) {
        wanted.push_back({Kind::fan, 0, "fan1", "Fan", "%"});
    }
    wanted.push_back({Kind::power, 0, "power", "Power", "W"});
    wanted.push_back({Kind::coreClock, 0, "clock_core", "Core Clock", "MHz"});
    wanted.push_back({Kind::memoryClock, 0, "clock_memory", "Memory Clock", "MHz"});
    return wanted;
}

// One GPU's answers in one pass, filled on its thread: the readings called (all candidates
// when the GPU was not probed yet) and each call's return code and number.
struct GpuAnswers {
    std::vector<Feature> features;
    std::vector<std::pair<nvmlReturn_t, unsigned>> results;
};

class NvidiaSource final : public ReadingSource {
public:
    // `starting`: what the library's start finds, while it is still starting (null once started).
    NvidiaSource(std::shared_ptr<Nvml> nvml, std::shared_ptr<std::optional<std::vector<Gpu>>> starting,
                 std::unique_ptr<CallThread> libraryThread, std::chrono::milliseconds deadline)
        : nvml_(std::move(nvml)),
          libraryThread_(std::move(libraryThread)),
          deadline_(deadline),
          starting_(std::move(starting)) {
        takeStarted();
    }

    SourcePass read(const std::set<std::string>* keys) override {
        const std::lock_guard lock(mutex_);
        const auto until = std::chrono::steady_clock::now() + deadline_;
        SourcePass pass;
        if (starting_ && !takeStarted()) {
            // Still starting (a driver without its persistence daemon may take seconds).
            if (keys)
                for (const auto& key : *keys)
                    if (key.starts_with("nvidia-pci-")) pass.notAnswering.push_back(key);
            return pass;
        }
        if (rediscover_.exchange(false) && !rediscoverNow(until)) {
            rediscover_ = true;
            // The library is busy or slow: what was known does not answer this time.
            for (const auto& g : gpus_)
                for (const auto& f : g.gpu.features) notAnswering(pass, keys, g.gpu.chip + "/" + f.feature);
            return pass;
        }

        struct Posted {
            std::size_t gpu;
            std::shared_ptr<GpuAnswers> answers;  // null: its thread is still in an earlier call
        };
        std::vector<Posted> posted;
        std::set<std::string> known;
        for (std::size_t i = 0; i < gpus_.size(); ++i) {
            auto& g = gpus_[i];
            auto answers = std::make_shared<GpuAnswers>();
            if (g.gpu.probed) {
                for (const auto& f : g.gpu.features) {
                    const std::string key = g.gpu.chip + "/" + f.feature;
                    known.insert(key);
                    if (!keys || keys->contains(key)) answers->features.push_back(f);
                }
                if (answers->features.empty()) continue;
            }
            known.insert(g.gpu.chip + "/temp");
            const bool probe = !g.gpu.probed;
            const bool started = g.thread->post([nvml = nvml_, device = g.gpu.device, probe, answers] {
                if (probe) answers->features = candidates(*nvml, device);
                for (const auto& f : answers->features) answers->results.push_back(call(*nvml, device, f));
            });
            posted.push_back({i, started ? std::move(answers) : nullptr});
        }
        for (auto& p : posted) {
            auto& g = gpus_[p.gpu];
            if (!p.answers || !g.thread->waitUntil(until)) {
                if (!g.gpu.probed) {
                    // Not one answer yet: all that is known of it is that it has a temperature.
                    notAnswering(pass, keys, g.gpu.chip + "/temp");
                    continue;
                }
                for (const auto& f : g.gpu.features) notAnswering(pass, keys, g.gpu.chip + "/" + f.feature);
                continue;
            }
            const auto& answers = *p.answers;
            if (!g.gpu.probed) {
                // What the library lacks or does not support is left out from now on; what
                // fails for another reason is kept, and shows as not answering.
                g.gpu.features.clear();
                for (std::size_t f = 0; f < answers.features.size(); ++f)
                    if (!unsupported(answers.results[f].first)) g.gpu.features.push_back(answers.features[f]);
                g.gpu.probed = true;
            }
            for (std::size_t f = 0; f < answers.features.size(); ++f) {
                const Feature& feature = answers.features[f];
                const std::string key = g.gpu.chip + "/" + feature.feature;
                const auto [rc, value] = answers.results[f];
                if (unsupported(rc) || (keys && !keys->contains(key))) continue;
                known.insert(key);
                if (rc != kNvmlSuccess) {
                    pass.notAnswering.push_back(key);
                    continue;
                }
                pass.readings.push_back(reading(g, feature, value));
            }
        }
        // A GPU asked for by its key that is gone.
        if (keys)
            for (const auto& key : *keys)
                if (key.starts_with("nvidia-pci-") && !known.contains(key)) pass.notAnswering.push_back(key);
        return pass;
    }

    void rediscover() override { rediscover_ = true; }

private:
    struct Watched {
        Gpu gpu;
        std::string baseName;
        std::unique_ptr<CallThread> thread;
    };

    static void notAnswering(SourcePass& pass, const std::set<std::string>* keys, const std::string& key) {
        if (!keys || keys->contains(key)) pass.notAnswering.push_back(key);
    }

    static SMCReading reading(const Watched& g, const Feature& f, unsigned value) {
        SMCReading r;
        r.key = g.gpu.chip + "/" + f.feature;
        r.name = f.label.empty() ? g.baseName : g.baseName + " " + f.label;
        r.category = SMCCategory::gpu;
        r.type = "nvml";
        r.unit = f.unit;
        r.raw = std::to_string(value);
        // Power comes in milliwatts.
        r.numericValue = f.kind == Kind::power ? value / 1000.0 : static_cast<double>(value);
        r.chip = g.gpu.chip;
        r.feature = f.feature;
        return r;
    }

    void adopt(std::vector<Gpu> gpus) {
        std::vector<Watched> next;
        std::map<std::string, int> models;
        for (const auto& g : gpus) ++models[g.model];
        for (auto& g : gpus) {
            Watched w;
            w.baseName = models[g.model] > 1 ? g.model + " " + g.busId : g.model;
            // A GPU seen before keeps its thread: it may still be in a call.
            for (auto& old : gpus_)
                if (old.gpu.chip == g.chip && old.thread) w.thread = std::move(old.thread);
            if (!w.thread) w.thread = std::make_unique<CallThread>();
            w.gpu = std::move(g);
            next.push_back(std::move(w));
        }
        gpus_ = std::move(next);
    }

    // True once the library's start has finished (with GPUs or none).
    bool takeStarted() {
        if (!libraryThread_->waitUntil(std::chrono::steady_clock::now())) return false;
        if (*starting_) adopt(std::move(**starting_));
        starting_.reset();
        return true;
    }

    bool rediscoverNow(std::chrono::steady_clock::time_point until) {
        auto found = std::make_shared<std::vector<Gpu>>();
        if (!libraryThread_->post([nvml = nvml_, found] { *found = discover(*nvml); })) return false;
        if (!libraryThread_->waitUntil(until)) return false;
        adopt(std::move(*found));
        return true;
    }

    std::mutex mutex_;
    std::shared_ptr<Nvml> nvml_;
    std::unique_ptr<CallThread> libraryThread_;
    std::vector<Watched> gpus_;
    std::chrono::milliseconds deadline_;
    std::atomic<bool> rediscover_ = false;
    std::shared_ptr<std::optional<std::vector<Gpu>>> starting_;
};

}  // namespace

std::string nvidiaChipName(const std::string& pciBusId) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    int consumed = 0;
    if (std::sscanf(pciBusId.c_str(), "%x:%x:%x.%x%n", &domain, &bus, &device, &function, &consumed) != 4 ||
        static_cast<std::size_t>(consumed) != pciBusId.size() || bus > 0xff || device > 0x1f || function > 7)
        return {};
    return fmt::format("nvidia-pci-{:04x}", (domain << 16) + (bus << 8) + (device << 3) + function);
}

std::shared_ptr<ReadingSource> openNvidiaSource(const NvidiaSourceOptions& options) {
    auto nvml = std::make_shared<Nvml>();
    nvml->handle = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!nvml->handle) return nullptr;
    nvml->bind(nvml->init, {"nvmlInit_v2", "nvmlInit"});
    nvml->bind(nvml->shutdown, {"nvmlShutdown"});
    nvml->bind(nvml->deviceCount, {"nvmlDeviceGetCount_v2", "nvmlDeviceGetCount"});
    nvml->bind(nvml->handleByIndex, {"nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex"});
    nvml->bind(nvml->name, {"nvmlDeviceGetName"});
    // The versions differ only after the fields read here.
    nvml->bind(nvml->pciInfo, {"nvmlDeviceGetPciInfo_v3", "nvmlDeviceGetPciInfo_v2", "nvmlDeviceGetPciInfo"});
    nvml->bind(nvml->temperature, {"nvmlDeviceGetTemperature"});
    nvml->bind(nvml->numFans, {"nvmlDeviceGetNumFans"});
    nvml->bind(nvml->fanSpeedOf, {"nvmlDeviceGetFanSpeed_v2"});
    nvml->bind(nvml->fanSpeed, {"nvmlDeviceGetFanSpeed"});
    nvml->bind(nvml->powerUsage, {"nvmlDeviceGetPowerUsage"});
    nvml->bind(nvml->clockInfo, {"nvmlDeviceGetClockInfo"});
    if (!nvml->init || !nvml->shutdown) return nullptr;

    // Starting the library and finding the GPUs run on a thread of their own too: the source
    // waits for them a while, and takes what they find later if they take longer.
    auto thread = std::make_unique<CallThread>();
    auto found = std::make_shared<std::optional<std::vector<Gpu>>>();
    thread->post([nvml, found] {
        if (nvml->init() != kNvmlSuccess) return;
        nvml->initialised = true;
        *found = discover(*nvml);
    });
    if (thread->waitUntil(std::chrono::steady_clock::now() + options.startWait) && (!*found || (*found)->empty()))
        return nullptr;
    return std::make_shared<NvidiaSource>(std::move(nvml), std::move(found), std::move(thread), options.deadline);
}

}  // namespace kelvane
