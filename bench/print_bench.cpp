// Text output benchmarks (Google Benchmark), single-threaded, against bare
// FreeType in the same run:
//   - "print80": Print of an 80-character line in Bitstream Vera Sans 16
//     on a display with layers off (the direct path, warm glyph cache)
//     against FT_Load_Glyph + FT_Render_Glyph + a plain blit of the same
//     string into a frame of the same size;
//   - "para": TextOut of a tagged paragraph ([b], [color=...]) wrapped at
//     600 pixels, 1 KB and 64 KB of text (the general path: tags, words,
//     runs, one image, the central blit);
//   - "line": TextOut of one line without tags or wrapping, 1 KB and 64 KB
//     (the direct path; the display clips what lies beyond it).
// The table at the end gives microseconds per call and nanoseconds per byte
// from the fastest repetition, and each row against the anchor's cost for
// the same number of bytes. The window is not updated (refresh suspended):
// the anchor draws into memory too.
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

#include "core/textutil.h"
#include "display/display.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "text/builtinfonts.h"
#include "text/font.h"
#include "text/textlayout.h"

namespace {

constexpr int32_t kW = 1920, kH = 1080;

std::string Line80() {
    std::string s = "The quick brown fox jumps over the lazy dog, 0123456789 VAW! Sphinx of black qu";
    return s.substr(0, 80);
}

// A paragraph of about n bytes with a tag every few words.
std::string Paragraph(size_t n) {
    static const char* const kWords[] = {"lorem", "ipsum", "[b]dolor[/b]", "sit", "amet,", "[color=$FF8000]consectetur[/color]",
                                         "adipiscing", "elit,", "sed", "do", "eiusmod", "tempor"};
    std::string s;
    for (size_t i = 0; s.size() < n; i++) {
        s += kWords[i % 12];
        s += ' ';
    }
    s.resize(n);
    // Never end inside a tag.
    const size_t open = s.rfind('[');
    if (open != std::string::npos && s.find(']', open) == std::string::npos) s.resize(open);
    return s;
}

std::string Line(size_t n) {
    std::string s;
    while (s.size() < n) s += "plain words on one long line ";
    s.resize(n);
    return s;
}

// A display with layers off over a 1920 x 1080 picture, refresh suspended.
struct Screen {
    vlDisplay display{};
    vlBGPic bgpic{};
    vlFont* sans = nullptr;
    Screen() {
        display.backgroundCopy = AllocVLBitMap(kW, kH, 0);
        RectFill(display.backgroundCopy, 0, 0, kW, kH, 0);
        display.outputKind = VL_OUTPUT_DISPLAY;
        display.refreshSuspended = 1;
        display.rightMargin = kW - 1;
        display.width = kW;
        display.height = kH;
        InitMinList(&bgpic.layers);
        InitMinList(&bgpic.sprites);
        bgpic.displayedWidth = bgpic.secondWidth = kW;
        bgpic.displayedHeight = bgpic.secondHeight = kH;
        display.bgpic = &bgpic;
        CurrentDisplay = &display;
        CurrentBGPic = &bgpic;
        OpenFontObject("Bitstream Vera Sans", 16, FONTENGINE_INBUILT, 1, 0, &sans);
    }
    vlTextLayerState State(const std::string& text, int32_t wrap) const {
        vlTextLayerState s{};
        s.style.style = TEXTSTYLE_NORMAL;
        s.style.color = 0x33CC99;
        s.style.shadowDistance = 4;
        s.style.shadowDirection = 3;
        s.style.edgeSize = 2;
        s.style.font = sans;
        s.text = const_cast<char*>(text.data());
        s.textLength = text.size();
        s.align = TEXTALIGN_LEFT;
        s.wrapWidth = wrap;
        return s;
    }
};

Screen& TheScreen() {
    static Screen s;
    return s;
}

struct Anchor {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<uint32_t> frame = std::vector<uint32_t>(size_t(kW) * kH);
    Anchor() {
        FT_Init_FreeType(&library);
        FT_UInt version = TT_INTERPRETER_VERSION_35;
        FT_Property_Set(library, "truetype", "interpreter-version", &version);
        FT_New_Memory_Face(library, kVeraSans, sizeof kVeraSans, 0, &face);
        FT_Set_Pixel_Sizes(face, 16, 0);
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

// Loads, renders (mono) and blits each glyph, wrapping to a new row at the
// frame's edge so that every byte is drawn.
void AnchorDraw(const std::string& text) {
    Anchor& a = TheAnchor();
    int64_t pen = 4, baseline = 20;
    for (const char c : text) {
        FT_Load_Glyph(a.face, FT_Get_Char_Index(a.face, uint8_t(c)), FT_LOAD_NO_AUTOHINT);
        FT_Render_Glyph(a.face->glyph, FT_RENDER_MODE_MONO);
        const FT_GlyphSlot g = a.face->glyph;
        const FT_Bitmap& b = g->bitmap;
        if (pen + g->bitmap_left + int64_t(b.width) >= kW) {
            pen = 4;
            baseline = baseline + 20 < kH - 20 ? baseline + 20 : 20;
        }
        for (unsigned r = 0; r < b.rows; r++) {
            const int64_t y = baseline - g->bitmap_top + r;
            if (y < 0 || y >= kH) continue;
            uint32_t* d = a.frame.data() + y * kW + pen + g->bitmap_left;
            const uint8_t* s = b.buffer + r * unsigned(b.pitch);
            for (unsigned x = 0; x < b.width; x++) {
                if (s[x >> 3] & (0x80 >> (x & 7))) d[x] = 0x33CC99;
            }
        }
        pen += g->advance.x >> 6;
    }
    benchmark::DoNotOptimize(a.frame.data());
}

void PrintRun(benchmark::State& state) {
    Screen& s = TheScreen();
    const std::string text = Line80();
    for (auto _ : state) {
        s.display.cursorX = s.display.cursorY = 0;
        vlTextLayerState t = s.State(text, kW);
        DrawText(nullptr, &t, TEXTOBJ_PRINT, 0, nullptr, nullptr, 0, nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void AnchorRun(benchmark::State& state, size_t bytes) {
    const std::string text = bytes == 80 ? Line80() : Line(bytes);
    for (auto _ : state) AnchorDraw(text);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void TextOutRun(benchmark::State& state, size_t bytes, bool paragraph) {
    Screen& s = TheScreen();
    const std::string text = paragraph ? Paragraph(bytes) : Line(bytes);
    for (auto _ : state) {
        vlTextLayerState t = s.State(text, paragraph ? 600 : 0);
        t.requestedX = 10;
        t.requestedY = 10;
        if (DrawText(nullptr, &t, TEXTOBJ_TEXTOUT, 0, nullptr, nullptr, 0, nullptr) != 0) state.SkipWithError("DrawText");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            const std::string name = r.benchmark_name();
            const double seconds = r.GetAdjustedRealTime() / 1e9 * (r.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
            auto it = best_.find(name);
            if (it == best_.end() || seconds < it->second) best_[name] = seconds;
        }
    }
    void PrintSummary() const {
        auto get = [&](const std::string& name) {
            auto it = best_.find(name);
            return it == best_.end() ? 0.0 : it->second;
        };
        std::printf("\n%-10s %8s %12s %10s %12s %12s\n", "row", "bytes", "ours us", "ours ns/B", "anchor ns/B",
                    "ours/anchor");
        struct Row {
            const char* name;
            const char* anchor;
            double bytes;
        };
        for (const Row& r : {Row{"print80", "anchor80", 80}, Row{"para1k", "anchor1k", 1024},
                             Row{"para64k", "anchor64k", 65536}, Row{"line1k", "anchor1k", 1024},
                             Row{"line64k", "anchor64k", 65536}}) {
            const double ours = get(r.name), anchor = get(r.anchor);
            std::printf("%-10s %8.0f %12.2f %10.2f %12.2f %11.2fx\n", r.name, r.bytes, ours * 1e6, ours * 1e9 / r.bytes,
                        anchor * 1e9 / r.bytes, anchor > 0 ? ours / anchor : 0.0);
        }
        const double p1 = get("para1k") / 1024, p64 = get("para64k") / 65536;
        const double l1 = get("line1k") / 1024, l64 = get("line64k") / 65536;
        std::printf("per-byte cost, 64 KB against 1 KB: paragraph %.2fx, line %.2fx\n", p1 > 0 ? p64 / p1 : 0.0,
                    l1 > 0 ? l64 / l1 : 0.0);
    }

private:
    std::map<std::string, double> best_;  // seconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
    TheScreen();
    TheAnchor();
    const auto us = benchmark::kMicrosecond;
    benchmark::RegisterBenchmark("print80", PrintRun)->Unit(us);
    benchmark::RegisterBenchmark("anchor80", AnchorRun, size_t{80})->Unit(us);
    benchmark::RegisterBenchmark("para1k", TextOutRun, size_t{1024}, true)->Unit(us);
    benchmark::RegisterBenchmark("anchor1k", AnchorRun, size_t{1024})->Unit(us);
    benchmark::RegisterBenchmark("para64k", TextOutRun, size_t{65536}, true)->Unit(us);
    benchmark::RegisterBenchmark("anchor64k", AnchorRun, size_t{65536})->Unit(us);
    benchmark::RegisterBenchmark("line1k", TextOutRun, size_t{1024}, false)->Unit(us);
    benchmark::RegisterBenchmark("line64k", TextOutRun, size_t{65536}, false)->Unit(us);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
