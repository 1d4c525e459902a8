// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bridge/ReadingSource.h"

namespace kelvane {

struct UDisks2SourceOptions {
    // Empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS, else its standard socket).
    std::string busAddress;
    // Where a drive's block device is looked up to tell whether hwmon reports it.
    std::string sysfsRoot = "/sys";
    // How long connecting and finding the drives, or one pass, may take.
    std::chrono::milliseconds deadline{1000};
    // UDisks2 reads SMART every ten minutes while a drive is awake, and leaves a sleeping drive
    // asleep: a temperature older than this is not current.
    std::chrono::seconds oldest{30 * 60};
};

// The temperature of SATA drives that hwmon does not report (no drivetemp), as UDisks2 last
// read it from their SMART data (org.freedesktop.UDisks2.Drive.Ata SmartTemperature). Only
// UDisks2's own values are read: nothing asks it to read SMART again, so no sleeping disk is
// woken. Keys come from the drive's WWN, else its serial: "udisks2-wwn-0x5000c500a1b2c3d4/temp",
// "udisks2-serial-WD-WCC4E0123456/temp"; names are the drive's model. Calls never start
// UDisks2 and give up at the deadline.
//
// Null when UDisks2 is not on the bus or has no such drive: no source.
std::shared_ptr<ReadingSource> openUDisks2Source(const UDisks2SourceOptions& options = {});

// The chip part of a drive's key: from its WWN, else its serial, else UDisks2's id; empty
// when it has none of them.
std::string udisks2ChipName(const std::string& wwn, const std::string& serial, const std::string& id);

}  // namespace kelvane
