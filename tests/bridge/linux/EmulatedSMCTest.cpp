/*
 * Feeds an EmulatedSMC a small set of keys and checks what comes back on two levels: through
 * SMCBridge, which lists and decodes the keys, and through raw call() records, which show the
 * result codes of refused requests. A refused request still returns kSMCSuccess from call() and
 * puts the reason in the reply's result field, while a wrong selector or a closed handle changes
 * the return value itself. A separate test checks the byte encoders without a service. The
 * bridge's service is shared state, so the fixture resets it after a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/SMCBridge.h"
#include "bridge/linux/EmulatedSMC.h"
#include "LinuxTestSupport.h"

namespace kelvane {
namespace {

// The lambda keeps its own copy of the bytes, because the key outlives this call. The size is cut
// to one byte, so a value must stay below 256 bytes.
EmulatedKey constant(std::string key, std::string type, std::vector<std::uint8_t> bytes) {
    const auto size = static_cast<std::uint8_t>(bytes.size());
    return {std::move(key), std::move(type), size, kSMCAttributeReadable,
            [bytes](std::uint8_t* out) {
                std::copy(bytes.begin(), bytes.end(), out);
                return true;
            },
            "test"};
}

class EmulatedSMCTest : public ::testing::Test {
protected:
    void TearDown() override { test::resetBridge(); }
};

TEST_F(EmulatedSMCTest, ListsKeysInCodeOrderWithTheirCountAndAnswersLikeAnSMC) {
    std::uint8_t flt[4];
    encodeFlt(11.952, flt);
    // The list is out of order, so the sorted result below has to come from the service. 0x2D80 /
    // 256 is 45.5 and 0x1F40 / 4 is 2000.
    std::vector<EmulatedKey> keys{
        constant("TC0P", "sp78", {0x2D, 0x80}),
        constant("F0Ac", "fpe2", {0x1F, 0x40}),
        constant("V12R", "flt ", {flt[0], flt[1], flt[2], flt[3]}),
        constant("TC0P", "sp78", {0x00, 0x00}),  // a second claim of a key is dropped
        constant("#KEY", "ui32", {0, 0, 0, 99}),  // the count is always the SMC's own
        {"TA0P", "sp78", 2, kSMCAttributeReadable, [](std::uint8_t*) { return false; }, "unreadable"},
    };
    auto smc = std::make_shared<EmulatedSMC>(std::move(keys));
    SMCBridge::setService(smc);

    EXPECT_THAT(SMCBridge::discoverKeys(), ::testing::ElementsAre("#KEY", "F0Ac", "TA0P", "TC0P", "V12R"));
    // Six entries give five keys, as TC0P is given twice; the count is neither 6 nor the 99
    // supplied for #KEY.
    EXPECT_EQ(SMCBridge::readKeyCount(), 5u);

    const auto all = test::readAllByKey();
    ASSERT_EQ(all.size(), 4u);  // TA0P is listed but cannot be read
    EXPECT_EQ(all.at("TC0P").value, "45.50");
    EXPECT_EQ(all.at("F0Ac").numericValue, 2000.0);
    EXPECT_EQ(all.at("V12R").type, "flt ");
    EXPECT_NEAR(*all.at("V12R").numericValue, 11.952, 1e-5);
    EXPECT_EQ(all.at("V12R").value, "11.95");

    SMCCallRecord in{}, out{};
    const auto handle = smc->open().handle;
    ASSERT_NE(handle, 0u);
    in.key = smcCode("ZZZZ");
    in.command = kSMCCommandReadKeyInfo;
    EXPECT_EQ(smc->call(handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.result, kSMCResultKeyNotFound);

    in.key = smcCode("TC0P");
    EXPECT_EQ(smc->call(handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.dataSize, 2u);
    EXPECT_EQ(out.dataType, smcCode("sp78"));
    EXPECT_EQ(out.dataAttributes, kSMCAttributeReadable);

    in.command = kSMCCommandReadBytes;
    // TC0P holds two bytes, so asking for four is refused rather than cut or padded.
    in.dataSize = 4;
    EXPECT_EQ(smc->call(handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.result, kSMCResultSizeMismatch);

    in.key = smcCode("TA0P");
    in.dataSize = 2;
    EXPECT_EQ(smc->call(handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.result, kSMCResultNotReadable);

    in = {};
    in.command = kSMCCommandKeyAtIndex;
    // Five keys have the indexes 0 to 4, so 5 is the first one out of range.
    in.index = 5;
    EXPECT_EQ(smc->call(handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.result, kSMCResultIndexRange);
    in.index = 0;
    EXPECT_EQ(smc->call(handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.key, smcCode("#KEY"));

    in.command = 7;
    EXPECT_EQ(smc->call(handle, 2, in, out), kSMCSuccess);
    EXPECT_EQ(out.result, kSMCResultBadArgument);
    EXPECT_EQ(out.command, 7);

    // One record as request and reply: the request is read before the reply is written.
    SMCCallRecord both{};
    both.key = smcCode("TC0P");
    both.command = kSMCCommandReadBytes;
    both.dataSize = 2;
    EXPECT_EQ(smc->call(handle, 2, both, both), kSMCSuccess);
    EXPECT_EQ(both.result, 0);
    EXPECT_EQ(both.key, smcCode("TC0P"));
    EXPECT_EQ(both.bytes[0], 0x2D);

    EXPECT_EQ(smc->call(handle, 3, in, out), kIOReturnUnsupported);
    smc->close(handle);
    EXPECT_EQ(smc->call(handle, 2, in, out), kIOReturnNotOpen);
}

TEST(SMCEncoding, EncodersWriteSMCByteOrderAndSaturate) {
    std::uint8_t b[4] = {};
    // -1.5 * 256 is -384, which is 0xFE80 in two's complement, high byte first.
    encodeSp78(-1.5, b);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[1], 0x80);
    encodeSp78(400, b);  // beyond sp78's range
    EXPECT_EQ(b[0], 0x7F);
    EXPECT_EQ(b[1], 0xFF);
    encodeFpe2(2000, b);
    EXPECT_EQ(b[0], 0x1F);
    EXPECT_EQ(b[1], 0x40);
    encodeFpe2(-5, b);
    EXPECT_EQ(b[0] | b[1], 0);
    encodeUi16(70000, b);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFF);
    encodeFlt(50, b);  // least significant byte first
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x00);
    EXPECT_EQ(b[2], 0x48);
    EXPECT_EQ(b[3], 0x42);
}

}  // namespace
}  // namespace kelvane
