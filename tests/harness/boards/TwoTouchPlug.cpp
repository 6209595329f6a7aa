// Plugging the two-touch boards in behind their hub (the emulator's part of TwoTouchBoard.h).
#include "BoardEmulator.h"
#include "TwoTouchBoard.h"

namespace qvboards {

std::string AddHub(Testbed& tb, const std::string& name, const std::string& pid)
{
    return tb.AddUsbDevice(name, "1314", pid, "USB Hub", "", false);
}

std::unique_ptr<Board> NewTwoTouchBoard(Testbed& tb, const BoardDescription& board, const std::string& hubSysPath,
                                        const std::string& name)
{
    std::unique_ptr<Board> b(new Board(tb, board, name));
    b->SetParent(hubSysPath);
    b->SetReportPrefix({});
    return b;
}

}  // namespace qvboards
