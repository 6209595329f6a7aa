// The camera light-pen board emulated with umockdev: a USB camera "USB 2.0 Camera" (1314:f013 by
// default) with a video4linux node that is a regular file, so that the service maps its buffers
// for real. The node's ioctl handler plays a V4L2 capture driver: it grants the format and the
// buffers asked for, logs every request and every control set, and serves the scripted YUYV
// frames in order, one per frame interval (a dequeue is answered only when the frame is due, as
// a camera paces them). After the script the last frame is served again, or, when stalled, no
// frame comes (a dequeue answers EAGAIN after the interval). A script may hold a fault: from the
// first dequeue that reaches it, every dequeue answers its error (when its frame would be due) for
// the fault's length, then the script goes on. Unplugging removes the node and its USB parents
// with their events; from then on requests on a descriptor still open are logged and answered
// ENODEV, also those still waiting for their frame.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BoardEmulator.h"

namespace qvboards {

// The name of a V4L2 request ("VIDIOC_DQBUF"), or its number in hexadecimal.
std::string V4l2RequestName(unsigned long request);
// The requests of a V4L2 capture's open, from the capabilities to the start of streaming.
std::vector<std::string> V4l2OpenSequence();
// Descriptors and mappings a process holds on video nodes.
int VideoNodeFds(int pid);
int VideoNodeMappings(int pid);

class Camera {
public:
    struct Request {
        Clock::time_point time;
        unsigned long request;
    };

    explicit Camera(Testbed& tb, const std::string& name = "1-1");
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    void SetIds(const std::string& vid, const std::string& pid);
    void SetProduct(const std::string& product) { m_product = product; }
    // YUYV frames of the granted size, one every intervalMs.
    void SetScript(const std::vector<Bytes>& frames, int intervalMs = 11, bool repeatLast = true);
    // Appended to the script: a fault of ms milliseconds whose dequeues answer err (EAGAIN: the
    // camera delivers nothing; EIO: the transfer failed), then frames.
    void AppendFault(int err, int ms);
    void AppendFrames(const std::vector<Bytes>& frames);
    // When the script's last fault began (its first failed dequeue) and the frames served just
    // before it and just after it; a time not reached yet is the clock's zero.
    struct FaultTimes {
        Clock::time_point lastFrame;
        Clock::time_point begun;
        Clock::time_point firstFrameAfter;
    };
    FaultTimes LastFault();
    // No frame from now on (false: the script goes on).
    void Stall(bool stalled) { m_stalled = stalled; }

    bool Plug();
    void Unplug();
    bool Plugged() const { return m_plugged; }
    Clock::time_point PlugTime() const { return m_plugTime; }
    std::string DevNode() const { return m_devnode; }

    std::vector<Request> Requests();
    size_t Count(unsigned long request);
    bool WaitFor(unsigned long request, size_t count, std::chrono::milliseconds timeout);
    // Every control set: (V4L2 id, value).
    std::vector<std::pair<uint32_t, int32_t>> Controls();
    int FramesServed();
    bool Streaming();

private:
    struct Link {
        std::mutex lock;
        Camera* camera = nullptr;
    };
    struct Pending;  // a dequeue waiting for its frame

    // Lets go of the node's handler.
    void Detach();
    static int OnIoctl(UMockdevIoctlBase* h, UMockdevIoctlClient* c, void* self);
    static int OnDue(void* pending);
    // One step of the script: a frame, or a fault of ms milliseconds answering err.
    struct Item {
        Bytes frame;
        int err = 0;
        int ms = 0;
    };
    // Answers a dequeue now: 0 when a frame was served, else the error to answer (then nothing
    // is answered yet).
    int ServeFrame(UMockdevIoctlClient* c, v4l2_buffer* buf);
    int Handle(unsigned long request, void* arg, UMockdevIoctlClient* c, bool* deferred);
    size_t Slot() const;

    Testbed& m_tb;
    std::string m_name;
    std::string m_vid = "1314", m_pid = "f013";
    std::string m_product = "USB 2.0 Camera";
    std::string m_usb, m_intf, m_node, m_devnode, m_backing;
    UMockdevIoctlBase* m_handler = nullptr;
    std::shared_ptr<Link> m_link;
    std::atomic<bool> m_plugged{false};
    std::atomic<bool> m_stalled{false};
    Clock::time_point m_plugTime;

    std::mutex m_mutex;  // below; the handler runs on umockdev's thread
    std::vector<Request> m_requests;
    std::vector<std::pair<uint32_t, int32_t>> m_controls;
    std::deque<Item> m_script;
    Clock::time_point m_faultSince;  // the front fault's first dequeue; zero before it
    bool m_afterFault = false;       // the next frame served is the first after a fault
    FaultTimes m_fault;
    bool m_repeatLast = true;
    int m_intervalMs = 11;
    uint32_t m_width = 0, m_height = 0;
    int m_buffers = 0;
    std::deque<uint32_t> m_queued;
    bool m_streaming = false;
    int m_served = 0;
    Clock::time_point m_lastFrame;   // the pace: the last frame served, or the last answer without one
    Clock::time_point m_lastServed;  // the last frame served
};

}  // namespace qvboards
