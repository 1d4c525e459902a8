// SPDX-License-Identifier: GPL-3.0-or-later
// kelvane-cli.so: what the program, which loads no Qt, asks of Qt when it must.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "SnapshotRun.h"
#include "store/StoreText.h"
#include "store/StoreTextCollation.h"

using namespace kelvane;

KELVANE_MODULE_EXPORT int kelvane_native_snapshot(int* argc, char** argv, const CommandLineOptions* options,
                                                  std::ostream* out, std::ostream* err) {
    return snapshotWithNativeReadings(*argc, argv, *options, *out, *err);
}

KELVANE_MODULE_EXPORT bool kelvane_plain_keys_follow_root_order() { return storetext::plainKeysFollowRootOrder(); }

KELVANE_MODULE_EXPORT void kelvane_collated_order(const std::vector<std::string_view>* texts,
                                                  std::vector<std::size_t>* order) {
    *order = storetext::collatedOrder(*texts);
}

KELVANE_MODULE_EXPORT int kelvane_natural_compare_with_collator(const std::string_view* a, const std::string_view* b) {
    return storetext::naturalCompareWithCollator(*a, *b);
}

KELVANE_MODULE_EXPORT std::size_t kelvane_character_count(const std::string_view* text) {
    return storetext::characterCount(*text);
}

KELVANE_MODULE_EXPORT void kelvane_leading_characters(const std::string_view* text, std::size_t count,
                                                      std::string* out) {
    *out = storetext::leadingCharacters(*text, count);
}

KELVANE_MODULE_EXPORT void kelvane_valid_utf8(const std::string* text, std::string* out) {
    *out = storetext::validUtf8(*text);
}
