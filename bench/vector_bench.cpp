// DrawPath on a 1024 x 768 headless display, layers off, against Cairo
// filling or stroking the same path straight into an A8 surface of the
// path's size, one after the other in each iteration: a filled
// anti-aliased circle of radius 200, and a stroked anti-aliased polyline
// of 1000 segments (3 pixels wide) across 600 x 400. The counters give both
// times and their ratio (ours / Cairo's; the aim is at most 1.5).

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "display_call.h"
#include "image/drawlib.h"
#include "pixel/drawstyle.h"
#include "vector/backend.h"
#include "vector/rasterwork.h"
#include "vector/vectorlib.h"

namespace {

constexpr int32_t kWidth = 1024, kHeight = 768;
using Clock = std::chrono::steady_clock;

struct Player : BenchPlayer {
    Player() : BenchPlayer(kWidth, kHeight) {
        if (!ok) return;
        InitDrawLib(vm);
        vmSetTop(vm, 0);
        InstallVectorLib();
        InitVectorGraphicsLib(vm);
        vmSetTop(vm, 0);
    }
    ~Player() {
        FreeAllPaths(vm);
        CleanupDrawLib();
    }
    int Command(const char* name, std::initializer_list<int32_t> numbers) {
        return CallDisplayCommand(vm, name, numbers, false, kWidth, kHeight);
    }
};

// The polyline's points: a zigzag of 1000 segments across 600 x 400.
std::vector<std::pair<int32_t, int32_t>> Zigzag() {
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int32_t i = 0; i <= 1000; i++) points.emplace_back(i * 600 / 1000, (i % 2) * 400 + (i % 7) * 3);
    return points;
}

// range(0): 0 the circle, 1 the polyline.
void BM_DrawPath(benchmark::State& state) {
    const bool circle = state.range(0) == 0;
    Player p;
    if (!p.ok) {
        state.SkipWithError("the display did not open");
        return;
    }
    vlDrawStyle* style = GetDrawStyle();
    style->formFlags |= ANTIALIAS;
    const auto points = Zigzag();
    p.Command("startpath", {1});
    if (circle) {
        style->fillStyle = FILLCOLOR;
        p.Command("addcircletopath", {1, 200, 200, 200});
    } else {
        style->fillStyle = FILLNONE;
        style->lineWidth = 3;
        for (size_t i = 0; i < points.size(); i++)
            p.Command(i == 0 ? "moveto" : "lineto", {1, points[i].first, points[i].second});
    }
    const int32_t w = circle ? 401 : 604, h = circle ? 401 : 404;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    // The same drawing onto a picture the display's size, as a program
    // drawing on its own screen image with Cairo would make it.
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    // The path drawn by Cairo onto target, moved right and down by offset,
    // in white (what an A8 surface keeps is the coverage alone).
    const auto cairoDraw = [&](cairo_surface_t* target, double offset) {
        cairo_t* cr = cairo_create(target);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
        cairo_set_source_rgb(cr, 1, 1, 1);
        if (circle) {
            cairo_arc(cr, 200.5 + offset, 200.5 + offset, 200, 0, 2 * 3.14159265358979);
            cairo_fill(cr);
        } else {
            for (const auto& [x, y] : points) cairo_line_to(cr, x + 2 + offset, y + 2 + offset);
            cairo_set_line_width(cr, 3);
            cairo_stroke(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(target);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
    };
    double ours = 0, theirs = 0, onScreen = 0;
    int failed = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        failed |= p.Command("drawpath", {1, 10, 10, 0xFFFFFF});
        const auto t1 = Clock::now();
        cairoDraw(surface, 0);
        const auto t2 = Clock::now();
        cairoDraw(screen, 10);
        const auto t3 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
        onScreen += std::chrono::duration<double>(t3 - t2).count();
    }
    cairo_surface_destroy(surface);
    cairo_surface_destroy(screen);
    if (failed != 0) state.SkipWithError("DrawPath failed");
    const double n = double(state.iterations());
    state.counters["drawpath_us"] = ours / n * 1e6;
    state.counters["cairo_us"] = theirs / n * 1e6;
    state.counters["drawpath_per_cairo"] = theirs > 0 ? ours / theirs : 0;
    state.counters["cairo_screen_us"] = onScreen / n * 1e6;
    state.counters["drawpath_per_cairo_screen"] = onScreen > 0 ? ours / onScreen : 0;
}
BENCHMARK(BM_DrawPath)->Arg(0)->Arg(1)->ArgName("polyline")->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The work bound: for each shape the largest path the back end still draws
// (found by halving on its size with the estimate alone), then the time
// Cairo takes to draw it and the time the back end takes to refuse one
// twice as large. Every accepted path should take at most about a second.

// A path buffer written as the path commands write it.
struct PathBytes {
    std::vector<uint8_t> bytes;
    void Word(uint32_t v) { Put(&v, 4); }
    void Number(double v) { Put(&v, 8); }
    void Put(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Point(uint32_t opcode, double x, double y) {
        Word(opcode);
        Word(0);
        Number(x);
        Number(y);
    }
    void Curve(double x1, double y1, double x2, double y2, double x3, double y3) {
        Word(VL_PATH_CURVE);
        Word(0);
        for (const double v : {x1, y1, x2, y2, x3, y3}) Number(v);
    }
};

enum class Form { CrossingLines, Staircase, Sawtooth, CrossingCurves, DashedLine };

struct Shape {
    const char* name;
    int32_t width, height;
    int32_t filled, lineWidth, antialias, join;
    Form form;
};

const Shape kShapes[] = {
    {"crossing lines, 200 x 4, filled", 200, 4, 1, 1, 1, VL_JOIN_MITER, Form::CrossingLines},
    {"crossing lines, 200 x 200, filled", 200, 200, 1, 1, 1, VL_JOIN_MITER, Form::CrossingLines},
    {"crossing lines, 2000 x 2000, filled", 2000, 2000, 1, 1, 1, VL_JOIN_MITER, Form::CrossingLines},
    {"crossing lines, 200 x 200, filled, no anti-aliasing", 200, 200, 1, 1, 0, VL_JOIN_MITER, Form::CrossingLines},
    {"crossing lines, 200 x 200, stroked", 200, 200, 0, 1, 1, VL_JOIN_MITER, Form::CrossingLines},
    {"crossing lines, 200 x 200, stroked 9 wide, round", 200, 200, 0, 9, 1, VL_JOIN_ROUND, Form::CrossingLines},
    {"crossing curves, 200 x 200, filled", 200, 200, 1, 1, 1, VL_JOIN_MITER, Form::CrossingCurves},
    {"crossing curves, 2000 x 2000, filled", 2000, 2000, 1, 1, 1, VL_JOIN_MITER, Form::CrossingCurves},
    {"sawtooth, 16000 x 16000, filled", 16000, 16000, 1, 1, 1, VL_JOIN_MITER, Form::Sawtooth},
    {"sawtooth, 200 x 16000, filled", 200, 16000, 1, 1, 1, VL_JOIN_MITER, Form::Sawtooth},
    {"sawtooth, 2000 x 2000, stroked 3 wide", 2000, 2000, 0, 3, 1, VL_JOIN_MITER, Form::Sawtooth},
    {"staircase, 2000 x 2000, filled", 2000, 2000, 1, 1, 1, VL_JOIN_MITER, Form::Staircase},
    {"staircase, 2000 x 2000, stroked 20 wide, round", 2000, 2000, 0, 20, 1, VL_JOIN_ROUND, Form::Staircase},
    {"dashed line back and forth, 16000 x 40, stroked 3 wide", 16000, 40, 0, 3, 1, VL_JOIN_MITER, Form::DashedLine},
};

// The dashed line's dashes and gaps: longer than Cairo's tolerance, which
// draws finer ones as a fainter solid line.
constexpr double kDash = 0.2;

// The shape with n edges (the dashed line: n dashes).
PathBytes BuildShape(const Shape& s, int64_t n) {
    PathBytes p;
    srand(7);
    const int32_t w = s.width, h = s.height;
    const auto x = [w] { return double(rand() % w); };
    const auto y = [h] { return double(rand() % h); };
    if (s.form == Form::DashedLine) {
        // Back and forth across the width, n dashes of kDash long.
        const double length = double(n) * 2.0 * kDash;
        p.Point(VL_PATH_MOVE, 0, h / 2);
        for (int64_t i = 0; double(i) * w < length; i++) {
            const double along = std::min(double(w), length - double(i) * w);
            p.Point(VL_PATH_LINE, i % 2 == 0 ? along : w - along, h / 2 + (i % 2 == 0 ? 1 : -1));
        }
    } else {
        p.Point(VL_PATH_MOVE, 0, 0);
        for (int64_t i = 0; i < n; i++) {
            const double edge = i % 2 != 0 ? h : 0;
            switch (s.form) {
                case Form::CrossingLines: p.Point(VL_PATH_LINE, x(), edge); break;
                case Form::Staircase: p.Point(VL_PATH_LINE, i % 2 != 0 ? w : 0, double(i + 1) * h / double(n)); break;
                case Form::Sawtooth: p.Point(VL_PATH_LINE, double(i + 1) * w / double(n), edge); break;
                default: p.Curve(x(), y(), x(), y(), x(), edge); break;
            }
        }
        p.Word(VL_PATH_CLOSE);
    }
    p.Word(VL_PATH_END);
    p.Word(0);
    return p;
}

// range(0): the shape.
void BM_DrawPathAtTheWorkBound(benchmark::State& state) {
    const Shape& s = kShapes[state.range(0)];
    state.SetLabel(s.name);
    double dashes[2] = {0.0, 0.0};
    vlPathStyleBlock style{};
    style.join = s.join;
    style.antialias = s.antialias;
    if (s.form == Form::DashedLine) {
        dashes[0] = dashes[1] = kDash;
        style.dashes = dashes;
        style.dashCount = 2;
    }
    const auto call = [&](const PathBytes& p, std::vector<uint8_t>* plane) {
        vlPathDrawCall c{};
        c.path = p.bytes.data();
        c.style = &style;
        c.filled = s.filled;
        c.lineWidth = s.lineWidth;
        c.plane = plane->data();
        c.bytesPerRow = s.width;
        c.width = s.width;
        c.height = s.height;
        return c;
    };
    const auto accepted = [&](int64_t n) {
        const PathBytes p = BuildShape(s, n);
        const vlRasterJob job{p.bytes.data(), &style, s.filled, s.lineWidth, {1.0, 0.0, 0.0, 1.0, 0.0, 0.0},
                              0.0, 0.0, s.width, s.height, 1};
        return RasterWork(job, kMaxRasterWork) <= kMaxRasterWork;
    };
    int64_t lo = 1, hi = int64_t{1} << 22;
    if (!accepted(lo)) {
        state.SkipWithError("the smallest path is refused");
        return;
    }
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        (accepted(mid) ? lo : hi) = mid;
    }
    std::vector<uint8_t> plane(size_t(s.width) * size_t(s.height));
    double drawn = 0, refused = 0;
    int failed = 0;
    for (auto _ : state) {
        const PathBytes p = BuildShape(s, lo);
        vlPathDrawCall c = call(p, &plane);
        const auto t0 = Clock::now();
        failed |= BuiltinVectorBackEnd.drawPath(&c) != 1;
        const auto t1 = Clock::now();
        const PathBytes larger = BuildShape(s, 2 * lo);
        vlPathDrawCall c2 = call(larger, &plane);
        const auto t2 = Clock::now();
        failed |= BuiltinVectorBackEnd.drawPath(&c2) != 0;
        const auto t3 = Clock::now();
        drawn += std::chrono::duration<double>(t1 - t0).count();
        refused += std::chrono::duration<double>(t3 - t2).count();
    }
    if (failed != 0) state.SkipWithError("the bound's path was refused or the larger one drawn");
    const double n = double(state.iterations());
    state.counters["edges"] = double(lo);
    state.counters["drawn_ms"] = drawn / n * 1e3;
    state.counters["refused_ms"] = refused / n * 1e3;
}
BENCHMARK(BM_DrawPathAtTheWorkBound)
    ->DenseRange(0, int(sizeof kShapes / sizeof kShapes[0]) - 1)
    ->ArgName("shape")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
