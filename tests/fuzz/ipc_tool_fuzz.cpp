// The service's side of the IPC link as a tool receives it: the bytes the service sends after
// the connect, read with bounds, each message handed to the tool's connection, whose notices
// reach the tool.
//
// Input: the byte stream, cut into reads of the sizes its bytes give.
#include <wx/init.h>

#include <cstdlib>
#include <string>

#include "QVIpcWire.h"
#include "QVToolCommon.h"

namespace {

class RecordingTool : public QVToolLink {
public:
    void OnServiceNotice(const std::string& text) override
    {
        if (text.size() > kMaxNotice) __builtin_trap();
        ++notices;
    }
    void OnServiceDisconnected() override { ++ends; }
    static constexpr size_t kMaxNotice = 64 * 1024;
    int notices = 0;
    int ends = 0;
};

// The tool's connection, given the messages of a link it has not been attached to.
class Connection : public MyConnection {
public:
    explicit Connection(QVToolLink* link) : MyConnection(link) { m_topic = wxT("Orient"); }
    void Receive(const qvipc::Message& msg)
    {
        CQVIpcChannel::Handler* handler = this;
        handler->OnIpcMessage(msg);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool init = wxInitialize();
    if (!init) std::abort();
    RecordingTool tool;
    Connection connection(&tool);
    qvipc::FrameReader reader(qvipc::From::Server, true);
    size_t pos = 0;
    while (pos < size) {
        const size_t n = 1 + data[pos++] % 64;
        const size_t k = n < size - pos ? n : size - pos;
        reader.Append(reinterpret_cast<const char*>(data + pos), k);
        pos += k;
        qvipc::Message msg;
        qvipc::FrameReader::Result r;
        while ((r = reader.Next(msg)) == qvipc::FrameReader::MESSAGE) connection.Receive(msg);
        if (r == qvipc::FrameReader::BAD) break;
    }
    return 0;
}
