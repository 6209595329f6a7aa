// Spot detection without its thread: the calibration table over a fake camera, the lit rule and
// blob growing, light and pen classification, centroids, blink codes, the ring and the two point
// tracks of the reader.
#include <gtest/gtest.h>

#include <wx/init.h>

#include <chrono>
#include <climits>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CamerSetConfig.h"
#include "FakeCamera.h"
#include "ProcessImage.h"
#include "SyntheticFrames.h"
#include "qvtest.h"

using qvcam::Bytes;
using qvcam::Scene;

namespace {

class DetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(wxInitialize());
        pi = new CProcessImage(&camera);
    }
    void TearDown() override
    {
        delete pi;
        wxUninitialize();
    }

    // Detection of one frame against the (black) background.
    void Process(const Scene& s)
    {
        const Bytes rgb = qvcam::ToRgb(s);
        pi->ProcessFrame(rgb.data(), pi->Background());
    }
    void Process(const std::vector<Scene>& frames)
    {
        // Runs of one scene are converted once.
        Bytes rgb;
        const Scene* last = nullptr;
        for (const Scene& s : frames) {
            if (!last || !(s == *last)) rgb = qvcam::ToRgb(s);
            last = &s;
            pi->ProcessFrame(rgb.data(), pi->Background());
        }
    }
    std::vector<BlobRect> Blobs(const Scene& s, const Bytes& background = Bytes(qvcam::kRgbBytes, 0))
    {
        std::vector<BlobRect> blobs;
        const Bytes rgb = qvcam::ToRgb(s);
        pi->FindBlobs(rgb.data(), background.data(), BlobRect{320, 0, 0, 240}, blobs);
        return blobs;
    }
    // The ring as letters: S spot, F front button, B back button, R release.
    std::string Drain()
    {
        std::string out;
        SpotEvent ev;
        while (pi->PopEvent(&ev)) {
            if (CProcessImage::IsCode(ev, SPOT_CODE_FRONT)) out += 'F';
            else if (CProcessImage::IsCode(ev, SPOT_CODE_BACK)) out += 'B';
            else if (CProcessImage::IsCode(ev, SPOT_CODE_RELEASE)) out += 'R';
            else out += 'S';
        }
        return out;
    }
    static std::string Without(std::string s, char c)
    {
        s.erase(std::remove(s.begin(), s.end(), c), s.end());
        return s;
    }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(pi->Step());
    }

    qvcam::FakeCamera camera;
    CProcessImage* pi = nullptr;
};

SpotEvent Spots(double x1, double y1, bool has1, double x2 = 0, double y2 = 0, bool has2 = false)
{
    SpotEvent e;
    std::memset(&e, 0, sizeof e);
    e.x1 = x1;
    e.y1 = y1;
    e.x2 = x2;
    e.y2 = y2;
    e.has1 = has1;
    e.has2 = has2;
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Calibration

TEST_F(DetectionTest, CalibrationOfADarkSceneSetsTheControlsAndHalvesTheExposure)
{
    camera.SetFrames({Scene()});
    Steps(2);
    EXPECT_TRUE(camera.Controls().empty());
    Steps(1);  // frame 2
    const std::vector<std::pair<int, int>> controls = {{0, 60}, {1, 85}, {5, 100}};
    EXPECT_EQ(camera.Controls(), controls);
    Steps(3);  // frame 5
    EXPECT_EQ(camera.ValuesOf(6), (std::vector<int>{156}));
    Steps(15);  // to frame 20
    EXPECT_EQ(camera.ValuesOf(6), (std::vector<int>{156, 78}));
    EXPECT_EQ(pi->FrameCount(), 21);
    Steps(60);
    EXPECT_EQ(pi->FrameCount(), 81);
    EXPECT_EQ(camera.Taken(), 81);
    EXPECT_EQ(camera.Controls().size(), 5u);
}

TEST_F(DetectionTest, ABrightPictureStepsTheExposureDownUntilItIsDark)
{
    // Bright for the first brightness tests, then dark: 78, 39 and back to frame 6 each time.
    Scene bright;
    bright.level = 40;  // 120 per pixel: brightness 141
    std::vector<Scene> frames(12, Scene());
    frames[11] = bright;      // frame 11: exposure 78, e -8, back to frame 6
    frames.push_back(Scene());  // frame 6 again
    for (int i = 0; i < 4; ++i) frames.push_back(Scene());
    frames.push_back(bright);  // frame 11 again: exposure 39, e -9
    camera.SetFrames(frames);
    camera.AddFrames({Scene()});
    Steps(18);
    EXPECT_EQ(pi->FrameCount(), 6);
    EXPECT_EQ(camera.ValuesOf(6), (std::vector<int>{156, 78, 39}));
    Steps(15);  // frames 6 to 20, all dark
    EXPECT_EQ(camera.ValuesOf(6), (std::vector<int>{156, 78, 39, 19}));
}

TEST_F(DetectionTest, ASceneTooBrightAtEveryExposureReachesDetectionAtTheLowestExposure)
{
    Scene bright;
    bright.level = 200;
    camera.SetFrames({bright});
    camera.SetRange(6, 3, 2047);
    testing::internal::CaptureStdout();
    int steps = 0;
    while (pi->FrameCount() <= 81 && steps < 500) {
        ASSERT_TRUE(pi->Step());
        ++steps;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_LE(pi->FrameCount(), 83) << "detection never reached";
    // 156 at frame 5, then 78 .. 3 on every too bright frame, then the lowest at the end and at
    // frame 20.
    EXPECT_EQ(camera.ValuesOf(6), (std::vector<int>{156, 78, 39, 19, 9, 4, 3, 3}));
    EXPECT_EQ(out, "[Server]the picture stays bright at every exposure: exposure 3, the camera's lowest\n");
    EXPECT_EQ(pi->Pending(), 0);  // the whole picture is background
}

TEST_F(DetectionTest, ExposureValues)
{
    EXPECT_EQ(CProcessImage::ExposureValue(-6), 156);
    EXPECT_EQ(CProcessImage::ExposureValue(-7), 78);
    EXPECT_EQ(CProcessImage::ExposureValue(-14), 0);
    EXPECT_EQ(CProcessImage::ExposureValue(0), 10000);
    EXPECT_EQ(CProcessImage::ExposureValue(17), 1310720000);
    EXPECT_EQ(CProcessImage::ExposureValue(18), INT_MAX);
    EXPECT_EQ(CProcessImage::ExposureValue(static_cast<long long>(INT_MAX) + 1), INT_MAX);
    EXPECT_EQ(CProcessImage::ExposureValue(INT_MIN), 0);
}

TEST_F(DetectionTest, TheBackgroundKeepsTheBrightestOfEveryPixelAndRaisesLitOnesToTheFloor)
{
    Bytes bg(qvcam::kRgbBytes, 0);
    bg[0] = 10;  // pixel 0 was seen at 10, 0, 0
    Bytes frame(qvcam::kRgbBytes, 0);
    frame[1] = 5;  // pixel 0 now 0, 5, 0: not lit
    frame[3] = 60;  // pixel 1: 60, 60, 40 = 160 > 150: lit
    frame[4] = 60;
    frame[5] = 40;
    frame[6] = 200;  // pixel 2: 200, 0, 0: lit
    pi->AccumulateBackground(bg.data(), frame.data());
    EXPECT_EQ(std::vector<uint8_t>(bg.begin(), bg.begin() + 9), (std::vector<uint8_t>{10, 5, 0, 150, 150, 150, 200, 150, 150}));
    // A floor above 255 keeps its low byte.
    CamerSet s;
    s.BkUpV = 300;  // floor 44
    pi->SetSettings(s);
    Bytes bg2(qvcam::kRgbBytes, 0);
    Bytes f2(qvcam::kRgbBytes, 0);
    f2[0] = f2[1] = f2[2] = 101;  // 303 > 300
    pi->AccumulateBackground(bg2.data(), f2.data());
    EXPECT_EQ(std::vector<uint8_t>(bg2.begin(), bg2.begin() + 3), (std::vector<uint8_t>{101, 101, 101}));
    f2[0] = 30;  // 232: not lit
    f2[1] = f2[2] = 101;
    Bytes bg3(qvcam::kRgbBytes, 0);
    pi->AccumulateBackground(bg3.data(), f2.data());
    EXPECT_EQ(bg3[0], 30);
    f2[0] = 200;  // 402: lit, channel 1 and 2 at 101, 0 -> floor 44 where lower
    f2[1] = 101;
    f2[2] = 101;
    Bytes bg4(qvcam::kRgbBytes, 0);
    pi->AccumulateBackground(bg4.data(), f2.data());
    EXPECT_EQ(std::vector<uint8_t>(bg4.begin(), bg4.begin() + 3), (std::vector<uint8_t>{200, 101, 101}));
    EXPECT_EQ(bg4[3], 0);
}

TEST_F(DetectionTest, BrightnessOfAFrame)
{
    Scene s;
    s.level = 68;  // 320 x 240 x 204 / 65280 = 240
    EXPECT_EQ(CProcessImage::FrameBrightness(qvcam::ToRgb(s).data()), 240);
    s.level = 2;  // 7.06
    EXPECT_EQ(CProcessImage::FrameBrightness(qvcam::ToRgb(s).data()), 7);
}

TEST_F(DetectionTest, ALearntBackgroundHidesItsLightsFromDetection)
{
    CamerSet s;
    s.ExpCount = 25;
    pi->SetSettings(s);
    const Scene lamp = Scene().Add(10, 10, 12, 12, 180);  // a steady small light in the room
    camera.SetFrames({lamp});
    Steps(26);
    EXPECT_EQ(pi->FrameCount(), 26);
    camera.SetFrames({Scene(lamp).Add(100, 50, 102, 52)});
    Steps(1);
    ASSERT_EQ(pi->Pending(), 1);
    CameraPointRecord r;
    ASSERT_TRUE(pi->ReadPoints(&r));
    EXPECT_EQ(r.x1, 1010);
    EXPECT_EQ(r.y1, 510);
    EXPECT_EQ(r.state1, 1);
    EXPECT_EQ(r.state2, 0);
}

TEST_F(DetectionTest, WithAnEarlyDetectionStartTheUnlearntBackgroundIsBlack)
{
    qvtest::TempInstall install;
    install.SetConfig(qvcam::WithCamerSet(install.Config(), "ExpCount", "5"));
    std::memset(pi->Background(), 0xFF, qvcam::kRgbBytes);
    pi->InitBuffers();  // fresh buffers, settings from the file
    EXPECT_EQ(pi->Settings().ExpCount, 5);
    camera.SetFrames({qvcam::Spot(100, 50)});
    Steps(7);  // frames 0 to 5, then detection at 6
    EXPECT_EQ(Drain(), "S");
}

TEST_F(DetectionTest, TheFrameCountStopsAtItsLargestValueAndDetectionGoesOn)
{
    pi->SetFrameCount(INT_MAX);
    camera.SetFrames({qvcam::Spot(100, 50)});
    Steps(2);
    EXPECT_EQ(pi->FrameCount(), INT_MAX);
    EXPECT_EQ(Drain(), "SS");
}

TEST_F(DetectionTest, SettingsComeFromTheConfigurationFile)
{
    qvtest::TempInstall install;
    std::string xml = qvcam::WithCamerSet(install.Config(), "BkUpV", "120");
    xml = qvcam::WithCamerSet(xml, "NewV", "333");
    xml = qvcam::WithCamerSet(xml, "ExpCount", "");  // a missing attribute keeps its default
    ASSERT_EQ(xml.find("ExpCount"), std::string::npos);
    install.SetConfig(xml);
    pi->LoadConfig();
    EXPECT_EQ(pi->Settings().BkUpV, 120);
    EXPECT_EQ(pi->Settings().NewV, 333);
    EXPECT_EQ(pi->Settings().ExpCount, 80);
    EXPECT_EQ(pi->Settings().KeyMax, 38);
    EXPECT_EQ(pi->Settings().Exposure, -7);
}

// ---------------------------------------------------------------------------------------------
// Blobs

TEST_F(DetectionTest, LitPixelsMustBeBrightAndBrighterThanTheBackground)
{
    EXPECT_EQ(Blobs(Scene().Add(5, 5, 5, 5, 134)).size(), 1u);  // 402 > 400
    EXPECT_EQ(Blobs(Scene().Add(5, 5, 5, 5, 133)).size(), 0u);  // 399
    Bytes bg(qvcam::kRgbBytes, 0);
    for (int c = 0; c < 3; ++c) bg[(5 * 320 + 5) * 3 + c] = 84;  // 252: 150 more is needed
    EXPECT_EQ(Blobs(Scene().Add(5, 5, 5, 5, 134), bg).size(), 0u);  // 402 - 252 = 150
    EXPECT_EQ(Blobs(Scene().Add(5, 5, 5, 5, 135), bg).size(), 1u);  // 405 - 252 = 153
}

TEST_F(DetectionTest, PixelsJoinTheFirstBlobWithinEightPixels)
{
    // Pixels 8 apart (x 10 and 18) join, 9 apart (x 30 and 39) do not.
    std::vector<BlobRect> b = Blobs(Scene().Add(10, 10, 10, 10).Add(18, 18, 18, 18).Add(30, 50, 30, 50).Add(39, 50, 39, 50));
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ((std::vector<int>{b[0].xMax, b[0].xMin, b[0].yMin, b[0].yMax}), (std::vector<int>{18, 10, 10, 18}));
    EXPECT_EQ(b[1].xMin, 30);
    EXPECT_EQ(b[2].xMin, 39);
    // A pixel near two blobs joins the first one in the list.
    b = Blobs(Scene().Add(10, 10, 10, 10).Add(26, 10, 26, 10).Add(18, 15, 18, 15));
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].xMax, 18);
    EXPECT_EQ(b[0].yMax, 15);
    EXPECT_EQ(b[1].xMin, 26);
    EXPECT_EQ(b[1].yMax, 10);
    // Squares 9 pixels apart stay apart.
    EXPECT_EQ(Blobs(qvcam::WorstGridScene()).size(), 234u);
    EXPECT_EQ(Blobs(qvcam::BrightScene()).size(), 1u);
}

TEST_F(DetectionTest, OnlyTheWorkRectangleIsSearched)
{
    std::vector<BlobRect> blobs;
    const Bytes rgb = qvcam::ToRgb(Scene().Add(5, 5, 7, 7).Add(99, 49, 99, 49).Add(100, 50, 102, 52));
    const Bytes bg(qvcam::kRgbBytes, 0);
    pi->FindBlobs(rgb.data(), bg.data(), BlobRect{200, 100, 50, 150}, blobs);
    ASSERT_EQ(blobs.size(), 1u);
    EXPECT_EQ(blobs[0].xMin, 100);
    EXPECT_EQ(blobs[0].yMin, 50);
}

TEST_F(DetectionTest, WorkRectanglesAreHeldInsideTheFrame)
{
    struct Case {
        int in[4];
        int out[4];  // xMax, xMin, yMin, yMax
    };
    const Case cases[] = {
        {{320, 0, 0, 240}, {320, 0, 0, 240}},
        {{400, -5, -1, 300}, {320, 0, 0, 240}},
        {{200, 100, 50, 150}, {200, 100, 50, 150}},
        {{50, 100, 150, 20}, {100, 100, 150, 150}},  // inverted: empty
        {{-10, -20, 500, 600}, {0, 0, 240, 240}},
    };
    for (const Case& c : cases) {
        pi->SetWorkRect(c.in[0], c.in[1], c.in[2], c.in[3]);
        const BlobRect r = pi->WorkRect();
        EXPECT_EQ((std::vector<int>{r.xMax, r.xMin, r.yMin, r.yMax}), std::vector<int>(c.out, c.out + 4));
    }
}

TEST_F(DetectionTest, BlobsAreLightsPensOrNeither)
{
    struct Case {
        int w, h;
        bool light, pen;
    };
    const Case cases[] = {
        {25, 20, false, false},  // area 500
        {24, 21, true, false},   // 504
        {20, 20, false, false},  // 400
        {19, 19, false, true},   // 361
        {2, 2, false, true},     // 4: a 3 x 3 pixel spot
        {1, 1, false, false},    // 1
        {4, 1, false, true},     // 4, sides differ by 3
        {10, 5, false, false},   // sides differ by 5
        {0, 30, false, false},   // a line has no area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        delete pi;
        pi = new CProcessImage(&camera);
        const Bytes frame = qvcam::ToRgb(Scene().Add(100, 100, 100 + c.w, 100 + c.h));
        SpotEvent spot = Spots(0, 0, false);
        pi->ClassifyBlobs(frame.data(), spot, {BlobRect{100 + c.w, 100, 100, 100 + c.h}}, BlobRect{320, 0, 0, 240});
        EXPECT_EQ(pi->LightKnown(), c.light);
        EXPECT_EQ(pi->LightCount(), c.light ? 1 : 0);
        EXPECT_EQ(spot.has1, c.pen);
    }
}

TEST_F(DetectionTest, OnlyTheFirstTwoPenSpotsAreTaken)
{
    Process(Scene().Add(10, 10, 12, 12).Add(100, 100, 102, 102).Add(200, 200, 202, 202));
    SpotEvent ev;
    ASSERT_TRUE(pi->PopEvent(&ev));
    EXPECT_TRUE(ev.has1);
    EXPECT_TRUE(ev.has2);
    EXPECT_DOUBLE_EQ(ev.x1, 11);
    EXPECT_DOUBLE_EQ(ev.y1, 11);
    EXPECT_DOUBLE_EQ(ev.x2, 101);
    EXPECT_DOUBLE_EQ(ev.y2, 101);
}

TEST_F(DetectionTest, CentroidsWeighTheWindowAroundTheSpotAndStayInside)
{
    const BlobRect full{320, 0, 0, 240};
    double x, y;
    // Weighted by R+G+B: a spot at 100..102 with a brighter right column.
    Bytes f = qvcam::ToRgb(Scene().Add(100, 50, 101, 52, 100).Add(102, 50, 102, 52, 200));
    CProcessImage::SpotCentroid(f.data(), BlobRect{102, 100, 50, 52}, full, &x, &y);
    EXPECT_DOUBLE_EQ(x, (100 * 3 * 300 + 101 * 3 * 300 + 102 * 3 * 600) / (3.0 * 1200));
    EXPECT_DOUBLE_EQ(y, 51);
    // A spot at row 3: the window is moved down to rows 0 to 18 (a pixel in row 19 is not seen).
    f = qvcam::ToRgb(Scene().Add(50, 2, 52, 4).Add(51, 18, 51, 18, 30).Add(51, 19, 51, 19, 255));
    CProcessImage::SpotCentroid(f.data(), BlobRect{52, 50, 2, 4}, full, &x, &y);
    EXPECT_DOUBLE_EQ(y, (3 * 9 * 765.0 + 18 * 90) / (9 * 765.0 + 90));
    // The same at the right and bottom edges of a work rectangle.
    f = qvcam::ToRgb(Scene().Add(197, 147, 199, 149));
    CProcessImage::SpotCentroid(f.data(), BlobRect{199, 197, 147, 149}, BlobRect{200, 100, 50, 150}, &x, &y);
    EXPECT_DOUBLE_EQ(x, 198);
    EXPECT_DOUBLE_EQ(y, 148);
    // A work rectangle narrower than the window near the frame's corner: the window stays in
    // the frame.
    f = qvcam::ToRgb(Scene().Add(0, 0, 2, 2).Add(317, 237, 319, 239));
    CProcessImage::SpotCentroid(f.data(), BlobRect{2, 0, 0, 2}, BlobRect{5, 0, 0, 5}, &x, &y);
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 1);
    CProcessImage::SpotCentroid(f.data(), BlobRect{319, 317, 237, 239}, BlobRect{320, 315, 235, 240}, &x, &y);
    EXPECT_DOUBLE_EQ(x, 318);
    EXPECT_DOUBLE_EQ(y, 238);
    // Nothing to weigh: the blob's centre.
    f = qvcam::ToRgb(Scene());
    CProcessImage::SpotCentroid(f.data(), BlobRect{103, 100, 50, 52}, full, &x, &y);
    EXPECT_DOUBLE_EQ(x, 101.5);
    EXPECT_DOUBLE_EQ(y, 51);
}

// ---------------------------------------------------------------------------------------------
// Large lights

TEST_F(DetectionTest, ALightSeenInMoreThan40FramesRestartsTheCalibration)
{
    const Scene light = Scene().Add(40, 60, 89, 99);
    const Bytes rgb = qvcam::ToRgb(light);
    pi->SetFrameCount(100);
    for (int i = 1; i <= 40; ++i) {
        pi->ProcessFrame(rgb.data(), pi->Background());
        EXPECT_EQ(pi->LightCount(), i);
        EXPECT_EQ(pi->FrameCount(), 100);
    }
    Process(light);
    EXPECT_EQ(pi->FrameCount(), 3);  // the frame loop goes on at 4
    EXPECT_EQ(pi->LightCount(), 41);

    // Through the frame loop: 41 frames of the light after detection started.
    delete pi;
    pi = new CProcessImage(&camera);
    camera.SetFrames({light});
    pi->SetFrameCount(81);
    Steps(41);
    EXPECT_EQ(pi->FrameCount(), 4);
}

TEST_F(DetectionTest, ADarkFrameOrAMovedLightStartsTheCountAgain)
{
    const Scene light = Scene().Add(40, 60, 89, 99);
    pi->SetFrameCount(100);
    Process(std::vector<Scene>(40, light));
    Process(Scene());
    EXPECT_EQ(pi->LightCount(), 0);
    EXPECT_FALSE(pi->LightKnown());
    Process(std::vector<Scene>(40, light));
    EXPECT_EQ(pi->FrameCount(), 100);
    EXPECT_EQ(pi->LightCount(), 40);

    // Moved by 29: the same light; by 30: another one, counted from 1.
    Process(Scene().Add(69, 60, 118, 99));
    EXPECT_EQ(pi->LightCount(), 41);
    EXPECT_EQ(pi->FrameCount(), 3);
    pi->SetFrameCount(100);
    Process(Scene().Add(99, 60, 148, 99));
    EXPECT_EQ(pi->LightCount(), 1);
    // A light that moved and settled is counted from where it settled.
    Process(std::vector<Scene>(40, Scene().Add(99, 60, 148, 99)));
    EXPECT_EQ(pi->FrameCount(), 3);
}

TEST_F(DetectionTest, TwoLargeLightsInEveryFrameNeverRestart)
{
    pi->SetFrameCount(100);
    Process(std::vector<Scene>(100, Scene().Add(10, 10, 59, 59).Add(200, 100, 249, 149)));
    EXPECT_EQ(pi->FrameCount(), 100);
    EXPECT_EQ(pi->LightCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Blink codes

TEST_F(DetectionTest, BlinkRunsGiveButtonCodes)
{
    struct Case {
        std::vector<int> runs;  // lit and dark runs in turn from a lit one, then dark
        std::string codes;      // codes and releases in the order queued
    };
    const std::vector<Case> cases = {
        {{3, 3, 3, 6, 3}, "RRFR"},     // ratios 2: front
        {{3, 3, 3, 12, 3}, "RRBR"},    // ratios 4: back
        {{4, 4, 4, 8, 4}, "RRFR"},
        {{8, 8, 8, 17, 8}, "RRR"},     // 17 > 16 frames: no front code; ratios 2.1: no back code
        {{10, 10, 10, 38, 10}, "RRR"}, // 38 is not below KeyMax
        {{9, 9, 9, 37, 9}, "RRBR"},
        {{3, 3, 3, 5, 2}, "RRR"},      // the last run of 2 frames is not over: no code
        {{3, 3, 3, 6, 2, 1, 1}, "RRR"},  // nor is one with a dropout of a frame
        // A flash of one frame stays open through its release and a long dark: the code's first
        // run counts 4, and 6 / 4 is no front ratio.
        {{1, 20, 3, 3, 3, 6, 3}, "RRRR"},
        {{2, 20, 3, 3, 3, 12, 3}, "RRRR"},
        {{3, 20, 3, 3, 3, 6, 3}, "RRRFR"},  // a closed run of three frames does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.runs));
        delete pi;
        pi = new CProcessImage(&camera);
        std::vector<int> runs = c.runs;
        runs.push_back(12);  // then dark
        Process(qvcam::BlinkRuns(runs, qvcam::Spot(100, 50)));
        EXPECT_EQ(Without(Drain(), 'S'), c.codes);
    }
}

TEST_F(DetectionTest, ReleasesComeAtTheThirdDarkFrameOfAClosedRunOrAfterTenDarkFrames)
{
    Process(qvcam::BlinkRuns({3, 2}, qvcam::Spot(100, 50)));
    EXPECT_EQ(Drain(), "SSS");
    Process(Scene());
    EXPECT_EQ(Drain(), "R");
    Process(std::vector<Scene>(20, Scene()));
    EXPECT_EQ(Drain(), "");  // once per dark run

    // A single frame of light is not closed: only the long dark releases it.
    Process(qvcam::BlinkRuns({1, 10}, qvcam::Spot(100, 50)));
    EXPECT_EQ(Drain(), "S");
    Process(Scene());
    EXPECT_EQ(Drain(), "R");
}

// ---------------------------------------------------------------------------------------------
// Ring and reader

TEST_F(DetectionTest, AFullRingDropsTheOldestRecords)
{
    for (int i = 0; i < 150; ++i) pi->PushEvent(Spots(i, 0, true));
    EXPECT_EQ(pi->Pending(), 100);
    SpotEvent ev;
    for (int i = 50; i < 150; ++i) {
        ASSERT_TRUE(pi->PopEvent(&ev));
        EXPECT_EQ(ev.x1, i);
    }
    EXPECT_FALSE(pi->PopEvent(&ev));
    CameraPointRecord r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_FALSE(pi->ReadPoints(&r));
    EXPECT_EQ(r.x1 | r.y1 | r.state1 | r.x2 | r.y2 | r.state2, 0);
    EXPECT_FALSE(pi->ReadPoints(nullptr));
}

TEST_F(DetectionTest, AWaitOnTheEmptyRingEndsWithARecordACancelOrTheCamerasLossOrReturn)
{
    using namespace std::chrono;
    // A wait far longer than the test: it has to end by what the case does.
    const int kWaitMs = 20000;
    // The detection's pass over a frame or a failed wait, as its thread makes it.
    auto lose = [this] {
        camera.CloseItself();
        pi->Step();
    };
    auto comeBack = [this] {
        camera.Reopen();
        pi->Step();
    };
    struct Case {
        const char* name;
        bool lostBefore;  // the camera is lost, and the reader knows it, before the wait
        std::function<void()> wake;
        bool got;
    } cases[] = {
        {"record", false, [this] { pi->PushEvent(Spots(7, 0, true)); }, true},
        {"cancel", false, [this] { pi->CancelReads(); }, false},
        {"camera lost", false, lose, false},
        {"camera back", true, comeBack, false},
    };
    camera.SetFrames({Scene()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete pi;
        pi = new CProcessImage(&camera);
        camera.Reopen();
        if (c.lostBefore) lose();
        bool got = false;
        std::thread reader([&] {
            SpotEvent ev;
            got = pi->PopEvent(&ev, kWaitMs, c.lostBefore);
        });
        std::this_thread::sleep_for(milliseconds(50));  // most likely waiting by now
        const auto woken = steady_clock::now();
        c.wake();
        reader.join();
        EXPECT_LT(steady_clock::now() - woken, qvtest::Scaled(milliseconds(2000))) << "the wait was not woken";
        EXPECT_EQ(got, c.got);
    }
    // A reader that does not know of the loss is not kept waiting; one that knows is.
    lose();
    auto t0 = steady_clock::now();
    SpotEvent ev;
    EXPECT_FALSE(pi->PopEvent(&ev, kWaitMs, false));
    EXPECT_LT(steady_clock::now() - t0, qvtest::Scaled(milliseconds(2000)));
    t0 = steady_clock::now();
    EXPECT_FALSE(pi->PopEvent(&ev, 100, true));
    EXPECT_GE(steady_clock::now() - t0, milliseconds(100));
    // Once cancelled, an empty ring is not waited on, and records still come out.
    pi->CancelReads();
    t0 = steady_clock::now();
    EXPECT_FALSE(pi->PopEvent(&ev, kWaitMs, true));
    EXPECT_LT(steady_clock::now() - t0, qvtest::Scaled(milliseconds(2000)));
    pi->PushEvent(Spots(9, 0, true));
    ASSERT_TRUE(pi->PopEvent(&ev, kWaitMs));
    EXPECT_EQ(ev.x1, 9);
}

namespace {

std::vector<int> Read(CProcessImage* pi)
{
    CameraPointRecord r;
    if (!pi->ReadPoints(&r)) return {};
    return {r.x1, r.y1, r.state1, r.x2, r.y2, r.state2};
}

SpotEvent Code(SpotCode c)
{
    SpotEvent e;
    std::memset(&e, c, sizeof e);
    return e;
}

}  // namespace

TEST_F(DetectionTest, ReaderTurnsRecordsIntoTwoTracks)
{
    pi->PushEvent(Code(SPOT_CODE_FRONT));
    pi->PushEvent(Code(SPOT_CODE_BACK));
    pi->PushEvent(Spots(10.04, 20.05, true));                 // A down
    pi->PushEvent(Spots(11, 21, true, 100, 100, true));     // A follows, B down
    pi->PushEvent(Spots(101, 101, true, 12, 22, true));     // A's prediction takes the nearer
    pi->PushEvent(Code(SPOT_CODE_RELEASE));                 // both released where they were
    pi->PushEvent(Spots(50, 50, true));
    pi->PushEvent(Spots(0, 0, false));
    EXPECT_EQ(Read(pi), (std::vector<int>{0, 0, 8, 0, 0, 8}));
    EXPECT_EQ(Read(pi), (std::vector<int>{0, 0, 9, 0, 0, 9}));
    EXPECT_EQ(Read(pi), (std::vector<int>{100, 201, 1, 0, 0, 0}));  // halves away from zero
    EXPECT_EQ(Read(pi), (std::vector<int>{110, 210, 1, 1000, 1000, 1}));
    EXPECT_EQ(Read(pi), (std::vector<int>{120, 220, 1, 1010, 1010, 1}));
    EXPECT_EQ(Read(pi), (std::vector<int>{120, 220, 2, 1010, 1010, 2}));
    EXPECT_EQ(Read(pi), (std::vector<int>{500, 500, 1, 1010, 1010, 0}));
    EXPECT_EQ(Read(pi), (std::vector<int>{500, 500, 2, 1010, 1010, 0}));
    EXPECT_EQ(pi->Tracks().a.state, 0);
    EXPECT_EQ(pi->Tracks().a.n, 0);
    EXPECT_EQ(Read(pi), std::vector<int>{});
}

TEST_F(DetectionTest, TwoTracksFollowTheirPredictions)
{
    struct Step {
        PointPair in;
        int aState, ax, bState, bx;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    auto one = [](int x) { return PointPair{x, 0, true, 0, 0, false}; };
    auto two = [](int x1, int x2) { return PointPair{x1, 0, true, x2, 0, true}; };
    const std::vector<Case> cases = {
        {"a jump of 600 from a moving track starts the other",
         {{one(1000), 1, 1000, 0, 0}, {one(1100), 1, 1100, 0, 0}, {one(1800), 2, 1100, 1, 1800}}},
        {"a jump just below 500 from the prediction is followed",
         {{one(1000), 1, 1000, 0, 0}, {one(1100), 1, 1100, 0, 0}, {one(1699), 1, 1699, 0, 0}}},
        {"after one sample the track follows any jump",
         {{one(1000), 1, 1000, 0, 0}, {one(2500), 1, 2500, 0, 0}}},
        {"both down: the single point goes to the nearer prediction",
         {{two(1000, 2000), 1, 1000, 1, 2000}, {two(1010, 2010), 1, 1010, 1, 2010}, {one(2030), 2, 1010, 1, 2030}}},
        {"one down: it takes the nearer of two points",
         {{one(1000), 1, 1000, 0, 0}, {two(3000, 1010), 1, 1010, 1, 3000}}},
        {"no point releases every down track",
         {{two(1000, 2000), 1, 1000, 1, 2000}, {PointPair{0, 0, false, 0, 0, false}, 2, 1000, 2, 2000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPointTrack t;
        std::memset(&t, 0, sizeof t);
        for (const Step& s : c.steps) {
            CProcessImage::TrackTwoPoints(s.in, t);
            EXPECT_EQ(t.a.state, s.aState);
            EXPECT_EQ(t.a.x, s.ax);
            EXPECT_EQ(t.b.state, s.bState);
            if (s.bState) {
                EXPECT_EQ(t.b.x, s.bx);
            }
            for (PointTrack* p : {&t.a, &t.b}) {
                if (p->state == 2) {
                    p->state = 0;
                    p->n = 0;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A camera that closes itself

TEST_F(DetectionTest, ACameraThatClosesItselfReleasesThePenInViewAndForgetsItsBlinks)
{
    pi->SetFrameCount(1000);  // detecting
    camera.SetFrames({qvcam::Spot(100, 50)});
    Steps(3);
    EXPECT_FALSE(pi->CameraLost());
    camera.CloseItself();
    EXPECT_FALSE(pi->Step());
    EXPECT_TRUE(pi->CameraLost());
    EXPECT_FALSE(pi->Step());
    EXPECT_EQ(Drain(), "SSSR") << "one release, after the spots";

    // Back: the first frame ends the loss. Then runs that, with the ones before a loss, would
    // blink the front button's code complete nothing: on 3, off 3, on 3, off 6, the loss, on 3.
    camera.Reopen();
    camera.SetFrames({Scene()});
    EXPECT_TRUE(pi->Step());
    EXPECT_FALSE(pi->CameraLost());
    Process(qvcam::BlinkRuns({3, 3, 3, 6}, qvcam::Spot(100, 50)));
    EXPECT_EQ(Without(Drain(), 'S'), "RR");
    camera.CloseItself();
    EXPECT_FALSE(pi->Step());
    EXPECT_EQ(Drain(), "") << "no pen in view: nothing to release";
    camera.Reopen();
    EXPECT_TRUE(pi->Step());
    Process(qvcam::BlinkRuns({3, 1}, qvcam::Spot(100, 50)));
    EXPECT_EQ(Without(Drain(), 'S'), "");
    // Without the loss, the same runs give the code.
    Process(qvcam::BlinkRuns({3, 3, 3, 6, 3, 1}, qvcam::Spot(100, 50)));
    EXPECT_EQ(Without(Drain(), 'S'), "RRF");
}

TEST_F(DetectionTest, ThePenDownWhenTheCameraClosedIsReadAsReleased)
{
    pi->SetFrameCount(1000);
    camera.SetFrames({qvcam::Spot(100, 50)});
    Steps(2);
    camera.CloseItself();
    pi->Step();
    const std::vector<int> down = Read(pi);
    ASSERT_EQ(down.size(), 6u);
    EXPECT_EQ(down[2], 1);
    EXPECT_EQ(Read(pi), down);
    std::vector<int> released = down;
    released[2] = 2;  // where it was
    EXPECT_EQ(Read(pi), released);
    EXPECT_EQ(Read(pi), std::vector<int>{});
}

TEST_F(DetectionTest, TheThreadOpensALostCameraAgainUntilItIsStopped)
{
    using namespace std::chrono;
    qvtest::TempInstall install;  // the thread reads its settings at its start and at each opening
    camera.SetFrames({Scene()});
    ASSERT_EQ(pi->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(pi->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.Taken() > 30; }, milliseconds(5000)));

    // Closed: lost at once, opened again after the pause, calibrated anew, back at its first frame.
    auto t0 = steady_clock::now();
    camera.CloseItself();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return pi->CameraLost(); }, milliseconds(2000)));
    ASSERT_TRUE(qvtest::WaitUntil([&] { return !pi->CameraLost(); }, milliseconds(3000)));
    EXPECT_GE(steady_clock::now() - t0, milliseconds(CProcessImage::kReopenFirstMs));
    EXPECT_EQ(camera.Reopens(), 1);
    // The calibration starts over: the picture controls are set again.
    EXPECT_TRUE(qvtest::WaitUntil([&] { return camera.ValuesOf(0).size() == 2; }, milliseconds(2000)));

    // A camera that does not open: tried once more after the short pause, then after the long one,
    // which a stop ends at once.
    camera.SetReopens(false);
    camera.CloseItself();
    ASSERT_TRUE(qvtest::WaitUntil([&] { return camera.Reopens() == 2; }, milliseconds(3000)));
    EXPECT_TRUE(pi->CameraLost());
    std::this_thread::sleep_for(milliseconds(100));  // into the long pause
    t0 = steady_clock::now();
    pi->RequestStop();
    pi->Wait();
    EXPECT_LT(steady_clock::now() - t0, qvtest::Scaled(milliseconds(300))) << "the stop waited for the pause";
    EXPECT_EQ(camera.Reopens(), 2);
}
