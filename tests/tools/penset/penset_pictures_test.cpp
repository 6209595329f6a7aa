// The pen-button tool's pictures as files: eleven 32 x 32 BMP pictures under the exact names the
// tool loads, no two alike, and its window icon.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../common/bmpfile.h"
#include "PenSetDialog.h"
#include "qvtest.h"

namespace {

// For each action index the tool's PenActionPicture name must equal the listed path, and that file
// in the source tree must be an uncompressed 32 x 32 BMP with a 40-byte info header.
TEST(PenSetPictures, ElevenActionsHaveAPictureEach)
{
    const char* const names[kPenActions] = {
        "Res/penset_res/New page.bmp",     "Res/penset_res/Save.bmp",         "Res/penset_res/Pre page.bmp",
        "Res/penset_res/Next page.bmp",    "Res/penset_res/Mouse.bmp",        "Res/penset_res/Pen.bmp",
        "Res/penset_res/Eraser.bmp",       "Res/penset_res/User define1.bmp", "Res/penset_res/User define2.bmp",
        "Res/penset_res/Orient.bmp",       "Res/penset_res/Start.BMP",
    };
    std::set<std::string> distinct;
    for (int action = 0; action < kPenActions; ++action) {
        SCOPED_TRACE(names[action]);
        EXPECT_EQ(wxString(PenActionPicture(action)), wxString::FromUTF8(names[action]));
        tooltest::BmpFile bmp(qvtest::SourceDir() + "/" + names[action]);
        ASSERT_TRUE(bmp.ok);
        EXPECT_EQ(bmp.width, 32);
        EXPECT_EQ(bmp.height, 32);
        EXPECT_EQ(bmp.headerSize, 40);
        EXPECT_EQ(bmp.compression, 0);
        // Pixel data goes into a set, so two actions sharing identical pictures shrink the set and
        // fail the size check below.
        distinct.insert(bmp.pixels);
    }
    EXPECT_EQ(distinct.size(), size_t(kPenActions));
    // Index 11 must give an empty name.
    EXPECT_EQ(wxString(PenActionPicture(11)), wxString());
}

TEST(PenSetPictures, TheWindowIconIsA32PixelPng)
{
    const std::string png = qvtest::ReadFile(qvtest::SourceDir() + "/Res/GAPanSet.png");
    // A PNG keeps an 8-byte signature, a 4-byte chunk length, the chunk type at 12 and the
    // big-endian width and height at 16 and 20; 24 bytes reach both.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // 0x20 is 32, so the picture must be 32 x 32.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
}

}  // namespace
