/*
 * Emulates a V4L2 capture driver behind the capture code's system-call seam, with one mutex
 * guarding all its state. Each Open hands out a nonblocking eventfd, and UpdateReady keeps each
 * such descriptor readable exactly while DQBUF would succeed, so a real poll on it behaves as with
 * a driver. REQBUFS backs the buffers with a memfd of page-rounded slots, Mmap maps that memfd,
 * and DQBUF copies the next test frame into the dequeued buffer's slot. Ioctl counts each request
 * and applies the injected faults before Handle runs; the counters answer the test's queries.
 */
#include "FakeV4l2.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qvcam {

FakeV4l2::FakeV4l2()
{
    const uint32_t ids[] = {V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST, V4L2_CID_SATURATION, V4L2_CID_HUE,
                            V4L2_CID_SHARPNESS,  V4L2_CID_GAIN};
    // Picture controls default to 0..255 starting at 128; absolute exposure gets its own range,
    // 3..2047 starting at 156.
    for (uint32_t id : ids) controls[id] = Control{0, 255, 128};
    controls[V4L2_CID_EXPOSURE_ABSOLUTE] = Control{3, 2047, 156};
}

FakeV4l2::~FakeV4l2()
{
    // Mappings and descriptors the caller never gave back are released here, so a leak in the code
    // under test does not outlive the fake.
    for (auto& m : m_maps) munmap(m.first, m.second);
    for (auto& f : m_fds) close(f.first);
    if (m_memfd >= 0) close(m_memfd);
}

void FakeV4l2::FailIoctl(unsigned long request, int err, int nth, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A fault covers calls nth to nth + count - 1: nth 2 and count 3 fail calls 2, 3 and 4; a
    // count of 0 gives an empty range that never matches.
    m_faults[request].push_back(Fault{err, nth, nth + count - 1});
}

void FakeV4l2::DelayNextPoll(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Poll reads the delay and resets it to 0, so only the next poll sleeps.
    m_pollDelayMs = ms;
}

void FakeV4l2::FailMmap(int nth)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Compared with the running count of Mmap calls, which starts at 1 on the first call and is
    // never reset, so 0 disables the fault.
    m_failMmap = nth;
}

void FakeV4l2::SetFrames(const std::vector<std::vector<uint8_t>>& frames, bool repeatLast)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.assign(frames.begin(), frames.end());
    m_repeatLast = repeatLast;
    // Changing the frames can change whether DQBUF would succeed, so the poll descriptors are
    // updated at once.
    UpdateReady();
}

void FakeV4l2::AddFrame(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(frame);
    UpdateReady();
}

int FakeV4l2::OpenFds()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_fds.size());
}

int FakeV4l2::Mappings()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_maps.size());
}

int FakeV4l2::Polls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_polls;
}

int FakeV4l2::Calls(unsigned long request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_calls.find(request);
    return it == m_calls.end() ? 0 : it->second;
}

int FakeV4l2::FramesServed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_served;
}

bool FakeV4l2::Streaming()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streaming;
}

std::vector<std::pair<uint32_t, int32_t>> FakeV4l2::SetControls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_setControls;
}

uint32_t FakeV4l2::AskedWidth()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_askedWidth;
}

uint32_t FakeV4l2::AskedHeight()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_askedHeight;
}

uint32_t FakeV4l2::AskedFps()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fps;
}

int FakeV4l2::LastOpenFlags()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openFlags;
}

size_t FakeV4l2::Slot() const
{
    // YUYV takes two bytes a pixel, rounded up to whole pages so each buffer's mapping starts on a
    // page boundary: 100 x 100 gives 20000 bytes, a 20480-byte slot with 4096-byte pages.
    const size_t bytes = static_cast<size_t>(m_width) * m_height * 2;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

bool FakeV4l2::FrameReady() const
{
    // A frame can be dequeued only while streaming, with at least one buffer queued and a frame
    // waiting.
    return m_streaming && !m_queued.empty() && !m_frames.empty();
}

void FakeV4l2::UpdateReady()
{
    // Each descriptor's flag records whether its eventfd counter is set: writing 1 makes it
    // readable, reading drains it back to zero. A failed write or read leaves the flag as it was,
    // so the next update tries again.
    const bool ready = FrameReady();
    for (auto& f : m_fds) {
        if (ready && !f.second) {
            uint64_t one = 1;
            if (write(f.first, &one, sizeof one) == sizeof one) f.second = true;
        } else if (!ready && f.second) {
            uint64_t v;
            if (read(f.first, &v, sizeof v) == sizeof v) f.second = false;
        }
    }
}

int FakeV4l2::Stat(const char* p, struct stat* st)
{
    // Only the exact configured path exists; a null or any other path fails with ENOENT.
    if (!p || path != p) {
        errno = ENOENT;
        return -1;
    }
    std::memset(st, 0, sizeof *st);
    // A character node unless isCharDevice is off, when the node looks like a regular file.
    st->st_mode = (isCharDevice ? S_IFCHR : S_IFREG) | 0660;
    st->st_rdev = makedev(81, 0);
    return 0;
}

int FakeV4l2::Open(const char* p, int flags)
{
    if (!p || path != p) {
        errno = ENOENT;
        return -1;
    }
    // Nonblocking, so UpdateReady's draining read never waits; O_CLOEXEC is carried over to the
    // eventfd.
    int fd = eventfd(0, EFD_NONBLOCK | ((flags & O_CLOEXEC) ? EFD_CLOEXEC : 0));
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFlags = flags;
    // A new descriptor starts unsignalled, and UpdateReady signals it at once if a frame is
    // already ready.
    m_fds[fd] = false;
    UpdateReady();
    return fd;
}

int FakeV4l2::Close(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_fds.find(fd);
    // An unknown descriptor is left alone and fails with EBADF.
    if (it == m_fds.end()) {
        errno = EBADF;
        return -1;
    }
    m_fds.erase(it);
    if (m_fds.empty()) {
        // The last close releases the driver's buffers and stops streaming.
        m_streaming = false;
        m_queued.clear();
        m_buffers = 0;
        // Closing the memfd leaves existing mappings valid; they stay counted in m_maps until
        // unmapped.
        if (m_memfd >= 0) close(m_memfd);
        m_memfd = -1;
    }
    return close(fd);
}

void* FakeV4l2::Mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_mmapCalls;
    // Refused when the descriptor is unknown, no buffers exist, this is the injected failure, or
    // the range passes the last slot: with 4 slots of S bytes, offset 3S and length S fits, but
    // length S + 1 does not.
    if (m_fds.find(fd) == m_fds.end() || m_memfd < 0 || m_mmapCalls == m_failMmap ||
        static_cast<size_t>(offset) + length > Slot() * static_cast<size_t>(m_buffers)) {
        errno = m_mmapCalls == m_failMmap ? ENOMEM : EINVAL;
        return MAP_FAILED;
    }
    void* p = mmap(addr, length, prot, flags, m_memfd, offset);
    // Recorded by address, so Munmap must give back the same address and length.
    if (p != MAP_FAILED) m_maps[p] = length;
    return p;
}

int FakeV4l2::Munmap(void* addr, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_maps.find(addr);
    // A partial unmap or an unknown address is refused with EINVAL and unmaps nothing.
    if (it == m_maps.end() || it->second != length) {
        errno = EINVAL;
        return -1;
    }
    m_maps.erase(it);
    return munmap(addr, length);
}

int FakeV4l2::Poll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    int delay;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_polls;
        delay = m_pollDelayMs;
        m_pollDelayMs = 0;
    }
    // The sleep happens outside the lock, so AddFrame and other calls can proceed during it; the
    // real poll then sees the eventfds' state.
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return poll(fds, count, timeoutMs);
}

int FakeV4l2::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fds.find(fd) == m_fds.end()) {
        errno = EBADF;
        return -1;
    }
    // Counted before the fault check, so failed calls count too, while calls on unknown
    // descriptors are not counted at all.
    const int call = ++m_calls[request];
    for (const Fault& f : m_faults[request]) {
        if (call >= f.from && call <= f.to) {
            errno = f.err;
            return -1;
        }
    }
    int r = Handle(request, arg);
    // Readiness is refreshed after each handled request, failed ones included, since QBUF, DQBUF
    // and the stream calls change it.
    UpdateReady();
    return r;
}

int FakeV4l2::Handle(unsigned long request, void* arg)
{
    auto fail = [](int err) {
        errno = err;
        return -1;
    };
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memset(cap, 0, sizeof *cap);
        std::strcpy(reinterpret_cast<char*>(cap->driver), "fake");
        std::strcpy(reinterpret_cast<char*>(cap->card), "USB 2.0 Camera");
        cap->capabilities = capabilities;
        return 0;
    }
    case VIDIOC_CROPCAP: {
        auto* c = static_cast<v4l2_cropcap*>(arg);
        // The crop bounds are always 640 x 480, whatever format was set.
        c->bounds = c->defrect = v4l2_rect{0, 0, 640, 480};
        return 0;
    }
    case VIDIOC_S_CROP:
        return 0;
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        m_askedWidth = f->fmt.pix.width;
        m_askedHeight = f->fmt.pix.height;
        // A grant of 0 keeps what was asked; the buffer geometry follows the granted size, with
        // two bytes a pixel.
        if (grantWidth) f->fmt.pix.width = grantWidth;
        if (grantHeight) f->fmt.pix.height = grantHeight;
        if (grantFormat) f->fmt.pix.pixelformat = grantFormat;
        m_width = f->fmt.pix.width;
        m_height = f->fmt.pix.height;
        f->fmt.pix.bytesperline = m_width * 2;
        f->fmt.pix.sizeimage = m_width * m_height * 2;
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        const v4l2_fract t = p->parm.capture.timeperframe;
        // Frames per second are the denominator over the numerator in integers: 1/30 gives 30,
        // 1001/30000 gives 29, a zero numerator gives 0.
        m_fps = t.numerator ? t.denominator / t.numerator : 0;
        return 0;
    }
    case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        auto it = controls.find(q->id);
        if (it == controls.end()) {
            q->minimum = q->maximum = q->default_value = 77;  // what a failed query leaves is no value
            return fail(EINVAL);
        }
        q->minimum = it->second.min;
        q->maximum = it->second.max;
        q->default_value = it->second.def;
        q->type = V4L2_CTRL_TYPE_INTEGER;
        q->step = 1;
        return 0;
    }
    case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(arg);
        auto it = controls.find(c->id);
        if (it == controls.end()) return fail(EINVAL);
        // Only values inside the range are recorded; out-of-range values fail with ERANGE.
        if (c->value < it->second.min || c->value > it->second.max) return fail(ERANGE);
        m_setControls.emplace_back(c->id, c->value);
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->memory != V4L2_MEMORY_MMAP || r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
        // Buffers cannot be reallocated while any mapping is held or while streaming.
        if (!m_maps.empty() || m_streaming) return fail(EBUSY);
        if (m_memfd >= 0) close(m_memfd);
        m_memfd = -1;
        m_queued.clear();
        // The count granted is min(asked, grantBuffers): asking 8 with 4 granted gives 4; asking 0
        // releases the buffers and creates no memfd.
        m_buffers = static_cast<int>(r->count) < grantBuffers ? static_cast<int>(r->count) : grantBuffers;
        r->count = static_cast<uint32_t>(m_buffers);
        if (m_buffers > 0) {
            m_memfd = memfd_create("fake-v4l2", MFD_CLOEXEC);
            if (m_memfd < 0 || ftruncate(m_memfd, static_cast<off_t>(Slot() * static_cast<size_t>(m_buffers))) != 0)
                return fail(ENOMEM);
        }
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= static_cast<uint32_t>(m_buffers)) return fail(EINVAL);
        // length is the exact frame size, while the offset steps by whole slots, so buffer 2
        // starts at 2 x Slot().
        b->length = m_width * m_height * 2;
        b->m.offset = static_cast<uint32_t>(b->index * Slot());
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= static_cast<uint32_t>(m_buffers)) return fail(EINVAL);
        // Queuing a buffer that is already queued fails with EINVAL.
        for (int q : m_queued)
            if (q == static_cast<int>(b->index)) return fail(EINVAL);
        m_queued.push_back(static_cast<int>(b->index));
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (!m_streaming) return fail(EINVAL);
        // With no queued buffer or no frame waiting, the call fails with EAGAIN, as a nonblocking
        // driver would.
        if (!FrameReady()) return fail(EAGAIN);
        const int index = m_queued.front();
        m_queued.pop_front();
        const std::vector<uint8_t> frame = m_frames.front();
        // With repeatLast the final frame stays queued and is served on every later DQBUF.
        if (m_frames.size() > 1 || !m_repeatLast) m_frames.pop_front();
        // A longer frame is cut to the buffer size; a shorter one overwrites only its own bytes,
        // so the rest of the slot keeps earlier data.
        const size_t n = std::min(frame.size(), static_cast<size_t>(m_width) * m_height * 2);
        if (pwrite(m_memfd, frame.data(), n, static_cast<off_t>(static_cast<size_t>(index) * Slot())) < 0)
            return fail(EIO);
        // The frame always goes to the real buffer's slot; only the reported index changes when
        // dqbufIndex is set.
        b->index = dqbufIndex >= 0 ? static_cast<uint32_t>(dqbufIndex) : static_cast<uint32_t>(index);
        b->bytesused = static_cast<uint32_t>(n);
        // sequence counts every dequeued frame from 0, across stream restarts.
        b->sequence = static_cast<uint32_t>(m_served++);
        b->flags = V4L2_BUF_FLAG_DONE;
        return 0;
    }
    case VIDIOC_STREAMON:
        // Streaming needs buffers from REQBUFS first.
        if (m_buffers == 0) return fail(EINVAL);
        m_streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        // Stopping drops every queued buffer, so each must be queued again before frames flow.
        m_streaming = false;
        m_queued.clear();
        return 0;
    default:
        // Any request not handled above fails with ENOTTY.
        return fail(ENOTTY);
    }
}

}  // namespace qvcam
