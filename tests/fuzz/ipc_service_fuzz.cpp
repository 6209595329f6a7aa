// The tools' side of the IPC link as the service receives it: the bytes a tool sends, read with
// bounds, a topic accepted or refused by the server, then the requests and their items handed to
// the service's connection, which passes the work commands to the application.
//
// Input: byte 0 says whether a board is worked; the rest is the byte stream of one connection,
// cut into reads of the sizes the following bytes give.
#include <string>

#include "IpcHost.h"
#include "QVIpcWire.h"
#include "QVKestrumIPC.h"
#include "ServiceDoubles.h"
#include "WorkTypes.h"

namespace {

class RecordingIpcHost : public CIpcHost {
public:
    bool IsWorkActive() override { return active; }
    void WorkCommand(int cmd, int arg) override { last = cmd * 1000 + arg; }
    void RemoveWorkedDevice() override {}
    void RescanCameras() override {}
    bool active = false;
    int last = 0;
};

// The service's connection, given the messages of a link it has not been attached to.
class Connection : public MyConnection {
public:
    Connection(CIpcHost& host, const wxString& topic) : MyConnection(host) { m_topic = topic; }
    void Receive(const qvipc::Message& msg)
    {
        CQVIpcChannel::Handler* handler = this;
        handler->OnIpcMessage(msg);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvfuzz::EnterService();
    if (size < 1) return 0;
    RecordingIpcHost host;
    host.active = (data[0] & 1) != 0;
    CQVKestrumIPC server(host);  // not listening
    qvipc::FrameReader reader(qvipc::From::Client, false);
    Connection* connection = nullptr;
    qvfuzz::Input in(data + 1, size - 1);
    bool bad = false;
    while (!in.Empty() && !bad) {
        const std::string chunk = in.Bytes(1 + in.Byte() % 64);
        reader.Append(chunk.data(), chunk.size());
        qvipc::Message msg;
        for (;;) {
            const qvipc::FrameReader::Result r = reader.Next(msg);
            if (r == qvipc::FrameReader::BAD) {
                bad = true;
                break;
            }
            if (r == qvipc::FrameReader::NEED_MORE) break;
            if (!connection) {
                // Only a connect passes the reader first.
                if (msg.code != qvipc::IPC_CONNECT) __builtin_trap();
                const wxString topic = wxString::FromUTF8(msg.text.data(), msg.text.size());
                // The camera viewer's topic is accepted after a pause of seconds: taken as it is.
                if (topic != wxT("CAMVIEWER") && !server.OnAcceptConnection(topic)) {
                    bad = true;
                    break;
                }
                connection = new Connection(host, topic);
                reader.SetConnected(true);
                continue;
            }
            connection->Receive(msg);
        }
    }
    if (connection) {
        connection->OnDisconnect();
        delete connection;
    }
    return 0;
}
