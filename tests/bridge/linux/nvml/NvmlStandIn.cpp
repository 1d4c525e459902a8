// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the NVIDIA driver's libnvidia-ml.so.1, for machines without an NVIDIA GPU.
// It answers the calls Kelvane makes with the library's return codes, from a scene file named
// by KELVANE_NVML_STANDIN that it reads again at every call, so a test can change the scene
// while a program runs. Lines:
//   init CODE                    nvmlInit answers CODE
//   init block                   nvmlInit waits until the line says otherwise
//   gpu BUSID MODEL...           the next GPU (index 0, 1, ...)
//   N lost                       every call on GPU N answers GPU_IS_LOST
//   N CALL VALUE                 CALL is temp, fans, fan0, fan1..., power (mW), clock_core, clock_memory
//   N CALL error CODE
//   N CALL block                 the call waits until the line says otherwise
// A call with no line answers NOT_SUPPORTED. KELVANE_NVML_STANDIN_LOG, when set, collects one
// line per nvmlInit and nvmlShutdown.
// Built twice: in full, and as an older driver's library without the per-fan calls and power.
#include <chrono>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSuccess = 0;
constexpr int kUninitialized = 1;
constexpr int kInvalidArgument = 2;
constexpr int kNotSupported = 3;
constexpr int kInsufficientSize = 7;
constexpr int kGpuIsLost = 15;

struct Answer {
    bool found = false;
    bool block = false;
    int code = kNotSupported;
    unsigned value = 0;
};

struct Scene {
    int init = kSuccess;
    bool initBlocks = false;
    std::vector<std::pair<std::string, std::string>> gpus;  // bus id, model
};

std::vector<std::string> sceneLines() {
    std::vector<std::string> lines;
    const char* path = std::getenv("KELVANE_NVML_STANDIN");
    if (!path) return lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Scene scene() {
    Scene s;
    for (const auto& line : sceneLines()) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "init") {
            std::string code;
            in >> code;
            if (code == "block") s.initBlocks = true;
            else s.init = std::stoi(code);
        }
        if (word == "gpu") {
            std::string bus, model;
            in >> bus;
            std::getline(in >> std::ws, model);
            s.gpus.emplace_back(bus, model);
        }
    }
    return s;
}

Answer lookup(unsigned gpu, const std::string& call) {
    Answer a;
    for (const auto& line : sceneLines()) {
        std::istringstream in(line);
        unsigned n = 0;
        std::string what, value;
        if (!(in >> n >> what) || n != gpu) continue;
        if (what == "lost") return {true, false, kGpuIsLost, 0};
        if (what != call || !(in >> value)) continue;
        a.found = true;
        if (value == "block") a.block = true;
        else if (value == "error") in >> a.code;
        else a = {true, false, kSuccess, static_cast<unsigned>(std::stoul(value))};
    }
    return a;
}

std::atomic<bool> initialised = false;

void log(const char* what) {
    if (const char* path = std::getenv("KELVANE_NVML_STANDIN_LOG")) {
        std::ofstream out(path, std::ios::app);
        out << what << "\n";
    }
}

unsigned indexOf(void* device) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(device) - 1); }

int answer(void* device, const std::string& call, unsigned* value) {
    if (!initialised) return kUninitialized;
    if (!device || !value) return kInvalidArgument;
    // Blocks as a driver call into a hung GPU does; let go after a while so no test hangs for ever.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Answer a = lookup(indexOf(device), call);
    while (a.block && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        a = lookup(indexOf(device), call);
    }
    if (a.code == kSuccess) *value = a.value;
    return a.block ? kGpuIsLost : a.code;
}

}  // namespace

extern "C" {

struct PciInfo {
    char busIdLegacy[16];
    unsigned domain, bus, device, pciDeviceId, pciSubSystemId;
    char busId[32];
};

__attribute__((visibility("default"))) int nvmlInit_v2() {
    log("init");
    // Starts as slowly as a driver without its persistence daemon, while the scene says so.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (scene().initBlocks && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int code = scene().init;
    initialised = code == kSuccess;
    return code;
}

__attribute__((visibility("default"))) int nvmlShutdown() {
    log("shutdown");
    if (!initialised) return kUninitialized;
    initialised = false;
    return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetCount_v2(unsigned* count) {
    if (!initialised) return kUninitialized;
    *count = static_cast<unsigned>(scene().gpus.size());
    return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
    if (!initialised) return kUninitialized;
    if (index >= scene().gpus.size()) return kInvalidArgument;
    if (lookup(index, "").code == kGpuIsLost) return kGpuIsLost;
    *device = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index) + 1);
    return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetName(void* device, char* name, unsigned length) {
    if (!initialised) return kUninitialized;
    const auto gpus = scene().gpus;
    if (indexOf(device) >= gpus.size()) return kInvalidArgument;
    const auto& model = gpus[indexOf(device)].second;
    if (length <= model.size()) return kInsufficientSize;
    std::memcpy(name, model.c_str(), model.size() + 1);
    return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetPciInfo_v3(void* device, PciInfo* pci) {
    if (!initialised) return kUninitialized;
    const auto gpus = scene().gpus;
    if (indexOf(device) >= gpus.size()) return kInvalidArgument;
    const std::string& id = gpus[indexOf(device)].first;  // "00000000:01:00.0"
    std::memset(pci, 0, sizeof *pci);
    std::snprintf(pci->busId, sizeof pci->busId, "%s", id.c_str());
    std::snprintf(pci->busIdLegacy, sizeof pci->busIdLegacy, "%s",
                  id.substr(id.size() > 12 ? id.size() - 12 : 0).c_str());
    std::sscanf(id.c_str(), "%x:%x:%x", &pci->domain, &pci->bus, &pci->device);
    pci->pciDeviceId = 0x220610de;
    return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetTemperature(void* device, int sensor, unsigned* temp) {
    if (sensor != 0) return kInvalidArgument;
    return answer(device, "temp", temp);
}

__attribute__((visibility("default"))) int nvmlDeviceGetFanSpeed(void* device, unsigned* speed) {
    return answer(device, "fan0", speed);
}

#ifndef KELVANE_NVML_OLD_DRIVER
__attribute__((visibility("default"))) int nvmlDeviceGetNumFans(void* device, unsigned* fans) {
    return answer(device, "fans", fans);
}

__attribute__((visibility("default"))) int nvmlDeviceGetFanSpeed_v2(void* device, unsigned fan, unsigned* speed) {
    return answer(device, "fan" + std::to_string(fan), speed);
}

__attribute__((visibility("default"))) int nvmlDeviceGetPowerUsage(void* device, unsigned* power) {
    return answer(device, "power", power);
}
#endif

__attribute__((visibility("default"))) int nvmlDeviceGetClockInfo(void* device, int type, unsigned* clock) {
    if (type == 0) return answer(device, "clock_core", clock);
    if (type == 2) return answer(device, "clock_memory", clock);
    return kNotSupported;
}

}  // extern "C"
