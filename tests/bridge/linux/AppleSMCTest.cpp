// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "LinuxTestSupport.h"
#include "tests/bridge/BridgeReads.h"
#include "bridge/SMCBridge.h"
#include "bridge/linux/AppleSMC.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// The applesmc driver: one selected index shared by every process.
struct FakeDriver {
    struct Key {
        std::string name, type;
        std::vector<std::uint8_t> data;
    };
    std::vector<Key> keys;
    std::uint32_t selectedIndex = 0;
    bool ignoresSelection = false;
    // Called before each read of the data: another process may select meanwhile.
    std::function<void(FakeDriver&)> beforeData;
};

class FakeAccess : public AppleSMCKeyAccess {
public:
    explicit FakeAccess(std::shared_ptr<FakeDriver> d) : d_(std::move(d)) {}
    std::optional<std::uint32_t> keyCount() override { return static_cast<std::uint32_t>(d_->keys.size()); }
    bool select(std::uint32_t index) override {
        if (index >= d_->keys.size()) return false;
        if (!d_->ignoresSelection) d_->selectedIndex = index;
        return true;
    }
    std::optional<std::uint32_t> selected() override {
        return d_->ignoresSelection ? std::nullopt : std::optional(d_->selectedIndex);
    }
    std::optional<std::string> name() override { return key().name; }
    std::optional<std::string> type() override { return key().type; }
    std::optional<std::uint32_t> dataLength() override { return static_cast<std::uint32_t>(key().data.size()); }
    std::optional<std::vector<std::uint8_t>> data() override {
        if (d_->beforeData) d_->beforeData(*d_);
        return key().data;
    }

private:
    const FakeDriver::Key& key() { return d_->keys[d_->selectedIndex]; }
    std::shared_ptr<FakeDriver> d_;
};

std::shared_ptr<FakeDriver> imacLike() {
    auto d = std::make_shared<FakeDriver>();
    d->keys = {{"#KEY", "ui32", {0, 0, 0, 5}},
               {"F0Ac", "fpe2", {0x0F, 0x9A}},
               {"FS! ", "ui16", {0x00, 0x00}},
               {"TA0P", "sp78", {0x14, 0xE4}},
               {"TC0D", "sp78", {0xFE, 0x80}}};
    return d;
}

class AppleSMCTable : public ::testing::Test {
protected:
    void TearDown() override { test::resetBridge(); }
};

TEST_F(AppleSMCTable, ServesTheDriversKeysInIndexOrder) {
    auto driver = imacLike();
    auto service = std::make_shared<AppleSMCService>(std::make_unique<FakeAccess>(driver));
    ASSERT_TRUE(service->load());
    SMCBridge::setService(service);
    EXPECT_THAT(SMCBridge::discoverKeys(), ::testing::ElementsAre("#KEY", "F0Ac", "FS! ", "TA0P", "TC0D"));
    const auto all = test::readAllByKey();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.at("F0Ac").numericValue, 998.5);
    EXPECT_EQ(all.at("TA0P").value, "20.89");
    EXPECT_EQ(all.at("TC0D").numericValue, -1.5);
    EXPECT_EQ(all.at("FS! ").type, "ui16");
    EXPECT_EQ(SMCBridge::readKeyCount(), 5u);
}

TEST_F(AppleSMCTable, ASelectionByAnotherProcessIsNoticedAndNeverReadAsTheKeysData) {
    auto driver = imacLike();
    auto service = std::make_shared<AppleSMCService>(std::make_unique<FakeAccess>(driver));
    ASSERT_TRUE(service->load());
    SMCBridge::setService(service);

    // Once: the read is repeated and gives the right bytes.
    int interruptions = 1;
    driver->beforeData = [&](FakeDriver& d) {
        if (interruptions-- > 0) d.selectedIndex = 1;
    };
    auto read = readKeysAsAPassDoes({"TC0D"});
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].raw, "FE80");

    // Every time: the key is left out rather than given another key's bytes.
    driver->beforeData = [](FakeDriver& d) { d.selectedIndex = 1; };
    EXPECT_TRUE(readKeysAsAPassDoes({"TC0D", "TA0P"}).empty());
    driver->beforeData = nullptr;
    EXPECT_EQ(readKeysAsAPassDoes({"TC0D", "TA0P"}).size(), 2u);
}

TEST_F(AppleSMCTable, ADriverThatDoesNotFollowTheSelectionIsNotUsed) {
    auto driver = imacLike();
    driver->ignoresSelection = true;
    AppleSMCService service(std::make_unique<FakeAccess>(driver));
    EXPECT_FALSE(service.load());
    EXPECT_EQ(service.open().code, kSMCNoService);
}

TEST(AppleSMCSysfs, ReadsTheKeyFilesAsTheDriverWritesThem) {
    const auto root = fs::temp_directory_path() / ("kelvane-applesmc-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const auto device = root / "devices" / "platform" / "applesmc.768";
    fs::create_directories(device);
    fs::create_directories(root / "class" / "hwmon" / "hwmon4");
    fs::create_directory_symlink(device, root / "class" / "hwmon" / "hwmon4" / "device");
    auto write = [&](const char* name, const std::string& content) {
        std::ofstream(device / name, std::ios::binary) << content;
    };
    write("name", "applesmc\n");
    write("key_count", "276\n");
    write("key_at_index", "0\n");
    write("key_at_index_name", "FS! \n");
    write("key_at_index_type", "ui8 \n");
    write("key_at_index_data_length", "2\n");
    write("key_at_index_data", std::string("\x0A\x00", 2));

    const auto found = findAppleSMCDevice(root.string());
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(*found), fs::canonical(device));
    SysfsAppleSMCKeyAccess access(*found);
    EXPECT_EQ(access.keyCount(), 276u);
    EXPECT_EQ(access.name(), "FS! ");
    EXPECT_EQ(access.type(), "ui8 ");
    EXPECT_EQ(access.dataLength(), 2u);
    EXPECT_EQ(access.data(), (std::vector<std::uint8_t>{0x0A, 0x00}));
    EXPECT_TRUE(appleSMCKeysSelectable(*found));
    EXPECT_TRUE(access.select(17));
    EXPECT_EQ(access.selected(), 17u);
    fs::remove_all(root);
    EXPECT_FALSE(findAppleSMCDevice(root.string()));
}

}  // namespace
}  // namespace kelvane
