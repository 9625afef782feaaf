// Drawing benchmarks (Google Benchmark), single-threaded, on a 1920x1080
// BGRA32 frame with the software bitmaps' row length: the gradient engine
// against pixman's linear, radial and conical gradients composited SRC;
// BltCoverageMask of a full-frame anti-aliased disc against pixman OVER of
// a solid colour through an a8 mask; 10 000 random DrawStyledLine and
// DrawAALine lines against cv::line (LINE_8, LINE_AA) on a CV_8UC4 Mat over
// the same memory; FillPolygonPlane into a 1-bit plane against
// cv::fillPoly into an 8-bit mask. Each of ours runs on the scalar path and
// on the fastest path of the machine. The arithmetic of the anchors
// differs (pixman interpolates in its own way and composites
// premultiplied; OpenCV blends all four channels), so the figures compare
// speed only. The table at the end uses the fastest repetition of each run.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <pixman.h>

#include "pixel/drawstyle.h"
#include "pixel/gradient.h"
#include "pixel/path.h"
#include "pixel/plot.h"

namespace {

// Pairs a drawing routine with a pixman or OpenCV call per table row and times both over one
// shared scene. Rows describes the pairs, and main registers a scalar, a fast and an anchor
// benchmark for each of them. RunOurs and RunTheirs fetch the scene before their timed loop, so
// its construction is not measured. The frame is shared and not restored between runs, so a row
// draws over whatever the previous one left. The reporter gathers times under the registered
// names, and PrintSummary looks them up by rebuilding those names, so the two spellings must stay
// in step.
constexpr int32_t kW = 1920, kH = 1080, kRowLength = (kW / 4) * 4 + 4;
constexpr int kLines = 10000;

// Everything the rows draw, made once.
struct Scene {
    // kRowLength counts pixels: 1920 / 4 * 4 + 4 = 1924, four more than are drawn. A row is
    // therefore 7696 bytes and the frame 8,311,680.
    std::vector<uint8_t> frame = std::vector<uint8_t>(static_cast<size_t>(kRowLength) * kH * 4);
    std::vector<uint8_t> disc;  // coverage with a one-pixel soft edge, rows covStride apart
    // Rounded up to a multiple of 4 because pixman takes strides in whole 32-bit words; 1920 is
    // already one and stays as it is.
    int32_t covStride = (kW + 3) & ~3;
    std::vector<std::array<int32_t, 4>> lines;
    std::vector<int32_t> star, scribble;  // polygons: 64-point star, 999 random points
    std::vector<int32_t> crossings = std::vector<int32_t>(1000);
    // Bytes per row of the 1-bit plane, rounded up to 16 bits: 1924 + 15 = 1939, >> 3 gives 242,
    // and clearing the low bit leaves 242. It must stay declared before plane, whose initializer
    // reads it.
    int32_t planeBpr = ((kRowLength + 15) >> 3) & ~1;
    std::vector<uint8_t> plane = std::vector<uint8_t>(static_cast<size_t>(planeBpr) * kH);
    cv::Mat frameMat, maskMat = cv::Mat::zeros(kH, kW, CV_8UC1);
    vlGradient linear2{}, linearList{}, radial{}, conical{};

    Scene() {
        // The fixed seed gives the same scene in each process. Frame noise, lines and scribble
        // draw from this one generator in turn, so an extra draw in between changes what comes
        // after it.
        std::mt19937 rng(11);
        for (auto& b : frame) b = static_cast<uint8_t>(rng());
        // Only a header over frame's memory, with the step in bytes. Resizing frame later would
        // leave it pointing at freed storage.
        frameMat = cv::Mat(kH, kW, CV_8UC4, frame.data(), static_cast<size_t>(kRowLength) * 4);
        disc.assign(static_cast<size_t>(covStride) * kH, 0);
        const double cx = kW / 2.0, cy = kH / 2.0, r = kH / 2.0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                // Distance from the pixel's centre inward to the circle. Values between 0 and 1
                // become partial coverage: 0.5 gives 127.5, truncated to 127.
                const double edge = r - std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                disc[static_cast<size_t>(y) * covStride + x] =
                    edge >= 1 ? 255 : edge <= 0 ? 0 : static_cast<uint8_t>(edge * 255);
            }
        for (int i = 0; i < kLines; ++i)
            lines.push_back({static_cast<int32_t>(rng() % kW), static_cast<int32_t>(rng() % kH),
                             static_cast<int32_t>(rng() % kW), static_cast<int32_t>(rng() % kH)});
        for (int i = 0; i < 64; ++i) {
            // Even points lie at 0.2 * 1080 = 216 and odd ones at 486, which makes the spikes; x
            // offsets are doubled to suit the wide frame.
            const double a = i * 2 * M_PI / 64, rr = (i % 2 ? 0.45 : 0.2) * kH;
            star.push_back(static_cast<int32_t>(cx + 2 * rr * std::cos(a)));
            star.push_back(static_cast<int32_t>(cy + rr * std::sin(a)));
        }
        for (int i = 0; i < 999; ++i) {
            scribble.push_back(static_cast<int32_t>(rng() % kW));
            scribble.push_back(static_cast<int32_t>(rng() % kH));
        }
        auto base = [](int32_t type, int32_t angle) {
            vlGradient g{};
            g.type = type;
            g.startColor = 0xFF2000;
            g.endColor = 0x2040FF;
            g.angle = angle;
            g.centerX = g.centerY = g.balance = 0.5;
            return g;
        };
        linear2 = base(LINEAR, 30);
        linearList = base(LINEAR, 30);
        const uint32_t colours[] = {0xFF2000, 0xFFFF00, 0x00C040, 0x2040FF};
        // Positions 0, 1/3, 2/3 and 1. A nonzero colorCount makes PixmanGradient use this list and
        // ignore startColor and endColor.
        for (int i = 0; i < 4; ++i) linearList.colors[i] = {colours[i], i / 3.0};
        linearList.colorCount = 4;
        radial = base(RADIAL, 0);
        conical = base(CONICAL, 30);
    }
};

// Built on first call and shared by all the runs after it.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

// The colour is 0xRRGGBB. Red is shifted without a mask, so the top byte must be zero: 0x40C0FF
// gives 64, 192, 255.
vlPlotContext Context(Scene& s, uint32_t colour) {
    vlPlotContext c{};
    c.dst = s.frame.data();
    c.dstRowLength = kRowLength;
    c.bytesPerPixel = 4;
    c.format = PIXFMT_BGRA32;
    c.colour = colour;
    c.pixel = ColorToPixel(colour, PIXFMT_BGRA32);
    c.red = static_cast<int32_t>(colour >> 16);
    c.green = static_cast<int32_t>((colour >> 8) & 0xFF);
    c.blue = static_cast<int32_t>(colour & 0xFF);
    c.opacity = c.baseOpacity = 255;
    c.lineWidth = 1;
    return c;
}

void DrawGradient(Scene& s, const vlGradient& g) {
    const vlGradientParams p{s.frame.data(), 4, PIXFMT_BGRA32, 0, 0, kW, kH, kRowLength, &g};
    DrawGradientPixels(&p);
}

// pixman's counterpart of a gradient: the same stops, the line, circle or
// cone over the same frame, padded.
pixman_image_t* PixmanGradient(const vlGradient& g) {
    std::vector<pixman_gradient_stop_t> stops;
    auto stop = [&](double x, uint32_t c) {
        // Multiplying by 257 widens 8 bits to 16 exactly: 0xFF becomes 0xFFFF and 0x20 becomes
        // 0x2020. Alpha is full, so premultiplied and plain colours are the same here.
        stops.push_back({pixman_double_to_fixed(x),
                         {static_cast<uint16_t>(((c >> 16) & 0xFF) * 257), static_cast<uint16_t>(((c >> 8) & 0xFF) * 257),
                          static_cast<uint16_t>((c & 0xFF) * 257), 0xFFFF}});
    };
    if (g.colorCount) {
        for (int i = 0; i < g.colorCount; ++i) stop(g.colors[i].position, g.colors[i].color);
    } else if (g.type == CONICAL) {
        // The end colour stands at both 0 and 1, so the sweep closes without a seam.
        stop(0, g.endColor), stop(g.balance, g.startColor), stop(1, g.endColor);
    } else {
        stop(0, g.startColor), stop(1, g.endColor);
    }
    const pixman_point_fixed_t centre = {pixman_double_to_fixed(kW / 2.0), pixman_double_to_fixed(kH / 2.0)};
    pixman_image_t* image;
    if (g.type == LINEAR) {
        // Half the frame's extent along the gradient direction, so that stops 0 and 1 fall on
        // opposite corners. For 30 degrees it is (1920 * 0.5 + 1080 * 0.866) / 2, about 947.6;
        // angle 0 runs from top to bottom.
        const double a = g.angle * M_PI / 180, half = (kW * std::fabs(std::sin(a)) + kH * std::fabs(std::cos(a))) / 2;
        const pixman_point_fixed_t p1 = {pixman_double_to_fixed(kW / 2.0 - std::sin(a) * half),
                                         pixman_double_to_fixed(kH / 2.0 - std::cos(a) * half)};
        const pixman_point_fixed_t p2 = {pixman_double_to_fixed(kW / 2.0 + std::sin(a) * half),
                                         pixman_double_to_fixed(kH / 2.0 + std::cos(a) * half)};
        image = pixman_image_create_linear_gradient(&p1, &p2, stops.data(), static_cast<int>(stops.size()));
    } else if (g.type == RADIAL) {
        // The outer radius is half the diagonal, about 1101.5, which reaches the corners.
        image = pixman_image_create_radial_gradient(&centre, &centre, 0, pixman_double_to_fixed(std::hypot(kW, kH) / 2),
                                                    stops.data(), static_cast<int>(stops.size()));
    } else {
        image = pixman_image_create_conical_gradient(&centre, pixman_double_to_fixed(g.angle), stops.data(),
                                                     static_cast<int>(stops.size()));
    }
    // Without a repeat mode pixman leaves points beyond the end stops transparent; padding gives
    // them the end colours.
    pixman_image_set_repeat(image, PIXMAN_REPEAT_PAD);
    return image;
}

struct Row {
    const char* name;
    const char* anchor;
    std::function<void(Scene&)> ours;
    std::function<void(Scene&)> theirs;
};

pixman_image_t* PixmanFrame(Scene& s) {
    // Wraps the frame without copying it. On a little-endian machine an a8r8g8b8 word lies in
    // memory as B, G, R, A. The stride is in bytes, unlike kRowLength.
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(s.frame.data()),
                                    kRowLength * 4);
}

std::vector<Row> Rows() {
    // Takes a pointer to member, so building the rows does not construct the scene.
    auto gradientRow = [](const char* name, const char* anchor, vlGradient Scene::*g) {
        // Each row its own pixman images, made on first use.
        auto images = std::make_shared<std::pair<pixman_image_t*, pixman_image_t*>>(nullptr, nullptr);
        return Row{name, anchor, [g](Scene& s) { DrawGradient(s, s.*g); },
                   [g, images](Scene& s) {
                       // Copies of the Row share this pair through the shared_ptr, so the images
                       // are made once, inside the first timed call.
                       if (!images->first) *images = {PixmanGradient(s.*g), PixmanFrame(s)};
                       pixman_image_composite32(PIXMAN_OP_SRC, images->first, nullptr, images->second, 0, 0, 0, 0,
                                                0, 0, kW, kH);
                   }};
    };
    using Drawer = void (*)(vlPlotContext*, int32_t, int32_t, int32_t, int32_t);
    auto lineRow = [](const char* name, const char* anchor, Drawer draw, int lineType) {
        return Row{name, anchor,
                   [draw](Scene& s) {
                       vlPlotContext c = Context(s, 0x40C0FF);
                       for (const auto& l : s.lines) draw(&c, l[0], l[1], l[2], l[3]);
                   },
                   [lineType](Scene& s) {
                       // The same colour as 0x40C0FF above, in the Mat's B, G, R, A order.
                       for (const auto& l : s.lines)
                           cv::line(s.frameMat, {l[0], l[1]}, {l[2], l[3]}, cv::Scalar(255, 192, 64, 0), 1, lineType);
                   }};
    };
    auto polygonRow = [](const char* name, std::vector<int32_t> Scene::*polygon) {
        return Row{name, "cv::fillPoly 8-bit",
                   [polygon](Scene& s) {
                       const std::vector<int32_t>& p = s.*polygon;
                       // The last argument counts points, not integers: the star's 128 values are
                       // 64 points.
                       FillPolygonPlane(s.plane.data(), s.planeBpr, s.crossings.data(), p.data(),
                                        static_cast<int32_t>(p.size() / 2));
                   },
                   [polygon](Scene& s) {
                       // cv::Point is two ints, x then y, so the flat list is read in place.
                       const cv::Point* pts = reinterpret_cast<const cv::Point*>((s.*polygon).data());
                       const int n = static_cast<int>((s.*polygon).size() / 2);
                       cv::fillPoly(s.maskMat, &pts, &n, 1, cv::Scalar(255), cv::LINE_8);
                   }};
    };
    return {
        gradientRow("linear2", "pixman linear SRC", &Scene::linear2),
        gradientRow("linear_list", "pixman linear SRC", &Scene::linearList),
        gradientRow("radial", "pixman radial SRC", &Scene::radial),
        gradientRow("conical", "pixman conical SRC", &Scene::conical),
        Row{"coverage", "pixman OVER solid a8",
            [](Scene& s) {
                vlPlotContext c = Context(s, 0xFFD020);
                BltCoverageMask(s.disc.data(), 0, 0, &c, kW, kH, s.covStride, 0);
            },
            [](Scene& s) {
                // 0xFFD020 widened to 16 bits per channel, the colour our side uses.
                static pixman_color_t gold = {0xFFFF, 0xD0D0, 0x2020, 0xFFFF};
                static pixman_image_t* solid = pixman_image_create_solid_fill(&gold);
                static pixman_image_t* mask = pixman_image_create_bits(
                    PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t*>(s.disc.data()), s.covStride);
                static pixman_image_t* dst = PixmanFrame(s);
                pixman_image_composite32(PIXMAN_OP_OVER, solid, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
            }},
        lineRow("lines", "cv::line LINE_8", DrawStyledLine, cv::LINE_8),
        lineRow("aalines", "cv::line LINE_AA", DrawAALine, cv::LINE_AA),
        polygonRow("polyfill_star", &Scene::star),
        polygonRow("polyfill_999", &Scene::scribble),
    };
}

void RunOurs(benchmark::State& state, const Row& row, vlPixelPath path) {
    Scene& s = TheScene();
    // The path is set outside the timed loop and put back to the best one afterwards, so a scalar
    // run does not slow later ones.
    PixelSetPath(path);
    for (auto _ : state) {
        row.ours(s);
        // Makes the compiler treat the drawn memory as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    PixelSetPath(PixelBestPath());
}

void RunTheirs(benchmark::State& state, const Row& row) {
    Scene& s = TheScene();
    for (auto _ : state) {
        row.theirs(s);
        benchmark::ClobberMemory();
    }
}

// Keeps the fastest time of each run and prints the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Keeps a reference, so the rows must outlive the reporter.
    explicit SummaryReporter(const std::vector<Row>& rows) : rows_(rows) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // With repetitions the library also reports aggregates such as mean and median; these
            // and failed runs must not enter the minimum.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            // The adjusted time is per iteration in the run's own unit; dividing by the multiplier
            // gives seconds: 2.5 ms / 1000 = 0.0025.
            const double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto it = best_.find(r.benchmark_name());
            if (it == best_.end() || t < it->second) best_[r.benchmark_name()] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintSummary() const {
        auto ms = [&](const std::string& name) {
            auto it = best_.find(name);
            // A run left out, for instance by a benchmark filter, shows as 0.
            return it == best_.end() ? 0.0 : it->second * 1e3;
        };
        std::printf("\n1920x1080 BGRA32, ms per frame (lines: per 10 000 lines)\n");
        std::printf("%-14s %10s %10s %10s  %-22s %s\n", "row", "scalar", "fast", "anchor", "anchor", "anchor/fast");
        for (const Row& r : rows_) {
            const double scalar = ms(std::string(r.name) + "/scalar"), fast = ms(std::string(r.name) + "/fast");
            const double anchor = ms(std::string(r.name) + "/anchor");
            // Above 1 means ours is faster: anchor 6 ms and fast 2 ms print 3.00x. A missing fast
            // time prints 0.00x instead of dividing by zero.
            std::printf("%-14s %10.3f %10.3f %10.3f  %-22s %.2fx\n", r.name, scalar, fast, anchor, r.anchor,
                        fast > 0 ? anchor / fast : 0.0);
        }
    }

private:
    const std::vector<Row>& rows_;
    std::map<std::string, double> best_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Row> rows = Rows();
    for (const Row& r : rows) {
        const std::string name = r.name;
        benchmark::RegisterBenchmark((name + "/scalar").c_str(), RunOurs, r, vlPixelPath::Scalar)
            ->Unit(benchmark::kMillisecond);
        // The best path is chosen here, at registration. Where that is the scalar one, both runs
        // measure the same code.
        benchmark::RegisterBenchmark((name + "/fast").c_str(), RunOurs, r, PixelBestPath())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/anchor").c_str(), RunTheirs, r)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter(rows);
    // Returns after the selected benchmarks have finished, so the summary has to come after it.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
