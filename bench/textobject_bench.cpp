// Text objects, headless, against their anchors on the same data in the
// same iteration:
//
// display: DisplayTextObject of a 512 x 64 anti-aliased object (its image
//   and alpha plane) on a 1920 x 1080 display with layers off, against
//   pixman's OVER of the same pixels through the same 8-bit alpha
//   (x8r8g8b8 source, a8 mask, x8r8g8b8 destination) at the same place.
//   The window refresh is suspended: both sides draw into memory.
// scale: ScaleTextObject of a Bitstream Vera Sans 16 object to 300 % (the
//   text laid out and rendered again at three times the size, glyph caches
//   cold as after every scale change), against FreeType loading and
//   rendering (anti-aliased) each glyph of the same string at three times
//   the size and blending it into an 8-bit coverage buffer.
//
// Each iteration times both sides one after the other; the counters give
// the two times in microseconds and our time over the anchor's.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_call.h"
#include "text/builtinfonts.h"
#include "text/font.h"
#include "text/freetypefont.h"
#include "text/textlayout.h"
#include "text/textrender.h"
#include "text/textlib.h"
#include "text/textobject.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr char kText[] = "Text objects, scaled";
using Clock = std::chrono::steady_clock;

// A number or string argument.
struct Arg {
    bool text;
    double number;
    const char* string;
    Arg(double n) : text(false), number(n), string(nullptr) {}
    Arg(int n) : text(false), number(n), string(nullptr) {}
    Arg(const char* s) : text(true), number(0), string(s) {}
};

// A command called as a script line calls it. 0 or the error code.
int Command(vlState* vm, const char* name, std::initializer_list<Arg> args) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    for (const Arg& a : args) {
        if (a.text) {
            vmPushString(vm, a.string);
        } else {
            vmPushNumber(vm, a.number);
        }
    }
    const int status = vmProtectedCall(vm, int(args.size()), 0, 0);
    vmSetTop(vm, 0);
    return status != 0 ? status : LastErrorCode;
}

struct Player : BenchPlayer {
    bool textOk = false;
    Player() : BenchPlayer(kWidth, kHeight) {
        if (!ok) return;
        InstallTextLib();
        vmPushValue(vm, VL_GLOBALSINDEX);
        textOk = InitTextLib(vm) == 0;
        vmSetTop(vm, 0);
        display->refreshSuspended = 1;
    }
    ~Player() {
        if (textOk) FreeTextData(vm);
    }
    vlTextObject* Object(int32_t number) {
        vlTextObject* o = nullptr;
        return GetTextObject(vm, {number, nullptr}, &o, 0) == 0 ? o : nullptr;
    }
};

void Report(benchmark::State& state, double ours, double anchor) {
    const double n = double(state.iterations());
    if (n == 0) return;
    state.counters["ours_us"] = ours / n * 1e6;
    state.counters["anchor_us"] = anchor / n * 1e6;
    state.counters["ours_over_anchor"] = anchor > 0 ? ours / anchor : 0;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_Display(benchmark::State& state) {
    Player p;
    // One word wider than 512 pixels, wrapped at 512 (the image ends
    // there), in the size whose lines are 64 pixels high.
    vlTextObject* o = nullptr;
    for (int32_t size = 40; p.textOk && size < 90 && (o == nullptr || o->height != 64); size++) {
        if (Command(p.vm, "setfont", {":::default_sans", size}) != 0 || Command(p.vm, "setfontstyle", {16}) != 0 ||
            Command(p.vm, "createtextobject", {1, "Antialiased_text_objects", TEXTALIGN_LEFT, 512}) != 0)
            break;
        o = p.Object(1);
    }
    if (o == nullptr || o->width != 512 || o->height != 64 || o->alpha == nullptr) {
        state.SkipWithError("no 512 x 64 anti-aliased text object");
        return;
    }
    // The object's pixels and weights as packed rows for the anchor.
    std::vector<uint32_t> pixels(size_t(512) * 64);
    std::vector<uint8_t> weights(size_t(512) * 64);
    for (int32_t y = 0; y < 64; y++) {
        for (int32_t x = 0; x < 512; x++) {
            pixels[size_t(y) * 512 + size_t(x)] = ReadVLPixel(o->bitmap, x, y, 0);
            weights[size_t(y) * 512 + size_t(x)] = o->alpha->memory[size_t(y) * size_t(o->alpha->bytesPerRow) + size_t(x)];
        }
    }
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight, 0x000080);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, 512, 64, pixels.data(), 512 * 4);
    pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, 512, 64, reinterpret_cast<uint32_t*>(weights.data()), 512);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, frame.data(), kWidth * 4);
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Command(p.vm, "displaytextobject", {1, 700, 500});
        const auto t1 = Clock::now();
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 700 + o->xOffset, 500 + o->yOffset, 512,
                                 64);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(frame.data());
        ours += Seconds(t0, t1);
        anchor += Seconds(t1, t2);
    }
    // One draw of each on a fresh picture: the same, but for the rounding
    // of the blend (ours shifts by 8 bits, pixman divides by 255).
    RectFill(p.display->backgroundCopy, 0, 0, kWidth, kHeight, 0x000080);
    std::fill(frame.begin(), frame.end(), 0x000080);
    Command(p.vm, "displaytextobject", {1, 700, 500});
    pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 700 + o->xOffset, 500 + o->yOffset, 512, 64);
    pixman_image_unref(src);
    pixman_image_unref(mask);
    pixman_image_unref(dst);
    int32_t largest = 0;
    for (int32_t y = 0; y < 64; y++) {
        for (int32_t x = 0; x < 512; x++) {
            const uint32_t a = ReadVLPixel(p.display->backgroundCopy, 700 + x, 500 + y, 0);
            const uint32_t b = frame[size_t(500 + y) * kWidth + size_t(700 + x)];
            for (int shift = 0; shift < 24; shift += 8)
                largest = std::max(largest, std::abs(int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF)));
        }
    }
    state.counters["largest_difference"] = largest;
    Report(state, ours, anchor);
}

// FreeType's side of the scale: each glyph loaded and rendered at three
// times the size and its coverage blended into an 8-bit buffer, the pen
// moved by the hinted advance.
struct FreeTypeAnchor {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<uint8_t> coverage = std::vector<uint8_t>(size_t(1024) * 128);
    FreeTypeAnchor() {
        FT_Init_FreeType(&library);
        FT_UInt version = TT_INTERPRETER_VERSION_35;
        FT_Property_Set(library, "truetype", "interpreter-version", &version);
        FT_New_Memory_Face(library, kVeraSans, sizeof kVeraSans, 0, &face);
    }
    ~FreeTypeAnchor() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    void Draw(int32_t ppem) {
        FT_Set_Pixel_Sizes(face, FT_UInt(ppem), 0);
        int64_t pen = 4;
        const int64_t baseline = ppem + 8;
        for (const char* c = kText; *c != '\0'; c++) {
            FT_Load_Glyph(face, FT_Get_Char_Index(face, uint8_t(*c)), FT_LOAD_NO_AUTOHINT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            const FT_GlyphSlot g = face->glyph;
            for (unsigned r = 0; r < g->bitmap.rows; r++) {
                uint8_t* d = coverage.data() + (baseline - g->bitmap_top + r) * 1024 + pen + g->bitmap_left;
                const uint8_t* s = g->bitmap.buffer + r * unsigned(g->bitmap.pitch);
                for (unsigned x = 0; x < g->bitmap.width; x++) d[x] = uint8_t(d[x] + ((255 - d[x]) * s[x] >> 8));
            }
            pen += g->advance.x >> 6;
        }
        benchmark::DoNotOptimize(coverage.data());
    }
};

void BM_Scale(benchmark::State& state) {
    Player p;
    vlTextObject* o = nullptr;
    if (p.textOk && Command(p.vm, "setfont", {":::default_sans", 16}) == 0 &&
        Command(p.vm, "setfontstyle", {16}) == 0 && Command(p.vm, "createtextobject", {1, kText}) == 0 &&
        p.Object(1)->alpha != nullptr)
        o = p.Object(1);
    if (o == nullptr) {
        state.SkipWithError("no text object");
        return;
    }
    // Ours draws with the face one pixel below its nominal size, scaled.
    const auto* face = static_cast<const vlFreeTypeFont*>(o->state->style.font->engineData);
    const int32_t ppem = 3 * (face->pixelSize - 1);
    FreeTypeAnchor a;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Command(p.vm, "scaletextobject", {1, "300%", 100000});
        const auto t1 = Clock::now();
        a.Draw(ppem);
        const auto t2 = Clock::now();
        ours += Seconds(t0, t1);
        anchor += Seconds(t1, t2);
    }
    Report(state, ours, anchor);
}

}  // namespace

BENCHMARK(BM_Display)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scale)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
