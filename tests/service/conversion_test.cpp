// Grid converter: targets, cell choice, interpolation, rounding and clamping, against a real
// configuration file.
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ConfigXML.h"
#include "Conversion.h"
#include "ScreenSize.h"
#include "distorted_grid.h"
#include "qvtest.h"

namespace {

// The configuration section that StoreDots writes and every converter built by Make reads, always
// under the key "coordinate".
const char* const kSection = "QVBoardWorkGAPD";

using distortedgrid::Pt;

// The targets of n points on a W x H screen, by the grid rule.
std::vector<Pt> Targets(int n, int W, int H)
{
    // GridSize picks the column and row counts for n points through its out-parameters.
    // GridTargets then numbers the points column by column, so k = i * rows + j. For n = 9 that is
    // a 3 x 3 grid, and on 1024 x 768 the x values are trunc(40.96 + i * 471.04) = 40, 512, 983.
    int cols, rows;
    CConversionBase::GridSize(n, &cols, &rows);
    return distortedgrid::GridTargets(cols, rows, W, H);
}

// Writes the count and the point list to the real configuration file, which the next Refresh or
// Update reads. A failed ASSERT here returns only from this helper, and the calling test goes on.
void StoreDots(int dotNum, const std::vector<Pt>& dots)
{
    std::vector<DoublePair> pairs;
    for (const Pt& p : dots) pairs.push_back({p.x, p.y});
    CConfigXML cfg;
    ASSERT_TRUE(cfg.Open(QV_CONFIG_FILE));
    ASSERT_TRUE(cfg.SetInt(kSection, "coordinate", "dotNum", dotNum));
    // With no points only the count is written, which is how NoCalibrationGivesOrigin stores a
    // zero count.
    if (!pairs.empty()) {
        ASSERT_TRUE(cfg.SetDoublePairList(kSection, "coordinate", "dot", static_cast<int>(pairs.size()), pairs.data()));
    }
    ASSERT_TRUE(cfg.Save());
    cfg.Close();
}

// A board that only scales: dot k = (sx Tx, sy Ty).
std::vector<Pt> ScaleBoard(int n, double sx, double sy, int W = 1024, int H = 768)
{
    // Every dot is its target scaled, so conversion is exactly (x / sx, y / sy). With sx = 4 and
    // sy = 5, board (100, 100) gives screen (25, 20).
    std::vector<Pt> t = Targets(n, W, H);
    for (Pt& p : t) p = {p.x * sx, p.y * sy};
    return t;
}

class ConversionTest : public qvtest::TempInstallTest {
protected:
    // Every fixture test sees a 1024 x 768 screen whatever display is present. TearDown passes (0,
    // 0), which ends the override, as the ScreenSize test shows.
    void SetUp() override { SetScreenSizeOverride(1024, 768); }
    void TearDown() override { SetScreenSizeOverride(0, 0); }

    CConversion* Make()
    {
        // A fresh converter each time, so no earlier test's points carry over. Refresh loads what
        // StoreDots just saved, so StoreDots must come first.
        conv.reset(new CConversion(kSection, "coordinate"));
        conv->Refresh();
        return conv.get();
    }
    // Requires Make to have run, because conv is empty until then.
    ScreenPoint At(double x, double y)
    {
        const double pt[2] = {x, y};
        return conv->Convert(pt);
    }

    std::unique_ptr<CConversion> conv;
};

// Evaluates p once into q_, so the conversion in p runs a single time for both checks.
#define EXPECT_POINT(p, ex, ey)          \
    do {                                 \
        const ScreenPoint q_ = (p);      \
        EXPECT_EQ(q_.x, ex) << "x";      \
        EXPECT_EQ(q_.y, ey) << "y";      \
    } while (0)

TEST_F(ConversionTest, NineTargetsOn1024x768)
{
    // The targets traced from the grid rule: y = trunc(30.72 + j * 353.28) gives 30, 384 and 737
    // (737.28 truncated).
    const Pt expected[9] = {{40, 30}, {40, 384}, {40, 737}, {512, 30}, {512, 384}, {512, 737}, {983, 30}, {983, 384}, {983, 737}};
    std::vector<Pt> t = Targets(9, 1024, 768);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(t[k].x, expected[k].x) << k;
        EXPECT_EQ(t[k].y, expected[k].y) << k;
    }
    // The converter pairs dot k with that target: a board whose dots are the targets is identity.
    StoreDots(9, std::vector<Pt>(expected, expected + 9));
    Make();
    for (int k = 0; k < 9; ++k) EXPECT_POINT(At(expected[k].x, expected[k].y), int(expected[k].x), int(expected[k].y));
}

TEST_F(ConversionTest, ScaleBoardIsExactForEveryLayout)
{
    // Covers every layout from 4 to 25 points with one board scaled by 4 in x and 5 in y.
    for (int n : {4, 9, 12, 20, 25}) {
        SCOPED_TRACE(n);
        std::vector<Pt> dots = ScaleBoard(n, 4, 5);
        StoreDots(n, dots);
        Make();
        std::vector<Pt> t = Targets(n, 1024, 768);
        for (size_t k = 0; k < dots.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_POINT(At(dots[k].x, dots[k].y), int(t[k].x), int(t[k].y));
        }
        // Dot 0 is at (160, 150) for every n, so (100, 100) lies outside the grid. The exact
        // result shows the edge cells extend the same linear map beyond it. (3500, 500) gives 3500
        // / 4 = 875 and 500 / 5 = 100.
        EXPECT_POINT(At(100, 100), 25, 20);
        EXPECT_POINT(At(2000, 2000), 500, 400);
        EXPECT_POINT(At(3500, 500), 875, 100);
    }
}

// A calibration with a distortion of its own in every cell: each cell converts through its own
// four points. Near each corner of each cell the pointer lands where the board shows the screen;
// through a neighbouring cell it would land tens of pixels off.
TEST_F(ConversionTest, PointsNearEachCellsCornersConvertThroughThatCell)
{
    for (int n : {9, 20, 25}) {
        SCOPED_TRACE(n);
        int cols, rows;
        CConversionBase::GridSize(n, &cols, &rows);
        const std::vector<Pt> targets = distortedgrid::GridTargets(cols, rows, 1024, 768);
        StoreDots(n, distortedgrid::Calibration(targets));
        Make();
        for (const distortedgrid::Probe& p : distortedgrid::CornerProbes(targets, cols, rows)) {
            SCOPED_TRACE(testing::Message() << "cell at " << p.col << "," << p.row << ", near point " << p.corner);
            // The cell's top-left index uses the same column-major numbering as the targets.
            ASSERT_EQ(conv->ChooseCell(p.board.x, p.board.y).tl, p.col * rows + p.row) << "the probe lies in the cell";
            const ScreenPoint s = At(p.board.x, p.board.y);
            // The tolerance of 9 lies between the roughly 6 pixels of the cell's own map and the
            // 19 or more pixels of a neighbour's.
            EXPECT_NEAR(s.x, p.screen.x, 9);
            EXPECT_NEAR(s.y, p.screen.y, 9);
        }
    }
}

TEST_F(ConversionTest, RoundsHalfTowardZero)
{
    StoreDots(9, ScaleBoard(9, 2, 2));
    Make();
    // At scale 2, 201 becomes exactly 100.5, which goes down to 100. 201.000002 becomes
    // 100.500001, which goes up to 101, and 200.98 becomes 100.49, which gives 100.
    EXPECT_POINT(At(201, 201), 100, 100);
    EXPECT_POINT(At(201.000002, 201), 101, 100);
    EXPECT_POINT(At(201.02, 200.98), 101, 100);

    const struct {
        double v;
        int want;
    } cases[] = {{2.5, 2}, {2.51, 3}, {100.5, 100}, {100.500001, 101}, {-0.7, 0}, {2000, 1024},
                 {NAN, 0},  {INFINITY, 0}, {1e300, 0}};
    for (const auto& c : cases) EXPECT_EQ(RoundAndClamp(c.v, 1024), c.want) << c.v;
}

TEST_F(ConversionTest, ClampsToTheScreenSizeItself)
{
    StoreDots(9, ScaleBoard(9, 4, 5));
    Make();
    // The clamp reaches 1024 and 768, not one less. (2000, 4000) gives 500 and 800, and the 800
    // clamps to 768.
    EXPECT_POINT(At(100000, 100000), 1024, 768);
    EXPECT_POINT(At(-5000, -5000), 0, 0);
    EXPECT_POINT(At(4100, -10), 1024, 0);
    EXPECT_POINT(At(2000, 4000), 500, 768);
}

TEST_F(ConversionTest, NoCalibrationGivesOrigin)
{
    StoreDots(0, {});
    Make();
    EXPECT_EQ(conv->GetDotNum(), 0);
    for (Pt p : {Pt{0, 0}, Pt{100, 100}, Pt{4000, 3000}}) {
        EXPECT_POINT(At(p.x, p.y), 0, 0);
        // Seeding with -1 shows that ConvertChecked writes the origin even when it reports
        // failure.
        int out[2] = {-1, -1};
        const double pt[2] = {p.x, p.y};
        EXPECT_FALSE(conv->ConvertChecked(pt, out));
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
    }
    int out[2];
    const double pt[2] = {100, 100};
    StoreDots(9, ScaleBoard(9, 4, 5));
    // Update makes the existing converter reread the file, so a zero count is not final. (100,
    // 100) then gives (25, 20) at scale 4 by 5.
    conv->Update();  // a capture saved new points
    EXPECT_TRUE(conv->ConvertChecked(pt, out));
    EXPECT_EQ(out[0], 25);
    EXPECT_EQ(out[1], 20);
}

TEST_F(ConversionTest, NinePointTiesGoLeftAndUp)
{
    std::vector<Pt> dots = ScaleBoard(9, 4, 5);
    StoreDots(9, dots);
    Make();
    // dots[4] is the centre point (2048, 1920), shared by all four cells. Exactly on it the
    // top-left cell wins, while 1 below or 1e-9 to the right moves to the lower or the right cell.
    // Each cell lists tl, tr, bl, br as column-major indices.
    const Pt c = dots[4];
    auto cell = [&](double x, double y) {
        CConversion::Cell k = conv->ChooseCell(x, y);
        return std::vector<int>{k.tl, k.tr, k.bl, k.br};
    };
    EXPECT_EQ(cell(c.x, c.y), (std::vector<int>{0, 3, 1, 4}));
    EXPECT_EQ(cell(c.x, c.y + 1), (std::vector<int>{1, 4, 2, 5}));
    EXPECT_EQ(cell(c.x + 1e-9, c.y), (std::vector<int>{3, 6, 4, 7}));
    EXPECT_EQ(cell(c.x + 1, c.y + 1), (std::vector<int>{4, 7, 5, 8}));
}

TEST_F(ConversionTest, TwelvePointsIgnoreTheLastColumn)
{
    std::vector<Pt> dots = ScaleBoard(12, 4, 5);
    StoreDots(12, dots);
    Make();
    std::vector<ScreenPoint> before;
    const Pt probes[] = {{100, 100}, {3000, 3000}, {3900, 1000}, {dots[10].x, dots[10].y}};
    for (Pt p : probes) before.push_back(At(p.x, p.y));
    // Dots 9 to 11 get wild values, and every probe, including the old position of dot 10, must
    // convert exactly as before. So those three points take no part in conversion.
    dots[9] = {1, 1};
    dots[10] = {99999, -5};
    dots[11] = {7, 7};
    StoreDots(12, dots);
    conv->Update();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_POINT(At(probes[i].x, probes[i].y), before[i].x, before[i].y);
}

// The twelve conditions of the 20-point layout, tried in order.
bool TwentyTable(const double (*d)[2], double x, double y, CConversion::Cell* cell)
{
    // Five columns of four, point (c, r) = 4 * c + r. Only the inner points of columns 1 to 3 and
    // rows 1 to 2 set limits. The x limits use row 1 for the upper two row bands and row 2 for the
    // bottom one, and the y limits come from the column right of the cell. Outer bands are
    // open-ended.
    auto Px = [&](int c, int r) { return d[4 * c + r][0]; };
    auto Py = [&](int c, int r) { return d[4 * c + r][1]; };
    struct Row {
        bool cond;
        CConversion::Cell cell;
    };
    const Row rows[] = {
        {x < Px(1, 1) && y < Py(1, 1), {0, 4, 1, 5}},
        {x < Px(1, 1) && Py(1, 1) <= y && y < Py(1, 2), {1, 5, 2, 6}},
        {x < Px(1, 2) && Py(1, 2) <= y, {2, 6, 3, 7}},
        {Px(1, 1) <= x && x < Px(2, 1) && y < Py(2, 1), {4, 8, 5, 9}},
        {Px(1, 1) <= x && x < Px(2, 1) && Py(2, 1) <= y && y < Py(2, 2), {5, 9, 6, 10}},
        {Px(1, 2) <= x && x < Px(2, 2) && Py(2, 2) <= y, {6, 10, 7, 11}},
        {Px(2, 1) <= x && x < Px(3, 1) && y < Py(3, 1), {8, 12, 9, 13}},
        {Px(2, 1) <= x && x < Px(3, 1) && Py(3, 1) <= y && y < Py(3, 2), {9, 13, 10, 14}},
        {Px(2, 2) <= x && x < Px(3, 2) && Py(3, 2) <= y, {10, 14, 11, 15}},
        {Px(3, 1) <= x && y < Py(3, 1), {12, 16, 13, 17}},
        {Px(3, 1) <= x && Py(3, 1) <= y && y < Py(3, 2), {13, 17, 14, 18}},
        {Px(3, 2) <= x && Py(3, 2) <= y, {14, 18, 15, 19}},
    };
    // The first row whose condition holds wins. On a skewed grid no row may hold, and the function
    // returns false.
    for (const Row& r : rows)
        if (r.cond) {
            *cell = r.cell;
            return true;
        }
    return false;
}

TEST(BandRule, GeneralRuleReproducesTheTwentyPointTable)
{
    // A fixed seed keeps the 80000 checks the same on every run. Grid 0 gets no jitter, so the
    // plain scale board is always among them.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-150, 150);
    std::uniform_int_distribution<int> pick(0, 19);
    int gaps = 0, checked = 0;
    for (int grid = 0; grid < 200; ++grid) {
        double d[20][2];
        std::vector<Pt> base = ScaleBoard(20, 4, 5);
        for (int k = 0; k < 20; ++k) {
            d[k][0] = base[k].x + (grid ? jitter(rng) : 0);
            d[k][1] = base[k].y + (grid ? jitter(rng) : 0);
        }
        for (int i = 0; i < 400; ++i) {
            double x = std::uniform_real_distribution<double>(-500, 4600)(rng);
            double y = std::uniform_real_distribution<double>(-500, 4400)(rng);
            // Boundary values exactly on a limit, to check the tie rules.
            if (i % 3 == 0) x = d[pick(rng)][0];
            if (i % 5 == 0) y = d[pick(rng)][1];
            CConversion::Cell want{}, got{};
            const bool inTable = TwentyTable(d, x, y, &want);
            const bool inRule = CConversion::BandCell(d, 5, 4, x, y, &got);
            ASSERT_EQ(inTable, inRule) << grid << " " << x << "," << y;
            if (inTable) {
                ASSERT_EQ(got.tl, want.tl);
                ASSERT_EQ(got.tr, want.tr);
                ASSERT_EQ(got.bl, want.bl);
                ASSERT_EQ(got.br, want.br);
            } else {
                ++gaps;
            }
            ++checked;
        }
    }
    // Without a miss, BandCell's false branch would never have been compared against the table.
    EXPECT_GT(gaps, 0) << "the skewed grids never left a gap: the fallback went untested";
    EXPECT_EQ(checked, 80000);
}

TEST_F(ConversionTest, TwentyPointTiesGoRightAndDown)
{
    std::vector<Pt> dots = ScaleBoard(20, 4, 5);
    StoreDots(20, dots);
    Make();
    const Pt p11 = dots[5];  // P(1,1)
    CConversion::Cell c = conv->ChooseCell(p11.x, p11.y);
    // Twenty-point ties go the other way from nine-point ties. x equal to Px(1,1) fails x <
    // Px(1,1), and y equal to Py(2,1), which is the same row on this board, fails y < Py(2,1).
    // Both choose the later band.
    EXPECT_EQ(c.tl, 5);  // second column band, second row band
    c = conv->ChooseCell(p11.x - 1e-9, p11.y - 1e-9);
    EXPECT_EQ(c.tl, 0);
}

TEST_F(ConversionTest, GapInASkewedGridUsesTheNearestBandCell)
{
    std::vector<Pt> dots = ScaleBoard(20, 4, 5);
    // Lean column 1: its row-1 point right of its row-2 point, and column 2's row 2 lower.
    dots[5].x += 120;   // P(1,1)
    dots[6].x -= 120;   // P(1,2)
    dots[10].y += 200;  // P(2,2)
    StoreDots(20, dots);
    Make();
    // x between P(1,2).x and P(1,1).x, y just below P(1,2).y but above P(2,2).y.
    const double x = (dots[5].x + dots[6].x) / 2;
    const double y = dots[6].y + 50;
    double d[20][2];
    for (int k = 0; k < 20; ++k) d[k][0] = dots[k].x, d[k][1] = dots[k].y;
    CConversion::Cell cell{};
    ASSERT_FALSE(TwentyTable(d, x, y, &cell)) << "the probe must be in a gap";
    // BandCell reports the miss but still fills in a cell, here the one from P(1,1) to P(2,2).
    ASSERT_FALSE(CConversion::BandCell(d, 5, 4, x, y, &cell));
    EXPECT_EQ(cell.tl, 5);
    EXPECT_EQ(cell.br, 10);

    int out[2];
    const double pt[2] = {x, y};
    // ConvertChecked still succeeds in a gap and converts through that filled-in cell. Hence the
    // result is within 40 pixels of the unskewed (x / 4, y / 5).
    ASSERT_TRUE(conv->ConvertChecked(pt, out));
    // Near the stored point it lies beside, not at the origin.
    EXPECT_NEAR(out[0], x / 4, 40);
    EXPECT_NEAR(out[1], y / 5, 40);
}

TEST_F(ConversionTest, CountAboveTwentyFiveReadsTwentyFive)
{
    std::vector<Pt> dots = ScaleBoard(9, 4, 5);
    std::vector<Pt> stored = dots;
    for (int k = 9; k < 40; ++k) stored.push_back({double(k), double(k)});
    StoreDots(40, stored);
    Make();
    // The count is reported as stored, but conversion falls back to 3 x 3 over the first nine
    // points, so the junk points (k, k) have no effect.
    EXPECT_EQ(conv->GetDotNum(), 40);
    // Any other count lays out 3 x 3 and converts through the first nine points.
    EXPECT_POINT(At(100, 100), 25, 20);
    EXPECT_POINT(At(dots[8].x, dots[8].y), 983, 737);
}

TEST_F(ConversionTest, KeyWithoutCountKeepsThePreviousCalibration)
{
    StoreDots(9, ScaleBoard(9, 4, 5));
    Make();
    // A key element without a count keeps the count and points already loaded.
    install.SetConfig("<QVConfig><QVBoardWorkGAPD><coordinate/></QVBoardWorkGAPD></QVConfig>");
    conv->Update();
    EXPECT_EQ(conv->GetDotNum(), 9);
    EXPECT_POINT(At(100, 100), 25, 20);
}

TEST(ScreenSize, OverrideAndXServer)
{
    SetScreenSizeOverride(800, 600);
    int w = 0, h = 0;
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // With the override cleared and DISPLAY unset, GetScreenSize reports 0 x 0 instead of failing.
    // DISPLAY is restored only if it was set and non-empty.
    SetScreenSizeOverride(0, 0);
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 0) << "no display: no size";
    EXPECT_EQ(h, 0);
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
    // The test stops if no X server could be provided. Otherwise the size must come from that
    // server, 1280 x 720.
    ASSERT_FALSE(qvtest::EnsureXvfb(1280, 720).empty());
    GetScreenSize(&w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

}  // namespace
