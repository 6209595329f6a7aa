// A V4L2 capture driver behind the capture's system-call seam: real descriptors (an eventfd per
// open, readable while a frame can be dequeued, so poll behaves as with a driver), buffers in a
// memfd mapped for real, a granted format and buffer count, controls, and faults per ioctl. It
// counts the descriptors and mappings it has handed out and not yet got back.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "V4l2Io.h"

namespace qvcam {

class FakeV4l2 : public V4l2Io {
public:
    struct Control {
        int min, max, def;
    };

    FakeV4l2();
    ~FakeV4l2() override;

    // --- what the driver is ------------------------------------------------------------------
    std::string path = "/dev/video0";  // the only node; any other path does not exist
    bool isCharDevice = true;
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    // What S_FMT grants: 0 keeps what was asked.
    uint32_t grantWidth = 0, grantHeight = 0, grantFormat = 0;
    int grantBuffers = 4;  // at most; REQBUFS grants min(asked, this)
    // Controls by V4L2 id; an id not in the map is not supported.
    std::map<uint32_t, Control> controls;
    // Index DQBUF reports instead of the real one (-1: the real one).
    int dqbufIndex = -1;
    // The next poll first sleeps this long (a wait the driver does not cut short).
    void DelayNextPoll(int ms);

    // The nth call (1-based) of request fails with err, and the count - 1 calls after it.
    void FailIoctl(unsigned long request, int err, int nth = 1, int count = 1);
    // The nth mmap fails.
    void FailMmap(int nth);

    // --- frames (YUYV) --------------------------------------------------------------------------
    // Served one per DQBUF, in order; the last one again and again when repeatLast, else none
    // after it (DQBUF answers EAGAIN, poll times out).
    void SetFrames(const std::vector<std::vector<uint8_t>>& frames, bool repeatLast = true);
    void AddFrame(const std::vector<uint8_t>& frame);

    // --- what it saw ---------------------------------------------------------------------------
    int OpenFds();
    int Mappings();
    int Polls();
    int Calls(unsigned long request);
    int FramesServed();
    bool Streaming();
    std::vector<std::pair<uint32_t, int32_t>> SetControls();
    uint32_t AskedWidth();
    uint32_t AskedHeight();
    uint32_t AskedFps();
    int LastOpenFlags();

    // --- the seam ----------------------------------------------------------------------------
    int Stat(const char* p, struct stat* st) override;
    int Open(const char* p, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void* Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
    int Munmap(void* addr, size_t length) override;
    int Poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;

private:
    struct Fault {
        int err, from, to;
    };
    int Handle(unsigned long request, void* arg);
    bool FrameReady() const;
    void UpdateReady();
    size_t Slot() const;

    std::mutex m_mutex;
    std::map<int, bool> m_fds;  // open descriptors
    int m_eventFd = -1;         // the descriptor poll looks at
    std::map<void*, size_t> m_maps;
    std::map<unsigned long, int> m_calls;
    std::map<unsigned long, std::vector<Fault>> m_faults;
    int m_mmapCalls = 0, m_failMmap = 0;
    int m_polls = 0;
    int m_pollDelayMs = 0;
    int m_memfd = -1;
    int m_buffers = 0;
    uint32_t m_width = 0, m_height = 0, m_fps = 0;
    uint32_t m_askedWidth = 0, m_askedHeight = 0;
    int m_openFlags = 0;
    bool m_streaming = false;
    std::deque<int> m_queued;
    std::deque<std::vector<uint8_t>> m_frames;
    bool m_repeatLast = true;
    int m_served = 0;
    std::vector<std::pair<uint32_t, int32_t>> m_setControls;
};

}  // namespace qvcam
