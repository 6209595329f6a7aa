// The second-pen link under load: the pointer path sends at 1 kHz from its own thread while the
// whiteboard application's words open and close the link on the main thread. Meant to run under
// ThreadSanitizer as well (QV_TSAN build).
#include "udplink_app.h"

#include <cstdio>
#include <cstring>

#include "QVBoardDualSock.h"
#include "QVBoardIPCSock.h"
#include "dualsock_util.h"
#include "udplink_util.h"

using apptest::App;
using apptest::Pump;

static ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new apptest::AppEnvironment);

TEST(DualStress, SendPointAgainstStartAndShutDown)
{
    udptest::UdpSocket whiteboard(QV_LINK_APP_PORT);
    udptest::UdpSocket sender;
    ASSERT_TRUE(apptest::StartWorkOffMain(0));
    apptest::RecordingWork* work = App()->Work();
    ASSERT_NE(work, nullptr);

    // The peer takes one connection after the other and checks that each carries whole records.
    dualtest::Listener peer;
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0}, records{0}, broken{0};
    std::thread peerThread([&] {
        while (!stop) {
            if (!peer.Accept(50)) continue;
            ++connections;
            std::vector<uint8_t> all;
            for (;;) {
                std::vector<uint8_t> chunk = peer.Read(4096, 3000);
                if (chunk.empty()) break;
                all.insert(all.end(), chunk.begin(), chunk.end());
            }
            if (all.size() % 20 != 0) ++broken;
            for (size_t k = 0; k + 20 <= all.size(); k += 20) {
                DualPenRecord rec;
                std::memcpy(&rec, &all[k], sizeof rec);
                if (rec.marker1 != -1 || rec.marker2 != -1 || rec.type != 1 || rec.x != rec.y) ++broken;
            }
            records += static_cast<int>(all.size() / 20);
        }
    });

    // The pointer path: one record a millisecond.
    std::atomic<int> sent{0};
    std::thread pointer([&] {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; !stop; ++i) {
            GetWorkHost().SendDualPoint(1, i, i, 0);
            ++sent;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });

    const std::string start = "#QV@StartDual@" + std::to_string(peer.Port());
    const int cycles = 60;
    for (int c = 0; c < cycles; ++c) {
        const size_t before = work->Commands().size();
        ASSERT_TRUE(sender.SendTo(start, QV_LINK_LOCAL_PORT));
        if (c % 3 != 2) {  // now and then a StartDual replaces a running link
            ASSERT_TRUE(Pump([&] { return work->Commands().size() == before + 1; }));
            Pump([] { return false; }, std::chrono::milliseconds(10));
            ASSERT_TRUE(sender.SendTo("#QV@ShutDownDual", QV_LINK_LOCAL_PORT));
            ASSERT_TRUE(Pump([&] { return work->Commands().size() == before + 2; }));
        } else {
            ASSERT_TRUE(Pump([&] { return work->Commands().size() == before + 1; }));
        }
        Pump([] { return false; }, std::chrono::milliseconds(10));
    }
    GetWorkHost().CloseDualSock();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return connections == cycles; }, std::chrono::seconds(5)));
    stop = true;
    pointer.join();
    peerThread.join();

    std::printf("sent %d records, %d arrived whole over %d connections\n", sent.load(), records.load(),
                connections.load());
    EXPECT_EQ(connections, cycles);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(records, sent / 4) << "sent " << sent;
    ASSERT_TRUE(apptest::StopWorkOffMain());
}
