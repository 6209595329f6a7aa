// The whiteboard application's datagrams as the UDP link receives them: each parsed and
// dispatched on the main thread, its work commands going to the handler's command entry.
//
// Input: datagrams, each a length byte (up to 60 bytes are taken; the link reads at most 50) and
// that many bytes.
#include <cstring>

#include "QVBoardGlobals.h"
#include "QVBoardIPCSock.h"
#include "ServiceDoubles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvfuzz::EnterService();
    qvfuzz::Input in(data, size);
    CQVBoardIPCSock link;  // not opened: what it sends is only printed
    int commands = 0;
    link.SetCommandSink([&commands](int, int) { ++commands; });
    while (!in.Empty()) {
        const size_t n = in.Byte() % 61;
        const std::string d = in.Bytes(n);
        // The datagram in a buffer of exactly its length, as the reader keeps it.
        char* copy = new char[d.size() ? d.size() : 1];
        std::memcpy(copy, d.data(), d.size());
        link.OnReceive(copy, static_cast<int>(d.size()));
        delete[] copy;
    }
    g_bAppConnected = false;
    g_bInBoardFrm = false;
    return 0;
}
