/*
 * Emulates a V4L2 capture camera on a umockdev testbed. Plug adds a USB device and a video node
 * backed by a regular file, then attaches an ioctl handler whose "handle-ioctl" signal reaches
 * OnIoctl. OnIoctl resolves the request's argument and passes it to Handle, which logs every
 * request under m_mutex and answers format, buffer and control requests. A dequeue is served by
 * ServeFrame, which writes the script's next frame into that buffer's slot of the backing file, or
 * it is deferred to a GLib timeout (OnDue) until the frame interval has passed. The handler
 * reaches the Camera only through a shared Link, whose pointer Detach clears, so callbacks that
 * run later answer ENODEV.
 */
#include "CameraEmulator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <umockdev.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace qvboards {

namespace {

// Takes ownership of a GLib string: copies it, with null becoming empty, then frees it with
// g_free.
std::string Take(gchar* s)
{
    std::string r = s ? s : "";
    g_free(s);
    return r;
}

struct ControlRange {
    uint32_t id;
    int min, max, def;
};

// The controls VIDIOC_QUERYCTRL reports, each with its minimum, maximum and default; there are
// seven, one per VIDIOC_QUERYCTRL in V4l2OpenSequence.
const ControlRange kControls[] = {
    {V4L2_CID_BRIGHTNESS, 0, 255, 128}, {V4L2_CID_CONTRAST, 0, 255, 128},  {V4L2_CID_SATURATION, 0, 255, 128},
    {V4L2_CID_HUE, 0, 255, 128},        {V4L2_CID_SHARPNESS, 0, 255, 128}, {V4L2_CID_GAIN, 0, 255, 64},
    {V4L2_CID_EXPOSURE_ABSOLUTE, 1, 5000, 156},
};

}  // namespace

std::string V4l2RequestName(unsigned long request)
{
    switch (request) {
    case VIDIOC_QUERYCAP: return "VIDIOC_QUERYCAP";
    case VIDIOC_CROPCAP: return "VIDIOC_CROPCAP";
    case VIDIOC_S_CROP: return "VIDIOC_S_CROP";
    case VIDIOC_S_FMT: return "VIDIOC_S_FMT";
    case VIDIOC_S_PARM: return "VIDIOC_S_PARM";
    case VIDIOC_QUERYCTRL: return "VIDIOC_QUERYCTRL";
    case VIDIOC_S_CTRL: return "VIDIOC_S_CTRL";
    case VIDIOC_REQBUFS: return "VIDIOC_REQBUFS";
    case VIDIOC_QUERYBUF: return "VIDIOC_QUERYBUF";
    case VIDIOC_QBUF: return "VIDIOC_QBUF";
    case VIDIOC_DQBUF: return "VIDIOC_DQBUF";
    case VIDIOC_STREAMON: return "VIDIOC_STREAMON";
    case VIDIOC_STREAMOFF: return "VIDIOC_STREAMOFF";
    // An unnamed request prints as its number, so a log of unexpected requests stays readable.
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%lx", request);
        return buf;
    }
    }
}

// Five setup requests, seven control queries, REQBUFS, four QUERYBUF and four QBUF for four
// buffers, then STREAMON: 22 names in all.
std::vector<std::string> V4l2OpenSequence()
{
    std::vector<std::string> s = {"VIDIOC_QUERYCAP", "VIDIOC_CROPCAP", "VIDIOC_S_CROP", "VIDIOC_S_FMT", "VIDIOC_S_PARM"};
    s.insert(s.end(), 7, "VIDIOC_QUERYCTRL");
    s.push_back("VIDIOC_REQBUFS");
    s.insert(s.end(), 4, "VIDIOC_QUERYBUF");
    s.insert(s.end(), 4, "VIDIOC_QBUF");
    s.push_back("VIDIOC_STREAMON");
    return s;
}

// An unreadable directory counts 0; "." and ".." are not links, so readlink fails on them and they
// are skipped.
int VideoNodeFds(int pid)
{
    int n = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[512];
            ssize_t len = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (len <= 0) continue;
            // readlink does not terminate its result, so the terminator is added here; the length
            // passed leaves room for it.
            target[len] = '\0';
            if (std::strstr(target, "/dev/video")) ++n;
        }
        closedir(d);
    }
    return n;
}

// Counts the lines of the process's memory map that name a video node, one per mapped region.
int VideoNodeMappings(int pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);)
        if (line.find("/dev/video") != std::string::npos) ++n;
    return n;
}

// A deferred dequeue. Its copy of the link keeps the Link alive after Detach, and the client
// reference taken in OnIoctl keeps the request alive; OnDue releases both and the data.
struct Camera::Pending {
    std::shared_ptr<Link> link;
    UMockdevIoctlClient* client;
    UMockdevIoctlData* data;
};

Camera::Camera(Testbed& tb, const std::string& name) : m_tb(tb), m_name(name) {}

// Unplug runs first so the node and its parents are removed; Detach then clears the link, so
// timeouts still pending answer ENODEV instead of reaching this freed Camera.
Camera::~Camera()
{
    Unplug();
    Detach();
}

void Camera::SetIds(const std::string& vid, const std::string& pid)
{
    m_vid = vid;
    m_pid = pid;
}

// Resetting m_faultSince makes a fault at the front of the new script start its timing afresh;
// m_fault keeps the previous fault's times.
void Camera::SetScript(const std::vector<Bytes>& frames, int intervalMs, bool repeatLast)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.clear();
    for (const Bytes& f : frames) m_script.push_back(Item{f, 0, 0});
    m_faultSince = Clock::time_point();
    m_intervalMs = intervalMs;
    m_repeatLast = repeatLast;
}

// ServeFrame treats an item as a fault only when ms > 0.
void Camera::AppendFault(int err, int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back(Item{Bytes(), err, ms});
}

void Camera::AppendFrames(const std::vector<Bytes>& frames)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Bytes& f : frames) m_script.push_back(Item{f, 0, 0});
}

Camera::FaultTimes Camera::LastFault()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fault;
}

// One YUYV frame (2 bytes per pixel) rounded up to whole pages, so every buffer offset is
// page-aligned for mmap; 100x100 gives 20000 bytes, rounded to 20480 with 4096-byte pages.
size_t Camera::Slot() const
{
    const size_t bytes = static_cast<size_t>(m_width) * m_height * 2;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

bool Camera::Plug()
{
    // A second Plug while plugged fails without changing anything.
    if (m_plugged) return false;
    // The earlier handler stays attached after Unplug so open descriptors keep answering ENODEV;
    // it is released only here or in the destructor.
    Detach();  // the handler of an earlier plug
    UMockdevTestbed* tb = m_tb.Get();
    m_usb = m_tb.AddUsbDevice(m_name, m_vid, m_pid, m_product, "", true);
    if (m_usb.empty()) return false;
    m_intf = m_usb + "/" + m_name + ":1.0";
    const int n = m_tb.NextNumber();
    const std::string node = "video" + std::to_string(n);
    m_node = m_intf + "/video4linux/" + node;
    m_devnode = "/dev/" + node;
    m_backing = Take(umockdev_testbed_get_root_dir(tb)) + m_devnode;
    {
        // Per-plug state starts fresh; the script, interval, ids and stall flag carry over from
        // before the plug.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
        m_controls.clear();
        m_width = m_height = 0;
        m_buffers = 0;
        m_queued.clear();
        m_streaming = false;
        m_served = 0;
    }
    // A node with contents is a regular file: the service maps it, and the frames written into
    // it here show in its mappings.
    const std::string rec = "P: " + m_node.substr(4) + "\nN: " + node + "=00\nE: SUBSYSTEM=video4linux\nE: DEVNAME=" +
                            m_devnode + "\nE: MAJOR=81\nE: MINOR=" + std::to_string(n) + "\nA: dev=81:" +
                            std::to_string(n) + "\nA: name=" + m_product + "\n";
    m_handler = umockdev_ioctl_base_new();
    m_link = std::make_shared<Link>();
    m_link->camera = this;
    auto unrefLink = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Link>*>(data); };
    // The handler gets its own heap copy of the shared pointer; unrefLink deletes it when the
    // signal is disconnected, so the Link lives as long as the handler can call back.
    g_signal_connect_data(m_handler, "handle-ioctl", G_CALLBACK(&Camera::OnIoctl), new std::shared_ptr<Link>(m_link),
                          unrefLink, GConnectFlags(0));
    m_plugTime = Clock::now();
    // Set before the node is added so a request that arrives as soon as it appears is not answered
    // ENODEV.
    m_plugged = true;
    GError* err = nullptr;
    if (!umockdev_testbed_add_from_string(tb, rec.c_str(), &err) ||
        !umockdev_testbed_attach_ioctl(tb, m_devnode.c_str(), m_handler, &err)) {
        // On failure the handler and link stay in place and are released by the next Detach.
        g_clear_error(&err);
        m_plugged = false;
        return false;
    }
    return true;
}

void Camera::Unplug()
{
    if (!m_plugged) return;
    m_plugged = false;
    UMockdevTestbed* tb = m_tb.Get();
    const std::string root = Take(umockdev_testbed_get_root_dir(tb));
    // Remove events go from the node up to the USB device, child before parent.
    umockdev_testbed_uevent(tb, m_node.c_str(), "remove");
    umockdev_testbed_uevent(tb, m_intf.c_str(), "remove");
    umockdev_testbed_uevent(tb, m_usb.c_str(), "remove");
    m_tb.RemoveDevice(m_usb);
    // The node is gone; a descriptor still open on it reaches the handler, which answers ENODEV
    // (as a driver does after the disconnect) and goes on logging.
    unlink(m_backing.c_str());
    // Removes the node's entry under the testbed's /dev/.node directory as well, by its name
    // without "/dev/".
    unlink((root + "/dev/.node/" + m_devnode.substr(5)).c_str());
}

void Camera::Detach()
{
    // Clearing the pointer under the link's lock waits for any callback in progress; callbacks
    // that come later find null and answer ENODEV.
    if (m_link) {
        std::lock_guard<std::mutex> lock(m_link->lock);
        m_link->camera = nullptr;
    }
    m_link.reset();
    // Returns early when no handler is attached, so calling Detach twice does nothing more.
    if (!m_handler) return;
    GError* err = nullptr;
    umockdev_testbed_detach_ioctl(m_tb.Get(), m_devnode.c_str(), &err);
    g_clear_error(&err);
    g_object_unref(m_handler);
    m_handler = nullptr;
}

int Camera::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* c, void* data)
{
    std::shared_ptr<Link>& link = *static_cast<std::shared_ptr<Link>*>(data);
    // The link's lock is held through the whole request, so Detach cannot clear the camera while
    // Handle runs.
    std::unique_lock<std::mutex> linkLock(link->lock);
    Camera* cam = link->camera;
    if (!cam) {
        umockdev_ioctl_client_complete(c, -1, ENODEV);
        return TRUE;
    }
    const unsigned long request = umockdev_ioctl_client_get_request(c);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(c);
    UMockdevIoctlData* d = nullptr;
    // The argument size comes encoded in the request; when it is non-zero, the client's argument
    // is resolved into memory here, and a failure answers EFAULT.
    const size_t size = _IOC_SIZE(request);
    if (size > 0) {
        d = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
        if (!d) {
            umockdev_ioctl_client_complete(c, -1, EFAULT);
            return TRUE;
        }
    }
    bool deferred = false;
    // Handle reports failure through errno; it is cleared first and read at once, before any other
    // call can change it.
    errno = 0;
    const int r = cam->Handle(request, d ? d->data : nullptr, c, &deferred);
    const int err = errno;
    if (deferred) {
        // The dequeue is answered when its frame is due.
        int delayMs;
        {
            std::lock_guard<std::mutex> lock(cam->m_mutex);
            const auto due = cam->m_lastFrame + std::chrono::milliseconds(cam->m_intervalMs);
            // The delay is the time left until the frame is due, at least 1 ms: with an 11 ms
            // interval and the last frame 4 ms ago it is 7 ms.
            delayMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count());
            if (delayMs < 1) delayMs = 1;
        }
        // The reference on d passes to Pending instead of being dropped below.
        auto* pending = new Pending{link, static_cast<UMockdevIoctlClient*>(g_object_ref(c)), d};
        GSource* source = g_timeout_source_new(static_cast<guint>(delayMs));
        g_source_set_callback(source, &Camera::OnDue, pending, nullptr);
        // The timeout runs on the thread-default context, that is, the one dispatching this
        // handler.
        g_source_attach(source, g_main_context_get_thread_default());
        g_source_unref(source);
        return TRUE;
    }
    // The errno value is passed only on failure; success completes with error 0.
    umockdev_ioctl_client_complete(c, r, r < 0 ? err : 0);
    if (d) g_object_unref(d);
    return TRUE;
}

int Camera::OnDue(void* p)
{
    Pending* pending = static_cast<Pending*>(p);
    {
        std::lock_guard<std::mutex> linkLock(pending->link->lock);
        Camera* cam = pending->link->camera;
        // The camera is detached, or unplugged while this dequeue waited: it answers ENODEV.
        if (!cam || !cam->m_plugged) {
            umockdev_ioctl_client_complete(pending->client, -1, ENODEV);
        } else {
            std::lock_guard<std::mutex> lock(cam->m_mutex);
            const int err = cam->ServeFrame(pending->client, reinterpret_cast<v4l2_buffer*>(pending->data->data));
            if (err == 0) {
                umockdev_ioctl_client_complete(pending->client, 0, 0);
            } else {
                cam->m_lastFrame = Clock::now();  // the next try waits a full interval again
                umockdev_ioctl_client_complete(pending->client, -1, err);
            }
        }
    }
    g_object_unref(pending->data);
    g_object_unref(pending->client);
    delete pending;
    // G_SOURCE_REMOVE makes each timeout fire once.
    return G_SOURCE_REMOVE;
}

// Runs with m_mutex held by the caller.
int Camera::ServeFrame(UMockdevIoctlClient*, v4l2_buffer* buf)
{
    // Stalled, not streaming or with no buffer queued, nothing can be served; EAGAIN.
    if (m_stalled || !m_streaming || m_queued.empty()) return EAGAIN;
    // A fault at the front answers its error until its time is over.
    while (!m_script.empty() && m_script.front().ms > 0) {
        const Item& fault = m_script.front();
        const Clock::time_point now = Clock::now();
        if (m_faultSince == Clock::time_point()) {
            m_faultSince = now;
            m_fault = FaultTimes{m_lastServed, now, Clock::time_point()};
            m_afterFault = true;
        }
        if (now - m_faultSince < std::chrono::milliseconds(fault.ms)) return fault.err;
        m_script.pop_front();
        m_faultSince = Clock::time_point();
    }
    // With repeatLast the last frame is never popped, so an empty script arises only without it,
    // or when nothing was scripted.
    if (m_script.empty()) return EAGAIN;
    const uint32_t index = m_queued.front();
    const Bytes frame = m_script.front().frame;
    // A frame longer than the granted size is cut to it; a shorter one is written whole and
    // reported by its own length in bytesused.
    const size_t n = std::min(frame.size(), static_cast<size_t>(m_width) * m_height * 2);
    const int fd = open(m_backing.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return EAGAIN;
    // The frame goes into the queued buffer's slot of the backing file, at index * Slot(), the
    // offset QUERYBUF gave.
    const bool written = pwrite(fd, frame.data(), n, static_cast<off_t>(index * Slot())) == static_cast<ssize_t>(n);
    close(fd);
    if (!written) return EAGAIN;
    m_queued.pop_front();
    // With repeatLast the last item stays, so every later dequeue serves that frame again.
    if (m_script.size() > 1 || !m_repeatLast) m_script.pop_front();
    buf->index = index;
    buf->bytesused = static_cast<uint32_t>(n);
    // Sequence numbers count from 0 for each plug.
    buf->sequence = static_cast<uint32_t>(m_served++);
    buf->flags = V4L2_BUF_FLAG_DONE;
    buf->field = V4L2_FIELD_NONE;
    m_lastFrame = m_lastServed = Clock::now();
    if (m_afterFault) {
        m_fault.firstFrameAfter = m_lastFrame;
        m_afterFault = false;
    }
    return 0;
}

int Camera::Handle(unsigned long request, void* arg, UMockdevIoctlClient* c, bool* deferred)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every request is logged, even after unplugging, before any check.
    m_requests.push_back({Clock::now(), request});
    auto fail = [](int err) {
        errno = err;
        return -1;
    };
    if (!m_plugged) {
        m_streaming = false;
        return fail(ENODEV);
    }
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        std::strcpy(reinterpret_cast<char*>(cap->driver), "uvcvideo");
        std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", m_product.c_str());
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        cap->device_caps = cap->capabilities;
        return 0;
    }
    case VIDIOC_CROPCAP: {
        auto* cc = static_cast<v4l2_cropcap*>(arg);
        // The crop bounds are fixed at 640x480 whatever format was set.
        cc->bounds = cc->defrect = v4l2_rect{0, 0, 640, 480};
        return 0;
    }
    case VIDIOC_S_CROP:
        return fail(ENOTTY);  // like most USB cameras
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // Only YUYV capture is accepted; the size is granted as asked, and the line and image
        // sizes derived from it are written back.
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) return fail(EINVAL);
        m_width = f->fmt.pix.width;
        m_height = f->fmt.pix.height;
        f->fmt.pix.bytesperline = m_width * 2;
        f->fmt.pix.sizeimage = m_width * m_height * 2;
        return 0;
    }
    // Stream parameters are accepted without being read.
    case VIDIOC_S_PARM:
        return 0;
    case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        for (const ControlRange& r : kControls) {
            if (r.id != q->id) continue;
            q->minimum = r.min;
            q->maximum = r.max;
            q->default_value = r.def;
            q->step = 1;
            q->type = V4L2_CTRL_TYPE_INTEGER;
            return 0;
        }
        return fail(EINVAL);
    }
    // Sets are logged as given, without checking them against kControls.
    case VIDIOC_S_CTRL: {
        auto* ctl = static_cast<v4l2_control*>(arg);
        m_controls.emplace_back(ctl->id, ctl->value);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // Buffers need MMAP memory and a format set first. The count is capped at 8, and 0 frees
        // them all. The backing file is resized to count slots: four 640x480 buffers take 2457600
        // bytes with 4096-byte pages.
        if (r->memory != V4L2_MEMORY_MMAP || m_width == 0) return fail(EINVAL);
        m_buffers = static_cast<int>(r->count > 8 ? 8 : r->count);
        r->count = static_cast<uint32_t>(m_buffers);
        m_queued.clear();
        if (truncate(m_backing.c_str(), static_cast<off_t>(Slot() * static_cast<size_t>(m_buffers))) != 0)
            return fail(ENOMEM);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= static_cast<uint32_t>(m_buffers)) return fail(EINVAL);
        b->length = m_width * m_height * 2;
        // The offset the client maps this buffer at, the same slot ServeFrame writes.
        b->m.offset = static_cast<uint32_t>(b->index * Slot());
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= static_cast<uint32_t>(m_buffers)) return fail(EINVAL);
        m_queued.push_back(b->index);
        return 0;
    }
    // Served at once only when due and ServeFrame succeeds. Otherwise the answer is deferred, and
    // the return value is ignored. When due but failing, the deferral waits the 1 ms minimum, and
    // a failure then resets the pace in OnDue.
    case VIDIOC_DQBUF: {
        if (!m_streaming) return fail(EINVAL);
        const auto due = m_lastFrame + std::chrono::milliseconds(m_intervalMs);
        if (Clock::now() >= due && ServeFrame(c, static_cast<v4l2_buffer*>(arg)) == 0) return 0;
        *deferred = true;
        return 0;
    }
    case VIDIOC_STREAMON:
        m_streaming = true;
        // The first frame comes one interval after streaming starts.
        m_lastFrame = Clock::now();
        return 0;
    case VIDIOC_STREAMOFF:
        m_streaming = false;
        // Stopping drops the queued buffers; they must be queued again.
        m_queued.clear();
        return 0;
    default:
        return fail(EINVAL);
    }
}

std::vector<Camera::Request> Camera::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Counts over a copy of the log, so the lock is not held while counting.
size_t Camera::Count(unsigned long request)
{
    size_t n = 0;
    for (const Request& r : Requests())
        if (r.request == request) ++n;
    return n;
}

// Polls every 5 ms; it returns false once the timeout passes with fewer than count requests
// logged.
bool Camera::WaitFor(unsigned long request, size_t count, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    while (Count(request) < count) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::pair<uint32_t, int32_t>> Camera::Controls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controls;
}

int Camera::FramesServed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_served;
}

bool Camera::Streaming()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streaming;
}

}  // namespace qvboards
