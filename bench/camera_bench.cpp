// Cost of one 320 x 240 camera frame through spot detection (lit test, blobs, centroids, blink
// reading), with and without the YUYV to RGB conversion before it, beside the same lit rule as an
// OpenCV threshold mask labelled by connectedComponentsWithStats (one thread, same frames and
// background; only when OpenCV is installed, the service never links it).
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <cstring>
#include <vector>

#include "FakeV4l2.h"
#include "ProcessImage.h"
#include "SyntheticFrames.h"
#include "cameraV4L2.h"

#ifdef QV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct WxLibrary {
    WxLibrary() { wxInitialize(); }
    ~WxLibrary() { wxUninitialize(); }
} g_wxLibrary;

enum Frame { DARK, TWO_SPOTS, LARGE_LIGHT, BRIGHT, WORST_GRID };

qvcam::Scene SceneOf(int frame)
{
    switch (frame) {
    case TWO_SPOTS: return qvcam::TwoSpotsScene();
    case LARGE_LIGHT: return qvcam::LargeLightScene();
    case BRIGHT: return qvcam::BrightScene();
    case WORST_GRID: return qvcam::WorstGridScene();
    default: return qvcam::DarkScene();
    }
}

// A background as the calibration leaves it: black with a little noise.
qvcam::Bytes Background()
{
    qvcam::Bytes bg(qvcam::kRgbBytes, 0);
    for (size_t i = 0; i < bg.size(); i += 7) bg[i] = 12;
    return bg;
}

void Label(benchmark::State& state)
{
    static const char* names[] = {"Dark", "TwoSpots", "LargeLight", "Bright", "WorstGrid"};
    state.SetLabel(names[state.range(0)]);
}

// Detection of one RGB frame.
void BM_Detection(benchmark::State& state)
{
    const qvcam::Bytes frame = qvcam::ToRgb(SceneOf(static_cast<int>(state.range(0))));
    CProcessImage detector(nullptr);
    std::memcpy(detector.Background(), Background().data(), qvcam::kRgbBytes);
    CameraPointRecord record;
    for (auto _ : state) {
        detector.ProcessFrame(frame.data(), detector.Background());
        while (detector.ReadPoints(&record)) {
        }
        benchmark::ClobberMemory();
    }
    Label(state);
}
BENCHMARK(BM_Detection)->DenseRange(DARK, WORST_GRID)->Unit(benchmark::kMicrosecond);

// The conversion of the captured YUYV frame, then detection: the detection thread's work per frame.
void BM_ToRgbAndDetection(benchmark::State& state)
{
    qvcam::FakeV4l2 driver;
    driver.SetFrames({qvcam::ToYuyv(SceneOf(static_cast<int>(state.range(0))))});
    CameraV4L2 camera(&driver);
    if (!camera.Open("/dev/video0", 320, 240, 90) || !camera.WaitFrame(10000, 500)) {
        state.SkipWithError("the fake camera did not open");
        return;
    }
    CProcessImage detector(&camera);
    std::memcpy(detector.Background(), Background().data(), qvcam::kRgbBytes);
    CameraPointRecord record;
    for (auto _ : state) {
        camera.ToRGB(detector.Current());
        detector.ProcessFrame(detector.Current(), detector.Background());
        while (detector.ReadPoints(&record)) {
        }
        benchmark::ClobberMemory();
    }
    Label(state);
}
BENCHMARK(BM_ToRgbAndDetection)->DenseRange(DARK, WORST_GRID)->Unit(benchmark::kMicrosecond);

#ifdef QV_BENCH_OPENCV
// The same lit rule (R+G+B above NewV and above the background's by more than BkUpV) as a mask,
// labelled into components with their boxes and centroids. The background's sum is made once,
// as it would be when the background is learnt.
void BM_OpenCV(benchmark::State& state)
{
    cv::setNumThreads(1);
    qvcam::Bytes rgb = qvcam::ToRgb(SceneOf(static_cast<int>(state.range(0))));
    qvcam::Bytes bgBytes = Background();
    const CamerSet set;
    cv::Mat frame(qvcam::kHeight, qvcam::kWidth, CV_8UC3, rgb.data());
    cv::Mat background(qvcam::kHeight, qvcam::kWidth, CV_8UC3, bgBytes.data());
    auto channelSum = [](const cv::Mat& m, cv::Mat& sum, std::vector<cv::Mat>& planes) {
        cv::split(m, planes);
        cv::add(planes[0], planes[1], sum, cv::noArray(), CV_16U);
        cv::add(sum, planes[2], sum, cv::noArray(), CV_16U);
    };
    std::vector<cv::Mat> planes;
    cv::Mat bgSum, sum, diff, bright, above, mask, labels, stats, centroids;
    channelSum(background, bgSum, planes);
    int n = 0;
    for (auto _ : state) {
        channelSum(frame, sum, planes);
        cv::compare(sum, set.NewV, bright, cv::CMP_GT);
        cv::subtract(sum, bgSum, diff);  // saturates at 0
        cv::compare(diff, set.BkUpV, above, cv::CMP_GT);
        cv::bitwise_and(bright, above, mask);
        n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
        benchmark::DoNotOptimize(n);
    }
    state.counters["components"] = n - 1;
    Label(state);
}
BENCHMARK(BM_OpenCV)->DenseRange(DARK, WORST_GRID)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
