// The vector back end and the path style: which back end serves (a loaded
// plug-in first, none with the player's own switched off), the calls an
// empty path or a zero move does not make, measuring, moving and reading
// paths with the player's own back end, the dash settings, and the fonts'
// vector data released once at shut-down.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vector/rasterwork.h"
#include "vector_fixture.h"

namespace {

class BackEndTest : public VectorTest {};

TEST_F(BackEndTest, WithoutABackEndTheCommandsThatNeedOneFail) {
    BuiltinVectorBackEndOff = true;
    Ok("StartPath", {1});
    Ok("MoveTo", {1, 1, 1});
    struct Case {
        const char* command;
        std::vector<vltest::Value> args;
    } cases[] = {
        {"GetPathExtents", {1}}, {"GetCurrentPoint", {1}}, {"NormalizePath", {1}}, {"TranslatePath", {1, 5, 0}},
        // The back end is looked for before the path.
        {"GetPathExtents", {9}}, {"GetCurrentPoint", {9}}, {"NormalizePath", {9}}, {"DrawPath", {9, 0, 0}},
        {"AddTextToPath", {9, "a"}},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h->Call(c.command, c.args);
        EXPECT_EQ(r.code, ERR_VECGFXPLUGIN) << c.command;
        EXPECT_EQ(r.message, "This functionality requires a vectorgraphics plugin to be installed!");
    }
    // Nothing to move needs no back end; a missing path is found missing.
    Ok("TranslatePath", {1, 0, 0});
    Ok("StartPath", {2});
    Ok("TranslatePath", {2, 5, 5});
    EXPECT_EQ(h->Call("TranslatePath", {9, 5, 5}).code, ERR_FINDPATH);
}

TEST_F(BackEndTest, ALoadedPluginServesFirstAndIsSparedTheEmptyCalls) {
    vlTestVectorLog* log = LoadTestPlugin();
    ASSERT_NE(log, nullptr);
    Ok("StartPath", {1});
    EXPECT_EQ(h->Call("GetPathExtents", {1}).values, (std::vector<vltest::Value>{0, 0, 0, 0}));
    EXPECT_EQ(h->Call("GetCurrentPoint", {1}).values, (std::vector<vltest::Value>{0, 0}));
    Ok("NormalizePath", {1});
    Ok("MoveTo", {1, 3, 4});
    Ok("TranslatePath", {1, 0, 0});
    EXPECT_EQ(log->extents + log->points + log->translates, 0);

    EXPECT_EQ(h->Call("GetPathExtents", {1}).values,
              (std::vector<vltest::Value>{kTestExtents[0], kTestExtents[1], kTestExtents[2], kTestExtents[3]}));
    EXPECT_EQ(h->Call("GetCurrentPoint", {1}).values, (std::vector<vltest::Value>{kTestPoint[0], kTestPoint[1]}));
    Ok("NormalizePath", {1});
    EXPECT_EQ(log->dx, -kTestExtents[0]);
    EXPECT_EQ(log->dy, -kTestExtents[1]);
    Ok("TranslatePath", {1, 2.5, -1});
    EXPECT_EQ(log->dx, 2.5);
    EXPECT_EQ(log->dy, -1);
    // Drawn by the plug-in: its box, all covered.
    Ok("SetFillStyle", {FILLCOLOR});
    Ok("DrawPath", {1, 0, 0, kRed});
    EXPECT_EQ(log->draws, 1);
    const Area a = Of(kRed);
    EXPECT_EQ(a.x0, 1);
    EXPECT_EQ(a.y0, 2);
    EXPECT_EQ(a.count, 40 * 30);
}

TEST_F(BackEndTest, MeasuringMovingAndReadingPaths) {
    Ok("SetFillStyle", {FILLCOLOR});
    Ok("StartPath", {1});
    Ok("AddBoxToPath", {1, 10, 20, 50, 20});
    EXPECT_EQ(h->Call("GetPathExtents", {1}).values, (std::vector<vltest::Value>{10, 20, 60, 40}));
    Ok("NormalizePath", {1});
    EXPECT_EQ(h->Call("GetPathExtents", {1}).values, (std::vector<vltest::Value>{0, 0, 50, 20}));

    // The outline grows with the line width.
    Ok("SetFillStyle", {FILLNONE});
    const vltest::Result thin = h->Call("GetPathExtents", {1});
    Ok("SetLineWidth", {9});
    const vltest::Result thick = h->Call("GetPathExtents", {1});
    EXPECT_LT(thin[0].num(), 0);
    EXPECT_LE(thick[0].num(), thin[0].num() - 3);
    EXPECT_GE(thick[3].num(), thin[3].num() + 3);

    // Absolute coordinates move; relative ones move only before the first
    // absolute point.
    Ok("StartPath", {2});
    Ok("RelMoveTo", {2, 5, 5});
    Ok("RelLineTo", {2, 10, 0});
    Ok("LineTo", {2, 30, 40});
    Ok("AddArcToPath", {2, 50, 50, 10, 10, 0, 90});
    Ok("TranslatePath", {2, 100, 200});
    const uint8_t* b = Path(2)->buffer;
    auto at = [&](size_t offset) {
        double v;
        std::memcpy(&v, b + offset, 8);
        return v;
    };
    EXPECT_EQ(at(8), 105);
    EXPECT_EQ(at(16), 205);
    EXPECT_EQ(at(24 + 8), 10);
    EXPECT_EQ(at(48 + 8), 130);
    EXPECT_EQ(at(48 + 16), 240);
    EXPECT_EQ(at(72 + 4), 150);
    EXPECT_EQ(at(72 + 12), 250);

    // The current point: after a move, lines, a close (the sub-path's
    // start) and an arc (its end).
    struct Step {
        const char* command;
        std::vector<vltest::Value> args;
        double x, y;
    } steps[] = {
        {"MoveTo", {3, 10, 10}, 10, 10},
        {"RelLineTo", {3, 5, -2}, 15, 8},
        {"ClosePath", {3}, 10, 10},
        {"AddArcToPath", {3, 0, 0, 20, 10, 0, 90}, 0, 10},
        {"AddArcToPath", {3, 0, 0, 20, 10, 0, 90, 0}, 0, 10},
    };
    Ok("StartPath", {3});
    for (const Step& s : steps) {
        ASSERT_EQ(h->Call(s.command, s.args).code, 0) << s.command;
        const vltest::Result r = h->Call("GetCurrentPoint", {3});
        EXPECT_NEAR(r[0].num(), s.x, 1e-9) << s.command;
        EXPECT_NEAR(r[1].num(), s.y, 1e-9) << s.command;
    }
}

TEST_F(BackEndTest, APathIsDrawnUpToTheWorkBoundAndNotBeyond) {
    // A line 16000 pixels long stroked 20 wide in k dashes: the work grows
    // with k. The largest k within the bound is drawn; one more is refused
    // with the plane untouched.
    Ok("StartPath", {1});
    Ok("MoveTo", {1, 0, 20});
    Ok("LineTo", {1, 16000, 20});
    double dashes[2] = {0.0, 0.0};
    vlPathStyleBlock style{};
    style.antialias = 1;
    style.dashes = dashes;
    style.dashCount = 2;
    const auto work = [&](int64_t k) {
        dashes[0] = dashes[1] = 8000.0 / double(k);
        const vlRasterJob job{Path(1)->buffer, &style, 0, 20, {1.0, 0.0, 0.0, 1.0, 0.0, 0.0}, 0.0, 0.0, 16000, 40, 1};
        return RasterWork(job, kMaxRasterWork);
    };
    int64_t lo = 1, hi = 80000;
    ASSERT_LE(work(lo), kMaxRasterWork);
    ASSERT_GT(work(hi), kMaxRasterWork);
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        (work(mid) <= kMaxRasterWork ? lo : hi) = mid;
    }
    std::vector<uint8_t> plane(size_t(16000) * 40);
    vlPathDrawCall call{};
    call.path = Path(1)->buffer;
    call.style = &style;
    call.lineWidth = 20;
    call.plane = plane.data();
    call.bytesPerRow = 16000;
    call.width = 16000;
    call.height = 40;
    const auto covered = [&plane] {
        return std::count_if(plane.begin(), plane.end(), [](uint8_t b) { return b != 0; });
    };
    work(lo);
    EXPECT_EQ(BuiltinVectorBackEnd.drawPath(&call), 1) << lo << " dashes";
    EXPECT_GT(covered(), 16000 * 20 / 4);
    std::fill(plane.begin(), plane.end(), uint8_t{0});
    work(lo + 1);
    EXPECT_EQ(BuiltinVectorBackEnd.drawPath(&call), 0) << lo + 1 << " dashes";
    EXPECT_EQ(covered(), 0);
}

// The back end decides with a cheaper bound first: it must accept and
// refuse exactly what the estimate does, for paths of every kind (lines,
// curves, arcs and circles, filled and stroked, dashed, turned, in planes
// of any height or none) at limits around their work.
TEST_F(BackEndTest, TheWorkBoundDecidesAsTheEstimate) {
    std::mt19937 rng(11);
    const auto uniform = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    double dashes[2] = {0.0, 0.0};
    int decided = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        Ok("StartPath", {1});
        const int kind = round % 5;
        const int count = kind == 4 ? int(uniform(1, 1000)) : int(uniform(1, 6));
        Ok("MoveTo", {1, uniform(0, 600), uniform(0, 400)});
        for (int i = 0; i < count; ++i) {
            const double x = uniform(-50, 650), y = uniform(-50, 450), r = uniform(0.5, 300);
            switch (kind) {
                case 0: Ok("AddCircleToPath", {1, x, y, r}); break;
                case 1:
                    Ok("AddArcToPath", {1, x, y, r, uniform(0.5, 300), uniform(-360, 360), uniform(-720, 720)});
                    break;
                case 2:
                    Ok("CurveTo", {1, x, y, uniform(-50, 650), uniform(-50, 450), uniform(-50, 650), uniform(-50, 450)});
                    break;
                default: Ok("LineTo", {1, x, y}); break;
            }
        }
        vlPathStyleBlock style{};
        style.antialias = 1;
        style.join = round % 3 == 0 ? VL_JOIN_ROUND : VL_JOIN_MITER;
        if (round % 4 == 1) {
            dashes[0] = uniform(0.05, 20), dashes[1] = uniform(0.05, 20);
            style.dashes = dashes;
            style.dashCount = 2;
        }
        const double a = uniform(0, 6.3), scale = uniform(0.1, 4);
        // Low planes make the pairs weigh more than the rows.
        const int32_t height = round % 6 == 5 ? 0 : round % 6 == 4 ? int32_t(uniform(1, 8)) : int32_t(uniform(1, 2000));
        const vlRasterJob job{Path(1)->buffer, &style, round % 2, int32_t(uniform(1, 30)),
                              {scale * std::cos(a), scale * std::sin(a), -scale * std::sin(a), scale * std::cos(a),
                               uniform(-100, 100), uniform(-100, 100)},
                              uniform(-20, 20), uniform(-20, 20), int32_t(uniform(1, 3000)), height,
                              int32_t(uniform(1, 3))};
        const uint64_t work = RasterWork(job, UINT64_MAX / 2);
        for (const uint64_t limit : {work, work - 1, work / 2, work + work / 8, uint64_t{1000}, uint64_t{1000000},
                                     kMaxRasterWork}) {
            const bool within = RasterWork(job, limit) <= limit;
            EXPECT_EQ(RasterWorkWithin(job, limit), within) << "round " << round << ", limit " << limit;
            ++decided;
            refused += within ? 0 : 1;
        }
        if (HasFailure()) return;
    }
    // Both answers were given many times.
    EXPECT_GT(refused, decided / 10);
    EXPECT_LT(refused, decided * 9 / 10);
}

TEST_F(BackEndTest, DashSettings) {
    vlPathStyle* style = GetPathStyle();
    Ok("SetDash", {2, 4, 2});
    EXPECT_EQ(style->dashOffset, 2.0);
    ASSERT_EQ(style->dashCount, 2);
    EXPECT_EQ(style->dashes[0], 4.0);
    EXPECT_EQ(style->dashes[1], 2.0);
    const vlPathStyleBlock block = MakeStyleBlock(*style, *GetDrawStyle());
    EXPECT_EQ(block.dashes, style->dashes);
    EXPECT_EQ(block.dashCount, 2);
    EXPECT_EQ(block.dashOffset, 2.0);
    Ok("SetDash", {0, -1});
    EXPECT_EQ(style->dashCount, 0);
    EXPECT_EQ(style->dashes, nullptr);
    EXPECT_EQ(h->Call("SetDash", {1}).code, ERR_MISSINGPARAMTR);
    // A failed argument leaves the dashes as they were.
    Ok("SetDash", {1, 3});
    EXPECT_EQ(h->Call("SetDash", {1, 3, "x"}).code, ERR_NUMEXPECTED);
    EXPECT_EQ(style->dashCount, 1);
}

TEST_F(BackEndTest, FontsReleaseTheirVectorDataOnceAtShutDown) {
    vlTestVectorLog* log = LoadTestPlugin();
    ASSERT_NE(log, nullptr);
    Ok("StartPath", {1});
    Ok("SetFont", {":::default_sans", 20});
    Ok("AddTextToPath", {1, "a"});
    Ok("AddTextToPath", {1, "b"});
    Ok("SetFont", {":::default_serif", 20});
    Ok("AddTextToPath", {1, "c"});
    EXPECT_EQ(log->fontsMade, 2);
    FreeAllPaths(vm);
    EXPECT_EQ(log->fontsFreed, 2);
    EXPECT_EQ(GetCurrentFont()->vectorFont, nullptr);
    FreeAllPaths(vm);
    EXPECT_EQ(log->fontsFreed, 2);
}

}  // namespace
