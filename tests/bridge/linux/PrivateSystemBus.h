// SPDX-License-Identifier: GPL-3.0-or-later
// A system bus of the test's own (a dbus-daemon on a socket in a temporary folder), and
// UDisks2 on it as python-dbusmock plays it from tests/bridge/linux/udisks2/udisks2.py.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/linux/DBusWire.h"

// Runs a private dbus-daemon, and on request a mock UDisks2 on it, as child processes for a test.
// The constructor writes the bus configuration, starts the daemon and waits until a connection
// opens. startUDisks2 then starts the mock and waits until its name is owned on the bus. Both
// children get the private address through DBUS_SYSTEM_BUS_ADDRESS, so the machine's own system
// bus is left alone. The destructor stops the mock, then the daemon, and removes the folder last.
extern char** environ;

namespace kelvane::test {

class PrivateSystemBus {
public:
    PrivateSystemBus() {
        // An array and not a pointer to a literal, because mkdtemp writes the generated name into
        // it.
        char pattern[] = "/tmp/kelvane-bus-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        address_ = "unix:path=" + dir_ + "/system_bus_socket";
        std::ofstream(dir_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>"
            << address_
            << "</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        // With --nofork the daemon stays the direct child, so the process id kept here is the one
        // to signal and wait for.
        daemon_ = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + dir_ + "/bus.conf"});
        // The socket appears some time after the spawn, so opening is tried up to 500 times with
        // 10 ms in between.
        for (int i = 0; i < 500 && !dbus::Connection::open(address_, until(100)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PrivateSystemBus() {
        stopUDisks2();
        stop(daemon_);
        std::error_code ec;
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::filesystem::remove_all(dir_, ec);
    }
    // A copy would stop the same processes and remove the same folder a second time.
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    const std::string& address() const { return address_; }
    const std::string& dir() const { return dir_; }
    std::string callLog() const {
        std::ifstream in(dir_ + "/udisks2.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // UDisks2 with the drives `parameters` names (JSON, as the template reads it); true once it is on the bus.
    bool startUDisks2(const std::string& parameters) {
        // Only one process id is kept for the mock, so an earlier one has to end before it is
        // overwritten.
        stopUDisks2();
        mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t",
                       std::string(KELVANE_TEST_SOURCE_DIR) + "/tests/bridge/linux/udisks2/udisks2.py", "-l",
                       dir_ + "/udisks2.log", "-p", parameters});
        for (int i = 0; i < 1000; ++i) {
            if (auto bus = dbus::Connection::open(address_, until(200))) {
                // The question goes to the bus daemon itself, so it gets an answer even while the
                // mock is still loading.
                const auto r = bus->call({"org.freedesktop.DBus",
                                          "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus",
                                          "NameHasOwner",
                                          {"org.freedesktop.UDisks2"}},
                                         until(200));
                if (r.ok && !r.body.empty() && r.body[0].number) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stopUDisks2() { stop(mock_); }
    // Hangs UDisks2 (it stops answering, its name stays on the bus), or lets it go on.
    void pauseUDisks2(bool paused) { ::kill(mock_, paused ? SIGSTOP : SIGCONT); }
    // Leaves both process ids at -1, so the destructor finds nothing more to stop and just removes
    // the folder.
    void stopBus() {
        stopUDisks2();
        stop(daemon_);
    }

    static dbus::Clock::time_point until(int ms) { return dbus::Clock::now() + std::chrono::milliseconds(ms); }

private:
    pid_t spawn(const std::vector<std::string>& argv) {
        std::vector<std::string> env;
        // An inherited bus address is dropped before the private one is added, since with two
        // entries of one name it is unclear which a child would use.
        for (char** e = environ; *e; ++e)
            if (!std::string(*e).starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) env.emplace_back(*e);
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address_);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The pointers refer to the strings inside env, so they are taken only after the last
        // push_back, which could have moved them.
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0) << argv[0];
        return pid;
    }
    // Ends the child and waits for it, so no zombie stays behind. SIGCONT goes first because a
    // process paused by pauseUDisks2 would leave SIGTERM pending, and waitpid would not return.
    // Setting the id to -1 turns a second call into a no-op.
    static void stop(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }

    std::string dir_, address_;
    pid_t daemon_ = -1, mock_ = -1;
};

}  // namespace kelvane::test
