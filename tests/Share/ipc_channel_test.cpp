// One end of the tool link in the main loop, against a peer on a socket pair: a peer that reads
// its answers slowly or not at all is not read further meanwhile, so that nothing piles up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "QVIpcChannel.h"
#include "wxtest.h"

namespace {

class ChannelEnvironment : public wxtest::Environment {
public:
    ChannelEnvironment() : wxtest::Environment("ipc_channel_test", true) {}

protected:
    wxApp* CreateApp() override { return new wxApp(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ChannelEnvironment);

// Answers every request with a kilobyte.
class Answering : public CQVIpcChannel::Handler {
public:
    CQVIpcChannel* channel = nullptr;
    int requests = 0;
    std::string ended = "-";
    void OnIpcMessage(const qvipc::Message&) override
    {
        ++requests;
        channel->Send(qvipc::EncodeText(qvipc::IPC_ADVISE_START, std::string(1024, 'a')));
    }
    void OnIpcEnded(const std::string& fault) override { ended = fault; }
};

TEST(IpcChannel, APeerThatReadsSlowlyIsNotReadFurtherMeanwhile)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Answering answering;
    CQVIpcChannel channel(fds[0], qvipc::From::Client, true, &answering);
    answering.channel = &channel;

    // Far more requests than the socket buffers hold answers for.
    const int total = 20000;
    std::string requests;
    for (int i = 0; i < total; ++i) requests += qvipc::EncodeText(qvipc::IPC_ADVISE_START, "0");
    size_t sent = 0;
    const size_t bound = 16 * 1024 + 64;  // one read and one message
    size_t mostBuffered = 0, mostUnsent = 0;
    size_t answered = 0;
    for (int round = 0; round < 200000 && answered < static_cast<size_t>(total) * 1029; ++round) {
        if (sent < requests.size()) {
            const ssize_t n = send(fds[1], requests.data() + sent, requests.size() - sent, MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        wxtest::Pump();
        mostBuffered = std::max(mostBuffered, channel.Buffered());
        mostUnsent = std::max(mostUnsent, channel.Unsent());
        // The peer reads its answers only now and then, a little at a time.
        if (round % 4 == 0) {
            char buf[2048];
            const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) answered += static_cast<size_t>(n);
        }
    }
    EXPECT_EQ(answering.requests, total);
    EXPECT_EQ(answered, static_cast<size_t>(total) * 1029);
    EXPECT_LE(mostBuffered, bound);
    EXPECT_LE(mostUnsent, 1029u);  // reading stops while an answer waits
    std::printf("most read and not handed over: %zu bytes; most waiting to be sent: %zu bytes\n", mostBuffered,
                mostUnsent);

    // The peer goes: the end is reported once, without a fault.
    close(fds[1]);
    ASSERT_TRUE(wxtest::PumpUntil([&] { return answering.ended != "-"; }));
    EXPECT_EQ(answering.ended, "");
    EXPECT_FALSE(channel.IsOpen());
}

}  // namespace
