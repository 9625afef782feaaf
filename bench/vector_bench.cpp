// DrawPath on a 1024 x 768 headless display, layers off, against Cairo
// filling or stroking the same path straight into an A8 surface of the
// path's size, one after the other in each iteration: a filled
// anti-aliased circle of radius 200, and a stroked anti-aliased polyline
// of 1000 segments (3 pixels wide) across 600 x 400. The counters give both
// times and their ratio (ours / Cairo's; the aim is at most 1.5).

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <vector>

#include "display_call.h"
#include "image/drawlib.h"
#include "pixel/drawstyle.h"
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
    double ours = 0, theirs = 0;
    int failed = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        failed |= p.Command("drawpath", {1, 10, 10, 0xFFFFFF});
        const auto t1 = Clock::now();
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
        if (circle) {
            cairo_arc(cr, 200.5, 200.5, 200, 0, 2 * 3.14159265358979);
            cairo_fill(cr);
        } else {
            for (const auto& [x, y] : points) cairo_line_to(cr, x + 2, y + 2);
            cairo_set_line_width(cr, 3);
            cairo_stroke(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    cairo_surface_destroy(surface);
    if (failed != 0) state.SkipWithError("DrawPath failed");
    const double n = double(state.iterations());
    state.counters["drawpath_us"] = ours / n * 1e6;
    state.counters["cairo_us"] = theirs / n * 1e6;
    state.counters["drawpath_per_cairo"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_DrawPath)->Arg(0)->Arg(1)->ArgName("polyline")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
