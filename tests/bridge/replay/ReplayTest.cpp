// SPDX-License-Identifier: GPL-3.0-or-later
// The replayed SMC and registry, driven through SMCBridge; dumps written and read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "bridge/SMCBridge.h"
#include "tests/bridge/BridgeReads.h"
#include "bridge/replay/Dump.h"

namespace kelvane {
namespace {

std::uint32_t code(std::string_view four) {
    std::uint32_t c = 0;
    for (char ch : four) c = (c << 8) | static_cast<unsigned char>(ch);
    return c;
}

std::filesystem::path fromEnv(const char* name, const char* fallback) {
    const char* dir = std::getenv(name);
    return dir ? dir : fallback;
}
std::filesystem::path machines() { return fromEnv("KELVANE_MACHINES_DIR", "tests/machines"); }
std::filesystem::path samples() {
    return fromEnv("KELVANE_SOURCE_DIR", ".") / std::filesystem::path("resources/samples");
}

SMCDump load(const std::filesystem::path& path) {
    auto result = loadDump(path);
    EXPECT_TRUE(result) << result.error.text();
    return result ? *result.dump : SMCDump{};
}

SMCDump parsed(std::string_view text) {
    auto result = parseDump(text, "test.smcdump");
    EXPECT_TRUE(result) << result.error.text();
    return result ? *result.dump : SMCDump{};
}

class ReplayTest : public ::testing::Test {
protected:
    ReplayTest() { reset(); }
    ~ReplayTest() override { reset(); }
    static void reset() {
        SMCBridge::setService(nullptr);
        SMCBridge::setRegistry(nullptr);
        SMCBridge::setClock({});
    }
    static void install(const SMCDump& dump) {
        SMCBridge::setService(makeReplayedService(dump));
        SMCBridge::setRegistry(makeReplayedRegistry(dump));
    }
};

const char* const kSmall =
    "[#KEY] type [ui32] 75693332 len [ 4] attr [80] -> 00000041\n"
    "[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2D80\n"
    "[DPLM] type [{lim] 7B6C696D len [ 3] attr [11] -> NOT READABLE, code 85\n"
    "[F0Ac] type [fpe2] 66706532 len [ 2] attr [C0] -> 0F9A\n"
    "Hidden keys (?):\n"
    "[OSK0] type [ch8*] 6368382A len [ 4] attr [90] -> 6F757268\n";

TEST_F(ReplayTest, ServiceChecksHandleSelectorAndCommand) {
    auto service = makeReplayedService(parsed(kSmall));
    const auto opened = service->open();
    ASSERT_EQ(opened.code, kSMCSuccess);
    ASSERT_NE(opened.handle, 0u);

    SMCCallRecord in;
    in.key = code("TC0P");
    in.command = kSMCCommandReadKeyInfo;
    SMCCallRecord out;
    EXPECT_EQ(service->call(opened.handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.dataSize, 2u);
    EXPECT_EQ(out.dataType, code("sp78"));
    EXPECT_EQ(out.dataAttributes, 0xC0);

    EXPECT_NE(service->call(opened.handle, 3, in, out), kSMCSuccess);
    EXPECT_NE(service->call(opened.handle + 1, 2, in, out), kSMCSuccess);
    in.command = 7;
    EXPECT_EQ(service->call(opened.handle, 2, in, out), kSMCSuccess);
    EXPECT_NE(out.result, 0);

    // Reading with a size other than the key's fails in the SMC.
    in.command = kSMCCommandReadBytes;
    in.dataSize = 4;
    EXPECT_EQ(service->call(opened.handle, 2, in, out), kSMCSuccess);
    EXPECT_NE(out.result, 0);

    service->close(opened.handle);
    in.dataSize = 2;
    EXPECT_NE(service->call(opened.handle, 2, in, out), kSMCSuccess);
    EXPECT_NE(service->open().handle, opened.handle);
}

TEST_F(ReplayTest, ServiceAnswersWithTheUserClientsOwnCodes) {
    auto service = makeReplayedService(parsed(kSmall));
    const auto handle = service->open().handle;
    SMCCallRecord in, out;
    in.key = code("TC0P");
    in.command = kSMCCommandReadKeyInfo;
    EXPECT_EQ(service->call(handle + 1, 2, in, out), 0x10000003);  // dead Mach port
    EXPECT_EQ(service->call(handle, 3, in, out), static_cast<KernReturn>(0xE00002C2u));

    struct Case {
        const char* key;
        std::uint8_t command;
        std::uint32_t dataSize, index;
        std::uint8_t result;
        std::uint32_t replyKey;
    };
    const Case cases[] = {
        {"TC0P", 7, 0, 0, 0x82, code("TC0P")},
        {"ZZZZ", kSMCCommandReadKeyInfo, 0, 0, 0x84, code("ZZZZ")},
        {"ZZZZ", kSMCCommandReadBytes, 2, 0, 0x84, code("ZZZZ")},
        {"DPLM", kSMCCommandReadBytes, 4, 0, 0x85, code("DPLM")},  // unreadable before any size check
        {"TC0P", kSMCCommandReadBytes, 4, 0, 0x87, code("TC0P")},
        {"TC0P", kSMCCommandKeyAtIndex, 0, 3, 0, code("F0Ac")},
        {"TC0P", kSMCCommandKeyAtIndex, 0, 4, 0xB8, 0},  // the hidden OSK0 is not counted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " command " << int{c.command} << " index " << c.index);
        in = {};
        in.key = code(c.key);
        in.command = c.command;
        in.dataSize = c.dataSize;
        in.index = c.index;
        ASSERT_EQ(service->call(handle, 2, in, out), kSMCSuccess);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.key, c.replyKey);
    }

    // One record as request and reply.
    SMCCallRecord both;
    both.key = code("TC0P");
    both.command = kSMCCommandReadBytes;
    both.dataSize = 2;
    ASSERT_EQ(service->call(handle, 2, both, both), kSMCSuccess);
    EXPECT_EQ(both.result, 0);
    EXPECT_EQ(both.key, code("TC0P"));
    EXPECT_EQ(both.bytes[0], 0x2D);
    EXPECT_EQ(both.bytes[1], 0x80);
}

TEST_F(ReplayTest, ListedHiddenUnreadableAndUnknownKeys) {
    install(parsed(kSmall));
    // #KEY as written: 65, though only four keys are listed.
    EXPECT_EQ(SMCBridge::readKeyCount(), 0u);  // not open yet
    ASSERT_TRUE(SMCBridge::status().available);
    EXPECT_EQ(SMCBridge::readKeyCount(), 65u);
    EXPECT_EQ(SMCBridge::discoverKeys(), (std::vector<std::string>{"#KEY", "TC0P", "DPLM", "F0Ac"}));

    std::string key;
    EXPECT_EQ(SMCBridge::readKeyByIndex(3, key), kSMCSuccess);
    EXPECT_EQ(key, "F0Ac");
    EXPECT_EQ(SMCBridge::readKeyByIndex(4, key), kSMCCommandFailed);  // the hidden key has no index

    SMCCallRecord out;
    EXPECT_EQ(SMCBridge::readKey("DPLM", out), kSMCCommandFailed);
    EXPECT_EQ(SMCBridge::readKey("NONE", out), kSMCCommandFailed);
    const auto read = readKeysAsAPassDoes({"OSK0", "TC0P", "DPLM", "NONE"});
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].value, "ourh");
    EXPECT_EQ(read[1].value, "45.50");
    EXPECT_EQ(readEveryListedKey().size(), 3u);
}

TEST_F(ReplayTest, WithoutAKeyLineTheCountIsTheNumberOfListedKeys) {
    install(
        parsed("TC0P  [sp78]  (bytes 2d 80)\nTC0D  [sp78]  (bytes 2e 00)\nHidden keys\nTB0T  [sp78]  (bytes 1e 00)\n"));
    SMCCallRecord out;
    ASSERT_EQ(SMCBridge::openSMC(), kSMCSuccess);
    ASSERT_EQ(SMCBridge::readKey("#KEY", out), kSMCSuccess);
    EXPECT_EQ(SMCBridge::fourCharString(out.dataType), "ui32");
    EXPECT_EQ(SMCBridge::hexString(out.bytes, out.dataSize), "00000002");
    EXPECT_EQ(SMCBridge::discoverKeys(), (std::vector<std::string>{"TC0P", "TC0D"}));
}

TEST_F(ReplayTest, RealCaptureReadsThroughTheBridge) {
    install(load(machines() / "smcread_imac11-2.txt"));
    const auto keys = SMCBridge::discoverKeys();
    ASSERT_EQ(keys.size(), 276u);
    EXPECT_EQ(keys.front(), "#KEY");
    const auto all = readEveryListedKey();
    EXPECT_EQ(all.size(), 276u - 26u);  // 26 listed keys are not readable
    auto value = [&](std::string_view key) -> std::string {
        for (const auto& d : all)
            if (d.key == key) return d.value;
        return "(missing)";
    };
    EXPECT_EQ(value("#KEY"), "276");
    EXPECT_EQ(value("F0Ac"), "998.50");
    EXPECT_EQ(value("TA0P"), "20.89");
    EXPECT_EQ(value("RPlt"), "k74");
    EXPECT_EQ(value("DPLM"), "(missing)");
    EXPECT_EQ(value("PZ0T"), "0");          // "si8" with its zero byte
    EXPECT_EQ(value("OSK0"), "(missing)");  // hidden: never listed

    const auto hidden = readKeysAsAPassDoes({"OSK0", "OSK1", "KPPW", "KPST"});
    ASSERT_EQ(hidden.size(), 3u);
    EXPECT_EQ(hidden[0].value + hidden[1].value, "ourhardworkbythesewordsguardedpleasedontsteal(c)AppleComputerInc");
}

TEST_F(ReplayTest, EveryRealSMCCaptureLoadsAndAnswers) {
    std::size_t captures = 0;
    for (const auto& file : std::filesystem::directory_iterator(machines())) {
        if (!file.path().filename().string().starts_with("smc")) continue;  // the others are hwmon captures
        SCOPED_TRACE(file.path().string());
        ++captures;
        const auto dump = load(file.path());
        install(dump);
        std::size_t listed = 0;
        for (const auto& k : dump.keys) listed += k.hidden ? 0 : 1;
        EXPECT_EQ(SMCBridge::discoverKeys().size(), listed);
        EXPECT_FALSE(readEveryListedKey().empty());
    }
    EXPECT_GE(captures, 2u);
}

// A T2 Mac lists a key larger than a call carries: its info gives the size, reading it fails.
TEST_F(ReplayTest, AKeyLargerThanACallIsListedAndFailsToRead) {
    install(
        parsed("[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2D80\n"
               "[LGPD] type [hex_] 6865785F len [113] attr [50] -> NOT READABLE, code 85\n"));
    ASSERT_EQ(SMCBridge::openSMC(), kSMCSuccess);
    EXPECT_EQ(SMCBridge::discoverKeys(), (std::vector<std::string>{"TC0P", "LGPD"}));
    SMCCallRecord request, info;
    request.key = code("LGPD");
    request.command = kSMCCommandReadKeyInfo;
    ASSERT_EQ(SMCBridge::callSMC(request, info), kSMCSuccess);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.dataSize, 113u);
    EXPECT_EQ(info.dataType, code("hex_"));
    SMCCallRecord out;
    EXPECT_EQ(SMCBridge::readKey("LGPD", out), kSMCCommandFailed);
    const auto all = readEveryListedKey();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].value, "45.50");
}

TEST_F(ReplayTest, IntelCapturesKeepTheirBigEndianDecoding) {
    for (const auto& dump :
         {load(machines() / "smcread_imac11-2.txt"), load(machines() / "smc-l_hackintosh_virtualsmc_fragments.txt"),
          load(samples() / "intel-mac.smcdump"), load(samples() / "emulator.smcdump")}) {
        install(dump);
        EXPECT_EQ(SMCBridge::architecture(), SMCArchitecture::intel);
        for (const auto& d : readEveryListedKey()) {
            SMCCallRecord record;
            ASSERT_EQ(SMCBridge::readKey(d.key, record), kSMCSuccess);
            EXPECT_EQ(d, SMCBridge::dictionaryForKey(d.key, record)) << d.key;
        }
    }
    install(load(machines() / "smc-l_hackintosh_virtualsmc_fragments.txt"));
    const auto read = readKeysAsAPassDoes({"CLKT", "CLWK"});
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].numericValue, 50984);  // bytes 00 00 c7 28
    EXPECT_EQ(read[1].numericValue, 65535);
}

TEST_F(ReplayTest, TheArchitectureLineDecidesHowADumpIsDecodedAndIsWrittenBack) {
    constexpr std::string_view voltage = "  B0AV  [ui16]  (bytes 7d 2c)\n";
    constexpr std::string_view ioft = "  PHPC  [ioft]  (bytes 00 80 01 00 00 00 00 00)\n";
    struct Case {
        std::string text;
        SMCArchitecture architecture;
    };
    const Case cases[] = {
        {"# architecture: arm64\n" + std::string(voltage), SMCArchitecture::appleSilicon},
        {"#architecture:arm64\n" + std::string(voltage), SMCArchitecture::appleSilicon},
        {std::string(voltage) + std::string(ioft), SMCArchitecture::appleSilicon},
        {"# architecture: x86_64\n" + std::string(voltage) + std::string(ioft), SMCArchitecture::intel},
        {std::string(voltage), SMCArchitecture::intel},
        {std::string(voltage) + "# architecture: arm64\n", SMCArchitecture::intel},  // only at the head
        {"# architecture: sparc\n" + std::string(voltage), SMCArchitecture::intel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        install(parsed(c.text));
        EXPECT_EQ(SMCBridge::architecture(), c.architecture);
        const auto before = readEveryListedKey();
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before[0].numericValue, c.architecture == SMCArchitecture::appleSilicon ? 11389 : 32044);

        const auto text = writeDump(nullptr, "written by a test");
        const bool arm = c.architecture == SMCArchitecture::appleSilicon;
        EXPECT_TRUE(text.starts_with(arm ? "# written by a test\n# architecture: arm64\n"
                                         : "# written by a test\n# architecture: x86_64\n"));
        install(parsed(text));
        EXPECT_EQ(readEveryListedKey(), before);
    }
}

TEST_F(ReplayTest, TruncatedListingAnswersOnlyTheKeysItHas) {
    install(load(machines() / "smc-l_hackintosh_virtualsmc_fragments.txt"));
    ASSERT_TRUE(SMCBridge::status().available);
    EXPECT_EQ(SMCBridge::readKeyCount(), 65u);
    EXPECT_EQ(SMCBridge::discoverKeys().size(), 20u);
    const auto read = readKeysAsAPassDoes({"TG0D", "F0Ac", "CRCA"});
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].value, "55");
    EXPECT_EQ(read[1].value, "2318");
    EXPECT_EQ(read[2].value, "4257065897");
}

void expectSameRegistry(const std::vector<RegistryEntry>& a, const std::vector<RegistryEntry>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].registryName);
        EXPECT_EQ(a[i].className, b[i].className);
        EXPECT_EQ(a[i].registryName, b[i].registryName);
        ASSERT_EQ(a[i].properties.has_value(), b[i].properties.has_value());
        if (!a[i].properties) continue;
        ASSERT_EQ(a[i].properties->size(), b[i].properties->size());
        for (std::size_t j = 0; j < a[i].properties->size(); ++j) {
            const auto& p = (*a[i].properties)[j];
            const auto& q = (*b[i].properties)[j];
            EXPECT_EQ(p.name, q.name);
            EXPECT_EQ(p.value.kind, q.value.kind) << p.name;
            EXPECT_EQ(p.value.number, q.value.number) << p.name;
            EXPECT_EQ(p.value.data, q.value.data) << p.name;
            EXPECT_EQ(p.value.text, q.value.text) << p.name;
        }
    }
}

// Keys as the bridge sees them: listed ones in order, with everything a read returns.
void expectSameSMC(const SMCDump& original, const SMCDump& reread) {
    std::vector<DumpKey> listed;
    for (const auto& k : original.keys)
        if (!k.hidden) listed.push_back(k);
    std::vector<DumpKey> rereadListed;
    for (const auto& k : reread.keys)
        if (!k.hidden) rereadListed.push_back(k);
    EXPECT_EQ(rereadListed, listed);
}

TEST_F(ReplayTest, WrittenDumpsReadBackTheSame) {
    const auto withRegistry = parsed(
        "TC0P  [sp78]  (bytes 2d 80)\n"
        "PZ0T  [si8?]  (bytes ff)\n"
        "[LGPD] type [hex_] 6865785F len [113] attr [50] -> NOT READABLE, code 85\n"
        "Hidden keys\n"
        "[#KEY] type [ui32] 75693332 len [ 4] attr [80] -> 00000009\n"
        "+-o SMCSuperIO  <class SMCSuperIO, id 0x1>\n"
        "  {\n"
        "    \"Fan 0\" = 1250\n"
        "    \"Fan 1\" = 1250.25\n"
        "    \"Fan 2\" = <05dc>\n"
        "    \"Fan 3\" = <\"1500\">\n"
        "    \"Fan 4\" = \"1320 rpm\"\n"
        "    \"Active\" = Yes\n"
        "    \"Huge\" = 18446744073709551615\n"
        "    \"Odd\rName\" = \"carriage\rreturn\"\n"  // found by fuzzing: kept, not turned into a blank
        "    \"[FAN0] type\" = \"  [\"\n"
        "  }\n"
        // Names that start like the key lines.
        "+-o   [ABCD]  <class IOService>\n"
        "+-o   [TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2D80  <class IOService>\n"
        "+-o TC0P  [sp78]  (bytes 2d 80)  <class IOService>\n"
        "+-o # not a comment  <class IOService>\n"
        "+-o Hidden keys  <class IOService>\n"
        "+-o Nothing  <class IOService>\n"
        "+-o Empty  <class IOService>\n"
        "  {\n"
        "  }\n");
    const std::vector<SMCDump> dumps = {load(machines() / "smcread_imac11-2.txt"),
                                        load(machines() / "smc-l_hackintosh_virtualsmc_fragments.txt"), withRegistry,
                                        parsed("TC0P  [sp78]  (bytes 2d 80)\nTC0D  [sp78]  (bytes 2e 00)\n")};
    for (const auto& dump : dumps) {
        install(dump);
        auto registry = makeReplayedRegistry(dump);
        const auto text = writeDump(registry.get(), "written by a test\nsecond line");
        const auto reread = parseDump(text, "written.smcdump");
        ASSERT_TRUE(reread) << reread.error.text() << "\n" << text;
        expectSameRegistry(reread.dump->registry, dump.registry);
        const auto before = readEveryListedKey();
        const auto countBefore = SMCBridge::readKeyCount();

        install(*reread.dump);
        EXPECT_EQ(readEveryListedKey(), before);
        EXPECT_EQ(SMCBridge::readKeyCount(), countBefore);
        EXPECT_EQ(writeDump(registry.get(), "written by a test\nsecond line"), text);
        EXPECT_TRUE(text.starts_with("# written by a test\n# second line\n"));
        for (const auto& k : dump.keys) {
            if (k.readable || k.hidden) continue;
            // An unreadable key keeps the size it is listed with, above 32 bytes too.
            const auto again = std::find_if(reread.dump->keys.begin(), reread.dump->keys.end(),
                                            [&k](const DumpKey& r) { return r.key == k.key; });
            ASSERT_NE(again, reread.dump->keys.end()) << k.key;
            EXPECT_EQ(again->size, k.size) << k.key;
            EXPECT_FALSE(again->readable) << k.key;
        }
        if (dump.keys.size() < 100) {
            for (const auto& k : dump.keys) {
                // Every listed key comes back byte for byte; the count only when reading could not recreate it.
                if (k.hidden && k.key != "#KEY") continue;
                bool found = false;
                for (const auto& r : reread.dump->keys) found = found || (r.key == k.key && r.bytes == k.bytes);
                EXPECT_TRUE(found) << k.key;
            }
        } else {
            expectSameSMC(dump, *reread.dump);
        }
    }
}

TEST_F(ReplayTest, SampleMachinesLoadAndReplay) {
    struct Sample {
        const char* file;
        bool smcFans;
        bool registryFans;
    };
    for (const Sample& s : {Sample{"intel-mac.smcdump", true, false}, Sample{"apple-silicon.smcdump", true, false},
                            Sample{"emulator.smcdump", false, true}}) {
        SCOPED_TRACE(s.file);
        install(load(samples() / s.file));
        const auto keys = SMCBridge::discoverKeys();
        EXPECT_FALSE(keys.empty());
        const auto all = readEveryListedKey();
        EXPECT_GE(all.size(), 10u);
        bool hasFanKey = false;
        for (const auto& d : all) hasFanKey = hasFanKey || d.key == "F0Ac";
        EXPECT_EQ(hasFanKey, s.smcFans);
        EXPECT_EQ(!SMCBridge::readSMCSuperIOFans().empty(), s.registryFans);
    }
}

}  // namespace
}  // namespace kelvane
