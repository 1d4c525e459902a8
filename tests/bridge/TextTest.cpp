// SPDX-License-Identifier: GPL-3.0-or-later
// The one UTF-8 checker, and the message texts made with it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/MessageText.h"
#include "bridge/Utf8.h"

namespace kelvane {
namespace {

struct Utf8Case {
    const char* what;
    std::string_view bytes;
    bool valid;
};

TEST(Utf8, TakesWellFormedTextAndNothingElse) {
    const Utf8Case cases[] = {
        {"empty", "", true},
        {"ASCII", "TC0P", true},
        {"two bytes",
         "\xC2\xB0"
         "C",
         true},
        {"three bytes", "\xE2\x80\xA6", true},
        {"four bytes, the last point", "\xF4\x8F\xBF\xBF", true},
        {"a NUL inside", std::string_view("a\0b", 3), true},
        {"overlong two bytes", "\xC0\x80", false},
        {"overlong three bytes", "\xE0\x80\x80", false},
        {"overlong four bytes", "\xF0\x80\x80\x80", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a lone continuation byte", "\x80", false},
        {"cut short", "\xE2\x80", false},
        {"a continuation byte missing in the middle", "\xE2\x41\xA6", false},
        {"a byte UTF-8 never has", "\xFF", false},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.what;

    char32_t point = 0;
    EXPECT_EQ(utf8SequenceLength("\xF0\x9F\x8C\xA1 hot", point), 4u);
    EXPECT_EQ(point, U'\U0001F321');
    EXPECT_EQ(utf8SequenceLength("", point), 0u);
}

TEST(MessageText, EscapesWhatATerminalWouldActOnAndCutsByCharacters) {
    EXPECT_EQ(escapedForMessage("CPU \xC2\xB0"
                                "C"),
              "CPU \xC2\xB0"
              "C");
    EXPECT_EQ(escapedForMessage(std::string_view("a\0b\tc\x1b[2J\\", 10)), "a\\0b\\tc\\x1b[2J\\\\");
    EXPECT_EQ(escapedForMessage("\xC2\x9B"), "\\u009b") << "C1 controls too";
    EXPECT_EQ(escapedForMessage("\xE2\x80"), "\\xe2\\x80") << "bytes that are not UTF-8, one by one";
    EXPECT_EQ(quotedExcerpt("\xC2\xB0\xC2\xB0\xC2\xB0", 2), "\"\xC2\xB0\xC2\xB0\"...");
    EXPECT_EQ(quotedExcerpt("ab", 2), "\"ab\"");
}

}  // namespace
}  // namespace kelvane
