// The service's test link with an emulated sixteen-byte board (the HID entry 1314:F007, then the
// bridge entry 10C4:F007 at 19200) that answers the size handshake, a stand-in for the whiteboard
// application on UDP 10000, a private 1024 x 768 X server watched by a second X client, a stored
// 9-point calibration, tool detection on, and a "NotTouch_Run" that logs each start.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "VuBoard.h"
#include "qvtest.h"
#include "service_e2e.h"

using namespace std::chrono;
using qvboards::Board;
using qvboards::Bytes;
using qvboards::VuBoardLogic;
using qvboards::VuTouchReport;

namespace {

const char* const kSection = "QVBoardWorkVU";
const std::string kConnect = "#QV@Connect@StyleVUG";
const std::string kDisConnect = "#QV@DisConnect@StyleVUG";
const char* const kStartLog = "/tmp/NotTouch_Run.log";

// Calibration targets (i, j) at board (0x1000 + 0x3000 i, 0x1000 + 0x3000 j) (beam x 256): on
// 1024 x 768 the targets' pixels are x 40, 512, 983 and y 30, 384, 737.
constexpr double kLo = 0x1000, kStep = 0x3000;

const char* KindName(const testing::TestParamInfo<Board::Kind>& info)
{
    return info.param == Board::HID ? "Hid" : "Bridge";
}

// The install folder as it is plus a program of the test's own: the folder's entries linked from
// a private folder mounted on it (in this sandbox only).
bool AddProgram(const std::string& installDir, const std::string& name, const std::string& script)
{
    char keep[] = "/tmp/qv-install.XXXXXX";
    char shown[] = "/tmp/qv-install-own.XXXXXX";
    if (!mkdtemp(keep) || !mkdtemp(shown)) return false;
    if (mount(installDir.c_str(), keep, nullptr, MS_BIND, nullptr) != 0) return false;
    for (const auto& entry : std::filesystem::directory_iterator(keep)) {
        const std::string link = std::string(shown) + "/" + entry.path().filename().string();
        if (symlink(entry.path().c_str(), link.c_str()) != 0) return false;
    }
    const std::string program = std::string(shown) + "/" + name;
    qvtest::WriteFile(program, script);
    if (chmod(program.c_str(), 0755) != 0) return false;
    return mount(shown, installDir.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

int StartLogLines()
{
    const std::string log = qvtest::ReadFile(kStartLog);
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

class VuBoardTest : public servicee2e::ServiceTest<::testing::TestWithParam<Board::Kind>> {
protected:
    void SetUp() override
    {
        if (!qvtest::InSandbox()) GTEST_SKIP() << "runs the service: needs the sandbox";
        // The program before the private configuration, which is then mounted where the service looks.
        static const bool programAdded =
            AddProgram(QV_INSTALL_DIR, "NotTouch_Run", std::string("#!/bin/sh\necho started >> ") + kStartLog + "\n");
        ASSERT_TRUE(programAdded);
        StartService(QV_TEST_SERVICE_E2E, [](const std::string& config) {
            unlink(kStartLog);
            return qvwb::StoreNinePoints(config, kSection, kLo, kStep) &&
                   qvwb::SetConfigInt(config, kSection, "DriverSet", "VALUE1_T", 20) &&
                   qvwb::SetConfigInt(config, kSection, "DriverSet", "VALUE2_T", 60) &&
                   qvwb::SetConfigInt(config, kSection, "DriverSet", "GESTURE_T", 1);
        });
    }
    void Report(uint8_t type, int i, int j, int size)
    {
        ASSERT_TRUE(board->SendReport(VuTouchReport(type, int(kLo + kStep * i), int(kLo + kStep * j), size)));
        std::this_thread::sleep_for(milliseconds(5));
    }
    // Frame types the board took since the last look.
    std::vector<uint8_t> TakeFrameTypes()
    {
        std::vector<uint8_t> types = logic.FrameTypes();
        logic.ClearFrames();
        return types;
    }

    VuBoardLogic logic;
};

TEST_P(VuBoardTest, HandshakeTouchAndReturnAfterSilence)
{
    using namespace qvboards;
    board.reset(new Board(*tb, GetParam() == Board::HID ? kVuHidBoard : kVuBridgeBoard));
    board->SetResponder([this](const Bytes& written, std::vector<Bytes>* replies) { return logic.Answer(written, replies); });
    ASSERT_TRUE(board->Plug());

    // The handshake, then the announcement; NotTouch_Run before and after the handshake.
    const int connect = peer->WaitFor(kConnect, milliseconds(10000));
    ASSERT_GE(connect, 0) << service.Output();
    // "IsStart" follows the announcement; the words counted below start after it.
    EXPECT_EQ(peer->WaitFor("#QV@IsStart", milliseconds(1000), connect), connect + 1);
    EXPECT_TRUE(qvtest::WaitUntil([] { return StartLogLines() == 2; }, milliseconds(3000))) << StartLogLines();
    std::vector<uint8_t> frames = TakeFrameTypes();
    std::vector<uint8_t> handshake = {VU_FRAME_GESTURE_ON, VU_FRAME_QUERY, VU_FRAME_ACK, VU_FRAME_SIZE,
                                      VU_FRAME_GESTURE_ON};
    if (GetParam() == Board::HID) handshake.insert(handshake.begin() + 1, VU_FRAME_WAKE);
    ASSERT_GE(frames.size(), handshake.size());
    EXPECT_EQ(std::vector<uint8_t>(frames.begin(), frames.begin() + handshake.size()), handshake);
    EXPECT_EQ(service.Output().find("DataHeadCheck():....0"), std::string::npos) << "every reply passed its check";

    // A pen touch on the middle target: the pointer there with button 1, one tool word; the
    // pen-up lets go.
    size_t from = peer->Received().size();
    Report(VU_TOUCH_FIRST, 1, 1, 4);
    Report(VU_TOUCH_FIRST, 1, 1, 4);
    EXPECT_TRUE(watch->WaitAt(512, 384, 1, milliseconds(2000)));
    Report(VU_PEN_UP, 1, 1, 4);
    EXPECT_TRUE(watch->WaitAt(512, 384, 0, milliseconds(2000)));
    ASSERT_GE(peer->WaitFor("pend", milliseconds(1000), from), 0);
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(peer->Received().size(), from + 1) << "one word for the touch";

    // The board falls silent: announced gone after its failed reads.
    VuBoardLogic::Switches silent;
    silent.silent = true;
    logic.SetSwitches(silent);
    from = peer->Received().size();
    ASSERT_GE(peer->WaitFor(kDisConnect, milliseconds(8000), from), 0) << service.Output();

    // It answers again: its next frame brings the handshake back before the announcement.
    TakeFrameTypes();
    logic.SetSwitches({});
    from = peer->Received().size();
    Report(VU_TOUCH, 1, 1, 4);
    ASSERT_GE(peer->WaitFor(kConnect, milliseconds(10000), from), 0) << service.Output();
    frames = TakeFrameTypes();
    EXPECT_NE(std::find(frames.begin(), frames.end(), VU_FRAME_SIZE), frames.end()) << "a size frame again";
    EXPECT_TRUE(qvtest::WaitUntil([] { return StartLogLines() == 4; }, milliseconds(3000))) << StartLogLines();

    board->Unplug();
    EXPECT_GE(peer->WaitFor(kDisConnect, milliseconds(3000), from), 0);
}

// The handshake ends with closing steps of 2 s (also for a board that never answers its query,
// after 10 s). A board unplugged meanwhile is not worked: nothing tells the whiteboard
// application about it ("Connect", "IsStart" or "DisConnect"), nothing more is started for it
// (NotTouch_Run only before its handshake), and the board plugged in next is worked and announced.
TEST_P(VuBoardTest, UnpluggedWhileTheHandshakeClosesIsNeverAnnounced)
{
    using namespace qvboards;
    board.reset(new Board(*tb, GetParam() == Board::HID ? kVuHidBoard : kVuBridgeBoard));
    board->SetResponder([this](const Bytes& written, std::vector<Bytes>* replies) { return logic.Answer(written, replies); });
    ASSERT_TRUE(board->Plug());
    // The size frame taken, then the closing steps' gesture frame: the handshake waits its 2 s.
    const auto closing = [this] {
        const std::vector<uint8_t> types = logic.FrameTypes();
        const auto size = std::find(types.begin(), types.end(), VU_FRAME_SIZE);
        return size != types.end() && std::find(size, types.end(), VU_FRAME_GESTURE_ON) != types.end();
    };
    ASSERT_TRUE(qvtest::WaitUntil(closing, milliseconds(15000))) << service.Output();
    board->Unplug();
    const auto unplugged = steady_clock::now();
    const int started = StartLogLines();

    logic.ClearFrames();
    ASSERT_TRUE(board->Plug());
    // The board plugged in next gets a handshake of its own, is announced and moves the pointer.
    ASSERT_TRUE(qvtest::WaitUntil(
        [this] {
            const std::vector<uint8_t> types = logic.FrameTypes();
            return std::find(types.begin(), types.end(), VU_FRAME_SIZE) != types.end();
        },
        milliseconds(15000)))
        << service.Output();
    // Since the unplug NotTouch_Run started once, before this board's handshake (its closing one
    // comes 2 s after its size frame).
    EXPECT_EQ(StartLogLines(), started + 1);
    const std::vector<qvwb::Datagram> before = peer->Received();
    const int isStart = peer->WaitFor("#QV@IsStart", milliseconds(10000), before.size());
    ASSERT_GE(isStart, 0) << service.Output();
    Report(VU_TOUCH_FIRST, 1, 1, 4);
    Report(VU_TOUCH_FIRST, 1, 1, 4);
    EXPECT_TRUE(watch->WaitAt(512, 384, 1, milliseconds(2000)));
    Report(VU_PEN_UP, 1, 1, 4);

    // The board that was unplugged was not worked, and nothing was said about it.
    EXPECT_NE(service.Output().find("[Server]the board was unplugged while it was set up"), std::string::npos);
    for (const qvwb::Datagram& d : before)
        ADD_FAILURE() << "\"" << d.text << "\" " << duration_cast<milliseconds>(d.time - unplugged).count()
                      << " ms after the unplug";
}

INSTANTIATE_TEST_SUITE_P(Links, VuBoardTest, ::testing::Values(Board::HID, Board::BRIDGE), KindName);

}  // namespace
