// SPDX-License-Identifier: GPL-3.0-or-later
// The program loads no Qt (its start-up alone would be most of a snapshot's time and
// memory). The few things it needs of Qt are answered here without it where the answer is
// certain, and else asked of kelvane-cli.so, opened then: Qt's locale, ICU's collation and
// grapheme breaks, Qt's repair of invalid UTF-8, and the system's own readings.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "SnapshotRun.h"
#include "bridge/Utf8.h"
#include "store/KelvaneModules.h"
#include "store/StoreText.h"
#include "store/StoreTextCollation.h"

namespace kelvane {

namespace {

struct CliModule {
    void* handle = nullptr;
    std::string error;
};

template <typename Function>
Function cliFunction(const char* name) {
    static const CliModule module = [] {
        CliModule m;
        m.handle = openKelvaneModule("kelvane-cli.so", m.error);
        return m;
    }();
    if (const auto function = reinterpret_cast<Function>(kelvaneModuleSymbol(module.handle, name))) {
        return function;
    }
    throw std::runtime_error("cannot load Qt: " +
                             (module.error.empty() ? std::string("kelvane-cli.so is damaged") : module.error));
}

// "C", "POSIX", "C.UTF-8", "en", "en_GB.UTF-8", "de_DE.UTF-8", "fr_CA", "pt_BR@euro"...: a language
// whose collation orders plain keys in the root order (store/StoreTextQt.cpp names the same).
bool namesRootOrderLanguage(std::string_view name) {
    if (name == "C" || name == "POSIX" || name.starts_with("C.") || name.starts_with("C@")) return true;
    if (name.size() > 2 && std::string_view("_.@-").find(name[2]) == std::string_view::npos) return false;
    const std::string_view language = name.substr(0, 2);
    for (const std::string_view root : {"en", "de", "fr", "it", "nl", "pt", "es"})
        if (language == root) return true;
    return false;
}

// Whether Qt's locale is certainly one of those languages here: every variable it (or the C
// library) may take the locale from names one of them. Anything else is left to Qt.
bool environmentFollowsRootOrder() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG", "LC_CTYPE", "LC_NUMERIC", "LC_COLLATE", "LC_TIME",
                                 "LC_MONETARY", "LC_MEASUREMENT"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0' && !namesRootOrderLanguage(value)) return false;
    }
    if (const char* languages = std::getenv("LANGUAGE")) {
        std::string_view rest(languages);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::string_view language = rest.substr(0, colon);
            if (!language.empty() && !namesRootOrderLanguage(language)) return false;
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    return true;
}

// ASCII without "\r\n": every byte is a character of its own.
bool isSingleByteText(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) return false;
    }
    return true;
}

// Well-formed UTF-8 that Qt keeps byte for byte (it drops a leading byte order mark).
bool keptAsItIs(std::string_view text) { return !text.starts_with("\xEF\xBB\xBF") && isValidUtf8(text); }

}  // namespace

namespace storetext {

bool plainKeysFollowRootOrder() {
    static const bool root =
        environmentFollowsRootOrder() || cliFunction<bool (*)()>("kelvane_plain_keys_follow_root_order")();
    return root;
}

std::vector<std::size_t> collatedOrder(const std::vector<std::string_view>& texts) {
    std::vector<std::size_t> order;
    cliFunction<void (*)(const std::vector<std::string_view>*, std::vector<std::size_t>*)>("kelvane_collated_order")(
        &texts, &order);
    return order;
}

int naturalCompareWithCollator(std::string_view a, std::string_view b) {
    return cliFunction<int (*)(const std::string_view*, const std::string_view*)>(
        "kelvane_natural_compare_with_collator")(&a, &b);
}

std::size_t characterCount(std::string_view text) {
    if (isSingleByteText(text)) return text.size();
    return cliFunction<std::size_t (*)(const std::string_view*)>("kelvane_character_count")(&text);
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
    if (isSingleByteText(text)) return std::string(text.substr(0, count));
    std::string out;
    cliFunction<void (*)(const std::string_view*, std::size_t, std::string*)>("kelvane_leading_characters")(
        &text, count, &out);
    return out;
}

std::string validUtf8(const std::string& text) {
    if (keptAsItIs(text)) return text;
    std::string out;
    cliFunction<void (*)(const std::string*, std::string*)>("kelvane_valid_utf8")(&text, &out);
    return out;
}

}  // namespace storetext

int snapshotWithNativeReadings(int& argc, char** argv, const CommandLineOptions& options, std::ostream& out,
                               std::ostream& err) {
    using Entry = int (*)(int*, char**, const CommandLineOptions*, std::ostream*, std::ostream*);
    return cliFunction<Entry>("kelvane_native_snapshot")(&argc, argv, &options, &out, &err);
}

}  // namespace kelvane
