// Orientation and side-key capture against a real configuration file.
#include <functional>
#include <string>

#include "ConfigXML.h"
#include "OrientProcess.h"
#include "recording.h"
#include "qvtest.h"

namespace {

using qvtest::FakeClock;
using qvtest::RecordingHost;

// The start tag of the first element named name, attributes included; empty when absent.
std::string StartTag(const std::string& xml, const std::string& name)
{
    // Only a start tag with at least one attribute matches, since the search needs a space after
    // the name; a bare "<name>" counts as absent.
    const size_t at = xml.find("<" + name + " ");
    if (at == std::string::npos) return "";
    return xml.substr(at, xml.find('>', at) + 1 - at);
}

class OrientTest : public qvtest::TempInstallTest {
protected:
    // Writes the per-target sample count into the section's Constants and saves it, so a
    // COrientProcess built afterwards reads the new value; an ASSERT failure here returns only
    // from this helper.
    void SetKeep(const char* section, const char* value)
    {
        CConfigXML cfg;
        ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
        ASSERT_TRUE(cfg.SetString(section, "Constants", "ORIENT_RECV_DATA_SIZE", value));
        ASSERT_TRUE(cfg.Save());
        cfg.Close();
    }

    // One touch of n samples; sample i (counting from 0) is point(i). Returns the index of the
    // sample that completed the capture, or -1.
    int Touch(COrientProcess& p, int n, const std::function<std::pair<int, int>(int)>& point)
    {
        // Stays -1 unless AddSample reports completion, which happens only on the sample that
        // finishes the last target of the capture.
        int done = -1;
        for (int i = 0; i < n; ++i) {
            auto xy = point(i);
            if (p.AddSample(xy.first, xy.second)) {
                EXPECT_EQ(done, -1) << "completed twice";
                done = i;
            }
        }
        // Ending the touch is what lets the next touch start a new sample table; without it later
        // samples would join this touch.
        p.ResetTouch();  // pen up
        return done;
    }

    FakeClock clock;
    RecordingHost host;
};

// Each target takes Skip() leading samples and then Keep() samples; the sample after those (index
// 8 + 20 = 28) closes the target.
TEST_F(OrientTest, NineTargetsGiveNineNoticesAndTheStoredCalibration)
{
    COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
    ASSERT_TRUE(p.Begin(9, CAPTURE_ORIENT));
    EXPECT_EQ(p.Keep(), 20);
    EXPECT_EQ(p.Skip(), 8);
    for (int t = 0; t < 9; ++t) {
        SCOPED_TRACE(t);
        // Kept x rise by 1 (smallest first, largest last); kept y cycle 1, 2, 0 (smallest third).
        auto point = [t](int i) {
            // Kept samples are i = 8..27, so k = 0..19; dropping x's 0 and 19 leaves 1..18, whose
            // mean is 171 / 18 = 9.5.
            const int k = i - 8;
            // For k = 0..19, (k + 1) % 3 gives seven 1s, seven 2s and six 0s; dropping one 0 and
            // one 2 leaves 19 / 18 = 1.055556.
            return std::make_pair(100 * t + k, 50 * t + (k + 1) % 3);
        };
        // Samples 29..39 follow the closed target within the same touch and must not start the
        // next one.
        const int done = Touch(p, 40, point);  // a long touch completes one target only
        EXPECT_EQ(done, t == 8 ? 28 : -1);
        EXPECT_EQ(host.Count("notice fin"), t + 1);
        EXPECT_EQ(p.Current(), t + 1);
    }
    const std::string file = install.Config();
    const std::string coord = StartTag(file, "coordinate");
    EXPECT_NE(coord.find("dotNum=\"9\""), std::string::npos) << coord;
    for (int t = 0; t < 9; ++t) {
        char want[64];
        // The stored point is the trimmed mean of target t: x 100t + 9.5 and y 50t + 1.055556,
        // printed with six decimals.
        std::snprintf(want, sizeof want, "dot%d=\"(%d.500000,%d.055556)\"", t, 100 * t + 9, 50 * t + 1);
        EXPECT_NE(coord.find(want), std::string::npos) << want << " in " << coord;
    }
    EXPECT_EQ(coord.find("dot9="), std::string::npos);
    // Complete: further samples do nothing until the next Begin.
    EXPECT_EQ(Touch(p, 40, [](int) { return std::make_pair(1, 1); }), -1);
    EXPECT_EQ(host.Count("notice fin"), 9);
}

TEST_F(OrientTest, TrimmedMeanDropsSmallestAndLargestPerAxis)
{
    SetKeep("QVBoardWorkGAPD", "4");
    COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
    ASSERT_TRUE(p.Begin(1, CAPTURE_ORIENT));
    const int xs[4] = {10, 40, 20, 30};
    const int ys[4] = {5, 1, 9, 3};
    // Samples 0..7 fall in the skipped part, so their extreme values must not reach the mean.
    auto point = [&](int i) { return i < 8 ? std::make_pair(-1000, 1000) : std::make_pair(xs[(i - 8) % 4], ys[(i - 8) % 4]); };
    EXPECT_EQ(Touch(p, 13, point), 12);
    double x, y;
    p.Result(0, &x, &y);
    // The kept x values 10, 40, 20, 30 lose 10 and 40, giving (20 + 30) / 2; y values 5, 1, 9, 3
    // lose 1 and 9, giving 4.
    EXPECT_DOUBLE_EQ(x, 25);
    EXPECT_DOUBLE_EQ(y, 4);
}

TEST_F(OrientTest, ShortTouchCompletesNothingAndTheNextStartsAfresh)
{
    COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
    ASSERT_TRUE(p.Begin(2, CAPTURE_ORIENT));
    // 28 samples are exactly skip plus keep; the closing 29th sample never arrives, so the 999s
    // are discarded at pen up.
    EXPECT_EQ(Touch(p, 28, [](int) { return std::make_pair(999, 999); }), -1);
    EXPECT_EQ(host.Count("notice fin"), 0);
    EXPECT_EQ(Touch(p, 29, [](int) { return std::make_pair(7, 8); }), -1);
    EXPECT_EQ(host.Count("notice fin"), 1);
    double x, y;
    p.Result(0, &x, &y);
    EXPECT_DOUBLE_EQ(x, 7);
    EXPECT_DOUBLE_EQ(y, 8);
}

TEST_F(OrientTest, UnfinishedCaptureLeavesTheFileAsItWas)
{
    const std::string before = install.Config();
    COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
    ASSERT_TRUE(p.Begin(9, CAPTURE_ORIENT));
    // Eight of the nine targets are complete, so nothing has been written yet; the file is saved
    // only when the last target completes.
    for (int t = 0; t < 8; ++t) Touch(p, 29, [](int) { return std::make_pair(5, 5); });
    EXPECT_EQ(host.Count("notice fin"), 8);
    // A new Begin drops the eight captured targets, and one target of four does not finish the
    // capture.
    ASSERT_TRUE(p.Begin(4, CAPTURE_ORIENT));  // the tool gave up and started again
    Touch(p, 29, [](int) { return std::make_pair(5, 5); });
    EXPECT_EQ(install.Config(), before);
}

TEST_F(OrientTest, SampleCountIsClampedAndTargetCountChecked)
{
    const struct {
        const char* setting;
        int keep;
    } keeps[] = {{"0", 3}, {"", 3}, {"2", 3}, {"-5", 3}, {"3", 3}, {"200", 200}, {"100000", 200}};
    for (const auto& k : keeps) {
        SCOPED_TRACE(k.setting);
        SetKeep("QVBoardWorkGAPD", k.setting);
        COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
        ASSERT_TRUE(p.Begin(1, CAPTURE_ORIENT));
        EXPECT_EQ(p.Keep(), k.keep);
        // A touch long enough for the largest table completes the one target, inside the tables.
        EXPECT_EQ(Touch(p, 8 + 200 + 5, [](int i) { return std::make_pair(i, -i); }), 8 + k.keep);
    }
    COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
    // Each rejected Begin leaves TargetCount() at 0.
    for (int count : {0, -1, 31, 1000}) EXPECT_FALSE(p.Begin(count, CAPTURE_ORIENT)) << count;
    EXPECT_EQ(p.TargetCount(), 0);
    EXPECT_TRUE(p.Begin(30, CAPTURE_SIDEKEY));
    EXPECT_TRUE(p.Begin(1, CAPTURE_ORIENT));
}

TEST_F(OrientTest, SideKeyPlacementWritesKeysWithoutACount)
{
    SetKeep("QVBoardWorkGAPD", "3");
    const std::string before = install.Config();
    COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
    ASSERT_TRUE(p.Begin(28, CAPTURE_SIDEKEY));
    int done = -1;
    // With a keep of 3, each 12-sample touch is 8 skipped samples, 3 kept samples and 1 closing
    // sample, so the last key completes at index 11.
    for (int k = 0; k < 28; ++k) done = Touch(p, 12, [k](int) { return std::make_pair(k * 10, k * 20); });
    EXPECT_EQ(done, 11);
    EXPECT_EQ(host.Count("notice fin"), 28);
    const std::string file = install.Config();
    const std::string hot = StartTag(file, "HOTKEY");
    EXPECT_NE(hot.find("key0=\"(0.000000,0.000000)\""), std::string::npos) << hot;
    EXPECT_NE(hot.find("key27=\"(270.000000,540.000000)\""), std::string::npos) << hot;
    EXPECT_EQ(hot.find("key28"), std::string::npos);
    // Side-key placement writes only key0..key27 and no count attribute, unlike the dotNum
    // attribute of the calibration.
    EXPECT_EQ(hot.find("Num"), std::string::npos);
    // The calibration is untouched.
    EXPECT_FALSE(StartTag(before, "coordinate").empty());
    EXPECT_EQ(StartTag(file, "coordinate"), StartTag(before, "coordinate"));
}

TEST_F(OrientTest, SixteenByteBoardSkipsTwelveSamples)
{
    // The second constructor argument sets the skip, so samples 0..11 are dropped and the 20 kept
    // samples close at index 32.
    COrientProcess p(wxT("QVBoardWorkVU"), 12);
    EXPECT_EQ(p.Skip(), 12);
    ASSERT_TRUE(p.Begin(1, CAPTURE_ORIENT));
    EXPECT_EQ(Touch(p, 40, [](int i) { return std::make_pair(i < 12 ? 9999 : 1, 1); }), 32);
    double x, y;
    p.Result(0, &x, &y);
    EXPECT_DOUBLE_EQ(x, 1);
}

TEST_F(OrientTest, FailedSaveSaysSoAndKeepsTheNotices)
{
    // This file has no coordinate element, and the test expects the save of the finished
    // calibration to fail on it.
    install.SetConfig("<QVConfig><QVBoardWorkGAPD><Constants ORIENT_RECV_DATA_SIZE=\"3\" /></QVBoardWorkGAPD></QVConfig>");
    const std::string before = install.Config();
    COrientProcess p(wxT("QVBoardWorkGAPD"), 8);
    ASSERT_TRUE(p.Begin(2, CAPTURE_ORIENT));
    testing::internal::CaptureStdout();
    Touch(p, 12, [](int) { return std::make_pair(1, 1); });
    const int done = Touch(p, 12, [](int) { return std::make_pair(2, 2); });
    const std::string out = testing::internal::GetCapturedStdout();
    // A failed save still ends the capture and sends the notice for each target; the failure
    // appears only as a line on stdout.
    EXPECT_EQ(done, 11) << "the handler still ends the capture";
    EXPECT_EQ(host.Count("notice fin"), 2);
    EXPECT_NE(out.find("calibration not saved: "), std::string::npos) << out;
    EXPECT_EQ(install.Config(), before);
}

}  // namespace
