// The board service at work on an emulated GA board, for the benchmarks and the demonstration:
// a private X server, a private configuration with a 9-point calibration, the installed
// QVBoardSVD, the whiteboard application's end of the UDP link, a pointer watcher and the board.
// Runs inside the sandbox under umockdev-wrapper (see ReexecInSandbox).
#pragma once

#include <memory>
#include <string>

#include "BoardEmulator.h"
#include "FakeWhiteboard.h"
#include "GaBoard.h"
#include "qvtest.h"

namespace qvwb {

struct SessionOptions {
    qvboards::Board::Kind kind = qvboards::Board::HID;
    qvboards::Bytes identify = qvboards::GaIdentifyReply(true);  // GA with pen-tray keys
    // Calibration targets (i, j) at board (lo + step i, lo + step j).
    double lo = 500, step = 1500;
    int limitCount = -1;  // Constants@LIMIT_COUNT when 0 or more
    // The board answers every identification query (a start command included); otherwise only
    // the first, and then stays silent but for what the test sends.
    bool answerEveryQuery = true;
};

class EmulatedSession {
public:
    EmulatedSession() = default;
    ~EmulatedSession();

    // Everything up to the board announced to the whiteboard application; false with a reason.
    bool Start(const SessionOptions& options, std::string* error);

    qvboards::Testbed& Testbed() { return *m_tb; }
    qvboards::Board& Board() { return *m_board; }
    WhiteboardPeer& Peer() { return *m_peer; }
    PointerWatch& Watch() { return *m_watch; }
    qvtest::Child& Service() { return m_service; }
    const std::string& Display() const { return m_display; }
    // The service's configuration file (a private copy).
    const std::string& ConfigPath() const { return m_config; }
    Clock::time_point PlugTime() const { return m_board->PlugTime(); }

private:
    std::string m_display;
    std::string m_config;
    std::unique_ptr<qvboards::Testbed> m_tb;
    std::unique_ptr<WhiteboardPeer> m_peer;
    std::unique_ptr<PointerWatch> m_watch;
    std::unique_ptr<qvboards::Board> m_board;
    qvtest::Child m_service;
    bool m_started = false;
};

}  // namespace qvwb
