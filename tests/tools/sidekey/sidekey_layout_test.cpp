// What the pairing window shows, without a display: where the key icons lie on a screen, and the
// pictures it and the settings dialog load (sizes, formats, and the three states of each key
// told apart at the icon's centre).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../common/bmpfile.h"
#include "SideKeyWin.h"
#include "qvtest.h"

namespace {

TEST(SideKeyLayout, IconsLieInTwoColumnsOfFourteenRows)
{
    const struct {
        int width, height;
        int left, right;
        std::vector<int> tops;  // every row, or the first and the last
    } screens[] = {
        {1024, 768, 292, 665, {43, 91, 138, 185, 232, 280, 327, 374, 421, 469, 516, 563, 610, 658}},
        {1920, 1080, 561, 1293, {75, 939}},
        {800, 600, 225, 509, {27, 507}},
    };
    for (const auto& s : screens) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        double points[kSideKeySlots][2];
        SideKeyIconPositions(s.width, s.height, points);
        for (int row = 0; row < kSideKeyNames; ++row) {
            const wxPoint left = SideKeyIconCorner(points[row]);
            const wxPoint right = SideKeyIconCorner(points[kSideKeyNames + row]);
            EXPECT_EQ(left.x, s.left) << row;
            EXPECT_EQ(right.x, s.right) << row;
            // Both columns share the row heights.
            EXPECT_EQ(left.y, right.y) << row;
            if (s.tops.size() == kSideKeyNames) {
                EXPECT_EQ(left.y, s.tops[row]) << row;
            }
        }
        if (s.tops.size() == 2) {
            EXPECT_EQ(SideKeyIconCorner(points[0]).y, s.tops[0]);
            EXPECT_EQ(SideKeyIconCorner(points[13]).y, s.tops[1]);
        }
    }
    // The centre points themselves are kept unrounded.
    double points[kSideKeySlots][2];
    SideKeyIconPositions(1024, 768, points);
    EXPECT_DOUBLE_EQ(points[0][0], 307.2);
    EXPECT_DOUBLE_EQ(points[0][1], 58.8);
    EXPECT_DOUBLE_EQ(points[27][0], 680.8);
    EXPECT_DOUBLE_EQ(points[27][1], 0.9 * 768 - 18);
}

TEST(SideKeyLayout, KeysUseTheirPicturesStems)
{
    const char* const stems[] = {"NewPage", "Save",     "PrePage", "NextPage",    "Mouse",
                                 "BlackPen", "RedPen",  "BluePen", "GreenPen",    "Eraser",
                                 "UserDefine2", "UserDefine1", "Orient", "Start"};
    for (int key = 0; key < kSideKeyNames; ++key) EXPECT_STREQ(SideKeyStem(key), stems[key]) << key;
    EXPECT_STREQ(SideKeyStem(14), "");
    EXPECT_STREQ(SideKeyStem(-1), "");
}

TEST(SideKeyPictures, FortyTwoIconsOfThirtyFivePixelsTellTheirStateAtTheCentre)
{
    const std::string dir = qvtest::SourceDir() + "/Res/sidekey_res/";
    std::set<std::string> centres[4];
    for (int key = 0; key < kSideKeyNames; ++key) {
        std::set<std::string> states;
        for (int state = 1; state <= 3; ++state) {
            const std::string name = std::string(SideKeyStem(key)) + std::to_string(state) + ".bmp";
            SCOPED_TRACE(name);
            tooltest::BmpFile bmp(dir + name);
            ASSERT_TRUE(bmp.ok);
            EXPECT_EQ(bmp.width, 35);
            EXPECT_EQ(bmp.height, 35);
            EXPECT_EQ(bmp.headerSize, 40);
            EXPECT_EQ(bmp.compression, 0);
            states.insert(bmp.Hex(17, 17));
            centres[state].insert(bmp.Hex(17, 17));
        }
        EXPECT_EQ(states.size(), 3u) << SideKeyStem(key);
    }
    // One centre colour per state, the same for every key.
    for (int state = 1; state <= 3; ++state) EXPECT_EQ(centres[state].size(), 1u) << state;
}

TEST(SideKeyPictures, TheWindowIconIsXpmText)
{
    const std::string xpm = qvtest::ReadFile(qvtest::SourceDir() + "/Res/Sidekey.ico");
    EXPECT_EQ(xpm.rfind("/* XPM */\n", 0), 0u);
    EXPECT_NE(xpm.find("\n\"32 32 "), std::string::npos);
}

}  // namespace
