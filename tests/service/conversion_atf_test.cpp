// The camera board's projective converter: per-cell maps from a calibration seen in perspective,
// the cells reaching out to the camera frame's edges, the screen bounds, and the camera's
// effective area, against a real configuration file.
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "ConfigXML.h"
#include "Conversion.h"
#include "ScreenSize.h"
#include "distorted_grid.h"
#include "qvtest.h"

namespace {

const char* const kSection = "QVBoardWorkNY";
const int kW = 1024;
const int kH = 768;

using distortedgrid::Pt;

std::vector<Pt> Targets(int n)
{
    int cols, rows;
    CConversionBase::GridSize(n, &cols, &rows);
    return distortedgrid::GridTargets(cols, rows, kW, kH);
}

void StoreDots(const std::vector<Pt>& dots)
{
    std::vector<DoublePair> pairs;
    for (const Pt& p : dots) pairs.push_back({p.x, p.y});
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    ASSERT_TRUE(cfg.SetInt(kSection, "coordinate", "dotNum", static_cast<int>(dots.size())));
    if (!pairs.empty()) {
        ASSERT_TRUE(cfg.SetDoublePairList(kSection, "coordinate", "dot", static_cast<int>(pairs.size()), pairs.data()));
    }
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

// A perspective view of the screen: screen (X, Y) -> camera (x, y), and back.
struct View {
    double m[3][3];

    Pt Apply(const double a[3][3], double x, double y) const
    {
        const double w = a[2][0] * x + a[2][1] * y + a[2][2];
        return {(a[0][0] * x + a[0][1] * y + a[0][2]) / w, (a[1][0] * x + a[1][1] * y + a[1][2]) / w};
    }
    Pt ToCamera(double X, double Y) const { return Apply(m, X, Y); }
    Pt ToScreen(double x, double y) const
    {
        // The adjugate is the inverse up to a factor, which the division removes.
        const double(&a)[3][3] = m;
        const double inv[3][3] = {
            {a[1][1] * a[2][2] - a[1][2] * a[2][1], a[0][2] * a[2][1] - a[0][1] * a[2][2],
             a[0][1] * a[1][2] - a[0][2] * a[1][1]},
            {a[1][2] * a[2][0] - a[1][0] * a[2][2], a[0][0] * a[2][2] - a[0][2] * a[2][0],
             a[0][2] * a[1][0] - a[0][0] * a[1][2]},
            {a[1][0] * a[2][1] - a[1][1] * a[2][0], a[0][1] * a[2][0] - a[0][0] * a[2][1],
             a[0][0] * a[1][1] - a[0][1] * a[1][0]},
        };
        return Apply(inv, x, y);
    }
};

// Tilted, turned and seen from the side: no two cells' edges are parallel.
const View kTilted = {{{2.6, 0.3, 300}, {0.2, 2.5, 200}, {0.0001, 0.00005, 1}}};

std::vector<Pt> SeenThrough(const View& v, int n)
{
    std::vector<Pt> dots;
    for (const Pt& t : Targets(n)) dots.push_back(v.ToCamera(t.x, t.y));
    return dots;
}

// dot k = the target scaled by (sx, sy) and shifted by (ox, oy).
std::vector<Pt> Scaled(int n, double sx, double sy, double ox = 0, double oy = 0)
{
    std::vector<Pt> dots;
    for (const Pt& t : Targets(n)) dots.push_back({ox + sx * t.x, oy + sy * t.y});
    return dots;
}

// A 3 x 3 calibration with the given x and y of the columns and rows.
std::vector<Pt> Grid3(const double xs[3], const double ys[3])
{
    std::vector<Pt> dots;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) dots.push_back({xs[i], ys[j]});
    return dots;
}

class ConversionAtfTest : public qvtest::TempInstallTest {
protected:
    void SetUp() override { SetScreenSizeOverride(kW, kH); }
    void TearDown() override { SetScreenSizeOverride(0, 0); }

    CConversionATF* Make()
    {
        conv.reset(static_cast<CConversionATF*>(
            CConversionBase::CreateConversion(kSection, "coordinate", CONVERTER_PROJECTIVE)));
        testing::internal::CaptureStdout();
        conv->Refresh();
        testing::internal::GetCapturedStdout();
        return conv.get();
    }
    bool Checked(double x, double y, int out[2])
    {
        const double pt[2] = {x, y};
        return conv->ConvertChecked(pt, out);
    }
    std::vector<int> Area()
    {
        int a[4];
        conv->GetEffectiveArea(a);
        return {a[0], a[1], a[2], a[3]};
    }

    std::unique_ptr<CConversionATF> conv;
};

TEST_F(ConversionAtfTest, EffectiveAreaFromTheOuterPoints)
{
    const double up[3] = {500, 1600, 2700}, upY[3] = {300, 1200, 2100};
    const double down[3] = {2700, 1600, 500}, downY[3] = {2100, 1200, 300};
    const double wide[3] = {100, 1600, 3100};
    struct Case {
        const char* what;
        std::vector<Pt> dots;
        std::vector<int> area;  // xMax, xMin, yMin, yMax
    } cases[] = {
        {"x 500..2700, y 300..2100", Grid3(up, upY), {292, 28, 10, 230}},
        {"the camera upside down", Grid3(down, downY), {292, 28, 10, 230}},
        {"margins beyond the frame are held at its edges", Grid3(wide, upY), {320, 0, 10, 230}},
        {"uncalibrated", {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreDots(c.dots);
        Make();
        EXPECT_EQ(Area(), c.area);
    }
}

// A calibration seen through one exact perspective view: every cell's map is the inverse view,
// so every integer camera point inside the calibrated area converts to that, truncated.
TEST_F(ConversionAtfTest, PerspectiveCalibrationConvertsAsTheInverseView)
{
    for (int n : {9, 12, 20, 25}) {
        SCOPED_TRACE(n);
        StoreDots(SeenThrough(kTilted, n));
        Make();
        int cols, rows;
        CConversionBase::GridSize(n, &cols, &rows);
        EXPECT_EQ(conv->CellCount(), (cols - 1) * (rows - 1));
        int checked = 0;
        for (int x = 0; x < 3200; x += 7) {
            for (int y = 0; y < 2400; y += 7) {
                const Pt s = kTilted.ToScreen(x, y);
                // Inside the outer targets, and not within rounding of a pixel boundary.
                if (s.x <= 41 || s.x >= 982 || s.y <= 31 || s.y >= 736) continue;
                if (std::fabs(s.x - std::round(s.x)) < 1e-6 || std::fabs(s.y - std::round(s.y)) < 1e-6) continue;
                int out[2] = {-1, -1};
                ASSERT_TRUE(Checked(x, y, out)) << x << "," << y;
                ASSERT_EQ(out[0], static_cast<int>(s.x)) << x << "," << y;
                ASSERT_EQ(out[1], static_cast<int>(s.y)) << x << "," << y;
                ++checked;
            }
        }
        EXPECT_GT(checked, 50000);
    }
}

// A calibration with a distortion of its own in every cell (a camera that sees the screen
// unevenly stretched, through a lens with barrel distortion): each cell converts through its own
// map. Near each corner of each cell the camera point converts to the screen point it shows;
// through a neighbouring cell's map it would land tens of pixels off.
TEST_F(ConversionAtfTest, PointsNearEachCellsCornersConvertThroughThatCell)
{
    for (int n : {9, 12, 20, 25}) {
        SCOPED_TRACE(n);
        int cols, rows;
        CConversionBase::GridSize(n, &cols, &rows);
        const std::vector<Pt> targets = distortedgrid::GridTargets(cols, rows, kW, kH);
        StoreDots(distortedgrid::Calibration(targets));
        Make();
        ASSERT_EQ(conv->CellCount(), (cols - 1) * (rows - 1));
        for (const distortedgrid::Probe& p : distortedgrid::CornerProbes(targets, cols, rows)) {
            SCOPED_TRACE(testing::Message() << "cell at " << p.col << "," << p.row << ", near point " << p.corner);
            const int cell = p.col * (rows - 1) + p.row;
            int corners[4][2];
            ASSERT_TRUE(conv->CellCorners(cell, corners));
            ASSERT_TRUE(CConversionATF::PointInPolygon(corners, 4, int(p.board.x), int(p.board.y)))
                << "the probe lies in the cell";
            int out[2] = {-1, -1};
            ASSERT_TRUE(Checked(p.board.x, p.board.y, out));
            EXPECT_NEAR(out[0], p.screen.x, 9);
            EXPECT_NEAR(out[1], p.screen.y, 9);
        }
    }
}

// The outer cells reach the frame's edges: every frame point lies in exactly one cell, and the
// points shared by two cells' edges belong to one of them.
TEST_F(ConversionAtfTest, EveryFramePointLiesInExactlyOneCell)
{
    StoreDots(SeenThrough(kTilted, 9));
    Make();
    const int cells = conv->CellCount();
    ASSERT_EQ(cells, 4);
    int corners[4][4][2];
    for (int c = 0; c < cells; ++c) ASSERT_TRUE(conv->CellCorners(c, corners[c]));
    EXPECT_EQ(corners[0][0][0], 0);
    EXPECT_EQ(corners[0][0][1], 0);
    EXPECT_EQ(corners[3][2][0], 3200);
    EXPECT_EQ(corners[3][2][1], 2400);
    long misses = 0, doubles = 0;
    for (int y = 0; y < 2400; ++y) {
        for (int x = 0; x < 3200; ++x) {
            int in = 0;
            for (int c = 0; c < cells; ++c) in += CConversionATF::PointInPolygon(corners[c], 4, x, y);
            misses += in == 0;
            doubles += in > 1;
        }
    }
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(doubles, 0);
}

TEST(PointInPolygon, EdgesOfASquareAndOfASkewedQuad)
{
    const int square[4][2] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    const int skewed[4][2] = {{0, 0}, {30, 5}, {25, 40}, {-5, 30}};
    struct Case {
        const int (*poly)[2];
        int x, y;
        bool inside;
    } cases[] = {
        {square, 15, 15, true},  {square, 10, 15, true},  {square, 15, 10, true},  {square, 10, 10, true},
        {square, 20, 15, false}, {square, 15, 20, false}, {square, 20, 20, false}, {square, 9, 15, false},
        {skewed, 12, 20, true},  {skewed, 27, 4, false},  {skewed, -5, 29, false}, {skewed, -4, 29, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CConversionATF::PointInPolygon(c.poly, 4, c.x, c.y), c.inside) << c.x << "," << c.y;
}

// Camera = 3 x screen (points a third of a pixel off, clear of rounding): the screen's bounds themselves are accepted, one pixel beyond is refused
// (and still written out); near the frame's corners the outer cells convert, whichever way the
// camera sees the screen.
TEST_F(ConversionAtfTest, ScreenBoundsAndFrameCorners)
{
    struct Case {
        const char* what;
        bool mirrored;
        double x, y;
        bool ok;
        int X, Y;
    } cases[] = {
        {"x at the screen width", false, 3073, 1501, true, 1024, 500},
        {"just below the next pixel", false, 3074, 1501, true, 1024, 500},
        {"x one beyond", false, 3076, 1501, false, 1025, 500},
        {"y at the screen height", false, 1501, 2305, true, 500, 768},
        {"y one beyond", false, 1501, 2308, false, 500, 769},
        {"top left of the frame", false, 5, 5, true, 1, 1},
        {"bottom right of the frame, mirrored", true, 3195, 2395, true, 1, 1},
        {"top left of the frame, mirrored: off the screen", true, 5, 5, false, 1065, 798},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreDots(c.mirrored ? Scaled(9, -3, -3, 3200, 2400) : Scaled(9, 3, 3));
        Make();
        int out[2] = {-7, -7};
        EXPECT_EQ(Checked(c.x, c.y, out), c.ok);
        EXPECT_EQ(out[0], c.X);
        EXPECT_EQ(out[1], c.Y);
        const double pt[2] = {c.x, c.y};
        const ScreenPoint p = conv->Convert(pt);
        EXPECT_EQ(p.x, c.ok ? c.X : 0);
        EXPECT_EQ(p.y, c.ok ? c.Y : 0);
    }
}

TEST_F(ConversionAtfTest, RefusedPointsLeaveTheOutputAlone)
{
    const double inf = HUGE_VAL;
    struct Case {
        const char* what;
        bool calibrated;
        double x, y;
    } cases[] = {
        {"uncalibrated", false, 1600, 1200},
        {"not a number", true, std::nan(""), 1200},
        {"infinite", true, 1600, -inf},
        {"far beyond the int range", true, 1e300, 1200},
        {"beyond the frame", true, 3300, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreDots(c.calibrated ? Scaled(9, 3, 3) : std::vector<Pt>{});
        Make();
        int out[2] = {-7, -7};
        EXPECT_FALSE(Checked(c.x, c.y, out));
        EXPECT_EQ(out[0], -7);
        EXPECT_EQ(out[1], -7);
        const double pt[2] = {c.x, c.y};
        const ScreenPoint p = conv->Convert(pt);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
    }
}

// A cell whose corners are (nearly) on one line has no projective map: like a singular one it
// converts nothing, and the other cells convert as before. A sharp but real corner still
// converts. The top-left cell of a camera = 3 x screen calibration, its top-right corner (point
// 3) moved onto the line from its top-left to its bottom-right corner, or near it.
TEST_F(ConversionAtfTest, CellWithCornersOnALineConvertsNothing)
{
    const std::vector<Pt> plain = Scaled(9, 3, 3);
    // Three tenths of the way from point 0 to point 4, and half way.
    const Pt onLine = {plain[0].x + 0.3 * (plain[4].x - plain[0].x), plain[0].y + 0.3 * (plain[4].y - plain[0].y)};
    const Pt middle = {(plain[0].x + plain[4].x) / 2, (plain[0].y + plain[4].y) / 2};
    struct Case {
        const char* what;
        Pt point3;
        bool converts;
    } cases[] = {
        {"three corners on a line", onLine, false},
        {"three corners on a line, one half way", middle, false},
        {"two tenths of a pixel off the line", {onLine.x, onLine.y + 2}, false},
        {"two corners at one point", plain[0], false},
        {"a sharp but real corner", {onLine.x, onLine.y - 150}, true},
    };
    // Inside the top-left cell whichever way its corner lies, and inside the bottom-right cell.
    const double inCell0[][2] = {{592, 798}, {300, 1000}, {1000, 1000}};
    const double inCell3[2] = {2200, 1801};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Pt> dots = plain;
        dots[3] = c.point3;
        StoreDots(dots);
        Make();
        for (const auto& p : inCell0) {
            int out[2] = {-7, -7};
            EXPECT_EQ(Checked(p[0], p[1], out), c.converts) << p[0] << "," << p[1];
            if (!c.converts) {
                EXPECT_EQ(out[0], -7);
                EXPECT_EQ(out[1], -7);
                const ScreenPoint s = conv->Convert(p);
                EXPECT_EQ(s.x, 0);
                EXPECT_EQ(s.y, 0);
            }
        }
        double map[8];
        conv->CellMap(0, map);
        if (c.converts) {
            // Its map sends each of its corners to the corner's target.
            const std::vector<Pt> targets = Targets(9);
            for (int k : {0, 3, 4, 1}) {
                const double w = map[6] * dots[k].x + map[7] * dots[k].y + 1;
                EXPECT_NEAR((map[0] * dots[k].x + map[1] * dots[k].y + map[2]) / w, targets[k].x, 1e-6) << k;
                EXPECT_NEAR((map[3] * dots[k].x + map[4] * dots[k].y + map[5]) / w, targets[k].y, 1e-6) << k;
            }
        }
        int out[2] = {-7, -7};
        EXPECT_TRUE(Checked(inCell3[0], inCell3[1], out));
        EXPECT_EQ(out[0], 733);
        EXPECT_EQ(out[1], 600);
    }
}

// The outer points are moved for the cells only: an Update whose file does not load maps from
// the calibrated points again, not from the frame's edges.
TEST_F(ConversionAtfTest, UpdateAfterAFailedLoadKeepsTheMaps)
{
    StoreDots(SeenThrough(kTilted, 9));
    Make();
    const std::vector<int> area = Area();
    const double probes[][2] = {{400, 300}, {1600, 1200}, {2900, 2200}, {1000, 1900}};
    std::vector<int> before;
    for (const auto& p : probes) {
        int out[2] = {0, 0};
        Checked(p[0], p[1], out);
        before.insert(before.end(), {out[0], out[1]});
    }
    ASSERT_EQ(std::remove(QV_CONFIG_FILE), 0);
    testing::internal::CaptureStdout();
    conv->Update();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(conv->GetDotNum(), 9);
    EXPECT_EQ(Area(), area);
    std::vector<int> after;
    for (const auto& p : probes) {
        int out[2] = {0, 0};
        Checked(p[0], p[1], out);
        after.insert(after.end(), {out[0], out[1]});
    }
    EXPECT_EQ(after, before);
}

}  // namespace
