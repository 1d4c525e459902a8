// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::dbus {

using Clock = std::chrono::steady_clock;

// A value of a message's body, by its signature's code: numbers in `number` (signed and
// unsigned alike), strings, object paths, signatures and byte arrays in `text`, an array's elements, a
// struct's fields, a dict entry's key and value, and a variant's one value in `items`.
struct Value {
    char type = '\0';
    std::int64_t number = 0;
    double real = 0;
    std::string text;
    std::vector<Value> items;

    // The number of a numeric type (a double's included), else nothing.
    std::optional<double> asNumber() const;
    // A variant's value, else this value itself.
    const Value& unwrapped() const;
    // In a dict (an array of dict entries) keyed by text: the value under `key`, else null.
    const Value* find(std::string_view key) const;
};

// A reply's error when none came by the deadline.
inline constexpr const char* kNoReplyInTime = "no reply in time";

struct Reply {
    bool ok = false;
    std::string error;  // an error's name ("org.freedesktop.DBus.Error.ServiceUnknown"), or what went wrong
    std::vector<Value> body;
};

// A method call's one string argument.
struct Call {
    std::string destination, path, interface, member;
    std::vector<std::string> arguments;  // strings only
};

// A client connection to a bus, just enough to call methods: every step (connecting, the
// authentication, each call) gives up at its deadline, so a bus or service that does not
// answer costs no more than that. Calls never start a service that is not running. Not safe
// for use by two threads at once.
class Connection {
public:
    // `address` as in DBUS_SYSTEM_BUS_ADDRESS ("unix:path=/run/dbus/system_bus_socket", or
    // several separated by ';': the first unix one that connects serves). Null when none does
    // by `until`.
    static std::unique_ptr<Connection> open(const std::string& address, Clock::time_point until);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends every call, then collects their replies, in the calls' order.
    std::vector<Reply> call(const std::vector<Call>& calls, Clock::time_point until);
    Reply call(const Call& c, Clock::time_point until) { return std::move(call(std::vector<Call>{c}, until).front()); }

    // False once the connection failed (closed by the bus, a broken message): open another.
    bool usable() const { return fd_ >= 0; }

private:
    explicit Connection(int fd) : fd_(fd) {}
    bool sendAll(const std::string& bytes, Clock::time_point until);
    // The next whole message, or nothing at the deadline or on failure.
    std::optional<std::string> receive(Clock::time_point until);
    void fail();

    int fd_ = -1;
    std::uint32_t serial_ = 0;
    std::string in_;
};

// The system bus's address: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
std::string systemBusAddress();

// Decodes a message body of `signature` (exposed for tests). Nothing when the body is malformed.
std::optional<std::vector<Value>> decodeBody(std::string_view body, std::string_view signature, bool bigEndian);

}  // namespace kelvane::dbus
