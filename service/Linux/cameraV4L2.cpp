/*
 * Captures camera frames through V4L2, with every system call going through m_io so that a test
 * can substitute its own driver. Open validates its arguments, then OpenDevice, InitDevice
 * (format, frame rate, control ranges, InitMmap) and StartCapture each run only if the one before
 * succeeded; any failure ends in ReleaseDevice. WaitFrame polls the descriptor and calls Get,
 * which dequeues a filled buffer, copies it into m_frame and queues it again. ToRGB and ToGrey
 * convert that copy. m_fd, m_buffers and m_granted are shared by setup, capture and both teardown
 * paths (Close and ReleaseDevice).
 */
#include "cameraV4L2.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Clock.h"

// ---------------------------------------------------------------------------------------------
// The C library's calls.

int V4l2Io::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int V4l2Io::Open(const char* path, int flags) { return ::open(path, flags); }
int V4l2Io::Close(int fd) { return ::close(fd); }
int V4l2Io::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
void* V4l2Io::Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int V4l2Io::Munmap(void* addr, size_t length) { return ::munmap(addr, length); }
int V4l2Io::Poll(struct pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

V4l2Io& LibcV4l2Io()
{
    // A function-local static built on first call; every camera constructed without an io shares
    // it.
    static V4l2Io io;
    return io;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Listed in the order of the control indices that SetControl and the ControlMin/Max/Default
// getters take, so index 0 is brightness and index 6 is absolute exposure.
const uint32_t kControlIds[CameraV4L2::kControlCount] = {
    V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_HUE,
    V4L2_CID_SHARPNESS,  V4L2_CID_GAIN,     V4L2_CID_EXPOSURE_ABSOLUTE,
};

// Caps the EINTR retries in xioctl, so the loop ends even if every attempt is interrupted.
const int kMaxIoctlAttempts = 100;
// One second in microseconds; WaitFrame closes the camera once more misses than this have been
// counted.
const uint64_t kMaxMissTimeUs = 1000000;
// Limits each side, so the frame copy is at most 8192 * 8192 * 4 = 268435456 bytes; the size is
// computed in size_t.
const int kMaxSide = 8192;

inline unsigned char Clamp(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Four characters of a pixel format code, for messages.
void FourCC(uint32_t code, char out[5])
{
    // The code's lowest byte is its first character; any byte outside printable ASCII is shown as
    // '?'.
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    out[4] = '\0';
}

}  // namespace

CameraV4L2::CameraV4L2(V4l2Io* io)
    : m_io(io ? *io : LibcV4l2Io()), m_bOpen(false), m_path(nullptr), m_width(0), m_height(0), m_fps(0),
      m_pairsPerRow(0), m_frame(nullptr), m_frameSize(0), m_fd(-1), m_buffers(nullptr), m_granted(0),
      m_iBuffers(0), m_missTime(0)
{
    std::memset(m_controls, 0, sizeof m_controls);
    // Only the ids are set here; QueryControls fills in min, max and default.
    for (int i = 0; i < kControlCount; ++i) m_controls[i].id = kControlIds[i];
}

CameraV4L2::~CameraV4L2()
{
    Close();
    delete[] m_frame;
    std::free(m_path);
}

// Repeats the call only while it fails with EINTR; any other result returns at once, with errno
// from the last attempt. After 100 interrupted attempts it returns -1.
int CameraV4L2::xioctl(unsigned long request, void* arg)
{
    int r = -1;
    for (int attempt = 0; attempt < kMaxIoctlAttempts; ++attempt) {
        r = m_io.Ioctl(m_fd, request, arg);
        if (r != -1 || errno != EINTR) break;
    }
    return r;
}

void CameraV4L2::ReportError(const char* name)
{
    // errno is saved before printf, which may change it.
    const int err = errno;
    std::printf("%s error %d, %s\n", name, err, std::strerror(err));
    std::fflush(stdout);
}

bool CameraV4L2::Open(const char* path, int width, int height, int fps)
{
    if (m_bOpen || m_fd >= 0) Close();
    m_missTime = 0;
    delete[] m_frame;
    m_frame = nullptr;
    m_frameSize = 0;
    std::free(m_path);
    m_path = nullptr;
    // This check runs after the old frame and path are freed, so a rejected call leaves no path,
    // and Reopen then returns false.
    if (!path || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || fps <= 0) {
        std::fprintf(stderr, "Cannot open a camera of %dx%d at %d frames per second\n", width, height, fps);
        return false;
    }
    m_width = width;
    m_height = height;
    m_fps = fps;
    // Each 4-byte YUYV group holds two pixels, so a width of 640 gives 320 groups per row.
    m_pairsPerRow = width / 2;
    m_path = strdup(path);
    // For example, 640x480 gives 1228800 bytes, allocated zero-filled. Get never copies more than
    // this.
    m_frameSize = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    m_frame = new (std::nothrow) unsigned char[m_frameSize]();
    // Short-circuit order: each step runs only after the previous one succeeded, and ReleaseDevice
    // below undoes whatever was mapped or opened.
    if (m_path && m_frame && OpenDevice() && InitDevice() && StartCapture()) {
        m_bOpen = true;
        return true;
    }
    ReleaseDevice();
    delete[] m_frame;
    m_frame = nullptr;
    m_frameSize = 0;
    std::free(m_path);
    m_path = nullptr;
    return false;
}

bool CameraV4L2::Reopen()
{
    if (m_bOpen) return true;
    if (!m_path) return false;
    // Open frees the path it was given when it fails: it works on a copy.
    char* path = strdup(m_path);
    if (!path) return false;
    // Open keeps its own duplicate on success, so the copy is freed. On failure Open has left
    // m_path null, so the copy becomes the path for the next try.
    const bool open = Open(path, m_width, m_height, m_fps);
    if (open) {
        std::printf("[Server]the camera %s is open again\n", path);
        std::fflush(stdout);
        std::free(path);
    } else {
        std::free(m_path);
        m_path = path;
    }
    return open;
}

bool CameraV4L2::OpenDevice()
{
    struct stat st;
    // stat comes before open so that a missing path and a path that is not a device each get their
    // own message.
    if (m_io.Stat(m_path, &st) == -1) {
        const int err = errno;
        std::fprintf(stderr, "Cannot identify '%s' :%d, %s\n", m_path, err, std::strerror(err));
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        std::fprintf(stderr, "%s is no device\n", m_path);
        return false;
    }
    // Non-blocking, so a DQBUF with no frame ready fails instead of waiting, and Get returns null.
    m_fd = m_io.Open(m_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd == -1) {
        const int err = errno;
        std::fprintf(stderr, "Cannot open '%s' :%d, %s\n", m_path, err, std::strerror(err));
        return false;
    }
    return true;
}

bool CameraV4L2::InitDevice()
{
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof cap);
    // EINVAL is taken to mean the device does not speak V4L2; any other error is reported with its
    // errno.
    if (xioctl(VIDIOC_QUERYCAP, &cap) == -1) {
        if (errno == EINVAL) {
            std::fprintf(stderr, "%s is no V4L2 device\n", m_path);
        } else {
            ReportError("VIDIOC_QUERYCAP");
        }
        return false;
    }
    if (!(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE)) {
        std::fprintf(stderr, "%s is no video capture device\n", m_path);
        return false;
    }
    if (!(cap.capabilities & V4L2_CAP_STREAMING)) {
        std::fprintf(stderr, "%s does not support streaming i/o\n", m_path);
        return false;
    }

    v4l2_cropcap cropcap;
    std::memset(&cropcap, 0, sizeof cropcap);
    cropcap.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Crops to the default rectangle only when cropping is reported, and ignores any error.
    if (xioctl(VIDIOC_CROPCAP, &cropcap) == 0) {
        v4l2_crop crop;
        std::memset(&crop, 0, sizeof crop);
        crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        crop.c = cropcap.defrect;
        xioctl(VIDIOC_S_CROP, &crop);  // cropping is optional
    }

    v4l2_format fmt;
    std::memset(&fmt, 0, sizeof fmt);
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(m_width);
    fmt.fmt.pix.height = static_cast<uint32_t>(m_height);
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_INTERLACED;
    // The driver may change width, height and format in place; the next check rejects any change.
    if (xioctl(VIDIOC_S_FMT, &fmt) == -1) {
        ReportError("VIDIOC_S_FMT");
        return false;
    }
    // Every frame is read as the size and format asked for.
    if (fmt.fmt.pix.width != static_cast<uint32_t>(m_width) || fmt.fmt.pix.height != static_cast<uint32_t>(m_height) ||
        fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
        char granted[5], asked[5];
        FourCC(fmt.fmt.pix.pixelformat, granted);
        FourCC(V4L2_PIX_FMT_YUYV, asked);
        std::printf("VIDIOC_S_FMT granted %ux%u %s instead of %dx%d %s\n", fmt.fmt.pix.width, fmt.fmt.pix.height,
                    granted, m_width, m_height, asked);
        std::fflush(stdout);
        return false;
    }

    v4l2_streamparm parm;
    std::memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe.numerator = 1;
    // Asks for 1/fps seconds per frame, e.g. 1/30 for fps 30; the driver may adjust it, and the
    // result is not checked.
    parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(m_fps);
    if (xioctl(VIDIOC_S_PARM, &parm) == -1) {
        ReportError("VIDIOC_S_PARM");
        return false;
    }

    // Control queries never fail the open; only the buffer setup decides the result.
    QueryControls();
    return InitMmap();
}

void CameraV4L2::QueryControls()
{
    for (int i = 0; i < kControlCount; ++i) {
        v4l2_queryctrl q;
        std::memset(&q, 0, sizeof q);
        q.id = m_controls[i].id;
        if (xioctl(VIDIOC_QUERYCTRL, &q) == -1) {
            // Prints the control's index, not its id. The zeroed query gives min, max and default
            // 0, so SetControl then accepts only 0.
            std::printf(errno == EINVAL ? "%d is not supported\n" : "%d error\n", i);
            std::fflush(stdout);
            std::memset(&q, 0, sizeof q);
        }
        m_controls[i].max = q.maximum;
        m_controls[i].min = q.minimum;
        m_controls[i].def = q.default_value;
    }
}

bool CameraV4L2::InitMmap()
{
    v4l2_requestbuffers req;
    std::memset(&req, 0, sizeof req);
    // The driver writes the count it actually granted back into req.count.
    req.count = kRequestedBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_REQBUFS, &req) == -1) {
        if (errno == EINVAL) {
            std::fprintf(stderr, "%s does not support memory mapping\n", m_path);
        } else {
            ReportError("VIDIOC_REQBUFS");
        }
        return false;
    }
    if (req.count < 2) {
        std::fprintf(stderr, "Insufficient buffer memory on %s\n", m_path);
        return false;
    }
    // The count is capped at VIDEO_MAX_FRAME. calloc zeroes every entry, so an unmapped buffer
    // keeps a null start, which StartCapture, ReleaseDevice, Close and Get all test.
    const int granted = static_cast<int>(std::min<uint32_t>(req.count, VIDEO_MAX_FRAME));
    m_buffers = static_cast<Buffer*>(std::calloc(static_cast<size_t>(granted), sizeof(Buffer)));
    if (!m_buffers) {
        std::fprintf(stderr, "Out of memory\n");
        return false;
    }
    m_granted = granted;
    m_iBuffers = 0;
    for (int i = 0; i < granted; ++i) {
        v4l2_buffer buf;
        std::memset(&buf, 0, sizeof buf);
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = static_cast<uint32_t>(i);
        // A buffer that cannot be queried is skipped and stays unmapped, while a failed mmap fails
        // the whole open. m_iBuffers counts only the mapped buffers.
        if (xioctl(VIDIOC_QUERYBUF, &buf) == -1) {
            ReportError("VIDIOC_QUERYBUF");
            continue;
        }
        void* start = m_io.Mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
        if (start == MAP_FAILED) {
            ReportError("mmap");
            return false;
        }
        m_buffers[i].start = start;
        m_buffers[i].length = buf.length;
        ++m_iBuffers;
    }
    return true;
}

bool CameraV4L2::StartCapture()
{
    // Queues only mapped buffers; one queue failure fails the open.
    for (int i = 0; i < m_granted; ++i) {
        if (!m_buffers[i].start) continue;
        v4l2_buffer buf;
        std::memset(&buf, 0, sizeof buf);
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = static_cast<uint32_t>(i);
        if (xioctl(VIDIOC_QBUF, &buf) == -1) {
            ReportError("VIDIOC_QBUF");
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type) == -1) {
        ReportError("VIDIOC_STREAMON");
        return false;
    }
    return true;
}

// Return values are ignored; Open uses this after a failure, when nothing is streaming.
void CameraV4L2::ReleaseDevice()
{
    if (m_buffers) {
        for (int i = 0; i < m_granted; ++i) {
            if (m_buffers[i].start) m_io.Munmap(m_buffers[i].start, m_buffers[i].length);
        }
        std::free(m_buffers);
    }
    m_buffers = nullptr;
    m_granted = 0;
    m_iBuffers = 0;
    if (m_fd >= 0) m_io.Close(m_fd);
    m_fd = -1;
}

bool CameraV4L2::Close()
{
    // A camera that is not open returns at once; a half-opened device is released by
    // ReleaseDevice, not here.
    if (!m_bOpen) return true;
    m_bOpen = false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMOFF, &type) == -1) ReportError("VIDIOC_STREAMOFF");
    for (int i = 0; i < m_granted; ++i) {
        if (!m_buffers[i].start) continue;
        if (m_io.Munmap(m_buffers[i].start, m_buffers[i].length) == -1) {
            ReportError("munmap");
            break;
        }
        m_buffers[i].start = nullptr;
    }
    std::free(m_buffers);
    m_buffers = nullptr;
    m_granted = 0;
    m_iBuffers = 0;
    if (m_io.Close(m_fd) == -1) ReportError("close");
    m_fd = -1;
    return true;
}

unsigned char* CameraV4L2::Get()
{
    v4l2_buffer buf;
    std::memset(&buf, 0, sizeof buf);
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    // On the non-blocking descriptor this fails when no frame is ready, e.g. with EAGAIN.
    if (xioctl(VIDIOC_DQBUF, &buf) == -1) return nullptr;
    // A buffer that was never mapped here is not ours to read or give back.
    if (buf.index >= static_cast<uint32_t>(m_granted) || !m_buffers[buf.index].start) return nullptr;
    const Buffer& b = m_buffers[buf.index];
    // Copies the smallest of bytes used, buffer length and frame size; e.g. 614400 bytes used, a
    // 614400-byte buffer and a 1228800-byte frame copy 614400.
    const size_t n = std::min({static_cast<size_t>(buf.bytesused), b.length, m_frameSize});
    std::memcpy(m_frame, b.start, n);
    // If requeueing fails, m_frame already holds the new bytes, but the call returns null.
    if (xioctl(VIDIOC_QBUF, &buf) == -1) return nullptr;
    return m_frame;
}

// m_missTime carries over between calls and is reset only by a delivered frame or by Open.
bool CameraV4L2::WaitFrame(int usec, int ms)
{
    if (!m_bOpen) return false;
    if (usec < 0) usec = 0;
    // Each round counts usec plus the 1 ms sleep, whether or not poll waited that long. With usec
    // 5000 and ms 20, a step is 6000, and the fourth round reaches 24000 > 20000 and returns
    // false.
    const uint64_t step = static_cast<uint64_t>(usec) + 1000;
    // With ms at zero or below the limit is 0, so exactly one round runs.
    const uint64_t limit = ms > 0 ? static_cast<uint64_t>(ms) * 1000 : 0;
    // Rounds up: usec 1 polls for 1 ms, usec 0 does not wait.
    const int pollMs = (usec + 999) / 1000;
    uint64_t waited = 0;
    for (;;) {
        pollfd p;
        p.fd = m_fd;
        p.events = POLLIN;
        p.revents = 0;
        const int r = m_io.Poll(&p, 1, pollMs);
        // A readable descriptor whose Get fails still counts as a miss.
        if (r > 0 && (p.revents & POLLIN) && Get()) {
            m_missTime = 0;
            return true;
        }
        GetClock().SleepUs(1000);
        m_missTime += step;
        if (m_missTime > kMaxMissTimeUs) {
            std::printf("[Server]no frame from %s for a second: the camera is closed\n", m_path);
            std::fflush(stdout);
            Close();
            return false;
        }
        waited += step;
        if (waited > limit) return false;
    }
}

const CameraV4L2::Control* CameraV4L2::ControlAt(int index) const
{
    // The shared bounds check; for an out-of-range index the getters return -1 and SetControl
    // returns false.
    return (index < 0 || index >= kControlCount) ? nullptr : &m_controls[index];
}

bool CameraV4L2::SetControl(int index, int value)
{
    const Control* c = ControlAt(index);
    // Accepts values within the queried range, both ends included.
    if (!c || value < c->min || value > c->max) return false;
    v4l2_control ctrl;
    std::memset(&ctrl, 0, sizeof ctrl);
    ctrl.id = c->id;
    ctrl.value = value;
    // Calls m_io directly rather than xioctl, so an EINTR here is not retried.
    if (m_io.Ioctl(m_fd, VIDIOC_S_CTRL, &ctrl) == -1) {
        std::fprintf(stderr, "%derror setting\n", index);
        return false;
    }
    return true;
}

int CameraV4L2::ControlMin(int index)
{
    const Control* c = ControlAt(index);
    return c ? c->min : -1;
}

int CameraV4L2::ControlMax(int index)
{
    const Control* c = ControlAt(index);
    return c ? c->max : -1;
}

int CameraV4L2::ControlDefault(int index)
{
    const Control* c = ControlAt(index);
    return c ? c->def : -1;
}

// Each Y0 U Y1 V group gives two RGB pixels that share U and V: r = 1.5v, g = (u + 6v) / 8, b =
// 129u / 64. Input 100,128,100,200 gives u 0 and v 72, so r 108, g 54, b 0, and each pixel becomes
// 208,46,100.
void CameraV4L2::ToRGB(unsigned char* out)
{
    if (!m_frame || !out) return;
    const unsigned char* in = m_frame;
    const int pairs = m_height * m_pairsPerRow;
    for (int i = 0; i < pairs; ++i, in += 4, out += 6) {
        const int y0 = in[0], u = in[1] - 128, y1 = in[2], v = in[3] - 128;
        // Arithmetic shifts: rounding towards minus infinity.
        const int r = (3 * v) >> 1;
        const int g = (u + 6 * v) >> 3;
        const int b = (129 * u) >> 6;
        out[0] = Clamp(y0 + r);
        out[1] = Clamp(y0 - g);
        out[2] = Clamp(y0 + b);
        out[3] = Clamp(y1 + r);
        out[4] = Clamp(y1 - g);
        out[5] = Clamp(y1 + b);
    }
}

void CameraV4L2::ToGrey(unsigned char* out)
{
    if (!m_frame || !out) return;
    // Clears the whole width x height x 3 output before the luma copy.
    std::memset(out, 0, static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 3);
    const unsigned char* in = m_frame;
    const int pairs = m_height * m_pairsPerRow;
    for (int i = 0; i < pairs; ++i, in += 4, out += 6) {
        // Each pixel's Y byte fills all three channels.
        out[0] = out[1] = out[2] = in[0];
        out[3] = out[4] = out[5] = in[2];
    }
}
