// SPDX-License-Identifier: GPL-3.0-or-later
// The D-Bus wire protocol: the EXTERNAL authentication over a Unix socket, then messages
// marshalled by signature.
#include "DBusWire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace kelvane::dbus {

namespace {

constexpr std::size_t kLargestMessage = 64u << 20;  // the protocol's own limit is 128 MiB
constexpr int kDeepest = 32;
// However large the message, no more values than this (each costs some 90 bytes here).
constexpr std::size_t kMostValues = 1u << 20;
constexpr std::uint8_t kMethodCall = 1, kMethodReturn = 2, kError = 3;
constexpr std::uint8_t kNoAutoStart = 0x2;

std::size_t alignmentOf(char type) {
    switch (type) {
        case 'n':
        case 'q': return 2;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
        case 's':
        case 'o':
        case 'a': return 4;
        case 'x':
        case 't':
        case 'd':
        case '(':
        case '{': return 8;
        default: return 1;
    }
}

// The end of the complete type that starts at `i`, or npos.
std::size_t completeType(std::string_view sig, std::size_t i, int depth = 0) {
    if (i >= sig.size() || depth > kDeepest) return std::string_view::npos;
    switch (sig[i]) {
        case 'y':
        case 'b':
        case 'n':
        case 'q':
        case 'i':
        case 'u':
        case 'x':
        case 't':
        case 'd':
        case 's':
        case 'o':
        case 'g':
        case 'v':
        case 'h': return i + 1;
        case 'a': return completeType(sig, i + 1, depth + 1);
        case '(': {
            std::size_t j = i + 1;
            if (j < sig.size() && sig[j] == ')') return std::string_view::npos;
            while (j < sig.size() && sig[j] != ')') {
                j = completeType(sig, j, depth + 1);
                if (j == std::string_view::npos) return j;
            }
            return j < sig.size() ? j + 1 : std::string_view::npos;
        }
        case '{': {
            std::size_t j = i + 1;
            // A dict entry's key is a basic type.
            if (j >= sig.size() || std::string_view("ybnqiuxtdsogh").find(sig[j]) == std::string_view::npos)
                return std::string_view::npos;
            j = completeType(sig, j, depth + 1);
            if (j == std::string_view::npos) return j;
            j = completeType(sig, j, depth + 1);
            if (j == std::string_view::npos || j >= sig.size() || sig[j] != '}') return std::string_view::npos;
            return j + 1;
        }
        default: return std::string_view::npos;
    }
}

class Reader {
public:
    Reader(std::string_view data, bool big) : data_(data), big_(big) {}

    bool values(std::string_view sig, std::vector<Value>& out) {
        for (std::size_t i = 0; i < sig.size();) {
            const std::size_t end = completeType(sig, i);
            if (end == std::string_view::npos) return false;
            Value v;
            if (!value(sig.substr(i, end - i), v, 0)) return false;
            out.push_back(std::move(v));
            i = end;
        }
        return true;
    }
    bool atEnd() const { return pos_ == data_.size(); }
    std::size_t position() const { return pos_; }

private:
    bool align(std::size_t n) {
        const std::size_t p = (pos_ + n - 1) / n * n;
        if (p > data_.size()) return false;
        pos_ = p;
        return true;
    }
    bool bytes(std::size_t n, std::uint64_t& out) {
        if (!align(n) || data_.size() - pos_ < n) return false;
        out = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const auto byte = static_cast<std::uint8_t>(data_[pos_ + (big_ ? k : n - 1 - k)]);
            out = (out << 8) | byte;
        }
        pos_ += n;
        return true;
    }
    bool string(std::size_t lengthSize, std::string& out) {
        std::uint64_t length = 0;
        if (!bytes(lengthSize, length) || data_.size() - pos_ < length + 1 || data_[pos_ + length] != '\0')
            return false;
        out.assign(data_.substr(pos_, length));
        pos_ += length + 1;
        return true;
    }

    bool value(std::string_view sig, Value& out, int depth) {
        if (depth > kDeepest) return false;
        out.type = sig[0];
        std::uint64_t n = 0;
        switch (sig[0]) {
            case 'y':
                if (!bytes(1, n)) return false;
                out.number = static_cast<std::int64_t>(n);
                return true;
            case 'b':
                if (!bytes(4, n) || n > 1) return false;
                out.number = static_cast<std::int64_t>(n);
                return true;
            case 'n':
                if (!bytes(2, n)) return false;
                out.number = static_cast<std::int16_t>(n);
                return true;
            case 'q':
                if (!bytes(2, n)) return false;
                out.number = static_cast<std::int64_t>(n);
                return true;
            case 'i':
                if (!bytes(4, n)) return false;
                out.number = static_cast<std::int32_t>(n);
                return true;
            case 'u':
            case 'h':
                if (!bytes(4, n)) return false;
                out.number = static_cast<std::int64_t>(n);
                return true;
            case 'x':
            case 't':
                if (!bytes(8, n)) return false;
                out.number = static_cast<std::int64_t>(n);
                return true;
            case 'd':
                if (!bytes(8, n)) return false;
                std::memcpy(&out.real, &n, sizeof out.real);
                return true;
            case 's':
            case 'o': return string(4, out.text);
            case 'g': return string(1, out.text);
            case 'v': {
                std::string inner;
                if (!string(1, inner) || inner.empty() || completeType(inner, 0) != inner.size()) return false;
                out.items.emplace_back();
                return value(inner, out.items.back(), depth + 1);
            }
            case 'a': {
                if (!bytes(4, n) || n > kLargestMessage) return false;
                const std::string_view element = sig.substr(1);
                if (!align(alignmentOf(element[0])) || data_.size() - pos_ < n) return false;
                const std::size_t end = pos_ + n;
                if (element == "y") {
                    // Bytes (a device path, a symlink) kept as text rather than a value each.
                    out.text.assign(data_.substr(pos_, n));
                    pos_ = end;
                    return true;
                }
                while (pos_ < end) {
                    if (++values_ > kMostValues) return false;
                    out.items.emplace_back();
                    if (!value(element, out.items.back(), depth + 1)) return false;
                }
                return pos_ == end;
            }
            case '(':
            case '{': {
                if (!align(8)) return false;
                const std::string_view fields = sig.substr(1, sig.size() - 2);
                for (std::size_t i = 0; i < fields.size();) {
                    const std::size_t end = completeType(fields, i, depth + 1);
                    if (end == std::string_view::npos) return false;
                    out.items.emplace_back();
                    if (!value(fields.substr(i, end - i), out.items.back(), depth + 1)) return false;
                    i = end;
                }
                return true;
            }
            default: return false;
        }
    }

    std::string_view data_;
    bool big_;
    std::size_t pos_ = 0;
    std::size_t values_ = 0;
};

class Writer {
public:
    void align(std::size_t n) {
        while (out.size() % n) out.push_back('\0');
    }
    void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v) {
        align(4);
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    }
    void setU32(std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
    }
    void string(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        out += s;
        out.push_back('\0');
    }
    void signature(const std::string& s) {
        u8(static_cast<std::uint8_t>(s.size()));
        out += s;
        out.push_back('\0');
    }
    void field(std::uint8_t code, const char* type, const std::string& text) {
        align(8);
        u8(code);
        signature(type);
        if (type[0] == 'g') signature(text);
        else string(text);
    }
    std::string out;
};

std::string message(const Call& c, std::uint32_t serial) {
    Writer body;
    for (const auto& a : c.arguments) body.string(a);
    Writer m;
    m.u8('l');
    m.u8(kMethodCall);
    m.u8(kNoAutoStart);
    m.u8(1);
    m.u32(static_cast<std::uint32_t>(body.out.size()));
    m.u32(serial);
    m.u32(0);
    const std::size_t start = m.out.size();
    m.field(1, "o", c.path);
    if (!c.interface.empty()) m.field(2, "s", c.interface);
    m.field(3, "s", c.member);
    if (!c.destination.empty()) m.field(6, "s", c.destination);
    if (!c.arguments.empty()) m.field(8, "g", std::string(c.arguments.size(), 's'));
    m.setU32(12, static_cast<std::uint32_t>(m.out.size() - start));
    m.align(8);
    return m.out + body.out;
}

int remainingMs(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool waitFor(int fd, short events, Clock::time_point until) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ms = remainingMs(until);
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
            out.push_back(static_cast<char>(std::strtol(std::string(v.substr(i + 1, 2)).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

// One "unix:path=..." or "unix:abstract=..." address: the socket address, or nothing.
std::optional<std::pair<sockaddr_un, socklen_t>> unixAddress(std::string_view address) {
    if (!address.starts_with("unix:")) return std::nullopt;
    address.remove_prefix(5);
    std::string path;
    bool abstract = false;
    while (!address.empty()) {
        const auto comma = address.find(',');
        const std::string_view pair = address.substr(0, comma);
        address = comma == std::string_view::npos ? std::string_view() : address.substr(comma + 1);
        const auto eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = pair.substr(0, eq);
        if (key == "path" || key == "abstract") {
            path = unescape(pair.substr(eq + 1));
            abstract = key == "abstract";
        }
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof sa.sun_path) return std::nullopt;
    std::memcpy(sa.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return std::make_pair(sa, length);
}

int connectTo(const sockaddr_un& sa, socklen_t length, Clock::time_point until) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0) return fd;
    if ((errno == EINPROGRESS || errno == EAGAIN) && waitFor(fd, POLLOUT, until)) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
    }
    ::close(fd);
    return -1;
}

std::uint32_t u32At(std::string_view m, std::size_t at, bool big) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<std::uint8_t>(m[at + (big ? k : 3 - k)]);
    return v;
}

}  // namespace

std::optional<double> Value::asNumber() const {
    const Value& v = unwrapped();
    switch (v.type) {
        case 'y':
        case 'n':
        case 'q':
        case 'i':
        case 'u':
        case 'x': return static_cast<double>(v.number);
        case 't': return static_cast<double>(static_cast<std::uint64_t>(v.number));
        case 'd': return v.real;
        default: return std::nullopt;
    }
}

const Value& Value::unwrapped() const { return type == 'v' && items.size() == 1 ? items.front().unwrapped() : *this; }

const Value* Value::find(std::string_view key) const {
    if (type != 'a') return nullptr;
    for (const auto& entry : items)
        if (entry.type == '{' && entry.items.size() == 2 && entry.items[0].text == key) return &entry.items[1];
    return nullptr;
}

std::optional<std::vector<Value>> decodeBody(std::string_view body, std::string_view signature, bool bigEndian) {
    std::vector<Value> out;
    Reader reader(body, bigEndian);
    if (!reader.values(signature, out) || !reader.atEnd()) return std::nullopt;
    return out;
}

std::string systemBusAddress() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : "unix:path=/run/dbus/system_bus_socket";
}

std::unique_ptr<Connection> Connection::open(const std::string& address, Clock::time_point until) {
    std::string_view rest = address;
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        const auto one = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        const auto sa = unixAddress(one);
        if (!sa) continue;
        const int fd = connectTo(sa->first, sa->second, until);
        if (fd < 0) continue;
        std::unique_ptr<Connection> c(new Connection(fd));
        // EXTERNAL: the bus knows who we are from the socket; we name our user id.
        const std::string uid = std::to_string(::geteuid());
        std::string hex;
        for (char ch : uid) hex += fmt::format("{:02x}", static_cast<unsigned char>(ch));
        if (!c->sendAll(std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n", until)) continue;
        std::size_t lineEnd;
        while ((lineEnd = c->in_.find("\r\n")) == std::string::npos) {
            if (c->in_.size() > 4096 || !waitFor(fd, POLLIN, until)) break;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) break;
            if (n > 0) c->in_.append(buffer, static_cast<std::size_t>(n));
        }
        if (lineEnd == std::string::npos || !c->in_.starts_with("OK ")) continue;
        c->in_.erase(0, lineEnd + 2);
        if (!c->sendAll("BEGIN\r\n", until)) continue;
        const Reply hello =
            c->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}}, until);
        if (hello.ok) return c;
    }
    return nullptr;
}

Connection::~Connection() { fail(); }

void Connection::fail() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_.clear();
}

bool Connection::sendAll(const std::string& bytes, Clock::time_point until) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd_, POLLOUT, until)) break;
        } else {
            fail();
        }
    }
    // A message sent in part leaves the stream broken.
    if (sent != 0 && sent < bytes.size()) fail();
    return fd_ >= 0 && sent == bytes.size();
}

std::optional<std::string> Connection::receive(Clock::time_point until) {
    for (;;) {
        if (in_.size() >= 16) {
            const bool big = in_[0] == 'B';
            if ((in_[0] != 'l' && !big) || in_[3] != 1) {
                fail();
                return std::nullopt;
            }
            const std::size_t body = u32At(in_, 4, big);
            const std::size_t fields = u32At(in_, 12, big);
            const std::size_t header = (16 + fields + 7) / 8 * 8;
            if (body > kLargestMessage || fields > kLargestMessage) {
                fail();
                return std::nullopt;
            }
            if (in_.size() >= header + body) {
                std::string m = in_.substr(0, header + body);
                in_.erase(0, header + body);
                return m;
            }
        }
        if (fd_ < 0 || !waitFor(fd_, POLLIN, until)) return std::nullopt;
        char buffer[16384];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) in_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR)) fail();
    }
}

std::vector<Reply> Connection::call(const std::vector<Call>& calls, Clock::time_point until) {
    std::vector<Reply> replies(calls.size());
    std::vector<std::uint32_t> serials;
    std::string out;
    for (const auto& c : calls) {
        if (++serial_ == 0) ++serial_;
        serials.push_back(serial_);
        out += message(c, serial_);
    }
    if (!sendAll(out, until)) {
        for (auto& r : replies) r.error = "not sent";
        return replies;
    }
    std::size_t pending = calls.size();
    while (pending > 0) {
        const auto m = receive(until);
        if (!m) break;
        const bool big = (*m)[0] == 'B';
        const auto type = static_cast<std::uint8_t>((*m)[1]);
        if (type != kMethodReturn && type != kError) continue;  // signals
        const std::size_t fields = u32At(*m, 12, big);
        const auto header = decodeBody(std::string_view(*m).substr(0, 16 + fields), "yyyyuua(yv)", big);
        if (!header) {
            fail();
            break;
        }
        std::uint32_t replyTo = 0;
        std::string signature, error;
        for (const auto& f : (*header)[6].items) {
            if (f.items.size() != 2) continue;
            const Value& v = f.items[1].unwrapped();
            switch (f.items[0].number) {
                case 4: error = v.text; break;
                case 5: replyTo = static_cast<std::uint32_t>(v.number); break;
                case 8: signature = v.text; break;
                default: break;
            }
        }
        const auto at = std::find(serials.begin(), serials.end(), replyTo);
        if (at == serials.end()) continue;  // a reply to a call given up earlier
        Reply& r = replies[static_cast<std::size_t>(at - serials.begin())];
        *at = 0;
        --pending;
        const std::size_t header8 = (16 + fields + 7) / 8 * 8;
        if (type == kError) {
            r.error = error.empty() ? "error" : error;
            continue;
        }
        auto body = decodeBody(std::string_view(*m).substr(header8), signature, big);
        if (!body) {
            r.error = "malformed reply";
            continue;
        }
        r.ok = true;
        r.body = std::move(*body);
    }
    for (auto& r : replies)
        if (!r.ok && r.error.empty()) r.error = kNoReplyInTime;
    return replies;
}

}  // namespace kelvane::dbus
