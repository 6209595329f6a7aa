// The HID and bridge library against emulated boards: hidapi over a hidraw node, the bridge over
// a ttyUSB node.
#include <gtest/gtest.h>

#include <termios.h>

#include <chrono>
#include <thread>

#include "BoardEmulator.h"
#include "Cp210xHid.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;

namespace {

// Skips every test in the fixture when the testbed cannot emulate devices.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tb.Usable()) GTEST_SKIP() << "needs umockdev-wrapper";
    }
    qvboards::Testbed tb;
};

int64_t MsSince(steady_clock::time_point t)
{
    return duration_cast<milliseconds>(steady_clock::now() - t).count();
}

}  // namespace

TEST_F(LibraryTest, BridgeIsFoundByTheIdsOfItsUsbDevice)
{
    EXPECT_EQ(cp210x_open(0x10C4, 0xEA60, 0), nullptr);  // nothing plugged
    // The HID board at 1-1 and the bridge at 1-2 must both be plugged, so that opening
    // 0x10C4:0xEA60 picks the bridge by its ids. A different product id, or index 1, finds
    // nothing.
    Board other(tb, Board::HID, "1-1");
    ASSERT_TRUE(other.Plug());
    Board bridge(tb, Board::BRIDGE, "1-2");
    ASSERT_TRUE(bridge.Plug());
    EXPECT_EQ(cp210x_open(0x10C4, 0xEA61, 0), nullptr);
    EXPECT_EQ(cp210x_open(0x10C4, 0xEA60, 1), nullptr);  // only one bridge
    cp210x_device* dev = cp210x_open(0x10C4, 0xEA60, 0);
    ASSERT_NE(dev, nullptr);

    // Raw mode from the start: control bytes pass unchanged in both directions.
    const Bytes ctl = {'\r', '\n', 0x03, 0x1A, 0x11, 0x13, 0x7F, 0x00};
    // Control characters such as CR, ^C, ^Z, XON/XOFF and DEL would be changed or eaten by a
    // cooked line, so seeing them arrive unchanged shows raw mode.
    ASSERT_EQ(cp210x_write(dev, ctl.data(), 8), 8);
    ASSERT_TRUE(bridge.WaitForWrites(1, milliseconds(1000)));
    EXPECT_EQ(bridge.Writes()[0].bytes, ctl);
    ASSERT_TRUE(bridge.SendReport(ctl));
    unsigned char in[8] = {0};
    EXPECT_EQ(cp210x_read(dev, in, 8), 8);
    EXPECT_EQ(Bytes(in, in + 8), ctl);
    cp210x_close(dev);
}

TEST_F(LibraryTest, BridgeTermiosWordAndSpeedReachTheLine)
{
    Board bridge(tb, Board::BRIDGE);
    ASSERT_TRUE(bridge.Plug());
    cp210x_device* dev = cp210x_open(0x10C4, 0xEA60, 0);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(cp210x_set_IFC(dev, 1), 0);
    uint32_t flags = 0;
    ASSERT_EQ(cp210x_get_termios(dev, &flags), 0);
    termios line{};
    ASSERT_TRUE(bridge.LineSettings(&line));
    // The library's flags must match what the emulated line reports for c_cflag.
    EXPECT_EQ(flags, static_cast<uint32_t>(line.c_cflag));

    uint32_t wanted = (flags & 0x7FFFF40F) | 0x8B0;
    ASSERT_EQ(cp210x_set_termios(dev, wanted, 19200), 0);
    EXPECT_EQ(bridge.LineProblems(B19200), "");
    ASSERT_EQ(cp210x_get_termios(dev, &flags), 0);
    // The speed bits are masked out, since the speed is set separately from the word.
    EXPECT_EQ(flags & ~static_cast<uint32_t>(CBAUD), wanted & ~static_cast<uint32_t>(CBAUD));

    // 12345 is not a rate the line supports, so set_termios fails with -1.
    EXPECT_EQ(cp210x_set_termios(dev, wanted, 12345), -1);  // no such speed
    cp210x_close(dev);
}

TEST_F(LibraryTest, BridgeReadKeepsReportFramingAndTimesOut)
{
    Board bridge(tb, Board::BRIDGE);
    ASSERT_TRUE(bridge.Plug());
    cp210x_device* dev = cp210x_open(0x10C4, 0xEA60, 0);
    ASSERT_NE(dev, nullptr);
    unsigned char in[8] = {0};

    // Nothing pending: 0 after the time-out.
    auto t0 = steady_clock::now();
    EXPECT_EQ(cp210x_read(dev, in, 8), 0);
    // With nothing pending, the read returns 0 only after waiting at least 450 ms and less than
    // 1000 ms.
    EXPECT_GE(MsSince(t0), 450);
    EXPECT_LT(MsSince(t0), 1000);

    // A report that arrives in two pieces is read whole.
    std::thread feeder([&] {
        bridge.SendReport({0xEE, 1, 2});
        std::this_thread::sleep_for(milliseconds(100));
        bridge.SendReport({3, 4, 5, 6, 7});
    });
    // The two pieces arrive 100 ms apart, yet one read returns all 8 bytes.
    EXPECT_EQ(cp210x_read(dev, in, 8), 8);
    feeder.join();
    EXPECT_EQ(Bytes(in, in + 8), (Bytes{0xEE, 1, 2, 3, 4, 5, 6, 7}));

    // Two reports queued: each read takes one.
    bridge.SendReport({1, 1, 1, 1, 1, 1, 1, 1});
    bridge.SendReport({2, 2, 2, 2, 2, 2, 2, 2});
    EXPECT_EQ(cp210x_read(dev, in, 8), 8);
    EXPECT_EQ(in[7], 1);
    EXPECT_EQ(cp210x_read(dev, in, 8), 8);
    EXPECT_EQ(in[0], 2);

    // A short report: the partial count after the time-out.
    bridge.SendReport({9, 9, 9});
    // Only 3 bytes arrive, so the read returns 3 once it times out.
    EXPECT_EQ(cp210x_read(dev, in, 8), 3);

    // The bridge is unplugged: the line hangs up.
    bridge.Unplug();
    t0 = steady_clock::now();
    // After unplugging, the read fails with -1 in under 400 ms, sooner than the normal time-out.
    EXPECT_EQ(cp210x_read(dev, in, 8), -1);
    EXPECT_LT(MsSince(t0), 400);
    cp210x_close(dev);
}

TEST_F(LibraryTest, HidBoardThroughHidapi)
{
    // Nothing is plugged yet, so hidapi finds no device.
    EXPECT_EQ(hid_open(0x1314, 0x1000, nullptr), nullptr);
    Board board(tb, Board::HID);
    board.SetIdentifyReplies({{0xE5, 0xED, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(board.Plug());
    hid_device* h = hid_open(0x1314, 0x1000, nullptr);
    ASSERT_NE(h, nullptr);

    unsigned char buf[10] = {0};
    // Nothing has been queried yet, so the read times out after 50 ms with 0.
    EXPECT_EQ(hid_read_timeout(h, buf, 10, 50), 0);
    const unsigned char query[10] = {0x02, 0x08, 0xCE, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(hid_write(h, query, 10), 10);
    ASSERT_EQ(board.Writes().size(), 1u);
    EXPECT_EQ(board.Writes()[0].bytes, Bytes(query, query + 10));
    EXPECT_EQ(hid_read_timeout(h, buf, 10, 500), 10);
    // The reply is 0x02, 0x08 followed by the 8 bytes given to SetIdentifyReplies.
    EXPECT_EQ(Bytes(buf, buf + 10), (Bytes{0x02, 0x08, 0xE5, 0xED, 0, 0, 0, 0, 0, 0}));

    board.Unplug();
    // After the unplug, a read fails with -1 instead of timing out with 0.
    EXPECT_EQ(hid_read_timeout(h, buf, 10, 500), -1);
    hid_close(h);
}
