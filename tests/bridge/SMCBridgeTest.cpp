// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's lowest layers: call record, connection, key reads, decoding, batches.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "TestSMC.h"
#include "tests/bridge/BridgeReads.h"
#include "bridge/SMCBridge.h"

namespace kelvane::test {
namespace {

template <typename T>
T at(const SMCCallRecord& r, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&r) + offset, sizeof(T));
    return value;
}

class BridgeTest : public ::testing::Test {
protected:
    BridgeReset reset;
    std::shared_ptr<TestSMC> smc = std::make_shared<TestSMC>();
    void install() { SMCBridge::setService(smc); }
};

TEST(SMCCallRecordLayout, FieldsSitAtTheirOffsets) {
    EXPECT_EQ(sizeof(SMCCallRecord), 80u);
    const std::pair<std::size_t, std::size_t> fields[] = {
        {offsetof(SMCCallRecord, key), 0},
        {offsetof(SMCCallRecord, versionMajor), 4},
        {offsetof(SMCCallRecord, versionRelease), 8},
        {offsetof(SMCCallRecord, pLimitVersion), 12},
        {offsetof(SMCCallRecord, cpuPLimit), 16},
        {offsetof(SMCCallRecord, memPLimit), 24},
        {offsetof(SMCCallRecord, dataSize), 28},
        {offsetof(SMCCallRecord, dataType), 32},
        {offsetof(SMCCallRecord, dataAttributes), 36},
        {offsetof(SMCCallRecord, result), 40},
        {offsetof(SMCCallRecord, status), 41},
        {offsetof(SMCCallRecord, command), 42},
        {offsetof(SMCCallRecord, index), 44},
        {offsetof(SMCCallRecord, bytes), 48},
    };
    for (const auto& [actual, expected] : fields) EXPECT_EQ(actual, expected);
}

TEST_F(BridgeTest, RequestsCarryKeySizeCommandAndIndexAtTheirBytes) {
    smc->add("TC0P", {"sp78", {0x2D, 0x80}});
    smc->index = {code("TC0P")};
    install();
    SMCCallRecord out;
    ASSERT_EQ(SMCBridge::openSMC(), kSMCSuccess);
    ASSERT_EQ(SMCBridge::readKey("TC0P", out), kSMCSuccess);
    std::string key;
    ASSERT_EQ(SMCBridge::readKeyByIndex(0, key), kSMCSuccess);
    ASSERT_EQ(smc->calls.size(), 3u);

    const auto& info = smc->calls[0];
    EXPECT_EQ(at<std::uint32_t>(info, 0), 0x54433050u);  // "TC0P", first character most significant
    EXPECT_EQ(at<std::uint8_t>(info, 42), 9);
    EXPECT_EQ(at<std::uint32_t>(info, 28), 0u);
    const auto& read = smc->calls[1];
    EXPECT_EQ(at<std::uint32_t>(read, 0), 0x54433050u);
    EXPECT_EQ(at<std::uint32_t>(read, 28), 2u);
    EXPECT_EQ(at<std::uint8_t>(read, 42), 5);
    const auto& byIndex = smc->calls[2];
    EXPECT_EQ(at<std::uint8_t>(byIndex, 42), 8);
    EXPECT_EQ(at<std::uint32_t>(byIndex, 44), 0u);
    EXPECT_EQ(at<std::uint32_t>(byIndex, 0), 0u);
    for (const auto& call : smc->calls) {
        // Everything the system does not set stays zero.
        for (std::size_t offset = 4; offset < 28; ++offset) EXPECT_EQ(at<std::uint8_t>(call, offset), 0) << offset;
    }
    for (auto h : smc->handles) EXPECT_EQ(h, 77u);

    EXPECT_EQ(out.key, code("TC0P"));
    EXPECT_EQ(out.dataSize, 2u);
    EXPECT_EQ(out.dataType, code("sp78"));
    EXPECT_EQ(out.dataAttributes, 0x80);
    EXPECT_EQ(out.bytes[0], 0x2D);
    EXPECT_EQ(out.bytes[1], 0x80);
}

TEST_F(BridgeTest, BadKeyTextsNeverReachTheService) {
    install();
    ASSERT_EQ(SMCBridge::openSMC(), kSMCSuccess);
    const std::vector<std::string_view> bad = {"TC0",
                                               "TC0PX",
                                               "",
                                               "TC\tP",
                                               std::string_view("TC\0P", 4),
                                               "TC0\x7F",
                                               "T\xC3\x87"
                                               "0"};
    for (const auto key : bad) {
        SMCCallRecord out;
        EXPECT_EQ(SMCBridge::readKey(key, out), kSMCNotOpenOrBadKey) << key;
    }
    EXPECT_TRUE(smc->calls.empty());
    EXPECT_TRUE(SMCBridge::isPrintableSMCKey(" ~ ~"));
    EXPECT_TRUE(SMCBridge::isPrintableSMCKey("REV "));
}

TEST_F(BridgeTest, KeyInfoSizeDecidesWhetherBytesAreRead) {
    smc->add("ZERO", {"ui8 ", {}, 0u});
    smc->add("BIGG", {"ch8*", std::vector<std::uint8_t>(32, 0x41), 33u});
    std::vector<std::uint8_t> full(32);
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<std::uint8_t>(i + 1);
    smc->add("FULL", {"ch8*", full});
    smc->add("NOIN", {"ui8 ", {1}, std::nullopt, 0x80, 0x84});
    smc->add("NORD", {"ui8 ", {1}, std::nullopt, 0x80, 0, 0x85});
    install();
    ASSERT_EQ(SMCBridge::openSMC(), kSMCSuccess);

    struct Case {
        const char* key;
        KernReturn rc;
        std::size_t calls;
    };
    for (const Case& c : {Case{"ZERO", 5, 1}, Case{"BIGG", 5, 1}, Case{"NOIN", 5, 1}, Case{"NORD", 5, 2},
                          Case{"NONE", 5, 1}, Case{"FULL", 0, 2}}) {
        smc->calls.clear();
        SMCCallRecord out;
        EXPECT_EQ(SMCBridge::readKey(c.key, out), c.rc) << c.key;
        EXPECT_EQ(smc->calls.size(), c.calls) << c.key;
    }
    SMCCallRecord out;
    ASSERT_EQ(SMCBridge::readKey("FULL", out), kSMCSuccess);
    EXPECT_EQ(out.dataSize, 32u);
    EXPECT_EQ(out.bytes[31], 32);
}

TEST_F(BridgeTest, ServiceCodesPassThroughAndAClosedConnectionAnswersFour) {
    smc->add("TC0P", {"sp78", {0x2D, 0x80}});
    install();
    SMCCallRecord out;
    std::memset(static_cast<void*>(&out), 0xFF, sizeof out);
    EXPECT_EQ(SMCBridge::callSMC(SMCCallRecord{}, out), kSMCNotOpenOrBadKey);
    const SMCCallRecord zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    EXPECT_TRUE(smc->calls.empty());

    ASSERT_EQ(SMCBridge::openSMC(), kSMCSuccess);
    smc->callCode = static_cast<KernReturn>(0xE00002C2u);
    EXPECT_EQ(SMCBridge::readKey("TC0P", out), static_cast<KernReturn>(0xE00002C2u));
    std::string key;
    EXPECT_EQ(SMCBridge::readKeyByIndex(0, key), static_cast<KernReturn>(0xE00002C2u));
}

TEST_F(BridgeTest, StatusOpensOnceAndReopensAfterClose) {
    install();
    const auto first = SMCBridge::status();
    EXPECT_TRUE(first.available);
    EXPECT_EQ(first.message, "AppleSMC connected");
    EXPECT_TRUE(SMCBridge::status().available);
    EXPECT_EQ(smc->opens, 1);

    SMCBridge::close();
    EXPECT_EQ(smc->closes, std::vector<std::uint32_t>{77});
    SMCBridge::close();  // already closed: nothing to do
    EXPECT_EQ(smc->closes.size(), 1u);
    EXPECT_TRUE(SMCBridge::status().available);
    EXPECT_EQ(smc->opens, 2);

    // Installing another service closes the connection to the old one.
    SMCBridge::setService(std::make_shared<TestSMC>());
    EXPECT_EQ(smc->closes.size(), 2u);
}

TEST_F(BridgeTest, FailedOpenIsRetriedAndReportedUnavailable) {
    const std::string unavailable =
        "AppleSMC service not available. This app is intended for Hackintosh/macOS systems with SMC emulation.";
    EXPECT_EQ(SMCBridge::openSMC(), kSMCNoService);  // nothing installed
    EXPECT_EQ(SMCBridge::status().message, unavailable);

    smc->openCode = static_cast<KernReturn>(0xE00002C1u);  // access denied, yet a handle came back
    smc->openHandle = 5;
    install();
    EXPECT_EQ(SMCBridge::openSMC(), static_cast<KernReturn>(0xE00002C1u));
    EXPECT_EQ(smc->closes, std::vector<std::uint32_t>{5});
    const auto s = SMCBridge::status();
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.message, unavailable);
    EXPECT_EQ(smc->opens, 2);
    EXPECT_TRUE(readKeysAsAPassDoes({"TC0P"}).empty());
    EXPECT_TRUE(SMCBridge::discoverKeys().empty());
    EXPECT_TRUE(smc->calls.empty());

    // Success without a handle is no connection.
    smc->openCode = kSMCSuccess;
    smc->openHandle = 0;
    EXPECT_NE(SMCBridge::openSMC(), kSMCSuccess);
    EXPECT_FALSE(SMCBridge::status().available);
}

TEST(SMCBridgeConversions, FourCharStringAndHexString) {
    EXPECT_EQ(SMCBridge::fourCharString(0x75693800), "ui8");
    EXPECT_EQ(SMCBridge::fourCharString(code("flt ")), "flt ");
    EXPECT_EQ(SMCBridge::fourCharString(0), "");
    EXPECT_EQ(SMCBridge::fourCharString(0x41004243), "A");
    EXPECT_EQ(SMCBridge::fourCharString(0xFF414243), "");  // not UTF-8
    EXPECT_EQ(SMCBridge::fourCharString(0xC2B04300),
              "\xC2\xB0"
              "C");  // "°C"
    std::uint8_t bytes[40];
    for (std::size_t i = 0; i < 40; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(SMCBridge::hexString(bytes, 40).size(), 64u);
    EXPECT_EQ(SMCBridge::hexString(bytes, 2), "A0A1");
    EXPECT_EQ(SMCBridge::hexString(bytes, 0), "");
}

SMCCallRecord recordOf(std::string_view type, std::vector<std::uint8_t> bytes, std::optional<std::uint32_t> size = {}) {
    SMCCallRecord r;
    r.dataType = typeCode(type);
    r.dataSize = size.value_or(static_cast<std::uint32_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size() && i < 32; ++i) r.bytes[i] = bytes[i];
    return r;
}

std::vector<std::uint8_t> floatBytes(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

struct DecodeCase {
    std::string type;
    std::vector<std::uint8_t> bytes;
    std::string value;
    std::optional<double> number;
};

TEST(SMCBridgeDecoding, EachTypeRuleAndItsFallThrough) {
    const DecodeCase cases[] = {
        // signed fixed point, fraction bits in the last character
        {"sp78", {0x2D, 0x80}, "45.50", 45.5},
        {"sp78", {0xFF, 0x00}, "-1", -1},
        {"sp78", {0x02, 0x80}, "2.50", 2.5},
        {"sp5a", {0x04, 0x00}, "1", 1},  // 1024 / 2^10
        {"sp1e", {0x40, 0x00}, "1", 1},  // 16384 / 2^14
        {"spf0", {0x00, 0x2A}, "42", 42},
        {"sp78", {0x2D, 0x80, 0x11, 0x22}, "45.50", 45.5},  // only the first two bytes count
        // signed fixed point, "S" form: 2^(15 - D)
        {"sp5S", {0x04, 0x00}, "1", 1},
        {"spes", {0x40, 0x00}, "8192", 8192},          // D = 14 divides by 2^1
        {"spfS", {0x40, 0x00}, "4000", std::nullopt},  // D = 15 is out of range: hexadecimal
        {"spxz", {0x40, 0x00}, "4000", std::nullopt},
        // unsigned fixed point
        {"fpe2", {0x1F, 0x40}, "2000", 2000},
        {"fpef", {0x1F, 0x40}, "2000", 2000},
        {"fp88", {0x0A, 0x80}, "10.50", 10.5},
        {"fpxz", {0x0A, 0x80}, "0A80", std::nullopt},
        // float, least significant byte first
        {"flt ", {0x00, 0x00, 0x48, 0x42}, "50", 50},
        {"flt ", floatBytes(41.996f), "42", static_cast<double>(41.996f)},
        {"flt ", floatBytes(41.994f), "41.99", static_cast<double>(41.994f)},
        {"flt ", {0x00, 0x00, 0x80, 0x7F}, "0000807F", std::nullopt},  // infinite
        {"flt ", {0x00, 0x00, 0xC0, 0x7F}, "0000C07F", std::nullopt},  // not a number
        {"flt ", {0x00, 0x00}, "0000", std::nullopt},
        // integers and flag
        {"ui8 ", {0x2A}, "42", 42},
        {"ui8", {0x2A}, "42", 42},
        {"ui1 ", {0xFF}, "255", 255},
        {"ui16", {0x01, 0x2C}, "300", 300},
        {"ui1u", {0x01, 0x2C}, "300", 300},
        {"ui32", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295", 4294967295.0},
        {"ui32", {0x01, 0x2C}, "012C", std::nullopt},
        {"ui16", {0x01}, "01", std::nullopt},
        {"si8 ", {0xFF}, "-1", -1},
        {"si8", {0x80}, "-128", -128},
        {"si16", {0xFF, 0xFE}, "-2", -2},
        {"si1s", {0x80, 0x00}, "-32768", -32768},
        {"flag", {0x00}, "No", 0},
        {"flag", {0x07}, "Yes", 1},
        // text
        {"ch8*", {0x41, 0x42, 0x43, 0x00, 0x00}, "ABC", std::nullopt},
        {"char", {0x41}, "A", std::nullopt},
        {"{fds", {0x01, 0x01, 0x0E, 0x00, 0x4F, 0x44, 0x44, 0x20}, "01010E004F444420", std::nullopt},
        {"{fds", {0x00, 0x20, 0x43, 0x50, 0x55, 0x0A, 0x00}, "CPU", std::nullopt},
        {"ch8*", {0x01, 0x41, 0x42}, "014142", std::nullopt},
        {"ch8*", {0x20, 0x20, 0x20, 0x20, 0x20}, "2020202020", std::nullopt},
        {"ch8*", {0x41, 0xC3, 0xA9}, "41C3A9", std::nullopt},
        {"ch8*", {0x41, 0x09, 0x42}, "410942", std::nullopt},  // tab inside
        // anything else
        {"", {0x12, 0x34}, "1234", std::nullopt},
        {"hex_", {0x81}, "81", std::nullopt},
        {"{rev", {0x01, 0x64, 0x0F, 0x00, 0x00, 0x05}, "01640F000005", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.type, SMCBridge::hexString(c.bytes.data(), c.bytes.size())));
        const auto d = SMCBridge::dictionaryForKey("TEST", recordOf(c.type, c.bytes));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->value, c.value);
        EXPECT_EQ(d->numericValue, c.number);
        EXPECT_EQ(d->key, "TEST");
        EXPECT_EQ(d->type, c.type);
        EXPECT_EQ(d->raw, SMCBridge::hexString(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(d->size, c.bytes.size());
        EXPECT_EQ(d->status, "OK");
        EXPECT_FALSE(d->name || d->category || d->unit);
    }
}

// Bytes as real SMCs answer them: an M1 MacBook Pro (Apple silicon), a MacBookPro11,4 (Intel).
TEST(SMCBridgeDecoding, AppleSiliconIntegersAreLittleEndianAndIntelOnesAreNot) {
    struct Case {
        std::string key;
        std::string type;
        std::vector<std::uint8_t> bytes;
        std::optional<double> appleSilicon;
        std::optional<double> intel;
    };
    const Case cases[] = {
        {"B0AV", "ui16", {0x7D, 0x2C}, 11389, 32044},  // the M1's pack at 11.389 V
        {"B0AC", "si16", {0xB9, 0xFE}, -327, -17922},
        {"B0CT", "ui1u", {0x57, 0x00}, 87, 22272},
        {"B0AP", "si32", {0x74, 0xF1, 0xFF, 0xFF}, -3724, std::nullopt},  // Intel never decoded si32
        {"ACPW", "ui32", {0x00, 0x01, 0x4C, 0x08}, 0x084C0100, 85000},    // the MacBookPro11,4's 85 W adapter
        {"CLKT", "ui32", {0x28, 0xC7, 0x00, 0x00}, 50984, 0x28C70000},
        {"BTTE", "ui64", {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 4096, std::nullopt},
        {"BTTF", "si64", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -2, std::nullopt},
        // the key count and the board and revision keys stay big-endian
        {"#KEY", "ui32", {0x00, 0x00, 0x06, 0xE2}, 1762, 1762},
        {"RBID", "ui32", {0x00, 0x00, 0x01, 0x3C}, 316, 316},
        {"D1BD", "ui16", {0x00, 0x2A}, 42, 42},
        // one-byte, fixed-point and float types read as before
        {"BNum", "ui8 ", {0x01}, 1, 1},
        {"BTMP", "si8 ", {0xFF}, -1, -1},
        {"TB0T", "sp78", {0x1F, 0x66}, 31.3984375, 31.3984375},
        {"F0Ac", "fpe2", {0x12, 0xC0}, 1200, 1200},
        {"TB0T", "flt ", {0x33, 0x33, 0xFB, 0x41}, static_cast<double>(31.4f), static_cast<double>(31.4f)},
        // too few bytes, or a type neither decodes
        {"B0AP", "si32", {0x74, 0xF1}, std::nullopt, std::nullopt},
        {"BTTE", "ui64", {0x00, 0x10, 0x00, 0x00}, std::nullopt, std::nullopt},
        {"PHPC", "ioft", {0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.key, c.type, SMCBridge::hexString(c.bytes.data(), c.bytes.size())));
        const auto record = recordOf(c.type, c.bytes);
        const auto m1 = SMCBridge::dictionaryForKey(c.key, record, SMCArchitecture::appleSilicon);
        const auto intel = SMCBridge::dictionaryForKey(c.key, record, SMCArchitecture::intel);
        ASSERT_TRUE(m1 && intel);
        EXPECT_EQ(m1->numericValue, c.appleSilicon);
        EXPECT_EQ(intel->numericValue, c.intel);
        if (!c.appleSilicon) {
            EXPECT_EQ(m1->value, m1->raw);
        }
        EXPECT_EQ(*intel, *SMCBridge::dictionaryForKey(c.key, record));  // Intel stays the default
    }
}

TEST(SMCBridgeDecoding, ImpossibleSizesAndKeysGiveNoDictionary) {
    EXPECT_FALSE(SMCBridge::dictionaryForKey("TC0P", recordOf("sp78", {}, 0u)));
    EXPECT_FALSE(SMCBridge::dictionaryForKey("TC0P", recordOf("sp78", {0x2D, 0x80}, 33u)));
    EXPECT_FALSE(SMCBridge::dictionaryForKey("TC0", recordOf("sp78", {0x2D, 0x80})));
    EXPECT_TRUE(SMCBridge::dictionaryForKey("TC0P", recordOf("ch8*", std::vector<std::uint8_t>(32, 0x41), 32u)));
    const auto one = SMCBridge::dictionaryForKey("TC0P", recordOf("sp78", {0x2D}));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->value, "2D");
    EXPECT_FALSE(one->numericValue);
}

// Switches LC_NUMERIC to a locale with a decimal comma; builds one when none is installed.
bool useDecimalCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) return true;
    const auto dir = std::filesystem::temp_directory_path() / "kelvane-bridge-locale";
    ::setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;  // built by an earlier run
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto command =
        fmt::format("localedef -i de_DE -f UTF-8 '{}' >/dev/null 2>&1", (dir / "de_DE.UTF-8").string());
    if (std::system(command.c_str()) != 0) return false;
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(SMCBridgeDecoding, NumbersIgnoreTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!useDecimalCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma available";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 45.5);
    const auto d = SMCBridge::dictionaryForKey("TC0P", recordOf("sp78", {0x2D, 0x80}));
    const auto fraction = SMCBridge::dictionaryForKey("TC0P", recordOf("flt ", floatBytes(2.25f)));
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_STREQ(printed, "45,50");  // the locale is in effect
    EXPECT_EQ(d->value, "45.50");
    EXPECT_EQ(fraction->value, "2.25");
}

class KeyCountTest : public BridgeTest {
protected:
    std::uint32_t countFor(TestKey k) {
        smc->add("#KEY", std::move(k));
        install();
        SMCBridge::openSMC();
        return SMCBridge::readKeyCount();
    }
};

TEST_F(KeyCountTest, ByteOrdersOfTheCount) {
    struct Case {
        std::string type;
        std::vector<std::uint8_t> bytes;
        std::uint32_t count;
    };
    const Case cases[] = {
        {"ui32", {0x00, 0x00, 0x01, 0x2C}, 300},
        {"ui32", {0x2C, 0x01, 0x00, 0x00}, 0x2C010000u},  // ui32 is always big-endian
        {"hex_", {0x00, 0x00, 0x01, 0x2C}, 300},
        {"hex_", {0x2C, 0x01, 0x00, 0x00}, 300},
        {"hex_", {0x01, 0x02, 0x03, 0x04}, 0},
        {"hex_", {0x2C, 0x01, 0x05, 0x00}, 0},
        {"hex_", {0x00, 0x00, 0x00, 0x00}, 0},
        {"ui16", {0x00, 0x00, 0x01, 0x2C, 0x55}, 300},
        {"ui32", {0x00, 0x01}, 0},
        {"ui16", {0x01, 0x2C}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + SMCBridge::hexString(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(countFor({c.type, c.bytes}), c.count);
    }
    smc->keys.clear();
    EXPECT_EQ(SMCBridge::readKeyCount(), 0u);
}

class DiscoveryTest : public BridgeTest {
protected:
    void publish(std::uint32_t count, std::size_t keys) {
        smc->add("#KEY", {"ui32",
                          {static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                           static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)}});
        for (std::size_t i = 0; i < keys; ++i) {
            const auto key = fmt::format("{:04X}", i);
            smc->index.push_back(code(key));
            smc->add(key, {"ui8 ", {static_cast<std::uint8_t>(i)}});
        }
        install();
    }
};

TEST_F(DiscoveryTest, CountOf8192IsEnumeratedAnd8193IsRefused) {
    publish(8192, 8192);
    const auto keys = SMCBridge::discoverKeys();
    ASSERT_EQ(keys.size(), 8192u);
    EXPECT_EQ(keys.front(), "0000");
    EXPECT_EQ(keys.back(), "1FFF");

    smc->keys.clear();
    smc->index.clear();
    smc->calls.clear();
    publish(8193, 8193);
    EXPECT_TRUE(SMCBridge::discoverKeys().empty());
    EXPECT_TRUE(readEveryListedKey().empty());
    for (const auto& call : smc->calls) EXPECT_NE(call.command, kSMCCommandKeyAtIndex);
}

TEST_F(DiscoveryTest, SkipsFailedUnprintableAndRepeatedIndices) {
    publish(6, 3);
    smc->index = {code("0000"), 0x41000042u /* "A\0\0B" */, code("0001"), code("0000"), code("0002")};
    smc->keys.erase(code("0002"));  // listed but unreadable
    EXPECT_EQ(SMCBridge::discoverKeys(), (std::vector<std::string>{"0000", "0001", "0002"}));

    const auto all = readEveryListedKey();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].key, "0000");
    EXPECT_EQ(all[1].key, "0001");
    EXPECT_EQ(all[1].numericValue, 1);

    smc->keys.erase(code("#KEY"));
    EXPECT_TRUE(SMCBridge::discoverKeys().empty());
}

TEST_F(BridgeTest, KeyBytesAreReadOnceEachAndMissingKeysAreNotRetried) {
    smc->add("TC0P", {"sp78", {0x2D, 0x80}});
    smc->add("EMPT", {"ui8 ", {}, 0u});
    smc->add("BIG ", {"ch8*", std::vector<std::uint8_t>(33, 'a')});
    install();

    const std::vector<std::uint32_t> codes = {code("TC0P"), code("MISS"), code("EMPT"), code("BIG ")};
    SMCBridge::architecture();  // once per connection, before the first pass
    smc->calls.clear();
    std::vector<SMCKeyBytes> read;
    ASSERT_TRUE(SMCBridge::readKeyBytes(codes, read));
    ASSERT_EQ(read.size(), codes.size());
    EXPECT_EQ(read[0].size, 2u);
    EXPECT_EQ(read[0].bytes[0], 0x2D);
    EXPECT_EQ(read[0].bytes[1], 0x80);
    for (std::size_t i = 1; i < read.size(); ++i) EXPECT_EQ(read[i].size, 0u) << i;
    // TC0P: info and bytes; MISS: one failed info; EMPT and BIG: info alone (no bytes of size 0 or past 32).
    ASSERT_EQ(smc->calls.size(), 5u);
    EXPECT_EQ(smc->calls[1].command, kSMCCommandReadBytes);
    EXPECT_EQ(smc->calls[2].key, code("MISS"));
    EXPECT_EQ(smc->calls[3].key, code("EMPT"));
    EXPECT_EQ(smc->calls[4].key, code("BIG "));
    const auto decoded = SMCBridge::dictionaryForKey("TC0P", read[0], SMCArchitecture::intel);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->value, "45.50");

    // A batch read when no SMC opens: all of size 0, and false.
    SMCBridge::setService(nullptr);
    EXPECT_FALSE(SMCBridge::readKeyBytes(codes, read));
    ASSERT_EQ(read.size(), codes.size());
    for (const SMCKeyBytes& key : read) EXPECT_EQ(key.size, 0u);
}

class ArchitectureTest : public BridgeTest {
protected:
    // An M1-like SMC: the count big-endian, the battery voltage little-endian.
    void publish(bool withIoft) {
        smc->add("#KEY", {"ui32", {0x00, 0x00, 0x00, 0x03}});
        smc->add("B0AV", {"ui16", {0x7D, 0x2C}});
        smc->add("BNum", {"ui8 ", {0x01}});
        smc->add("PHPC", {withIoft ? "ioft" : "hex_", {0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}});
        smc->index = {code("B0AV"), code("BNum"), code("PHPC")};
        install();
    }
    std::optional<double> batteryVoltage() {
        const auto read = readKeysAsAPassDoes({"B0AV"});
        return read.empty() ? std::nullopt : read[0].numericValue;
    }
    std::size_t indexCalls() const {
        return static_cast<std::size_t>(std::count_if(smc->calls.begin(), smc->calls.end(), [](const SMCCallRecord& r) {
            return r.command == kSMCCommandKeyAtIndex;
        }));
    }
};

TEST_F(ArchitectureTest, AnIoftKeyMarksAppleSiliconOncePerConnection) {
    publish(true);
    EXPECT_EQ(SMCBridge::architecture(), SMCArchitecture::appleSilicon);
    EXPECT_EQ(batteryVoltage(), 11389);
    const auto all = readEveryListedKey();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].numericValue, 11389);
    EXPECT_EQ(SMCBridge::readKeyCount(), 3u);

    smc->calls.clear();
    EXPECT_EQ(batteryVoltage(), 11389);
    EXPECT_EQ(smc->calls.size(), 2u);  // info and bytes: no second scan

    // A new connection may be another machine: it is looked at again.
    SMCBridge::close();
    smc->add("PHPC", {"hex_", {0x00}});
    EXPECT_EQ(batteryVoltage(), 32044);
    EXPECT_EQ(SMCBridge::architecture(), SMCArchitecture::intel);
}

TEST_F(ArchitectureTest, WithoutIoftOrWithoutAnSMCItIsIntel) {
    publish(false);
    EXPECT_EQ(SMCBridge::architecture(), SMCArchitecture::intel);
    EXPECT_EQ(batteryVoltage(), 32044);
    EXPECT_EQ(indexCalls(), 3u);  // every listed key was looked at

    smc->openCode = kSMCNoService;
    SMCBridge::setService(smc);
    EXPECT_EQ(SMCBridge::architecture(), SMCArchitecture::intel);
}

TEST_F(ArchitectureTest, WhatTheServiceKnowsWinsOverTheKeyTypes) {
    publish(false);
    smc->knownArchitecture = SMCArchitecture::appleSilicon;
    EXPECT_EQ(batteryVoltage(), 11389);
    EXPECT_EQ(indexCalls(), 0u);

    smc->add("PHPC", {"ioft", {0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}});
    smc->knownArchitecture = SMCArchitecture::intel;
    SMCBridge::setService(smc);
    EXPECT_EQ(batteryVoltage(), 32044);
}

}  // namespace
}  // namespace kelvane::test
