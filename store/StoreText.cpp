// SPDX-License-Identifier: GPL-3.0-or-later
// Text helpers without Qt; what needs Qt's locale and ICU is in StoreTextQt.cpp.
#include "StoreText.h"

#include "StoreTextCollation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

namespace kelvane::storetext {

namespace {

bool isWhiteSpaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the well-formed UTF-8 sequence starting at `at`, with its code point.
std::optional<std::pair<std::size_t, char32_t>> decodeAt(std::string_view s, std::size_t at) {
    const auto b0 = static_cast<std::uint8_t>(s[at]);
    std::size_t length = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
        return std::pair<std::size_t, char32_t>{1, b0};
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        c = b0 & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + length > s.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<std::uint8_t>(s[at + i]);
        if ((b & 0xC0) != 0x80) {
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    return std::pair<std::size_t, char32_t>{length, c};
}

// Start of the code point that ends just before `end`, if it is well formed.
std::optional<std::pair<std::size_t, char32_t>> decodeBefore(std::string_view s, std::size_t end) {
    std::size_t start = end;
    for (int n = 0; n < 4 && start > 0; ++n) {
        --start;
        if ((static_cast<std::uint8_t>(s[start]) & 0xC0) != 0x80) {
            const auto decoded = decodeAt(s, start);
            if (decoded && start + decoded->first == end) {
                return std::pair<std::size_t, char32_t>{start, decoded->second};
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The punctuation of hwmon and power-supply keys ("nct6798-isa-0290/fan2",
// "power_supply/BAT0/energy_now"), in the root collation's order: after blanks, before
// digits and letters.
int punctuationRank(char c) {
    switch (c) {
        case '_': return 0;
        case '-': return 1;
        case '.': return 2;
        case '/': return 3;
        default: return -1;
    }
}

// Letters, digits, blanks and that punctuation of ASCII only, with no digit run the collator
// would split: for these the root collation is plain to state (blanks before punctuation
// before digits before letters, letters without case, digit runs by value, leading zeros not
// counted), so sensor keys ("TC0P", "REV ", "k10temp-pci-00c3/temp1") are ordered without
// loading ICU.
bool isPlainKey(std::string_view text) {
    std::size_t digits = 0;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (++digits > 18) return false;
            continue;
        }
        digits = 0;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || punctuationRank(c) >= 0)) return false;
    }
    return true;
}

int plainCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto rank = [&isDigit](char c) {
        return c == ' ' ? 0 : (punctuationRank(c) >= 0 ? 1 : (isDigit(c) ? 2 : 3));
    };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    while (i < a.size() && j < b.size()) {
        const int ra = rank(a[i]);
        const int rb = rank(b[j]);
        if (ra != rb) return ra < rb ? -1 : 1;
        if (ra == 1) {
            const int pa = punctuationRank(a[i++]);
            const int pb = punctuationRank(b[j++]);
            if (pa != pb) return pa < pb ? -1 : 1;
            continue;
        }
        const bool da = ra == 2;
        if (!da) {
            const char ca = lower(a[i++]);
            const char cb = lower(b[j++]);
            if (ca != cb) return ca < cb ? -1 : 1;
            continue;
        }
        while (i < a.size() && a[i] == '0') ++i;
        while (j < b.size() && b[j] == '0') ++j;
        std::size_t ei = i;
        std::size_t ej = j;
        while (ei < a.size() && isDigit(a[ei])) ++ei;
        while (ej < b.size() && isDigit(b[ej])) ++ej;
        if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
        if (const int c = a.substr(i, ei - i).compare(b.substr(j, ej - j)); c != 0) return c < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int byBytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto decoded = decodeAt(text, begin);
        if (!decoded || !isWhiteSpaceOrNewline(decoded->second)) {
            break;
        }
        begin += decoded->first;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const auto decoded = decodeBefore(text, end);
        if (!decoded || decoded->first < begin || !isWhiteSpaceOrNewline(decoded->second)) {
            break;
        }
        end = decoded->first;
    }
    return std::string(text.substr(begin, end - begin));
}

int naturalCompare(std::string_view a, std::string_view b) {
    if (plainKeysFollowRootOrder() && isPlainKey(a) && isPlainKey(b)) {
        const int plain = plainCompare(a, b);
        return plain != 0 ? plain : byBytes(a, b);
    }
    return naturalCompareWithCollator(a, b);
}

std::vector<std::size_t> naturalOrder(const std::vector<std::string_view>& texts) {
    if (plainKeysFollowRootOrder() && std::all_of(texts.begin(), texts.end(), isPlainKey)) {
        std::vector<std::size_t> order(texts.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int plain = plainCompare(texts[a], texts[b]);
            return plain != 0 ? plain < 0 : texts[a] < texts[b];
        });
        return order;
    }
    return collatedOrder(texts);
}

void appendFixed(fmt::memory_buffer& out, double v, int precision) {
    static constexpr std::uint64_t kPowers[] = {1, 10, 100, 1000};
    // |v| = m / 2^s exactly; exact in 64 bits while 0 <= s < 64 (m * 10^precision then fits).
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FFu);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int s = 1074;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        s = 1075 - biased;
    }
    if (m == 0) {
        s = 0;
    } else if (s > 0) {
        const int zeros = std::min(std::countr_zero(m), s);
        m >>= zeros;
        s -= zeros;
    }
    if (biased == 0x7FF || precision < 0 || precision > 3 || s < 0 || s >= 64) {
        fmt::format_to(std::back_inserter(out), "{:.{}f}", v, precision);
        return;
    }
    const std::uint64_t scaled = m * kPowers[precision];  // below 2^63
    std::uint64_t q = s == 0 ? scaled : scaled >> s;
    if (s > 0) {
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << s) - 1);
        const std::uint64_t half = std::uint64_t{1} << (s - 1);
        if (rest > half || (rest == half && (q & 1u) != 0)) ++q;  // ties to even
    }
    char digits[32];
    char* const end = digits + sizeof digits;
    char* p = end;
    for (int i = 0; i < precision; ++i) {
        *--p = static_cast<char>('0' + q % 10);
        q /= 10;
    }
    if (precision > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + q % 10);
        q /= 10;
    } while (q != 0);
    if (std::signbit(v)) *--p = '-';
    const std::size_t size = out.size();
    const auto length = static_cast<std::size_t>(end - p);
    out.resize(size + length);
    std::memcpy(out.data() + size, p, length);
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return text;
    }
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

}  // namespace kelvane::storetext
