// Every built board family's report path: the handler of a row of the table of board types, on
// its own thread, reads a script of full and short reads with work commands, timer actions and
// pauses between them, then is stopped as the application stops it.
//
// Input: byte 0 picks the row (among those with a handler), byte 1 the board's pen-tray keys and
// the whiteboard application's flags; then steps, each an opcode byte and its operands.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "BoardFamily.h"
#include "QVBoardGlobals.h"
#include "QVBoardWorkBase.h"
#include "ServiceDoubles.h"
#include "WorkTypes.h"

namespace {

std::vector<const BoardFamily*> BuiltRows()
{
    std::vector<const BoardFamily*> rows;
    int count = 0;
    const BoardFamily* all = BoardFamilies(&count);
    for (int i = 0; i < count; ++i)
        if (all[i].create) rows.push_back(&all[i]);
    return rows;
}

enum Step {
    STEP_REPORT = 0,  // 0..3: a full read of the row's report length (zero-padded)
    STEP_SHORT = 4,   // a read of fewer bytes, or a failed one
    STEP_COMMAND = 5, // a work command and its argument
    STEP_TIMER = 6,   // a timer action
    STEP_WAIT = 7,    // time passes; the application's flags change
};

class Script {
public:
    Script(const uint8_t* data, size_t size) : m_in(data, size) {}

    void SetWork(CQVBoardWorkBase* work) { m_work = work; }
    bool Done() const { return m_done; }

    // On the handler's thread (and in Init, for a family that asks the board something first).
    int Read(uint8_t* buffer, int length)
    {
        while (!m_in.Empty()) {
            const uint8_t op = m_in.Byte();
            switch (op & 7) {
            case STEP_SHORT: {
                const int n = m_in.Byte() % (length + 1) - 1;  // -1 .. length - 1
                const std::string b = m_in.Bytes(n > 0 ? n : 0);
                std::memcpy(buffer, b.data(), b.size());
                return n;
            }
            case STEP_COMMAND: {
                const int cmd = m_in.Byte() % 14;
                const int arg = static_cast<int8_t>(m_in.Byte());
                if (m_work) m_work->DoCommand(cmd, arg);
                break;
            }
            case STEP_TIMER:
                if (m_work) m_work->DoTimerAction(m_in.Byte() % 4);
                break;
            case STEP_WAIT: {
                const uint8_t b = m_in.Byte();
                qvfuzz::Clock().AdvanceMs((b & 0x3F) * 10);
                g_bAppConnected = (b & 0x40) != 0;
                g_bInBoardFrm = (b & 0x80) != 0;
                break;
            }
            default: {
                std::memset(buffer, 0, static_cast<size_t>(length));
                const std::string b = m_in.Bytes(static_cast<size_t>(length));
                std::memcpy(buffer, b.data(), b.size());
                return length;
            }
            }
        }
        m_done = true;
        return -1;
    }

private:
    qvfuzz::Input m_in;
    CQVBoardWorkBase* m_work = nullptr;
    std::atomic<bool> m_done{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvfuzz::EnterService();
    static const std::vector<const BoardFamily*> rows = BuiltRows();
    if (size < 2 || rows.empty()) return 0;
    const BoardFamily& row = *rows[data[0] % rows.size()];
    qvfuzz::RestoreConfig(row.TypeName());
    qvfuzz::Host().Clear();

    const uint8_t flags = data[1];
    g_bAppConnected = (flags & 2) != 0;
    g_bInBoardFrm = (flags & 4) != 0;

    Script script(data + 2, size - 2);
    CQVBoardWorkBase* work = row.create(row);
    auto* device = new qvfuzz::ScriptDevice(row.boardType, (flags & 1) != 0,
                                            [&script](uint8_t* b, int n) { return script.Read(b, n); });
    // As the application does: the thread exists, Init takes the device, the thread runs. A
    // smaller stack than the system's 8 MB: the sanitizer clears the shadow of the whole stack of
    // every thread that ends.
    if (work->Create(1 << 20) == wxTHREAD_NO_ERROR) {
        const bool ok = work->Init(device);
        script.SetWork(work);
        if (ok && work->Run() == wxTHREAD_NO_ERROR) {
            // Until the script is read to its end (a family that reads its board another way: a
            // second at most).
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!script.Done() && work->IsAlive() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    } else {
        delete device;
    }
    work->Delete();
    delete work;
    g_bAppConnected = false;
    g_bInBoardFrm = false;
    return 0;
}
