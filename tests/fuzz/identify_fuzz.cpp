// Identification: a device of a table entry (a placeholder or a board type) answers the query
// with the input's replies; the identified type then gets its handler, which takes the device,
// as a board plugged in does.
//
// Input: byte 0 picks the entry's board type, byte 1 when the identification is called off;
// then the replies, each a length byte (0xFF: a failed read) and that many bytes.
#include <atomic>
#include <cstring>

#include "BoardFamily.h"
#include "QVBoardWorkBase.h"
#include "ServiceDoubles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvfuzz::EnterService();
    if (size < 2) return 0;
    qvfuzz::Host().Clear();

    static const int kTypes[] = {BOARD_QUERY_A, BOARD_QUERY_B, BOARD_QUERY_C, 0, 1, 2, 7, 13, 18, 19, -1, 99};
    const int type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    const int abortAfter = data[1];
    qvfuzz::Input in(data + 2, size - 2);
    std::atomic<bool> abort{false};
    int reads = 0;
    auto read = [&](uint8_t* buffer, int length) {
        if (++reads == abortAfter) abort = true;
        if (in.Empty()) return -1;
        const uint8_t n = in.Byte();
        if (n == 0xFF) return -1;
        const std::string b = in.Bytes(n % (length + 1));
        std::memcpy(buffer, b.data(), b.size());
        return static_cast<int>(b.size());
    };
    auto* device = new qvfuzz::ScriptDevice(type, false, read);
    device->SetAbortFlag(&abort);
    if (!device->IdentifyBoard()) {
        delete device;
        return 0;
    }
    device->SetAbortFlag(nullptr);
    CQVBoardWorkBase* work = CQVBoardWorkBase::CreateWork(device->BoardType());
    if (!work) {
        delete device;
        return 0;
    }
    qvfuzz::RestoreConfig(work->Family().TypeName());
    work->Init(device);
    delete work;
    return 0;
}
