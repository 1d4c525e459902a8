#include "bridge/SMCBridge.h"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "bridge/SMCKeyCode.h"

namespace kelvane {

namespace {

// kIOReturnError: the service claimed success but handed out no connection.
constexpr KernReturn kOpenWithoutHandle = static_cast<KernReturn>(0xE00002BCu);

struct SMCState {
    // Guards the connection handle, the service pointer and every service call.
    std::recursive_mutex lock;
    std::shared_ptr<SMCService> service = std::make_shared<NoSMCService>();
    std::uint32_t connection = 0;
    // The architecture of the current connection, once known. `generation` changes with
    // the connection, so that a scan of an old one is not kept.
    std::optional<SMCArchitecture> architecture;
    std::uint64_t generation = 0;
    // Held over a whole architecture scan, one SMC call at a time under `lock`; never the other way round.
    std::mutex detection;
};

struct FanCacheState {
    // Guards the registry pointer, the clock and the cache; never held with the SMC lock.
    std::mutex lock;
    std::shared_ptr<Registry> registry;
    SMCBridge::Clock clock;
    std::optional<std::vector<SMCKeyDictionary>> cached;
    std::optional<std::chrono::steady_clock::time_point> cacheTime;
    // Bumped by setRegistry, so that a walk of the old registry cannot refill the cache.
    std::uint64_t generation = 0;
};

SMCState& smcState() {
    static SMCState state;
    return state;
}

FanCacheState& fanState() {
    static FanCacheState state;
    return state;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07u;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3Fu);
        }
        constexpr std::array<std::uint32_t, 4> minimum{0, 0x80, 0x800, 0x10000};
        if (point < minimum[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return haystack.find(n) != std::string_view::npos; });
}

// "%.0f" near an integer, else "%.2f"; {fmt} keeps the full stop whatever the locale.
std::string numericText(double x) {
    const double nearest = std::round(x);
    if (std::fabs(x - nearest) < 0.005) return fmt::format(FMT_COMPILE("{:.0f}"), x);
    return fmt::format(FMT_COMPILE("{:.2f}"), x);
}

std::uint16_t be16(const std::uint8_t* b) { return static_cast<std::uint16_t>((b[0] << 8) | b[1]); }

std::optional<double> fixedPoint(std::string_view t, const std::uint8_t* b) {
    if (t.size() != 4) return std::nullopt;
    if (t.starts_with("sp")) {
        const double value = static_cast<double>(static_cast<std::int16_t>(be16(b)));
        if (isHexDigit(t[3])) return std::ldexp(value, -static_cast<int>(hexValue(t[3])));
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
        return std::ldexp(static_cast<double>(be16(b)), -fraction);
    }
    return std::nullopt;
}

std::uint64_t unsignedOf(const std::uint8_t* b, int count, bool littleEndian) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | b[littleEndian ? count - 1 - i : i];
    return v;
}

// Keys that an Apple-silicon SMC still answers big-endian: the key count, board and revision.
bool staysBigEndian(std::string_view key) { return key == "#KEY" || key == "RBID" || key == "D1BD"; }

std::optional<double> integerOrFlag(std::string_view t, const std::uint8_t* b, std::uint32_t n,
                                    SMCArchitecture architecture, std::string_view key) {
    const bool appleSilicon = architecture == SMCArchitecture::appleSilicon;
    const bool le = appleSilicon && !staysBigEndian(key);
    if ((t == "ui8 " || t == "ui8" || t == "ui1 ") && n >= 1) return static_cast<double>(b[0]);
    if ((t == "ui16" || t == "ui1u") && n >= 2) return static_cast<double>(unsignedOf(b, 2, le));
    if (t == "ui32" && n >= 4) return static_cast<double>(unsignedOf(b, 4, le));
    if ((t == "si8 " || t == "si8") && n >= 1) return static_cast<double>(static_cast<std::int8_t>(b[0]));
    if ((t == "si16" || t == "si1s") && n >= 2)
        return static_cast<double>(static_cast<std::int16_t>(unsignedOf(b, 2, le)));
    if (t == "flag" && n >= 1) return b[0] != 0 ? 1.0 : 0.0;
    // Wider integers only Apple-silicon SMCs use; elsewhere they stay hexadecimal.
    if (appleSilicon && t == "si32" && n >= 4)
        return static_cast<double>(static_cast<std::int32_t>(unsignedOf(b, 4, le)));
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
    constexpr std::string_view trimmed("\0 \n\r\t", 5);
    const auto first = text.find_first_not_of(trimmed);
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(trimmed);
    text = text.substr(first, last - first + 1);
    const bool printable =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printable) return std::nullopt;
    return text;
}

std::string registryStringValue(const RegistryEntry& entry, std::string_view property) {
    if (!entry.properties) return {};
    for (const auto& p : *entry.properties) {
        if (p.name == property) return p.value.kind == RegistryValue::Kind::text ? p.value.text : std::string{};
    }
    return {};
}

bool stringContainsFanHint(std::string_view text) {
    return containsAny(lowercased(text), {"fan", "tach", "rpm", "f0ac", "f1ac", "f2ac", "f3ac"});
}

// Leading number of a text, 0 when there is none; never locale-dependent.
double lenientDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    double value = 0;
    const char* begin = text.data() + i;
    const auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinite, underflow as zero; both are rejected later.
        const std::string_view number(begin, static_cast<std::size_t>(ptr - begin));
        const auto e = number.find_first_of("eE");
        const bool underflow = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        if (underflow) return 0.0;
        return number.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    }
    if (ec != std::errc{}) return 0;
    return value;
}

std::optional<double> fanSpeed(const RegistryValue& value) {
    switch (value.kind) {
    case RegistryValue::Kind::number:
        if (!std::isfinite(value.number)) return std::nullopt;
        return value.number;
    case RegistryValue::Kind::data: {
        const auto& d = value.data;
        if (d.empty()) return std::nullopt;
        if (d.size() == 1) return static_cast<double>(d[0]);
        const unsigned bigEndian = (unsigned{d[0]} << 8) | d[1];
        const unsigned littleEndian = (unsigned{d[1]} << 8) | d[0];
        auto plausible = [](unsigned v) { return v >= 80 && v <= 25000; };
        if (plausible(bigEndian)) return static_cast<double>(bigEndian);
        if (plausible(littleEndian)) return static_cast<double>(littleEndian);
        return static_cast<double>(bigEndian);
    }
    case RegistryValue::Kind::text: {
        const double v = lenientDouble(value.text);
        if (!std::isfinite(v) || v <= 0) return std::nullopt;
        return v;
    }
    case RegistryValue::Kind::other:
        break;
    }
    return std::nullopt;
}

std::string fanRawText(const RegistryValue& value) {
    switch (value.kind) {
    case RegistryValue::Kind::data:
        return SMCBridge::hexString(value.data.data(), value.data.size());
    case RegistryValue::Kind::number:
        // Only speeds from 0 to 30000 get here, so the conversion is exact and defined.
        return fmt::format(FMT_COMPILE("{:X}"), static_cast<std::uint64_t>(value.number));
    case RegistryValue::Kind::text:
        return value.text;
    case RegistryValue::Kind::other:
        break;
    }
    return {};
}

std::chrono::steady_clock::time_point now(const SMCBridge::Clock& clock) {
    return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

void SMCBridge::setService(std::shared_ptr<SMCService> service) {
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection != 0) {
        s.service->close(s.connection);
        s.connection = 0;
    }
    s.service = service ? std::move(service) : std::make_shared<NoSMCService>();
    s.architecture.reset();
    ++s.generation;
}

void SMCBridge::setRegistry(std::shared_ptr<Registry> registry) {
    auto& f = fanState();
    std::lock_guard guard(f.lock);
    f.registry = std::move(registry);
    f.cached.reset();
    f.cacheTime.reset();
    ++f.generation;
}

void SMCBridge::setClock(Clock clock) {
    auto& f = fanState();
    std::lock_guard guard(f.lock);
    f.clock = std::move(clock);
}

KernReturn SMCBridge::openSMC() {
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection != 0) return kSMCSuccess;
    const auto opened = s.service->open();
    if (opened.code == kSMCSuccess) {
        if (opened.handle == 0) return kOpenWithoutHandle;
        s.connection = opened.handle;
    } else if (opened.handle != 0) {
        s.service->close(opened.handle);
    }
    return opened.code;
}

KernReturn SMCBridge::callSMC(const SMCCallRecord& input, SMCCallRecord& output) {
    // The caller may pass one record as both; keep the request before clearing the reply.
    const SMCCallRecord request = input;
    output = SMCCallRecord{};
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection == 0) return kSMCNotOpenOrBadKey;
    return s.service->call(s.connection, kSMCUserClientSelector, request, output);
}

KernReturn SMCBridge::readKey(std::string_view key, SMCCallRecord& output) {
    if (!isPrintableSMCKey(key)) return kSMCNotOpenOrBadKey;
    const std::uint32_t code = smcCode(key);

    SMCCallRecord infoRequest;
    infoRequest.key = code;
    infoRequest.command = kSMCCommandReadKeyInfo;
    SMCCallRecord info;
    if (const auto rc = callSMC(infoRequest, info); rc != kSMCSuccess) return rc;
    if (info.result != 0) return kSMCCommandFailed;

    const std::uint32_t size = info.dataSize;
    const std::uint32_t type = info.dataType;
    const std::uint8_t attributes = info.dataAttributes;
    if (size == 0 || size > 32) return kSMCCommandFailed;

    SMCCallRecord readRequest;
    readRequest.key = code;
    readRequest.dataSize = size;
    readRequest.command = kSMCCommandReadBytes;
    SMCCallRecord reply;
    if (const auto rc = callSMC(readRequest, reply); rc != kSMCSuccess) return rc;
    if (reply.result != 0) return kSMCCommandFailed;

    reply.key = code;
    reply.dataSize = size;
    reply.dataType = type;
    reply.dataAttributes = attributes;
    output = reply;
    return kSMCSuccess;
}

std::string_view SMCBridge::typeName(std::uint32_t code, char (&buffer)[4]) {
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>((code >> shift) & 0xFFu);
        if (byte == '\0') break;
        buffer[length++] = byte;
    }
    const std::string_view text(buffer, length);
    return isValidUtf8(text) ? text : std::string_view{};
}

std::string SMCBridge::fourCharString(std::uint32_t code) {
    char buffer[4];
    return std::string(typeName(code, buffer));
}

std::string_view SMCBridge::hexText(const std::uint8_t* bytes, std::size_t length, char (&buffer)[65]) {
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

SMCDecodedValue SMCBridge::decodeValue(std::string_view key, std::string_view t, const std::uint8_t* b,
                                       std::uint32_t n, SMCArchitecture architecture) {
    SMCDecodedValue decoded;
    std::optional<double>& number = decoded.number;
    if (n >= 2) number = fixedPoint(t, b);
    bool skipIntegers = false;
    if (!number && n >= 4 && t == "flt ") {
        std::uint32_t bits = 0;
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | b[i];
        const double value = static_cast<double>(std::bit_cast<float>(bits));
        if (std::isfinite(value)) {
            number = value;
        } else {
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
    std::memcpy(read.bytes, record.bytes, sizeof read.bytes);
    return dictionaryForKey(key, read, architecture);
}

SMCStatus SMCBridge::status() {
    if (openSMC() == kSMCSuccess) return {true, "AppleSMC connected"};
    return {false, std::string(unavailableMessage())};
}

std::string_view SMCBridge::unavailableMessage() {
    return "AppleSMC service not available. This app is intended for Hackintosh/macOS systems with SMC emulation.";
}

void SMCBridge::close() {
    auto& s = smcState();
    std::lock_guard guard(s.lock);
    if (s.connection != 0) {
        s.service->close(s.connection);
        s.connection = 0;
    }
    s.architecture.reset();
    ++s.generation;
}

SMCArchitecture SMCBridge::architecture() {
    auto& s = smcState();
    {
        // Known for an open connection: what every pass after the first finds.
        std::lock_guard guard(s.lock);
        if (s.connection != 0 && s.architecture) return *s.architecture;
    }
    if (openSMC() != kSMCSuccess) return SMCArchitecture::intel;
    std::uint64_t generation = 0;
    std::optional<SMCArchitecture> known;
    {
        std::lock_guard guard(s.lock);
        if (s.architecture) return *s.architecture;
        generation = s.generation;
        known = s.service->architecture();
    }
    std::lock_guard scanning(s.detection);
    {
        std::lock_guard guard(s.lock);
        if (s.architecture && s.generation == generation) return *s.architecture;
    }
    SMCArchitecture found = SMCArchitecture::intel;
    if (known) {
        found = *known;
    } else {
        // Only Apple-silicon SMCs list keys of type "ioft"; Intel ones, T2 included, never do.
        const std::uint32_t count = readKeyCount();
        for (std::uint32_t index = 0; count <= 8192 && index < count; ++index) {
            std::string key;
            if (readKeyByIndex(index, key) != kSMCSuccess) continue;
            SMCCallRecord request;
            request.key = smcCode(key);
            request.command = kSMCCommandReadKeyInfo;
            SMCCallRecord info;
            if (callSMC(request, info) != kSMCSuccess || info.result != 0) continue;
            if (fourCharString(info.dataType) == "ioft") {
                found = SMCArchitecture::appleSilicon;
                break;
            }
        }
    }
    std::lock_guard guard(s.lock);
    if (s.generation == generation) s.architecture = found;
    return found;
}

std::vector<SMCKeyDictionary> SMCBridge::readCandidateKeys(const std::vector<std::string>& candidates) {
    std::vector<SMCKeyDictionary> result;
    if (openSMC() != kSMCSuccess) return result;
    const SMCArchitecture arch = architecture();
    const std::size_t limit = std::min<std::size_t>(candidates.size(), 1024);
    std::vector<std::uint32_t> codes;
    std::vector<std::string_view> keys;
    codes.reserve(limit);
    keys.reserve(limit);
    std::unordered_set<std::string_view> seen;
    seen.reserve(limit);
    for (std::size_t i = 0; i < limit; ++i) {
        const std::string& key = candidates[i];
        if (!isPrintableSMCKey(key) || !seen.insert(key).second) continue;
        codes.push_back(smcCode(key));
        keys.push_back(key);
    }
    std::vector<SMCKeyBytes> read;
    readKeyBytes(codes, read);
    result.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (read[i].size == 0) continue;
        if (auto d = dictionaryForKey(keys[i], read[i], arch)) result.push_back(std::move(*d));
    }
    return result;
}

bool SMCBridge::readKeyBytes(const std::vector<std::uint32_t>& codes, std::vector<SMCKeyBytes>& out) {
    out.assign(codes.size(), SMCKeyBytes{});
    if (openSMC() != kSMCSuccess) return false;
    auto& s = smcState();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // The two calls of one key under one lock; other passes get in between keys.
        SMCCallRecord request;
        request.key = codes[i];
        request.command = kSMCCommandReadKeyInfo;
        SMCCallRecord reply;
        std::lock_guard guard(s.lock);
        if (s.connection == 0) continue;
        if (s.service->call(s.connection, kSMCUserClientSelector, request, reply) != kSMCSuccess || reply.result != 0)
            continue;
        const std::uint32_t size = reply.dataSize;
        const std::uint32_t type = reply.dataType;
        if (size == 0 || size > 32) continue;
        request.dataSize = size;
        request.command = kSMCCommandReadBytes;
        reply = SMCCallRecord{};
        if (s.service->call(s.connection, kSMCUserClientSelector, request, reply) != kSMCSuccess || reply.result != 0)
            continue;
        SMCKeyBytes& key = out[i];
        key.type = type;
        key.size = size;
        std::memcpy(key.bytes, reply.bytes, sizeof key.bytes);
    }
    return true;
}

std::uint32_t SMCBridge::readKeyCount() {
    SMCCallRecord record;
    if (readKey("#KEY", record) != kSMCSuccess) return 0;
    const std::string t = fourCharString(record.dataType);
    const std::uint32_t n = record.dataSize;
    const std::uint8_t* b = record.bytes;
    const std::uint32_t bigEndian = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                    (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    if (t == "ui32" && n >= 4) return bigEndian;
    if (n < 4) return 0;
    if (b[0] == 0 && b[1] == 0 && bigEndian != 0) return bigEndian;
    if (b[2] == 0 && b[3] == 0) return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8);
    return 0;
}

KernReturn SMCBridge::readKeyByIndex(std::uint32_t index, std::string& key) {
    SMCCallRecord request;
    request.command = kSMCCommandKeyAtIndex;
    request.index = index;
    SMCCallRecord reply;
    if (const auto rc = callSMC(request, reply); rc != kSMCSuccess) return rc;
    if (reply.result != 0) return kSMCCommandFailed;
    std::string text = fourCharString(reply.key);
    if (!isPrintableSMCKey(text)) return kSMCCommandFailed;
    key = std::move(text);
    return kSMCSuccess;
}

void SMCBridge::listKeyCodes(std::vector<std::uint32_t>& codes) {
    codes.clear();
    if (openSMC() != kSMCSuccess) return;
    const std::uint32_t count = readKeyCount();
    if (count == 0 || count > 8192) return;
    codes.reserve(count);
    auto& s = smcState();
    for (std::uint32_t index = 0; index < count; ++index) {
        SMCCallRecord request;
        request.command = kSMCCommandKeyAtIndex;
        request.index = index;
        SMCCallRecord reply;
        {
            std::lock_guard guard(s.lock);
            if (s.connection == 0) continue;
            if (s.service->call(s.connection, kSMCUserClientSelector, request, reply) != kSMCSuccess) continue;
        }
        if (reply.result != 0) continue;
        // Four printable characters; a zero byte would end the name early.
        bool printable = true;
        for (int shift = 24; shift >= 0; shift -= 8) {
            const auto byte = (reply.key >> shift) & 0xFFu;
            printable = printable && byte >= 0x20 && byte <= 0x7E;
        }
        if (printable) codes.push_back(reply.key);
    }
}

std::vector<std::string> SMCBridge::discoverKeys() {
    std::vector<std::uint32_t> codes;
    listKeyCodes(codes);
    std::vector<std::string> result;
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(codes.size());
    result.reserve(codes.size());
    for (const std::uint32_t code : codes) {
        if (seen.insert(code).second) result.push_back(smcKeyText(code));
    }
    return result;
}

std::vector<SMCKeyDictionary> SMCBridge::readAllKeys() {
    std::vector<SMCKeyDictionary> result;
    if (openSMC() != kSMCSuccess) return result;
    const std::uint32_t count = readKeyCount();
    if (count == 0 || count > 8192) return result;
    const SMCArchitecture arch = architecture();
    std::unordered_set<std::string> seen;
    seen.reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) {
        std::string key;
        if (readKeyByIndex(index, key) != kSMCSuccess) continue;
        if (!isPrintableSMCKey(key) || !seen.insert(key).second) continue;
        SMCCallRecord record;
        if (readKey(key, record) != kSMCSuccess) continue;
        if (auto d = dictionaryForKey(key, record, arch)) result.push_back(std::move(*d));
    }
    return result;
}

std::vector<SMCKeyDictionary> SMCBridge::readSMCSuperIOFans() {
    constexpr auto cacheLifetime = std::chrono::duration<double>(15.0);
    auto& f = fanState();
    std::shared_ptr<Registry> registry;
    Clock clock;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(f.lock);
        if (f.cached && f.cacheTime && now(f.clock) - *f.cacheTime < cacheLifetime) return *f.cached;
        registry = f.registry;
        clock = f.clock;
        generation = f.generation;
    }

    std::vector<SMCKeyDictionary> result;
    if (!registry) return result;
    auto iterator = registry->createIterator();
    if (!iterator) return result;

    std::uint64_t fans = 0;
    std::size_t entries = 0;
    std::unordered_set<std::string> seen;
    while (entries <= 4095 && fans < 16) {
        auto entry = iterator->next();
        if (!entry) break;
        ++entries;

        std::string description = entry->className + " " + entry->registryName;
        if (const auto compatible = registryStringValue(*entry, "compatible"); !compatible.empty())
            description += " " + compatible;
        if (const auto model = registryStringValue(*entry, "model"); !model.empty()) description += " " + model;
        const bool isProvider = containsAny(lowercased(description), {"smcsuperio", "superio", "fakesmc", "hwsensors",
                                                                       "lpcsensors", "acpisensors", "virtualsmc"});
        if (!entry->properties || entry->properties->empty()) continue;

        for (const auto& property : *entry->properties) {
            const std::string& name = property.name;
            if (!stringContainsFanHint(name)) continue;
            if (!isProvider && !(name.starts_with("FAN") || name.starts_with("Fan") || name.starts_with("fan")))
                continue;
            const auto speed = fanSpeed(property.value);
            if (!speed) continue;
            const double v = *speed;
            if (v < 0 || v > 30000) continue;
            std::string identity = fmt::format("{}:{}:{}:{:.0f}", entry->className, entry->registryName, name, v);
            if (!seen.insert(std::move(identity)).second) continue;

            const bool nameIsKey = isPrintableSMCKey(name) && name.front() == 'F';
            std::string key = nameIsKey ? name : fmt::format("FAN{}", std::min<std::uint64_t>(fans, 9));

            SMCKeyDictionary d;
            d.name = (name.empty() || name == key) ? fmt::format("Fan {}", fans) : name;
            d.key = std::move(key);
            d.type = "ioreg";
            d.value = numericText(v);
            d.numericValue = v;
            d.raw = fanRawText(property.value);
            d.size = 0;
            d.status = "OK";
            d.category = "Fans";
            d.unit = "RPM";
            result.push_back(std::move(d));
            ++fans;
        }
    }

    std::lock_guard guard(f.lock);
    if (f.generation == generation) {
        f.cached = result;
        f.cacheTime = now(clock);
    }
    return result;
}

}  // namespace kelvane
