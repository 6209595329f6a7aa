/*
 * Brings the service up on one emulated GA board, in a fixed order, and takes it down again. Start
 * gets a private X server, writes a private configuration (calibration, and LIMIT_COUNT if asked),
 * then makes the testbed, the UDP peer and the pointer watcher, starts the service, and plugs the
 * board only after the service reports that it is looking for boards. It succeeds once the peer
 * has seen the board announced and then IsStart. The destructor unplugs the board before it stops
 * the service, and stops the service only if Start got it running.
 */
#include "EmulatedSession.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace qvwb {

EmulatedSession::~EmulatedSession()
{
    if (m_board) m_board->Unplug();
    if (m_started) {
        m_service.Stop();
    }
}

bool EmulatedSession::Start(const SessionOptions& o, std::string* error)
{
    using namespace std::chrono;
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    // The X server first, so that it knows nothing of the testbed.
    m_display = qvtest::EnsureXvfb(1024, 768);
    if (m_display.empty()) return fail("Xvfb did not start");
    // The calibration and LIMIT_COUNT are written into the private copy before the service starts.
    const std::string config = m_config = PrivateConfig(QV_INSTALL_DIR);
    if (config.empty()) return fail("no private configuration (not in the sandbox?)");
    if (!StoreNinePoints(config, "QVBoardWorkGAPD", o.lo, o.step)) return fail("calibration not stored");
    // The default of -1 leaves the LIMIT_COUNT already in the file.
    if (o.limitCount >= 0 && !SetConfigInt(config, "QVBoardWorkGAPD", "Constants", "LIMIT_COUNT", o.limitCount))
        return fail("LIMIT_COUNT not stored");
    m_tb.reset(new qvboards::Testbed);
    if (!m_tb->Usable()) return fail("not under umockdev-wrapper");
    m_peer.reset(new WhiteboardPeer);
    if (!m_peer->Ok()) return fail("UDP port 10000 is taken");
    m_watch.reset(new PointerWatch);
    if (!m_watch->Ok()) return fail("no XInput 2.2 on the X server");
    // m_started is set here so that the destructor stops only a service that actually started.
    if (!(m_started = m_service.Start({QV_INSTALL_DIR "/QVBoardSVD"})))
        return fail("the service did not start");
    if (!m_service.WaitForOutput("[Server]looking for boards\n", milliseconds(10000)))
        return fail("the service is not looking for boards:\n" + m_service.Output());
    m_board.reset(new qvboards::Board(*m_tb, o.kind == qvboards::Board::HID ? qvboards::kGaHidBoard
                                                                             : qvboards::kGaBridgeBoard));
    m_board->SetIdentifyReplies({o.identify}, o.answerEveryQuery);
    if (!m_board->Plug()) return fail("the emulated board could not be plugged in");
    // WaitFor returns the index of the match in Received(), and the IsStart search below starts
    // from it. IsStart must therefore arrive no earlier than the announcement.
    const int connect = m_peer->WaitFor("#QV@Connect@StyleGA", milliseconds(5000));
    if (connect < 0) return fail("the board was not announced:\n" + m_service.Output());
    if (m_peer->WaitFor("#QV@IsStart", milliseconds(1000), connect) < 0) return fail("no IsStart");
    return true;
}

}  // namespace qvwb
