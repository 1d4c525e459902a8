// SPDX-License-Identifier: GPL-3.0-or-later
// Natural order of keys and names: the shortcut for plain ASCII keys must order exactly as
// the collator does, and must step aside where the language orders letters its own way.
#include <QLocale>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/StoreText.h"

namespace kelvane {
namespace {

using storetext::naturalCompare;
using storetext::naturalCompareWithCollator;

int sign(int v) { return (v > 0) - (v < 0); }

TEST(NaturalOrder, OrdersKeysAsTheCollatorDoes) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"TC2C", "TC10C", -1},  // digit runs by value
        {"TC9", "TCA", -1},     // digits before letters
        {"tc0p", "TC0P", 1},    // equal but for case: by bytes
        {"Fan2", "fan10", -1},  // case is no matter before the tie-break
        {"T01", "T1", -1},      // leading zeros do not count; bytes decide
        {"T007X", "T7A", 1},
        {"TC1", "TC1C", -1},  // a prefix first
        {"", "A", -1},
        {"F0Ac", "F0Ac", 0},
        {"V1234567890123456789", "V999", 1},  // a run too long for the shortcut: the collator
        {"REV ", "REV0", -1},                 // a blank before digits and letters
        {"RBr ", "RBr", 1},
        {"T_1", "T10", -1},  // punctuation before digits
        {"nct6798-isa-0290/fan2", "nct6798-isa-0290/fan10", -1},
        {"it8728-isa-0a30/in0", "it87-isa-0a30/in0", 1},
        {"power_supply/BAT0/energy_now", "power_supply/BAT0/energy-now", -1},
        {"coretemp-isa-0000/temp1", "coretemp.isa", -1},
        {"a/b", "a-b", 1},
        {"T+1", "T10", -1},  // not a plain key: the collator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(naturalCompare(c.a, c.b), c.expected);
        EXPECT_EQ(naturalCompare(c.b, c.a), -c.expected);
        EXPECT_EQ(naturalCompare(c.a, c.b), naturalCompareWithCollator(c.a, c.b));
    }
}

TEST(NaturalOrder, ShortcutAgreesWithTheCollatorOnManyKeys) {
    // Short keys from a small alphabet, so that equal letters, digit runs and zeros meet often;
    // with the letters that languages pair or move ("ch", "ll", "ij", "aa", "y", "v"/"w").
    std::mt19937 random(13);
    const std::string alphabet = "0012789AaBCHTabchijlltvwyz -/_.";
    std::vector<std::string> keys;
    for (int n = 0; n < 400; ++n) {
        std::string key;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < length; ++i) key += alphabet[random() % alphabet.size()];
        keys.push_back(key);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i; j < keys.size(); j += 7) {
            ASSERT_EQ(sign(naturalCompare(keys[i], keys[j])), sign(naturalCompareWithCollator(keys[i], keys[j])))
                << keys[i] << " vs " << keys[j];
        }
    }
    std::vector<std::string_view> views(keys.begin(), keys.end());
    const std::vector<std::size_t> order = storetext::naturalOrder(views);
    for (std::size_t k = 1; k < order.size(); ++k) {
        EXPECT_LE(naturalCompareWithCollator(keys[order[k - 1]], keys[order[k]]), 0);
    }
}

TEST(NaturalOrder, FollowsTheLanguagesLetters) {
    // Czech sorts "ch" after "h"; English and the C locale do not.
    const bool czech = QLocale().language() == QLocale::Czech;
    EXPECT_EQ(naturalCompare("CHAB", "HZZZ"), czech ? 1 : -1);
    std::vector<std::string_view> keys{"HZZZ", "CHAB", "CZZZ"};
    const std::vector<std::size_t> order = storetext::naturalOrder(keys);
    EXPECT_EQ(order, czech ? (std::vector<std::size_t>{2, 0, 1}) : (std::vector<std::size_t>{1, 2, 0}));
}

}  // namespace
}  // namespace kelvane
