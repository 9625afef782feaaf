// Font benchmarks (Google Benchmark), single-threaded, against bare
// FreeType in the same run:
//   - measuring and drawing 60 characters in Bitstream Vera Sans at 16 and
//     48 pixels (MeasureText + RenderText into a BGRA32 bitmap, warm glyph
//     cache), anti-aliased and monochrome, against FT_Load_Glyph +
//     FT_Render_Glyph + a plain blit of the same glyphs at the same pixel
//     size, from a library with the same TrueType interpreter;
//   - opening the face at another size (OpenFontObject + CloseFontObject)
//     against FT_New_Memory_Face + FT_Set_Pixel_Sizes + FT_Done_Face of the
//     same data: "open" alternates two sizes, "open_new" goes through 150
//     sizes, so that each open is at a size the face has not had lately and
//     its sample glyphs are hinted and measured again.
// The table at the end uses the fastest repetition of each run.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "text/builtinfonts.h"
#include "text/font.h"
#include "text/freetypefont.h"

namespace {

const char kText[] = "The quick brown fox jumps over the lazy dog, 0123456789 VAW!";
static_assert(sizeof kText - 1 == 60);
constexpr int32_t kW = 1920, kH = 160;

struct Anchor {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<uint32_t> frame = std::vector<uint32_t>(size_t(kW) * kH);
    Anchor() {
        FT_Init_FreeType(&library);
        FT_UInt version = TT_INTERPRETER_VERSION_35;
        FT_Property_Set(library, "truetype", "interpreter-version", &version);
        FT_New_Memory_Face(library, kVeraSans, sizeof kVeraSans, 0, &face);
    }
    ~Anchor() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

Anchor& TheAnchor() {
    static Anchor a;
    return a;
}

// Loads, renders and blits each glyph, the pen moved by the hinted advance.
void AnchorDraw(int32_t ppem, bool aa) {
    Anchor& a = TheAnchor();
    FT_Set_Pixel_Sizes(a.face, FT_UInt(ppem), 0);
    const uint32_t colour = 0x33CC99;
    int64_t pen = 4;
    const int64_t baseline = ppem + 8;
    for (const char* p = kText; *p != '\0'; p++) {
        FT_Load_Glyph(a.face, FT_Get_Char_Index(a.face, uint8_t(*p)), FT_LOAD_NO_AUTOHINT);
        FT_Render_Glyph(a.face->glyph, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO);
        const FT_GlyphSlot g = a.face->glyph;
        const FT_Bitmap& b = g->bitmap;
        for (unsigned r = 0; r < b.rows; r++) {
            uint32_t* d = a.frame.data() + (baseline - g->bitmap_top + r) * kW + pen + g->bitmap_left;
            const uint8_t* s = b.buffer + r * unsigned(b.pitch);
            for (unsigned c = 0; c < b.width; c++) {
                if (aa) {
                    const uint32_t w = s[c];
                    if (w == 0) continue;
                    uint32_t out = 0;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const int32_t dc = int32_t((d[c] >> shift) & 0xFF), sc = int32_t((colour >> shift) & 0xFF);
                        out |= uint32_t((dc + ((sc - dc) * int32_t(w) >> 8)) & 0xFF) << shift;
                    }
                    d[c] = w == 255 ? colour : out;
                } else if (s[c / 8] & (0x80 >> (c % 8))) {
                    d[c] = colour;
                }
            }
        }
        pen += g->advance.x >> 6;
    }
    benchmark::DoNotOptimize(a.frame.data());
}

struct Drawing {
    vlFont* font = nullptr;
    vlBitMap* bitmap = AllocVLBitMap(kW, kH, 0);
};

Drawing& TheDrawing(int32_t size) {
    static std::map<int32_t, Drawing> drawings;
    Drawing& d = drawings[size];
    if (d.font == nullptr) OpenFontObject("Bitstream Vera Sans", size, FONTENGINE_INBUILT, 1, 0, &d.font);
    return d;
}

void OursDraw(benchmark::State& state, int32_t size, bool aa) {
    Drawing& d = TheDrawing(size);
    const uint32_t style = aa ? uint32_t(TEXTSTYLE_ANTIALIAS) : 0u;
    const vlTextClip clip = {0, 0, kW, kH};
    vlTextExtent e;
    MeasureText(d.font, kText, 60, style, 0, &e);  // warm the cache
    RenderText(d.font, d.bitmap, nullptr, 4, 8, kText, 60, style, 0, &clip, 0x33CC99);
    for (auto _ : state) {
        MeasureText(d.font, kText, 60, style, 0, &e);
        RenderText(d.font, d.bitmap, nullptr, 4, 8, kText, 60, style, 0, &clip, 0x33CC99);
        benchmark::DoNotOptimize(e);
        benchmark::ClobberMemory();
    }
}

void AnchorDrawRun(benchmark::State& state, int32_t size, bool aa) {
    // The face ours draws with is one pixel below its nominal size.
    const auto* rec = static_cast<const vlFreeTypeFont*>(TheDrawing(size).font->engineData);
    for (auto _ : state) AnchorDraw(rec->pixelSize - 1, aa);
}

// Sizes from 8 up, `count` of them in turn: with two the baseline of each
// size is known after the first opens; with 150 (more than the sizes kept)
// every open is at a size the face was not opened at lately.
void OursOpen(benchmark::State& state, int32_t count) {
    int32_t i = 0;
    for (auto _ : state) {
        vlFont* font = nullptr;
        OpenFontObject("Bitstream Vera Sans", 8 + i, FONTENGINE_INBUILT, 1, 0, &font);
        CloseFontObject(font);
        i = (i + 1) % count;
    }
}

void AnchorOpen(benchmark::State& state, int32_t count) {
    Anchor& a = TheAnchor();
    int32_t i = 0;
    for (auto _ : state) {
        FT_Face face = nullptr;
        FT_New_Memory_Face(a.library, kVeraSans, sizeof kVeraSans, 0, &face);
        FT_Set_Pixel_Sizes(face, FT_UInt(7 + i), 0);
        FT_Done_Face(face);
        i = (i + 1) % count;
    }
}

// Keeps the fastest time of each run and prints the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const double t = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto it = best_.find(r.benchmark_name());
            if (it == best_.end() || t < it->second) best_[r.benchmark_name()] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintSummary() const {
        auto us = [&](const std::string& name) {
            auto it = best_.find(name);
            return it == best_.end() ? 0.0 : it->second * 1e6;
        };
        std::printf("\nmicroseconds per call (draw rows: 60 characters measured and drawn)\n");
        std::printf("%-12s %10s %10s %12s\n", "row", "ours", "FreeType", "ours/anchor");
        for (const char* row : {"aa16", "aa48", "mono16", "mono48", "open", "open_new"}) {
            const double ours = us(std::string(row) + "/ours"), anchor = us(std::string(row) + "/freetype");
            std::printf("%-12s %10.2f %10.2f %11.2fx\n", row, ours, anchor, anchor > 0 ? ours / anchor : 0.0);
        }
    }

private:
    std::map<std::string, double> best_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    for (int32_t size : {16, 48}) {
        for (bool aa : {true, false}) {
            const std::string row = std::string(aa ? "aa" : "mono") + std::to_string(size);
            benchmark::RegisterBenchmark((row + "/ours").c_str(), OursDraw, size, aa)->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((row + "/freetype").c_str(), AnchorDrawRun, size, aa)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RegisterBenchmark("open/ours", OursOpen, 2)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("open/freetype", AnchorOpen, 2)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("open_new/ours", OursOpen, 150)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("open_new/freetype", AnchorOpen, 150)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
