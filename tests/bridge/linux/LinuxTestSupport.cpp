// SPDX-License-Identifier: GPL-3.0-or-later
#include "LinuxTestSupport.h"
#include "tests/bridge/BridgeReads.h"

#include "bridge/ReadingSource.h"

#include <umockdev.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace kelvane::test {

std::filesystem::path linuxFixture(const std::string& relative) {
    const char* source = std::getenv("KELVANE_SOURCE_DIR");
    const std::filesystem::path base = source ? source : KELVANE_TEST_SOURCE_DIR;
    return base / "tests" / "bridge" / "linux" / relative;
}

std::string readFixture(const std::string& relative) {
    std::ifstream in(linuxFixture(relative));
    if (!in) throw std::runtime_error("missing fixture " + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {}

Testbed::~Testbed() { g_object_unref(testbed_); }

void Testbed::add(const std::string& text) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        throw std::runtime_error("umockdev tree: " + message);
    }
}

void Testbed::uevent(const std::string& devicePath, const std::string& action) {
    umockdev_testbed_uevent(testbed_, devicePath.c_str(), action.c_str());
}

void Testbed::remove(const std::string& devicePath) { umockdev_testbed_remove_device(testbed_, devicePath.c_str()); }

void Testbed::addFile(const std::string& fixture) { add(readFixture(fixture)); }

void Testbed::setAttribute(const std::string& devicePath, const std::string& name, const std::string& value) {
    umockdev_testbed_set_attribute(testbed_, devicePath.c_str(), name.c_str(), value.c_str());
}

std::string Testbed::root() const {
    gchar* dir = umockdev_testbed_get_root_dir(testbed_);
    std::string out = dir;
    g_free(dir);
    return out;
}

std::string runCommand(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
    return out;
}

SensorsOutput parseSensorsU(const std::string& text) {
    SensorsOutput out;
    std::istringstream in(text);
    std::string line, chip, label;
    while (std::getline(in, line)) {
        if (line.empty()) {
            chip.clear();
            continue;
        }
        if (chip.empty()) {
            chip = line;
            continue;
        }
        if (line.starts_with("Adapter:")) continue;
        if (line.starts_with("  ")) {
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            const auto sub = line.substr(2, colon - 2);
            out.values[chip][sub] = std::stod(line.substr(colon + 1));
            const auto feature = sub.substr(0, sub.find('_'));
            out.labels[chip][feature] = label;
            continue;
        }
        if (!line.empty() && line.back() == ':') label = line.substr(0, line.size() - 1);
    }
    return out;
}

SensorsOutput runSensorsU(const std::string& config) {
    return parseSensorsU(runCommand("sensors -u -c '" + config + "'"));
}

std::map<std::string, SMCKeyDictionary> readAllByKey() {
    std::map<std::string, SMCKeyDictionary> out;
    for (auto& d : readEveryListedKey()) out[d.key] = d;
    return out;
}

std::map<std::string, SMCKeyDictionary> readFansByKey() {
    std::map<std::string, SMCKeyDictionary> out;
    for (auto& d : SMCBridge::readSMCSuperIOFans()) out[d.key] = d;
    return out;
}

void resetBridge() {
    SMCBridge::setService(std::make_shared<NoSMCService>());
    SMCBridge::setRegistry(nullptr);
}

}  // namespace kelvane::test
