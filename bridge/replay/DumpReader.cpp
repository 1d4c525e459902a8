// SPDX-License-Identifier: GPL-3.0-or-later
#include "bridge/replay/Dump.h"

#include <fmt/format.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "bridge/MessageText.h"
#include "bridge/SMCBridge.h"
#include "bridge/SMCKeyCode.h"

namespace kelvane {

namespace {

// Far above any real capture (a whole `ioreg -l` of a large Mac is tens of MiB).
constexpr std::size_t kMaximumDumpBytes = std::size_t{256} << 20;

struct LineError {
    std::string message;
    std::size_t line = 0;  // set when the fault belongs to another line than the current one
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// ioreg draws the tree with bars and blanks in front of every line.
std::string_view stripTree(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '|')) s.remove_prefix(1);
    return s;
}

int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits, blanks allowed between bytes. nullopt on a stray character or an odd digit.
std::optional<std::vector<std::uint8_t>> parseHexRun(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < s.size()) {
        if (isBlank(s[i])) {
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) return std::nullopt;
        const int hi = hexNibble(s[i]);
        const int lo = hexNibble(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
        i += 2;
    }
    return bytes;
}

// At most 80 characters of the offending text, escaped: a line may be megabytes of anything.
std::string inQuotes(std::string_view s) { return quotedExcerpt(s); }

void requirePrintableKey(std::string_view key) {
    if (!SMCBridge::isPrintableSMCKey(key))
        throw LineError{fmt::format("key {} is not four printable characters", inQuotes(key))};
}

// A cursor over one smcread line, for messages that say what is missing.
class Cursor {
public:
    explicit Cursor(std::string_view s) : rest_(s) {}
    void blanks() { rest_ = trimLeft(rest_); }
    bool take(std::string_view word) {
        if (!rest_.starts_with(word)) return false;
        rest_.remove_prefix(word.size());
        return true;
    }
    void expect(std::string_view word, std::string_view what) {
        blanks();
        if (!take(word)) throw LineError{fmt::format("expected {} {}", inQuotes(word), what)};
    }
    std::string_view takeCount(std::size_t n) {
        if (rest_.size() < n) return {};
        auto part = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return part;
    }
    std::string_view takeWhile(bool (*pred)(char)) {
        std::size_t n = 0;
        while (n < rest_.size() && pred(rest_[n])) ++n;
        return takeCount(n);
    }
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

bool isHex(char c) { return hexNibble(c) >= 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [KEY] type [TYPE] XXXXXXXX len [ N] attr [HH] -> HEX | NOT READABLE...
DumpKey parseSmcreadLine(std::string_view s) {
    DumpKey k;
    k.key = std::string(s.substr(1, 4));
    requirePrintableKey(k.key);
    Cursor c(s.substr(6));
    c.expect("type", "after the key");
    c.expect("[", "before the type text");
    if (c.takeCount(4).size() != 4 || !c.take("]"))
        throw LineError{"the type text must be four characters in brackets"};
    c.blanks();
    const auto code = c.takeWhile(isHex);
    if (code.size() != 8) throw LineError{"the type code must be eight hexadecimal digits"};
    k.type = 0;
    for (char ch : code) k.type = (k.type << 4) | static_cast<std::uint32_t>(hexNibble(ch));
    c.expect("len", "after the type code");
    c.expect("[", "before the length");
    c.blanks();
    const auto digits = c.takeWhile(isDigit);
    c.blanks();
    std::uint32_t length = 0;
    if (digits.empty() || !c.take("]") ||
        std::from_chars(digits.data(), digits.data() + digits.size(), length).ec != std::errc{})
        throw LineError{"the length must be a number in brackets"};
    k.size = length;
    c.expect("attr", "after the length");
    c.expect("[", "before the attributes");
    const auto attr = c.takeWhile(isHex);
    if (attr.size() != 2 || !c.take("]")) throw LineError{"the attributes must be two hexadecimal digits in brackets"};
    k.attributes = static_cast<std::uint8_t>((hexNibble(attr[0]) << 4) | hexNibble(attr[1]));
    c.expect("->", "before the data");
    c.blanks();
    // Real SMCs list keys larger than a call carries (a T2 Mac has a 113-byte one); they only fail to read.
    if (c.rest().starts_with("NOT READABLE")) {
        k.readable = false;
        return k;
    }
    if (length > 32) throw LineError{fmt::format("length {} is more than 32 bytes", length)};
    auto bytes = parseHexRun(c.rest());
    if (!bytes) throw LineError{fmt::format("bad hexadecimal data {}", inQuotes(c.rest()))};
    if (bytes->size() > 32) throw LineError{fmt::format("{} data bytes is more than 32", bytes->size())};
    if (bytes->size() != length)
        throw LineError{fmt::format("length {} disagrees with the {} data bytes", length, bytes->size())};
    k.bytes = std::move(*bytes);
    return k;
}

// KEY  [TYPE]  anything  (bytes 2e 40 ...)
DumpKey parseSmcListLine(std::string_view s) {
    DumpKey k;
    k.key = std::string(s.substr(0, 4));
    requirePrintableKey(k.key);
    if (s.size() < 12 || s[11] != ']') throw LineError{"the type must be four characters in brackets"};
    k.type = smcCode(s.substr(7, 4));
    k.attributes = 0;
    const auto open = s.rfind("(bytes");
    if (open == std::string_view::npos || open < 12) throw LineError{"missing \"(bytes ...)\" at the end of the line"};
    if (s.back() != ')') throw LineError{"\"(bytes\" is not closed by \")\" at the end of the line"};
    const auto inner = s.substr(open + 6, s.size() - open - 7);
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < inner.size()) {
        if (isBlank(inner[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < inner.size() && !isBlank(inner[j])) ++j;
        const auto token = inner.substr(i, j - i);
        if (token.size() != 2 || !isHex(token[0]) || !isHex(token[1]))
            throw LineError{fmt::format("bad hexadecimal byte {}", inQuotes(token))};
        bytes.push_back(static_cast<std::uint8_t>((hexNibble(token[0]) << 4) | hexNibble(token[1])));
        i = j;
    }
    if (bytes.size() > 32) throw LineError{fmt::format("{} data bytes is more than 32", bytes.size())};
    k.size = static_cast<std::uint32_t>(bytes.size());
    k.bytes = std::move(bytes);
    return k;
}

std::optional<double> parseNumber(std::string_view v) {
    if (v.empty()) return std::nullopt;
    if (v.starts_with("0x") || v.starts_with("0X")) {
        std::uint64_t value = 0;
        const auto digits = v.substr(2);
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (ec != std::errc{} || ptr != digits.data() + digits.size() || digits.empty()) return std::nullopt;
        return static_cast<double>(value);
    }
    // Only what a number looks like; from_chars alone would also take "nan" and "inf" prefixes of words.
    const bool numeric = std::all_of(v.begin(), v.end(), [](char c) {
        return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    });
    if (!numeric && v != "nan" && v != "-nan" && v != "inf" && v != "-inf") return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ptr != v.data() + v.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc{}) return std::nullopt;
    return value;
}

RegistryProperty parsePropertyLine(std::string_view s) {
    RegistryProperty p;
    std::string_view value;
    const auto sep = s.find("\" = ", 1);
    if (sep != std::string_view::npos) {
        p.name = std::string(s.substr(1, sep - 1));
        value = s.substr(sep + 4);
    } else if (s.size() >= 4 && s.ends_with("\" =")) {
        p.name = std::string(s.substr(1, s.size() - 4));
    } else {
        throw LineError{"a property line must read \"name\" = value"};
    }
    auto& out = p.value;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        out.kind = RegistryValue::Kind::text;
        out.text = std::string(value.substr(1, value.size() - 2));
    } else if (value.size() >= 2 && value.front() == '<' && value.back() == '>') {
        const auto inner = value.substr(1, value.size() - 2);
        out.kind = RegistryValue::Kind::data;
        if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
            const auto text = inner.substr(1, inner.size() - 2);
            out.data.assign(text.begin(), text.end());
        } else {
            auto bytes = parseHexRun(inner);
            if (!bytes) throw LineError{fmt::format("bad hexadecimal data in property {}", inQuotes(p.name))};
            out.data = std::move(*bytes);
        }
    } else if (auto number = parseNumber(value)) {
        out.kind = RegistryValue::Kind::number;
        out.number = *number;
    } else {
        out.kind = RegistryValue::Kind::other;
        out.text = std::string(value);
    }
    return p;
}

RegistryEntry parseEntryLine(std::string_view s) {
    const auto rest = s.substr(4);
    const auto at = rest.rfind("  <class ");
    if (at == std::string_view::npos) throw LineError{"a registry entry line must read +-o NAME  <class CLASS, ...>"};
    RegistryEntry e;
    e.registryName = std::string(rest.substr(0, at));
    auto cls = rest.substr(at + 9);
    const auto end = cls.find_first_of(",>");
    if (end == std::string_view::npos) throw LineError{"the entry's \"<class\" is not closed by \">\""};
    cls = cls.substr(0, end);
    if (cls.empty()) throw LineError{"the registry entry has an empty class name"};
    e.className = std::string(cls);
    return e;
}

class Parser {
public:
    DumpLoadResult run(std::string_view text, std::string_view fileName) {
        DumpLoadResult result;
        std::size_t lineNumber = 0;
        try {
            std::size_t start = 0;
            while (start <= text.size()) {
                auto end = text.find('\n', start);
                if (end == std::string_view::npos) end = text.size();
                ++lineNumber;
                line(trimRight(text.substr(start, end - start)), lineNumber);
                start = end + 1;
            }
            if (inBlock_)
                throw LineError{fmt::format("the property block of registry entry {} is not closed by \"}}\"",
                                            inQuotes(dump_.registry.back().registryName)),
                                blockLine_};
            lineNumber = 0;
            if (dump_.keys.empty() && dump_.registry.empty())
                throw LineError{"no SMC key and no registry entry in the file"};
        } catch (const LineError& e) {
            result.error = {std::string(fileName), e.line != 0 ? e.line : lineNumber, e.message};
            return result;
        }
        result.dump = std::move(dump_);
        return result;
    }

private:
    void line(std::string_view raw, std::size_t number) {
        if (raw.starts_with('#')) {
            if (dump_.keys.empty() && dump_.registry.empty()) headComment(raw.substr(1));
            return;
        }
        if (inBlock_) {
            const auto s = stripTree(raw);
            if (s == "}") {
                inBlock_ = false;
            } else if (s.starts_with('"')) {
                dump_.registry.back().properties->push_back(parsePropertyLine(s));
            } else if (s.starts_with("+-o ")) {
                throw LineError{"registry entry inside an unclosed property block"};
            }
            return;
        }
        const auto t = stripTree(raw);
        // ioreg's own lines come first: an entry's name may start with anything, blanks and "[" too.
        if (t.starts_with("+-o ") && t.find("  <class ", 4) != std::string_view::npos) {
            dump_.registry.push_back(parseEntryLine(t));
            awaitingBlock_ = true;
            return;
        }
        const auto s = trimLeft(raw);
        if (s.size() >= 6 && s[0] == '[' && s[5] == ']' && s.substr(6).starts_with(" type")) {
            addKey(parseSmcreadLine(s));
            awaitingBlock_ = false;
            return;
        }
        if (s.size() >= 7 && s.substr(4, 3) == "  [") {
            addKey(parseSmcListLine(s));
            awaitingBlock_ = false;
            return;
        }
        if (s.starts_with("Hidden keys")) {
            hidden_ = true;
            awaitingBlock_ = false;
            return;
        }
        if (t.starts_with("+-o ")) {
            dump_.registry.push_back(parseEntryLine(t));
            awaitingBlock_ = true;
        } else if (t == "{" && awaitingBlock_) {
            dump_.registry.back().properties.emplace();
            inBlock_ = true;
            blockLine_ = number;
            awaitingBlock_ = false;
        } else if (!t.empty()) {
            awaitingBlock_ = false;
        }
    }

    // "# architecture: arm64", as our own dumps begin; an unknown name leaves it to the key types.
    void headComment(std::string_view text) {
        text = trimLeft(text);
        constexpr std::string_view label = "architecture:";
        if (!text.starts_with(label)) return;
        const auto name = trimLeft(text.substr(label.size()));
        if (name == "arm64") dump_.architecture = SMCArchitecture::appleSilicon;
        if (name == "x86_64") dump_.architecture = SMCArchitecture::intel;
    }

    void addKey(DumpKey key) {
        key.hidden = hidden_;
        const auto [it, inserted] = index_.try_emplace(key.key, dump_.keys.size());
        if (inserted) {
            dump_.keys.push_back(std::move(key));
            return;
        }
        // A key given again (a capture over time) keeps its place and takes the later value.
        auto& existing = dump_.keys[it->second];
        const bool hidden = existing.hidden && key.hidden;
        existing = std::move(key);
        existing.hidden = hidden;
    }

    SMCDump dump_;
    std::unordered_map<std::string, std::size_t> index_;
    bool hidden_ = false;
    bool inBlock_ = false;
    bool awaitingBlock_ = false;
    std::size_t blockLine_ = 0;
};

}  // namespace

std::string DumpError::text() const {
    const std::string name = escapedForMessage(file);
    if (line == 0) return fmt::format("{}: {}", name, message);
    return fmt::format("{}:{}: {}", name, line, message);
}

DumpLoadResult parseDump(std::string_view text, std::string_view fileName) {
    // Editors on some systems start UTF-8 files with a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return Parser{}.run(text, fileName);
}

DumpLoadResult loadDump(const std::filesystem::path& path) {
    const std::string name = path.string();
    const auto failure = [&name](std::string message) {
        DumpLoadResult result;
        result.error = {name == "-" ? "standard input" : name, 0, std::move(message)};
        return result;
    };
    // Only a regular file or standard input: opening a FIFO without a writer, or a
    // device, could block for ever or do something to the device.
    struct stat named {};
    if (name != "-" && ::stat(name.c_str(), &named) != 0)
        return failure(fmt::format("cannot open the file: {}", std::strerror(errno)));
    struct stat input {};
    // "-", or a name for it such as /dev/stdin: what the user pipes in is read as it comes.
    const bool standardInput = name == "-" || (!S_ISREG(named.st_mode) && ::fstat(STDIN_FILENO, &input) == 0 &&
                                               input.st_dev == named.st_dev && input.st_ino == named.st_ino);
    int fd = STDIN_FILENO;
    if (!standardInput) {
        if (S_ISDIR(named.st_mode)) return failure("is a directory, not a dump file");
        if (S_ISFIFO(named.st_mode)) return failure("is a FIFO, not a dump file");
        if (S_ISCHR(named.st_mode) || S_ISBLK(named.st_mode)) return failure("is a device, not a dump file");
        if (!S_ISREG(named.st_mode)) return failure("is not a regular file, not a dump file");
        // Non-blocking: the name may have been replaced by a FIFO since the check.
        fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return failure(fmt::format("cannot open the file: {}", std::strerror(errno)));
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return failure("is not a regular file, not a dump file");
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // Read in blocks up to a cap: standard input may never end.
    std::string contents;
    char block[65536];
    bool tooLarge = false;
    int readError = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0) break;
        if (contents.size() + static_cast<std::size_t>(n) > kMaximumDumpBytes) {
            tooLarge = true;
            break;
        }
        contents.append(block, static_cast<std::size_t>(n));
    }
    if (fd != STDIN_FILENO) ::close(fd);
    if (tooLarge) return failure(fmt::format("is larger than {} MiB, not a dump file", kMaximumDumpBytes >> 20));
    if (readError != 0) return failure(fmt::format("cannot read the file: {}", std::strerror(readError)));
    return parseDump(contents, name == "-" ? "standard input" : name);
}

}  // namespace kelvane
