// SPDX-License-Identifier: GPL-3.0-or-later
// What a key's bytes mean: the SMC's fixed-point, integer, float and text types, and the
// texts made of them.
#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "bridge/SMCBridge.h"
#include "bridge/SMCBridgeState.h"
#include "bridge/Utf8.h"

namespace kelvane {

namespace bridge_detail {

// Turns a type name and up to 32 raw bytes into a number, a text or, failing both, hexadecimal.
// dictionaryForKey checks the key and the size, then decodeValue tries fixed-point, float, integer
// or flag, and last text. Each decoder answers nullopt for a type it does not know, which hands
// the value on to the next. typeName and hexText write into the caller's buffer, so the views they
// return must not outlive it.
std::string numericText(double x) {
    const double nearest = std::round(x);
    // 41.998 prints as "42", where two decimals would give "42.00"; 41.99 is 0.01 away and stays
    // "41.99".
    if (std::fabs(x - nearest) < 0.005) return fmt::format(FMT_COMPILE("{:.0f}"), x);
    return fmt::format(FMT_COMPILE("{:.2f}"), x);
}

}  // namespace bridge_detail

using bridge_detail::numericText;

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Call only after isHexDigit: the last line takes whatever is left for a capital letter.
unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

std::uint16_t be16(const std::uint8_t* b) { return static_cast<std::uint16_t>((b[0] << 8) | b[1]); }

// Reads two bytes without looking at a length, so the caller must have checked for them. These
// types are read big-endian on both architectures.
std::optional<double> fixedPoint(std::string_view t, const std::uint8_t* b) {
    if (t.size() != 4) return std::nullopt;
    if (t.starts_with("sp")) {
        const double value = static_cast<double>(static_cast<std::int16_t>(be16(b)));
        // The last digit is the number of fraction bits: "sp78" with bytes 2A 80 is 10880 / 256 =
        // 42.5.
        if (isHexDigit(t[3])) return std::ldexp(value, -static_cast<int>(hexValue(t[3])));
        // With S last, the digit before it counts the integer bits, and the sign takes one of the
        // 16: "sp5S" has 15 - 5 = 10 fraction bits. The limit of 14 leaves at least one.
        if ((t[3] == 'S' || t[3] == 's') && isHexDigit(t[2]) && hexValue(t[2]) <= 14)
            return std::ldexp(value, -static_cast<int>(15 - hexValue(t[2])));
        return std::nullopt;
    }
    if (t.starts_with("fp")) {
        int fraction = 0;
        if (t == "fpef") {
            // The SMC's fan type: two fraction bits, not the fifteen its last letter names.
            fraction = 2;
        } else if (isHexDigit(t[3])) {
            fraction = static_cast<int>(hexValue(t[3]));
        } else {
            return std::nullopt;
        }
        // Unsigned, unlike the "sp" types: "fpef" with bytes 12 C0 is 4800 / 4 = 1200.
        return std::ldexp(static_cast<double>(be16(b)), -fraction);
    }
    return std::nullopt;
}

std::uint64_t unsignedOf(const std::uint8_t* b, int count, bool littleEndian) {
    std::uint64_t v = 0;
    // Takes the most significant byte first, wherever it lies: 34 12 read little-endian is 0x1234.
    // `count` may be 8 at most, or the top bytes are shifted out.
    for (int i = 0; i < count; ++i) v = (v << 8) | b[littleEndian ? count - 1 - i : i];
    return v;
}

// Keys that an Apple-silicon SMC still answers big-endian: the key count, board and revision.
bool staysBigEndian(std::string_view key) { return key == "#KEY" || key == "RBID" || key == "D1BD"; }

std::optional<double> integerOrFlag(std::string_view t, const std::uint8_t* b, std::uint32_t n,
                                    SMCArchitecture architecture, std::string_view key) {
    const bool appleSilicon = architecture == SMCArchitecture::appleSilicon;
    const bool le = appleSilicon && !staysBigEndian(key);
    // Both "ui8 " and "ui8" occur because typeName ends a name at a zero byte but keeps a blank.
    if ((t == "ui8 " || t == "ui8" || t == "ui1 ") && n >= 1) return static_cast<double>(b[0]);
    if ((t == "ui16" || t == "ui1u") && n >= 2) return static_cast<double>(unsignedOf(b, 2, le));
    if (t == "ui32" && n >= 4) return static_cast<double>(unsignedOf(b, 4, le));
    if ((t == "si8 " || t == "si8") && n >= 1) return static_cast<double>(static_cast<std::int8_t>(b[0]));
    // Narrowed to 16 signed bits before it becomes a double, or the sign would be lost: FF FE
    // big-endian is -2, not 65534.
    if ((t == "si16" || t == "si1s") && n >= 2)
        return static_cast<double>(static_cast<std::int16_t>(unsignedOf(b, 2, le)));
    if (t == "flag" && n >= 1) return b[0] != 0 ? 1.0 : 0.0;
    // Wider integers only Apple-silicon SMCs use; elsewhere they stay hexadecimal.
    if (appleSilicon && t == "si32" && n >= 4)
        return static_cast<double>(static_cast<std::int32_t>(unsignedOf(b, 4, le)));
    // A double holds whole numbers exactly only up to 2^53; larger ones are rounded.
    if (appleSilicon && t == "ui64" && n >= 8) return static_cast<double>(unsignedOf(b, 8, le));
    if (appleSilicon && t == "si64" && n >= 8)
        return static_cast<double>(static_cast<std::int64_t>(unsignedOf(b, 8, le)));
    return std::nullopt;
}

std::optional<std::string> printableText(const std::uint8_t* b, std::uint32_t n) {
    std::string text;
    text.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (b[i] >= 0x80) return std::nullopt;
        text.push_back(static_cast<char>(b[i]));
    }
    if (text.empty()) return std::nullopt;
    // The length is given because the literal begins with a zero byte, at which a plain
    // string_view would end, empty.
    constexpr std::string_view trimmed("\0 \n\r\t", 5);
    const auto first = text.find_first_not_of(trimmed);
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(trimmed);
    text = text.substr(first, last - first + 1);
    // Only the ends were trimmed: "AB" followed by zeros passes as "AB", but a zero between two
    // letters rejects the whole text.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printable) return std::nullopt;
    return text;
}

}  // namespace

std::string_view SMCBridge::typeName(std::uint32_t code, char (&buffer)[4]) {
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>((code >> shift) & 0xFFu);
        if (byte == '\0') break;
        buffer[length++] = byte;
    }
    const std::string_view text(buffer, length);
    // A name that is not valid UTF-8 becomes empty and so matches no type, which leaves the value
    // in hexadecimal.
    return isValidUtf8(text) ? text : std::string_view{};
}

std::string SMCBridge::fourCharString(std::uint32_t code) {
    char buffer[4];
    return std::string(typeName(code, buffer));
}

std::string_view SMCBridge::hexText(const std::uint8_t* bytes, std::size_t length, char (&buffer)[65]) {
    // 32 bytes make 64 digits, and with the closing zero they fill the 65 characters. Longer input
    // is cut.
    const std::size_t count = std::min<std::size_t>(length, 32);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        buffer[2 * i] = digits[bytes[i] >> 4];
        buffer[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    buffer[count * 2] = '\0';
    return {buffer, count * 2};
}

std::string SMCBridge::hexString(const std::uint8_t* bytes, std::size_t length) {
    char buffer[65];
    return std::string(hexText(bytes, length, buffer));
}

bool SMCBridge::isPrintableSMCKey(std::string_view text) {
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
               const auto u = static_cast<unsigned char>(c);
               return u >= 0x20 && u <= 0x7E;
           });
}

// `b` must hold `n` bytes. At most one of number and text is set; neither is set when the type is
// unknown or the bytes are too few for it.
SMCDecodedValue SMCBridge::decodeValue(std::string_view key, std::string_view t, const std::uint8_t* b, std::uint32_t n,
                                       SMCArchitecture architecture) {
    SMCDecodedValue decoded;
    std::optional<double>& number = decoded.number;
    if (n >= 2) number = fixedPoint(t, b);
    bool skipIntegers = false;
    if (!number && n >= 4 && t == "flt ") {
        std::uint32_t bits = 0;
        // Floats are little-endian on either architecture: 00 00 28 42 becomes 0x42280000, which
        // is 42.0.
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | b[i];
        const double value = static_cast<double>(std::bit_cast<float>(bits));
        if (std::isfinite(value)) {
            number = value;
        } else {
            // An infinity or NaN yields no number, so the dictionary falls back to the raw bytes.
            skipIntegers = true;
        }
    }
    if (!number && !skipIntegers) number = integerOrFlag(t, b, n, architecture, key);
    if (!number && (t == "ch8*" || t == "char" || t == "{fds")) decoded.text = printableText(b, n);
    return decoded;
}

std::optional<SMCKeyDictionary> SMCBridge::dictionaryForKey(std::string_view key, const SMCKeyBytes& read,
                                                            SMCArchitecture architecture) {
    const std::uint32_t n = read.size;
    // The decoders trust `n`, so its range must be settled before they run.
    if (!isPrintableSMCKey(key) || n == 0 || n > 32) return std::nullopt;
    char buffer[4];
    const std::string_view type = typeName(read.type, buffer);
    SMCDecodedValue decoded = decodeValue(key, type, read.bytes, n, architecture);

    SMCKeyDictionary d;
    d.key = std::string(key);
    d.type = std::string(type);
    d.raw = hexString(read.bytes, n);
    d.size = n;
    d.status = "OK";
    if (decoded.number) {
        // A flag reads "Yes" or "No", while numericValue below still carries 1 or 0.
        d.value = d.type == "flag" ? (*decoded.number > 0 ? "Yes" : "No") : numericText(*decoded.number);
        d.numericValue = *decoded.number;
    } else if (decoded.text) {
        d.value = std::move(*decoded.text);
    } else {
        d.value = d.raw;
    }
    return d;
}

std::optional<SMCKeyDictionary> SMCBridge::dictionaryForKey(std::string_view key, const SMCCallRecord& record,
                                                            SMCArchitecture architecture) {
    SMCKeyBytes read;
    read.type = record.dataType;
    read.size = record.dataSize;
    // Copies the whole array whatever the size says; the overload called next checks the size.
    std::memcpy(read.bytes, record.bytes, sizeof read.bytes);
    return dictionaryForKey(key, read, architecture);
}

}  // namespace kelvane
