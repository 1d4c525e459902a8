// SPDX-License-Identifier: GPL-3.0-or-later
// The dump reader: every accepted form, broken input, and the real captures.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>

#include "bridge/replay/Dump.h"

namespace kelvane {
namespace {

std::uint32_t code(std::string_view four) {
    std::uint32_t c = 0;
    for (char ch : four) c = (c << 8) | static_cast<unsigned char>(ch);
    return c;
}

std::filesystem::path machines() {
    const char* dir = std::getenv("KELVANE_MACHINES_DIR");
    return dir ? dir : "tests/machines";
}

SMCDump parsed(std::string_view text) {
    auto result = parseDump(text, "test.smcdump");
    EXPECT_TRUE(result) << result.error.text();
    return result ? *result.dump : SMCDump{};
}

const DumpKey* find(const SMCDump& dump, std::string_view key) {
    for (const auto& k : dump.keys)
        if (k.key == key) return &k;
    return nullptr;
}

TEST(DumpReader, SmcListLines) {
    const auto dump = parsed(
        "  #KEY  [ui32]  65  (bytes 00 00 00 41)\n"
        "REV   [{rev]  (bytes 01 64 0f 00 00 05)\n"
        "TC0P  [sp78]  45.5 (bytes 2d 80)\r\n"
        "\tBATP  [flag]  FALSE  (bytes 00)\n"
        "EMPT  [ui8 ]  (bytes)\n"
        "ODD!  [ch8*]  text with (parens) (bytes 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 55 56 57 "
        "58 59 5a 61 62 63 64 65 66)\n");
    ASSERT_EQ(dump.keys.size(), 6u);
    EXPECT_EQ(dump.keys[0], (DumpKey{"#KEY", code("ui32"), 4, 0, {0, 0, 0, 0x41}, true, false}));
    EXPECT_EQ(dump.keys[1], (DumpKey{"REV ", code("{rev"), 6, 0, {1, 0x64, 0x0F, 0, 0, 5}, true, false}));
    EXPECT_EQ(dump.keys[2].bytes, (std::vector<std::uint8_t>{0x2D, 0x80}));
    EXPECT_EQ(dump.keys[3].key, "BATP");
    EXPECT_EQ(dump.keys[4].size, 0u);
    EXPECT_EQ(dump.keys[5].size, 32u);
    EXPECT_EQ(dump.keys[5].type, code("ch8*"));
    EXPECT_TRUE(dump.registry.empty());
}

TEST(DumpReader, SmcreadLinesWithUnreadableAndHiddenKeys) {
    const auto dump = parsed(
        "macOS 10.13.6 (17G14019)\n"
        "Public keys (4):\n"
        "[#KEY] type [ui32] 75693332 len [ 4] attr [80] -> 00000114\n"
        "[PZ0T] type [si8?] 73693800 len [ 1] attr [C0] -> FF\n"
        "[DPLM] type [{lim] 7B6C696D len [ 3] attr [11] -> NOT READABLE, code 85\n"
        "[FS! ] type [ui16] 75693136 len [ 2] attr [C0] -> 0000\n"
        "\n"
        "Hidden keys (?):\n"
        "[OSK0] type [ch8*] 6368382A len [ 4] attr [90] -> 6F757268\n"
        "[KPPW] type [ch8*] 6368382A len [16] attr [50] -> NOT READABLE\n");
    ASSERT_EQ(dump.keys.size(), 6u);
    EXPECT_EQ(dump.keys[1], (DumpKey{"PZ0T", 0x73693800u, 1, 0xC0, {0xFF}, true, false}));
    EXPECT_EQ(dump.keys[2], (DumpKey{"DPLM", code("{lim"), 3, 0x11, {}, false, false}));
    EXPECT_EQ(dump.keys[3].key, "FS! ");
    EXPECT_EQ(dump.keys[4], (DumpKey{"OSK0", code("ch8*"), 4, 0x90, {0x6F, 0x75, 0x72, 0x68}, true, true}));
    EXPECT_EQ(dump.keys[5], (DumpKey{"KPPW", code("ch8*"), 16, 0x50, {}, false, true}));
}

TEST(DumpReader, IoregEntriesAndPropertyBlocks) {
    const auto dump = parsed(
        "+-o Root  <class IORegistryEntry, id 0x100000100, retain 12>\n"
        "  +-o SMCSuperIO  <class SMCSuperIO, id 0x1000002c1, registered, matched, active, busy 0 (0 ms), retain 6>\n"
        "  | {\n"
        "  |   \"IOClass\" = \"SMCSuperIO\"\n"
        "  |   \"Fan 0\" = 1250\n"
        "  |   \"Fan 1\" = 0x4e2\n"
        "  |   \"Fan 2\" = <05dc>\n"
        "  |   \"model\" = <\"ITE IT8728F\">\n"
        "  |   \"Empty\" = <>\n"
        "  |   \"Speed\" = 980.5\n"
        "  |   \"Active\" = Yes\n"
        "  |   \"Limits\" = {\"max\"=1,\"min\"=0}\n"
        "  |   \"Blank\" =\n"
        "  | }\n"
        "  |   \n"
        "  +-o fan@2  <class IOService>\n"
        "    {\n"
        "    }\n");
    ASSERT_EQ(dump.registry.size(), 3u);
    EXPECT_EQ(dump.registry[0].className, "IORegistryEntry");
    EXPECT_EQ(dump.registry[0].registryName, "Root");
    EXPECT_FALSE(dump.registry[0].properties.has_value());
    const auto& superio = dump.registry[1];
    EXPECT_EQ(superio.className, "SMCSuperIO");
    ASSERT_TRUE(superio.properties);
    const auto& p = *superio.properties;
    ASSERT_EQ(p.size(), 10u);
    using K = RegistryValue::Kind;
    EXPECT_EQ(p[0].name, "IOClass");
    EXPECT_EQ(p[0].value.kind, K::text);
    EXPECT_EQ(p[0].value.text, "SMCSuperIO");
    EXPECT_EQ(p[1].value.kind, K::number);
    EXPECT_EQ(p[1].value.number, 1250);
    EXPECT_EQ(p[2].value.number, 1250);
    EXPECT_EQ(p[3].value.kind, K::data);
    EXPECT_EQ(p[3].value.data, (std::vector<std::uint8_t>{0x05, 0xDC}));
    EXPECT_EQ(p[4].value.kind, K::data);
    EXPECT_EQ(std::string(p[4].value.data.begin(), p[4].value.data.end()), "ITE IT8728F");
    EXPECT_EQ(p[5].value.kind, K::data);
    EXPECT_TRUE(p[5].value.data.empty());
    EXPECT_EQ(p[6].value.number, 980.5);
    EXPECT_EQ(p[7].value.kind, K::other);
    EXPECT_EQ(p[7].value.text, "Yes");
    EXPECT_EQ(p[8].value.kind, K::other);
    EXPECT_EQ(p[8].name, "Limits");
    EXPECT_EQ(p[9].name, "Blank");
    EXPECT_EQ(p[9].value.kind, K::other);
    EXPECT_EQ(dump.registry[2].registryName, "fan@2");
    ASSERT_TRUE(dump.registry[2].properties);
    EXPECT_TRUE(dump.registry[2].properties->empty());
}

TEST(DumpReader, CommentsAndOtherLinesAreIgnoredAndRepeatedKeysKeepTheirPlace) {
    const auto dump = parsed(
        "# [TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> ZZ\n"
        "#   TC0P  [sp78]  (bytes zz)\n"
        "Just some words from a bug report.\n"
        "[link] to something\n"
        "F0Ac  [fpe2]  16375 (bytes 35 dc)\n"
        "TC0P  [sp78]  (bytes 2d 80)\n"
        "F0Ac  [fpe2]  2318 (bytes 24 38)\n");
    ASSERT_EQ(dump.keys.size(), 2u);
    EXPECT_EQ(dump.keys[0].key, "F0Ac");
    EXPECT_EQ(dump.keys[0].bytes, (std::vector<std::uint8_t>{0x24, 0x38}));
    EXPECT_EQ(dump.keys[1].key, "TC0P");
}

TEST(DumpReader, BrokenLinesNameFileLineAndFault) {
    struct Case {
        std::string text;
        std::size_t line;
        std::string message;  // part of it
    };
    const std::string good = "TC0P  [sp78]  (bytes 2d 80)\n";
    const Case cases[] = {
        {good + "TC0D  [sp78]  (bytes 2d zz)\n", 2, "bad hexadecimal byte \"zz\""},
        {good + "TC0D  [sp78]  (bytes 2d8)\n", 2, "bad hexadecimal byte \"2d8\""},
        {good + "TC0D  [sp78]  45.5\n", 2, "missing \"(bytes"},
        {good + "TC0D  [sp78]  (bytes 2d 80\n", 2, "not closed"},
        {good + "TC0D  [sp7]  (bytes 2d 80)\n", 2, "four characters in brackets"},
        {"\x01"
         "BCD  [sp78]  (bytes 2d 80)\n",
         1, "not four printable characters"},
        {"[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2D\n", 1, "length 2 disagrees with the 1 data bytes"},
        {"[TC0P] type [sp78] 73703738 len [33] attr [C0] -> 2D80\n", 1, "length 33 is more than 32 bytes"},
        {"[TC0P] type [sp78] 73703738 len [4294967296] attr [C0] -> NOT READABLE\n", 1, "length must be a number"},
        {"\xEF\xBB\xBFTC0P  [sp78]  (bytes 2d zz)\n", 1, "bad hexadecimal byte \"zz\""},
        {"[TC0P] type [sp78] 7370373 len [ 2] attr [C0] -> 2D80\n", 1, "eight hexadecimal digits"},
        {"[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2D8\n", 1, "bad hexadecimal data"},
        {"[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2DX0\n", 1, "bad hexadecimal data"},
        {"[TC0P] type [sp78] 73703738 len [ 2] -> 2D80\n", 1, "expected \"attr\""},
        {"[TC0P] type [sp78] 73703738 len [two] attr [C0] -> 2D80\n", 1, "length must be a number"},
        {"[TC0P] type [sp78] 73703738 len [ 2] attr [C0] 2D80\n", 1, "expected \"->\""},
        {"[T\x7F"
         "0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2D80\n",
         1, "not four printable characters"},
        {good + "+-o SMCSuperIO\n", 2, "<class CLASS"},
        {good + "+-o SMCSuperIO  <class >\n", 2, "empty class name"},
        {good + "+-o A  <class B>\n{\n  \"Fan\" = <0g>\n}\n", 4, "bad hexadecimal data in property \"Fan\""},
        {good + "+-o A  <class B>\n{\n  \"Fan\" 12\n}\n", 4, "\"name\" = value"},
        {good + "+-o A  <class B>\n  {\n  \"Fan\" = 12\n", 3, "property block of registry entry \"A\" is not closed"},
        {good + "+-o A  <class B>\n  {\n+-o C  <class D>\n}\n", 4, "unclosed property block"},
        {"", 0, "no SMC key and no registry entry"},
        {"# only a comment\nand words\n", 0, "no SMC key and no registry entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = parseDump(c.text, "broken.smcdump");
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.dump.has_value());
        EXPECT_EQ(result.error.file, "broken.smcdump");
        EXPECT_EQ(result.error.line, c.line);
        EXPECT_NE(result.error.message.find(c.message), std::string::npos) << result.error.message;
    }

    std::string longLine = "TC0D  [ch8*]  (bytes";
    for (int i = 0; i < 33; ++i) longLine += " 41";
    const auto tooLong = parseDump(longLine + ")\n", "broken.smcdump");
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error.text(), "broken.smcdump:1: 33 data bytes is more than 32");
}

TEST(DumpReader, ErrorsQuoteAShortEscapedExcerpt) {
    struct Case {
        std::string line;
        std::string message;  // the whole message
    };
    const std::string head = "[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> ";
    const Case cases[] = {
        // A flood: 80 characters, then an ellipsis.
        {head + std::string(200000, 'Z'), "bad hexadecimal data \"" + std::string(80, 'Z') + "\"..."},
        // Terminal commands, C1 controls and bytes that are not UTF-8 come out as escapes.
        {head + "\x1b]0;owned\x07\xc2\x9b"
                "2J\xff\\",
         "bad hexadecimal data \"\\x1b]0;owned\\x07\\u009b2J\\xff\\\\\""},
        // A NUL is shown, and what follows it is not lost.
        {head + std::string("2D\0tail", 7), "bad hexadecimal data \"2D\\0tail\""},
        // Characters, not bytes, are counted.
        {head + std::string(40, 'x') + std::string(60, '\xc3'), ""},
        {"\x1b[2J  [sp78]  (bytes 2d)", "key \"\\x1b[2J\" is not four printable characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 100));
        const auto result = parseDump(c.line + "\n", "broken.smcdump");
        ASSERT_FALSE(result);
        EXPECT_LE(result.error.message.size(), 400u);
        EXPECT_EQ(result.error.message.find('\x1b'), std::string::npos);
        EXPECT_EQ(result.error.message.find('\0'), std::string::npos);
        if (!c.message.empty()) {
            EXPECT_EQ(result.error.message, c.message);
        }
    }
    std::string accents = head;
    for (int i = 0; i < 100; ++i) accents += "\xc3\xa9";
    const auto cut = parseDump(accents + "\n", "broken.smcdump");
    ASSERT_FALSE(cut);
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += "\xc3\xa9";
    EXPECT_EQ(cut.error.message, "bad hexadecimal data \"" + eighty + "\"...");
    // The file name is the user's text too.
    EXPECT_EQ(parseDump("", "a\x1b[31m.smcdump").error.text(),
              "a\\x1b[31m.smcdump: no SMC key and no registry entry in the file");
}

TEST(DumpReader, T2KeysLargerThanACallByteOrderMarkAndRepeatedKeys) {
    const auto dump = parsed(
        "\xEF\xBB\xBF[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> 2D80\n"
        "[LGPD] type [hex_] 6865785F len [113] attr [50] -> NOT READABLE, code 85\n"
        "[BIGK] type [hex_] 6865785F len [4294967295] attr [50] -> NOT READABLE\n"
        "[TC0D] type [sp78] 73703738 len [ 2] attr [C0] -> 2E00\n"
        "[TC0P] type [sp78] 73703738 len [ 2] attr [C0] -> NOT READABLE\n"
        "[TC0D] type [sp78] 73703738 len [ 2] attr [C0] -> 2F00\n");
    ASSERT_EQ(dump.keys.size(), 4u);
    // The mark is not part of the first key.
    EXPECT_EQ(dump.keys[0], (DumpKey{"TC0P", code("sp78"), 2, 0xC0, {}, false, false}));
    EXPECT_EQ(dump.keys[1], (DumpKey{"LGPD", code("hex_"), 113, 0x50, {}, false, false}));
    EXPECT_EQ(dump.keys[2].size, 4294967295u);
    EXPECT_EQ(dump.keys[3].key, "TC0D");
    EXPECT_EQ(dump.keys[3].bytes, (std::vector<std::uint8_t>{0x2F, 0x00}));
}

TEST(DumpReader, FilesThatCannotBeRead) {
    const auto missing = loadDump(machines() / "no-such-file.smcdump");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error.line, 0u);
    EXPECT_NE(missing.error.text().find("no-such-file.smcdump: cannot open the file"), std::string::npos);
    const auto directory = loadDump(machines());
    ASSERT_FALSE(directory);
    EXPECT_NE(directory.error.message.find("directory"), std::string::npos);
    // Devices are never opened: one could be endless, another could do something on open.
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        const auto refused = loadDump(device);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error.text(), std::string(device) + ": is a device, not a dump file");
    }
}

TEST(DumpReader, AFifoIsRefusedWithoutWaitingForAWriter) {
    const auto dir = std::filesystem::temp_directory_path() / ("kelvane-fifo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "capture.smcdump";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [&fifo] { return loadDump(fifo); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Let the hung open return, so that the failure is reported instead of hanging the test.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "loading a FIFO waited for a writer";
    }
    const auto result = loading.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error.text(), fifo.string() + ": is a FIFO, not a dump file");
    std::filesystem::remove_all(dir);
}

// Standard input is read as "-" and by a name of it, and as a pipe.
TEST(DumpReader, StandardInput) {
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    for (const char* name : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(name);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const std::string text = "TC0P  [sp78]  (bytes 2d 80)\n";
        ASSERT_EQ(::write(pipeEnds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(pipeEnds[1]);
        ::dup2(pipeEnds[0], STDIN_FILENO);
        ::close(pipeEnds[0]);
        const auto result = loadDump(name);
        ::dup2(saved, STDIN_FILENO);
        ASSERT_TRUE(result) << result.error.text();
        ASSERT_EQ(result.dump->keys.size(), 1u);
        EXPECT_EQ(result.dump->keys[0].bytes, (std::vector<std::uint8_t>{0x2D, 0x80}));
    }
    ::close(saved);
}

TEST(DumpReader, RealSmcreadCapture) {
    const auto result = loadDump(machines() / "smcread_imac11-2.txt");
    ASSERT_TRUE(result) << result.error.text();
    const auto& dump = *result.dump;
    EXPECT_EQ(dump.keys.size(), 280u);
    std::size_t listed = 0, unreadable = 0;
    for (const auto& k : dump.keys) {
        listed += k.hidden ? 0 : 1;
        unreadable += k.readable ? 0 : 1;
    }
    EXPECT_EQ(listed, 276u);
    EXPECT_EQ(unreadable, 27u);  // one of them hidden
    EXPECT_EQ(dump.keys.front().key, "#KEY");
    EXPECT_EQ(dump.keys.front().bytes, (std::vector<std::uint8_t>{0, 0, 1, 0x14}));
    ASSERT_TRUE(find(dump, "F0Ac"));
    EXPECT_EQ(find(dump, "F0Ac")->bytes, (std::vector<std::uint8_t>{0x0F, 0x9A}));
    ASSERT_TRUE(find(dump, "KPST"));
    EXPECT_TRUE(find(dump, "KPST")->hidden);
    EXPECT_EQ(find(dump, "KPST")->type, 0x75693800u);
}

TEST(DumpReader, RealSmcListFragments) {
    const auto result = loadDump(machines() / "smc-l_hackintosh_virtualsmc_fragments.txt");
    ASSERT_TRUE(result) << result.error.text();
    const auto& dump = *result.dump;
    EXPECT_EQ(dump.keys.size(), 20u);
    ASSERT_TRUE(find(dump, "CRCA"));
    EXPECT_EQ(find(dump, "CRCA")->bytes, (std::vector<std::uint8_t>{0xFD, 0xBD, 0xAB, 0xA9}));
    ASSERT_TRUE(find(dump, "CLKH"));
    EXPECT_EQ(find(dump, "CLKH")->type, code("{clh"));
    ASSERT_TRUE(find(dump, "F0Ac"));
    EXPECT_EQ(find(dump, "F0Ac")->bytes, (std::vector<std::uint8_t>{0x24, 0x38}));  // the last reading of the series
}

}  // namespace
}  // namespace kelvane
