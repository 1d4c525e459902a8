// SPDX-License-Identifier: GPL-3.0-or-later
// The UDisks2 source against UDisks2's interface played by python-dbusmock on a private system bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <map>

#include "PrivateSystemBus.h"
#include "bridge/linux/UDisks2Source.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// An SSD and a disk awake; a disk drivetemp reports; a disk asleep for two hours; one asleep since
// UDisks2 found it; a USB stick without SMART; an NVMe drive (no Drive.Ata).
const char* const kDrives = R"({"drives": [
 {"id": "Samsung_SSD_870_EVO_1TB_S6PUNX0T123456A", "model": "Samsung SSD 870 EVO 1TB", "serial": "S6PUNX0T123456A",
  "wwn": "0x5002538F4221ABCD", "device": "sda", "kelvin": 311.15, "updated_ago": 5},
 {"id": "WDC_WD40EFRX_68N32N0_WD_WCC7K1234567", "model": "WDC WD40EFRX-68N32N0", "serial": "WD-WCC7K1234567",
  "device": "sdb", "kelvin": 308.65, "updated_ago": 300},
 {"id": "ST2000DM008_2FR102_ZFL1ABCD", "model": "ST2000DM008-2FR102", "serial": "ZFL1ABCD",
  "wwn": "0x5000c500c1a2b3c4", "device": "sdc", "kelvin": 309.15, "updated_ago": 5},
 {"id": "ST4000VN008_2DR166_ZDH1SLEEP", "model": "ST4000VN008-2DR166", "serial": "ZDH1SLEEP",
  "wwn": "0x5000c500d0000001", "device": "sdd", "kelvin": 305.15, "updated_ago": 7200},
 {"id": "ST4000VN008_2DR166_ZDH1NEVER", "model": "ST4000VN008-2DR166", "serial": "ZDH1NEVER",
  "wwn": "0x5000c500d0000002", "device": "sde", "kelvin": 0, "updated_ago": null},
 {"id": "SanDisk_Cruzer_Blade_4C530001", "model": "Cruzer Blade", "serial": "4C530001", "device": "sdf",
  "smart": false},
 {"id": "Samsung_SSD_980_PRO_1TB_S5GXNX0R", "model": "Samsung SSD 980 PRO 1TB", "serial": "S5GXNX0R",
  "device": "nvme0n1", "ata": false}
]})";

// Each test gets its own bus, directory and options, since gtest builds the fixture anew every
// time. UDisks2 itself is not started here: a test starts it with the drives it wants, or leaves
// it out to see what the source does without it.
class UDisks2SourceTest : public ::testing::Test {
protected:
    // The hwmon4 directory under sdc is the only sign that hwmon covers that drive. The source
    // looks for it below sysfsRoot, so the host's own disks play no part.
    void SetUp() override {
        // sdc is reported by drivetemp.
        std::filesystem::create_directories(bus_.dir() + "/sys/block/sdc/device/hwmon/hwmon4");
        // sda has a device directory without an hwmon child, so the directory alone must not count
        // as being reported by hwmon.
        std::filesystem::create_directories(bus_.dir() + "/sys/block/sda/device");
        options_.busAddress = bus_.address();
        options_.sysfsRoot = bus_.dir() + "/sys";
        options_.deadline = 2s;
    }
    // Indexes a pass by key, so checks do not depend on the order of the readings. Two readings
    // with one key would collapse into the later one.
    static std::map<std::string, SMCReading> byKey(const SourcePass& pass) {
        std::map<std::string, SMCReading> out;
        for (const auto& r : pass.readings) out[r.key] = r;
        return out;
    }

    test::PrivateSystemBus bus_;
    UDisks2SourceOptions options_;
};

// Follows the seven drives of kDrives through a full pass, then a pass limited to chosen keys, and
// at the end checks which D-Bus calls that took.
TEST_F(UDisks2SourceTest, DrivesHwmonDoesNotReportGiveTheTemperatureUDisks2Has) {
    ASSERT_TRUE(bus_.startUDisks2(kDrives));
    auto source = openUDisks2Source(options_);
    ASSERT_TRUE(source);
    const auto pass = source->read(nullptr);
    const auto readings = byKey(pass);
    // Two of seven: sda and sdb. The two sleeping disks go to notAnswering; sdc, the USB stick and
    // the NVMe drive appear in neither list.
    ASSERT_EQ(readings.size(), 2u);
    const auto& ssd = readings.at("udisks2-wwn-0x5002538f4221abcd/temp");
    EXPECT_EQ(ssd.name, "Samsung SSD 870 EVO 1TB");
    // UDisks2 gives kelvin: 311.15 - 273.15 = 38.0. The comparison is exact, so a residue from the
    // subtraction would fail it, while raw keeps the kelvin figure as text.
    EXPECT_EQ(ssd.numericValue, 38.0);
    EXPECT_EQ(ssd.unit, "°C");
    EXPECT_EQ(ssd.category, SMCCategory::storage);
    EXPECT_EQ(ssd.raw, "311.15");
    EXPECT_EQ(ssd.chip, "udisks2-wwn-0x5002538f4221abcd");
    EXPECT_EQ(ssd.feature, "temp");
    // No WWN: the serial.
    const auto& disk = readings.at("udisks2-serial-WD-WCC7K1234567/temp");
    EXPECT_EQ(disk.name, "WDC WD40EFRX-68N32N0");
    // 308.65 K is 35.5 °C. This value is 300 seconds old and still counts as current; the one 7200
    // seconds old does not.
    EXPECT_EQ(disk.numericValue, 35.5);
    // Asleep: its value is not current, and nothing woke it to get another.
    EXPECT_THAT(pass.notAnswering,
                UnorderedElementsAre("udisks2-wwn-0x5000c500d0000001/temp", "udisks2-wwn-0x5000c500d0000002/temp"));

    // One key this source can read and one that belongs to sdc. A pass given a set reports on
    // those keys only, so sda and the sleeping disks drop out of both lists.
    const std::set<std::string> pinned = {"udisks2-serial-WD-WCC7K1234567/temp", "udisks2-wwn-0x5000c500c1a2b3c4/temp"};
    const auto some = source->read(&pinned);
    ASSERT_EQ(some.readings.size(), 1u);
    EXPECT_EQ(some.readings[0].key, "udisks2-serial-WD-WCC7K1234567/temp");
    // The drive hwmon reports is not this source's to read.
    EXPECT_THAT(some.notAnswering, UnorderedElementsAre("udisks2-wwn-0x5000c500c1a2b3c4/temp"));

    // Only calls that fetch the object list or a drive's properties may appear. Any other call,
    // such as one asking a drive for fresh SMART data, could wake a sleeping disk and fails here.
    std::istringstream log(bus_.callLog());
    int calls = 0;
    for (std::string line; std::getline(log, line); ++calls)
        EXPECT_TRUE(line.find(" GetManagedObjects") != std::string::npos ||
                    line.find(" GetAll /org/freedesktop/UDisks2/drives/") != std::string::npos)
            << line;
    // An empty log would pass the loop above without checking anything.
    EXPECT_GT(calls, 0);
}

TEST_F(UDisks2SourceTest, NoUDisks2OrNoBusIsNoSourceWithoutWaiting) {
    // Far above the 5 s limit checked below, so a source that simply waited out its deadline would
    // fail: the refusal has to come from the error itself.
    options_.deadline = 10s;
    const struct {
        const char* what;
        std::string address;
    } cases[] = {
        {"UDisks2 not on the bus", bus_.address()},
        {"no bus", "unix:path=" + bus_.dir() + "/none"},
        {"not an address", "tcp:host=localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        options_.busAddress = c.address;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(openUDisks2Source(options_));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    // UDisks2 without a drive it can read.
    ASSERT_TRUE(bus_.startUDisks2(
        R"({"drives": [{"id": "stick", "model": "Cruzer", "serial": "1", "device": "sdf", "smart": false}]})"));
    // The loop left the last unusable address in the options. Without this line the check would
    // pass for the wrong reason.
    options_.busAddress = bus_.address();
    EXPECT_FALSE(openUDisks2Source(options_));
}

// The listening socket lets the client connect, but no reply ever comes to its first bytes, so
// only the deadline can end the attempt.
TEST_F(UDisks2SourceTest, ABusThatNeverAnswersCostsTheDeadlineOnly) {
    const std::string path = bus_.dir() + "/silent";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed because bind is given the whole struct: the path ends at its first NUL.
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // accepted by the kernel, never answered
    options_.busAddress = "unix:path=" + path;
    options_.deadline = 300ms;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(openUDisks2Source(options_));
    // Ten times the 300 ms deadline, which leaves room for a slow machine yet still catches a wait
    // without limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    ::close(listener);
}

TEST_F(UDisks2SourceTest, UDisks2VanishingLeavesItsDrivesNotAnsweringUntilItIsBack) {
    ASSERT_TRUE(bus_.startUDisks2(kDrives));
    auto source = openUDisks2Source(options_);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->read(nullptr).readings.size(), 2u);

    bus_.stopUDisks2();
    const auto started = std::chrono::steady_clock::now();
    const auto gone = source->read(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_THAT(gone.readings, IsEmpty());
    // The two drives read before plus the two asleep: known drives stay listed while UDisks2 is
    // away.
    EXPECT_EQ(gone.notAnswering.size(), 4u);

    // Back, with one drive fewer: the drives are found again.
    ASSERT_TRUE(bus_.startUDisks2(R"({"drives": [
 {"id": "WDC_WD40EFRX_68N32N0_WD_WCC7K1234567", "model": "WDC WD40EFRX-68N32N0", "serial": "WD-WCC7K1234567",
  "device": "sdb", "kelvin": 309.15, "updated_ago": 1}]})"));
    SourcePass back;
    // Finding the drives again may take more than one pass, so up to three are allowed.
    for (int i = 0; i < 3 && back.readings.empty(); ++i) back = source->read(nullptr);
    ASSERT_EQ(back.readings.size(), 1u);
    EXPECT_EQ(back.readings[0].key, "udisks2-serial-WD-WCC7K1234567/temp");
    EXPECT_EQ(back.readings[0].numericValue, 36.0);
    // A full pass forgets the drives that did not come back. Asked for by key, as below, such a
    // drive is still named as not answering.
    EXPECT_THAT(back.notAnswering, IsEmpty());
    const std::set<std::string> pinned = {"udisks2-wwn-0x5002538f4221abcd/temp"};
    EXPECT_THAT(source->read(&pinned).notAnswering, UnorderedElementsAre("udisks2-wwn-0x5002538f4221abcd/temp"));

    // The bus itself gone.
    bus_.stopBus();
    EXPECT_THAT(source->read(nullptr).notAnswering, UnorderedElementsAre("udisks2-serial-WD-WCC7K1234567/temp"));
}

// Pausing keeps UDisks2 on the bus but silent, unlike stopping it, so calls get no error and have
// to time out.
TEST_F(UDisks2SourceTest, AHungUDisks2CostsOnePassItsDeadlineAndTheNextOnesLittle) {
    ASSERT_TRUE(bus_.startUDisks2(kDrives));
    options_.deadline = 2s;
    auto source = openUDisks2Source(options_);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->read(nullptr).readings.size(), 2u);

    bus_.pauseUDisks2(true);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(source->read(nullptr).notAnswering.size(), 4u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    started = std::chrono::steady_clock::now();
    // If each pass waited its full 2 s, these five would take 10 s.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(source->read(nullptr).notAnswering.size(), 4u);
    // Five more passes take less than the one deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    bus_.pauseUDisks2(false);
    SourcePass back;
    // Counts passes, not time, and stops as soon as both awake drives are read again.
    for (int i = 0; i < 20 && back.readings.size() != 2; ++i) back = source->read(nullptr);
    EXPECT_EQ(back.readings.size(), 2u);
}

// The WWN is lowercased, while a serial keeps its case and has the space and slash replaced: "AB
// 12/34" becomes AB_12_34. With nothing to go by, the name is empty.
TEST(UDisks2ChipName, TheWwnElseTheSerialElseTheId) {
    const struct {
        const char* wwn;
        const char* serial;
        const char* id;
        const char* chip;
    } cases[] = {
        {"0x5002538F4221ABCD", "S6PUN", "x", "udisks2-wwn-0x5002538f4221abcd"},
        {"", "WD-WCC7K1234567", "x", "udisks2-serial-WD-WCC7K1234567"},
        {"", "AB 12/34", "x", "udisks2-serial-AB_12_34"},
        {"", "", "VBOX_HARDDISK_VB01", "udisks2-id-VBOX_HARDDISK_VB01"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(udisks2ChipName(c.wwn, c.serial, c.id), c.chip) << c.serial;
}

TEST(DBusWire, MalformedBodiesAreRefused) {
    using namespace std::string_literals;
    // Numbers are least significant byte first, so \x03\0\0\0 is 3. A string's length leaves out
    // its closing NUL, and an array's length counts bytes, not elements: 8 for two "u" values.
    const struct {
        // Needs std::string with the s suffix: a plain literal would end at its first NUL and lose
        // most of the body.
        std::string body;
        const char* signature;
        bool ok;
    } cases[] = {
        {"\x03\0\0\0abc\0"s, "s", true},
        {"\x03\0\0\0abc"s, "s", false},            // no NUL
        {"\x09\0\0\0abc\0"s, "s", false},          // longer than the body
        {"\x02\0\0\0"s, "b", false},               // a boolean is 0 or 1
        {"\x01\0\0\0\0\0\0\0\x07"s, "ay", false},  // array past the end
        {"\x01y\0\x05"s, "v", true},
        {"\x02yy\0\x05"s, "v", false},  // two types in one variant
        {""s, "a{vs}", false},          // a dict key must be basic
        {"\x01\0\0\0\x2a\0\0\0"s, "ui", true},
        {"\x01\0\0\0\x2a\0\0\0\0"s, "ui", false},  // bytes left over
        {"\x03\0\0\0abc"s, "ay", true},
        {"\x04\0\0\0abc"s, "ay", false},
        {"\x08\0\0\0\x01\0\0\0\x02\0\0\0"s, "au", true},
        {"\x08\0\0\0\x01\0\0\0\x02\0\0"s, "au", false},
    };
    // The body size is printed with the signature, since several cases share a signature and
    // differ only in length.
    for (const auto& c : cases)
        EXPECT_EQ(dbus::decodeBody(c.body, c.signature, false).has_value(), c.ok)
            << c.signature << " " << c.body.size();
}

}  // namespace
}  // namespace kelvane
