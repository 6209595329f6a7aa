// Camera frames: 320 x 240 YUYV frames from the capture driver, through the camera's conversion,
// the frame-count table (calibration, background, spot detection and blink codes) and the reader
// that tracks two points, whose points then go through the multi-point tracker.
//
// Input: byte 0 the frame count detection starts at, byte 1 the work rectangle and whether a
// short input is tiled over the frame or padded with black; then the frames, one after another.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FakeV4l2.h"
#include "ProcessImage.h"
#include "ServiceDoubles.h"
#include "TouchTracker.h"
#include "cameraV4L2.h"

namespace {

constexpr size_t kFrameBytes = CProcessImage::kWidth * CProcessImage::kHeight * 2;
constexpr size_t kMaxFrames = 4;

std::vector<std::vector<uint8_t>> Frames(const uint8_t* data, size_t size, bool tiled)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t pos = 0;
    do {
        std::vector<uint8_t> f(kFrameBytes);
        const size_t n = std::min(kFrameBytes, size - pos);
        for (size_t i = 0; i < kFrameBytes; ++i) {
            if (i < n) f[i] = data[pos + i];
            else if (tiled && n > 0) f[i] = data[pos + i % n];
            else f[i] = i % 2 ? 128 : 16;  // black
        }
        frames.push_back(std::move(f));
        pos += n;
    } while (pos < size && frames.size() < kMaxFrames);
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qvfuzz::EnterService();
    static qvcam::FakeV4l2* driver = new qvcam::FakeV4l2;
    static CameraV4L2* camera = [] {
        auto* c = new CameraV4L2(driver);
        if (!c->Open("/dev/video0", CProcessImage::kWidth, CProcessImage::kHeight, 90)) std::abort();
        return c;
    }();
    if (size < 2) return 0;
    const int start = data[0];
    const uint8_t shape = data[1];
    const std::vector<std::vector<uint8_t>> frames = Frames(data + 2, size - 2, (shape & 1) != 0);
    driver->SetFrames(frames, false);

    CProcessImage image(camera);
    image.InitBuffers();
    image.SetFrameCount(start);
    if (shape & 2) image.SetWorkRect(shape * 2, shape / 4, shape / 8, shape);
    for (size_t i = 0; i < frames.size(); ++i) image.Step();

    CTouchTracker tracker;
    CameraPointRecord record;
    while (image.ReadPoints(&record)) {
        std::vector<TrackPoint> points;
        if (record.state1 == 1) points.emplace_back(record.x1, record.y1, 1, 0, 0);
        if (record.state2 == 1) points.emplace_back(record.x2, record.y2, 1, 0, 0);
        tracker.Update(points);
    }
    return 0;
}
