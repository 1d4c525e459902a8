// SPDX-License-Identifier: GPL-3.0-or-later
// The registry fan reader: hints, conversions, naming, de-duplication, limits and cache.

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "TestSMC.h"
#include "bridge/SMCBridge.h"

namespace kelvane::test {
namespace {

RegistryValue num(double v) {
    RegistryValue r;
    r.kind = RegistryValue::Kind::number;
    r.number = v;
    return r;
}
RegistryValue data(std::vector<std::uint8_t> bytes) {
    RegistryValue r;
    r.kind = RegistryValue::Kind::data;
    r.data = std::move(bytes);
    return r;
}
RegistryValue text(std::string s) {
    RegistryValue r;
    r.kind = RegistryValue::Kind::text;
    r.text = std::move(s);
    return r;
}
RegistryValue other() { return RegistryValue{}; }

RegistryEntry entry(std::string cls, std::string name, std::vector<RegistryProperty> props) {
    return {std::move(cls), std::move(name), std::move(props)};
}

class FanReaderTest : public ::testing::Test {
protected:
    BridgeReset reset;
    std::shared_ptr<TestRegistry> registry = std::make_shared<TestRegistry>();
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};

    FanReaderTest() {
        SMCBridge::setClock([this] { return now; });
    }
    std::vector<SMCKeyDictionary> read(std::vector<RegistryEntry> entries) {
        registry->entries = std::move(entries);
        SMCBridge::setRegistry(registry);
        return SMCBridge::readSMCSuperIOFans();
    }
    static std::vector<std::string> keys(const std::vector<SMCKeyDictionary>& fans) {
        std::vector<std::string> out;
        for (const auto& f : fans) out.push_back(f.key);
        return out;
    }
    static std::vector<std::string> names(const std::vector<SMCKeyDictionary>& fans) {
        std::vector<std::string> out;
        for (const auto& f : fans) out.push_back(f.name.value_or("?"));
        return out;
    }
};

TEST_F(FanReaderTest, ProviderTachometerBecomesAFanReading) {
    const auto fans =
        read({entry("VirtualSMC", "VirtualSMC", {{"IOClass", text("VirtualSMC")}, {"Tach 1", num(1250)}})});
    ASSERT_EQ(fans.size(), 1u);
    SMCKeyDictionary expected;
    expected.key = "FAN0";
    expected.type = "ioreg";
    expected.value = "1250";
    expected.raw = "4E2";
    expected.size = 0;
    expected.status = "OK";
    expected.numericValue = 1250;
    expected.name = "Tach 1";
    expected.category = "Fans";
    expected.unit = "RPM";
    EXPECT_EQ(fans[0], expected);
}

TEST_F(FanReaderTest, ProvidersAreRecognisedByDescriptionAndOthersNeedAFanPrefix) {
    auto withCompatible =
        entry("IOACPIPlatformDevice", "EC0", {{"compatible", text("ACPISensors")}, {"tach0", num(900)}});
    auto compatibleAsData =
        entry("IOACPIPlatformDevice", "EC1",
              {{"compatible", data({'f', 'a', 'k', 'e', 's', 'm', 'c'})}, {"tach0", num(901)}, {"fan1", num(902)}});
    auto withModel = entry("AppleACPIPlatformExpert", "ACPI", {{"model", text("FakeSMC")}, {"RPM 2", num(903)}});
    auto plain = entry("IOPCIDevice", "pci8086",
                       {{"CPU Fan", num(1000)},
                        {"Fan Speed", num(1100)},
                        {"FAN2", num(1200)},
                        {"fan3", num(1300)},
                        {"Speed", num(1400)}});
    const auto fans = read({withCompatible, compatibleAsData, withModel, plain});
    std::vector<double> speeds;
    for (const auto& f : fans) speeds.push_back(*f.numericValue);
    EXPECT_EQ(speeds, (std::vector<double>{900, 902, 903, 1100, 1200, 1300}));
}

TEST_F(FanReaderTest, KeysAndNamesFromPropertyNamesOrTheCounter) {
    const auto fans = read({entry("SMCSuperIO", "SMCSuperIO",
                                  {{"F0Ac", num(1000)},
                                   {"FAN", num(1001)},
                                   {"F1Ac", num(1002)},
                                   {"FAN3", num(1003)},
                                   {"fan\t", num(1004)},
                                   {"Fan 5", num(1005)}})});
    EXPECT_EQ(keys(fans), (std::vector<std::string>{"F0Ac", "FAN1", "F1Ac", "FAN3", "FAN4", "FAN5"}));
    EXPECT_EQ(names(fans), (std::vector<std::string>{"Fan 0", "FAN", "Fan 2", "Fan 3", "fan\t", "Fan 5"}));
}

TEST_F(FanReaderTest, TheCounterKeyStopsAtFan9ButNamesKeepCounting) {
    std::vector<RegistryProperty> tach;
    std::vector<RegistryProperty> own;
    for (int i = 0; i < 11; ++i) tach.push_back({fmt::format("Tach {}", i), num(1000 + i)});
    for (int i = 0; i < 10; ++i) own.push_back({fmt::format("FAN{}", i), num(2000 + i)});
    auto fans = read({entry("SMCSuperIO", "a", tach)});
    EXPECT_EQ(keys(fans), (std::vector<std::string>{"FAN0", "FAN1", "FAN2", "FAN3", "FAN4", "FAN5", "FAN6", "FAN7",
                                                    "FAN8", "FAN9", "FAN9"}));
    EXPECT_EQ(fans.back().name, "Tach 10");

    fans = read({entry("SMCSuperIO", "a", own), entry("SMCSuperIO", "b", {{"FAN9", num(3000)}})});
    ASSERT_EQ(fans.size(), 11u);
    EXPECT_EQ(fans.back().key, "FAN9");
    for (int i = 0; i < 11; ++i) EXPECT_EQ(fans[i].name, fmt::format("Fan {}", i));
}

TEST_F(FanReaderTest, SpeedConversionsAndRejections) {
    struct Case {
        const char* what;
        RegistryValue value;
        std::optional<std::string> shown;  // nullopt: skipped
        std::string raw;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"data big-endian", data({0x05, 0xDC}), "1500", "05DC"},
        {"data little-endian", data({0xDC, 0x05}), "1500", "DC05"},
        {"data plausible both ways", data({0x0A, 0x0B}), "2571", "0A0B"},
        {"data implausible both ways", data({0x00, 0x10}), "4096", "0010"},
        {"data zero", data({0x00, 0x00}), "0", "0000"},
        {"data above 30000", data({0xFF, 0xFF}), std::nullopt, ""},
        {"data one byte", data({0x50}), "80", "50"},
        {"data only the first two bytes", data({0x05, 0xDC, 0xFF}), "1500", "05DCFF"},
        {"data empty", data({}), std::nullopt, ""},
        {"number zero", num(0), "0", "0"},
        {"number fraction", num(1250.75), "1250.75", "4E2"},
        {"number 30000", num(30000), "30000", "7530"},
        {"number above", num(30000.5), std::nullopt, ""},
        {"number negative", num(-1), std::nullopt, ""},
        {"number infinite", num(inf), std::nullopt, ""},
        {"number nan", num(std::nan("")), std::nullopt, ""},
        {"text with unit", text("1250 rpm"), "1250", "1250 rpm"},
        {"text leading blanks", text("  980.5"), "980.50", "  980.5"},
        {"text zero", text("0"), std::nullopt, ""},
        {"text word", text("fast"), std::nullopt, ""},
        {"text negative", text("-5"), std::nullopt, ""},
        {"text infinite", text("1e999"), std::nullopt, ""},
        {"text above", text("40000"), std::nullopt, ""},
        {"other", other(), std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fans = read({entry("SMCSuperIO", "SMCSuperIO", {{"Fan", c.value}})});
        if (!c.shown) {
            EXPECT_TRUE(fans.empty());
            continue;
        }
        ASSERT_EQ(fans.size(), 1u);
        EXPECT_EQ(fans[0].value, *c.shown);
        EXPECT_EQ(fans[0].raw, c.raw);
    }
}

TEST_F(FanReaderTest, TheSameFanSeenTwiceIsOneFan) {
    const auto fans = read({
        entry("SMCSuperIO", "SMCSuperIO", {{"Fan 0", num(1250.4)}}),
        entry("SMCSuperIO", "SMCSuperIO", {{"Fan 0", num(1249.6)}}),  // same rounded speed
        entry("SMCSuperIO", "SMCSuperIO", {{"Fan 0", num(1300)}}),
        entry("SMCSuperIO", "other", {{"Fan 0", num(1300)}}),
    });
    ASSERT_EQ(fans.size(), 3u);
    EXPECT_EQ(fans[0].numericValue, 1250.4);
    EXPECT_EQ(fans[1].numericValue, 1300);
}

TEST_F(FanReaderTest, WalkLimits) {
    std::vector<RegistryProperty> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({fmt::format("Fan {}", i), num(1000 + i)});
    // The second entry starts with 10 fans found and is taken whole; the third is never fetched.
    auto fans = read({entry("SMCSuperIO", "a", ten), entry("SMCSuperIO", "b", ten), entry("SMCSuperIO", "c", ten)});
    EXPECT_EQ(fans.size(), 20u);
    EXPECT_EQ(registry->nexts, 2);

    std::vector<RegistryEntry> many(4097, RegistryEntry{"IOService", "x", std::vector<RegistryProperty>{}});
    many[4095] = entry("IOService", "last", {{"Fan", num(700)}});
    many[4096] = entry("IOService", "beyond", {{"Fan", num(800)}});
    registry->nexts = 0;
    fans = read(many);
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0].numericValue, 700);
    EXPECT_EQ(registry->nexts, 4096);
}

TEST_F(FanReaderTest, EntriesWithoutPropertiesAreSkipped) {
    const auto fans = read({RegistryEntry{"SMCSuperIO", "gone", std::nullopt}, RegistryEntry{"SMCSuperIO", "empty", {}},
                            entry("SMCSuperIO", "ok", {{"Fan", num(640)}})});
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0].key, "FAN0");
}

TEST_F(FanReaderTest, ResultsAreCachedFor15Seconds) {
    EXPECT_TRUE(SMCBridge::readSMCSuperIOFans().empty());  // no registry at all

    auto fans = read({entry("SMCSuperIO", "a", {{"Fan", num(1000)}})});
    ASSERT_EQ(fans.size(), 1u);
    registry->entries = {entry("SMCSuperIO", "a", {{"Fan", num(2000)}})};
    now += std::chrono::milliseconds(14999);
    EXPECT_EQ(SMCBridge::readSMCSuperIOFans(), fans);
    EXPECT_EQ(registry->iterators, 1);
    now += std::chrono::milliseconds(1);
    fans = SMCBridge::readSMCSuperIOFans();
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_EQ(fans[0].numericValue, 2000);
    EXPECT_EQ(registry->iterators, 2);

    // An empty walk is cached too.
    registry->entries.clear();
    now += std::chrono::seconds(15);
    EXPECT_TRUE(SMCBridge::readSMCSuperIOFans().empty());
    registry->entries = {entry("SMCSuperIO", "a", {{"Fan", num(3000)}})};
    EXPECT_TRUE(SMCBridge::readSMCSuperIOFans().empty());
    EXPECT_EQ(registry->iterators, 3);

    // Installing a registry drops the cache.
    SMCBridge::setRegistry(registry);
    EXPECT_EQ(SMCBridge::readSMCSuperIOFans().size(), 1u);
}

TEST_F(FanReaderTest, NoIteratorLeavesTheCacheAlone) {
    registry->fail = true;
    SMCBridge::setRegistry(registry);
    EXPECT_TRUE(SMCBridge::readSMCSuperIOFans().empty());
    registry->fail = false;
    registry->entries = {entry("SMCSuperIO", "a", {{"Fan", num(1000)}})};
    EXPECT_EQ(SMCBridge::readSMCSuperIOFans().size(), 1u);  // tried again at once
    EXPECT_EQ(registry->iterators, 2);
}

}  // namespace
}  // namespace kelvane::test
