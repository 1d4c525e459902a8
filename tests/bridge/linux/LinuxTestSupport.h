// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Testbeds of recorded sysfs trees, `sensors -u` output, and reads through
// SMCBridge over the Linux sources.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/SMCBridge.h"

struct _UMockdevTestbed;

namespace kelvane::test {

std::filesystem::path linuxFixture(const std::string& relative);  // under tests/bridge/linux
std::string readFixture(const std::string& relative);

// A umockdev testbed: while it lives, /sys is the tree loaded into it.
class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    void add(const std::string& umockdevText);  // a tree in umockdev's record format
    void addFile(const std::string& fixture);
    // Rewrites one attribute file, e.g. ("/sys/devices/platform/coretemp.0/hwmon/hwmon1", "temp2_input", "x").
    void setAttribute(const std::string& devicePath, const std::string& name, const std::string& value);
    std::string root() const;
    // The kernel's announcement of a device ("add", "remove", "change"), as a netlink
    // listener in this process receives it.
    void uevent(const std::string& devicePath, const std::string& action);
    // Removes a device and everything under it.
    void remove(const std::string& devicePath);

private:
    _UMockdevTestbed* testbed_;
};

// Output of a shell command run in this process's testbed (stderr dropped).
std::string runCommand(const std::string& command);

// `sensors -u` parsed: chip -> subfeature ("temp1_input") -> value, and chip ->
// feature ("temp1") -> label.
struct SensorsOutput {
    std::map<std::string, std::map<std::string, double>> values;
    std::map<std::string, std::map<std::string, std::string>> labels;
};
SensorsOutput parseSensorsU(const std::string& text);
SensorsOutput runSensorsU(const std::string& config);

// Every key SMCBridge reads from the installed service, by key.
std::map<std::string, SMCKeyDictionary> readAllByKey();
// Registry fans as SMCBridge's walk produces them, by key.
std::map<std::string, SMCKeyDictionary> readFansByKey();

// Drops the installed SMC, registry and reading sources (and with them libsensors).
void resetBridge();

}  // namespace kelvane::test
