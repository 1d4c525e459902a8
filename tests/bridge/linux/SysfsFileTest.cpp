// SPDX-License-Identifier: GPL-3.0-or-later
// Attribute files read by name in a directory held open, as a pass reads a chip's files:
// the same bytes as by the whole path, and files or directories that go away meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "LinuxTestSupport.h"
#include "bridge/linux/SysfsFile.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class HeldDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "kelvane-sysfs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(HeldDirectory, ReadsWhatThePathReads) {
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"temp1_input", "61000\n"},      {"empty", ""},
        {"no_line_break", "1200"},       {"odd_bytes", std::string("a\0b\xff\n", 5)},
        {"long", std::string(100, '7')},
    };
    for (const auto& f : files) write(f.name, f.bytes);
    fs::create_directory(dir / "a_directory");
    const SysfsDirectory held(dir.string());
    ASSERT_GE(held.fd(), 0);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(readSysfsBytesAt(held.fd(), path(f.name)), f.bytes);
        EXPECT_EQ(readSysfsBytesAt(held.fd(), path(f.name), 64), readSysfsBytes(path(f.name), 64));
    }
    EXPECT_EQ(readSysfsBytesAt(held.fd(), path("long"), 64), std::string(64, '7'));
    for (const char* absent : {"missing", "a_directory"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(readSysfsBytesAt(held.fd(), path(absent)), std::nullopt);
        EXPECT_EQ(readSysfsBytes(path(absent)), std::nullopt);
    }
    // No directory held: the whole path serves.
    EXPECT_EQ(readSysfsBytesAt(-1, path("temp1_input")), "61000\n");
    const auto names = held.names();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names,
              (std::vector<std::string>{"a_directory", "empty", "long", "no_line_break", "odd_bytes", "temp1_input"}));
}

TEST_F(HeldDirectory, FilesAndTheDirectoryMayGoAway) {
    write("temp1_input", "61000\n");
    const SysfsDirectory held(dir.string());
    fs::remove(dir / "temp1_input");
    EXPECT_EQ(readSysfsBytesAt(held.fd(), path("temp1_input")), std::nullopt);
    // Written anew under the same name (as a driver's file comes back): the held directory finds it.
    write("temp1_input.new", "62000\n");
    fs::rename(dir / "temp1_input.new", dir / "temp1_input");
    EXPECT_EQ(readSysfsBytesAt(held.fd(), path("temp1_input")), "62000\n");
    fs::remove_all(dir);
    EXPECT_EQ(readSysfsBytesAt(held.fd(), path("temp1_input")), std::nullopt);
    EXPECT_EQ(held.names(), std::nullopt);

    const SysfsDirectory gone(dir.string());
    EXPECT_LT(gone.fd(), 0);
    EXPECT_EQ(gone.names(), std::nullopt);
    EXPECT_EQ(readSysfsBytesAt(gone.fd(), path("temp1_input")), std::nullopt);
}

// A FIFO in place of the file gives nothing, at once, whether or not anything holds its
// other end: the open never blocks.
TEST_F(HeldDirectory, AFifoInPlaceOfTheFileGivesNothingAtOnce) {
    const std::string fifo = path("temp1_input");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const SysfsDirectory held(dir.string());
    EXPECT_NE(readSysfsBytesAt(held.fd(), fifo, 64), "37000\n");
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(readSysfsBytesAt(held.fd(), fifo, 64), std::nullopt) << "a writer that writes nothing";
    EXPECT_EQ(readSysfsBytes(fifo, 64), std::nullopt) << "the same file by its path";
    ::close(writer);
}

// Through umockdev's preload the directory is opened by its /sys path and the files by name in it.
TEST(HeldSysfsDirectory, ReadsTheTestbedsTree) {
    test::Testbed bed;
    bed.add(test::readFixture("trees/desktop-it8728.umockdev"));
    const std::string chip = "/sys/class/hwmon/hwmon1";
    const SysfsDirectory held(chip);
    ASSERT_GE(held.fd(), 0);
    EXPECT_EQ(readSysfsBytesAt(held.fd(), chip + "/temp1_input"), readSysfsBytes(chip + "/temp1_input"));
    EXPECT_EQ(readSysfsBytesAt(held.fd(), chip + "/temp1_label"), "Package id 0\n");
    const auto names = held.names();
    ASSERT_TRUE(names);
    EXPECT_TRUE(std::binary_search(names->begin(), names->end(), "temp1_label"));
    EXPECT_FALSE(std::binary_search(names->begin(), names->end(), "temp9_label"));
}

}  // namespace
}  // namespace kelvane
