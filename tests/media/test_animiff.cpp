// The IFF ANIM reader over fixtures of the test ANIM writer: every delta
// method decodes each frame to its source, double buffering, replays, HAM
// and extra half-brite first frames against ilbmtoppm, field data, frame
// counts and delays, and the deltas that must fail without leaving their
// data or planes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/anim_fixture.h"
#include "media/animiff.h"
#include "media/animiff_fixture.h"
#include "platform/platform.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"

namespace {

using namespace animiff;

// 16 colours, all different, none black at 0.
std::vector<uint32_t> Palette16() {
    // Each channel steps without carrying into the next: entry 15 is 0xF5A799, its red 0x10 + 15 *
    // 0x0B + 0x40 = 0xF5. The extra 0x40 of red on odd entries sets neighbours well apart.
    // Distinct colours matter because FirstFrame finds pens again by colour alone.
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < 16; i++) p.push_back(0x102030u + i * 0x0B0907u + (i & 1) * 0x400000u);
    return p;
}

// The colours a reader should return for these pens. The lookup is unchecked, so every pen must be
// below the palette's size.
std::vector<uint32_t> Colours(const Bytes& pens, const std::vector<uint32_t>& palette) {
    std::vector<uint32_t> out;
    for (uint8_t p : pens) out.push_back(palette[p]);
    return out;
}

// One row of the method table; op, interleave and bits go unchanged into each delta's ANHD and
// into the encoder. Interleave 0 builds a frame on the one two back, 1 on the one just before.
struct Method {
    const char* name;
    int op;
    int interleave;
    uint32_t bits;
};

class AnimIffTest : public ::testing::Test {
protected:
    vltest::TempDir dir{"vlanimiff"};
    // 48 pixels are three 16-bit columns but only one and a half 32-bit ones, so methods working
    // in long columns meet a remainder of 16 pixels.
    static constexpr int32_t kW = 48, kH = 20, kDepth = 4;

    std::string Path(const std::string& name) { return dir.path() + "/" + name; }

    // Frame 1 by ppmtoilbm with the palette as its colour map; pens of the
    // film re-mapped to ppmtoilbm's CMAP order.
    std::vector<ChunkEntry> FirstFrame(const Bytes& pens, const std::vector<uint32_t>& palette,
                                       std::vector<uint8_t>* remap) {
        // The palette is written as a picture one row high, a pixel for each colour, which is the
        // form -map reads its colours from.
        WritePpm(Path("map.ppm"), palette, int32_t(palette.size()), 1);
        auto chunks = PpmToIlbm(dir.path(), Colours(pens, palette), kW, kH, "-map " + Path("map.ppm"));
        // Index is the film's pen, value the pen in the CMAP. A palette colour missing from the
        // CMAP stays mapped to pen 0.
        remap->assign(palette.size(), 0);
        for (const ChunkEntry& c : chunks) {
            if (c.id != "CMAP") continue;
            // The bound looks at the last byte of the entry, so a CMAP with one or two odd bytes
            // at its end is not read past.
            for (size_t i = 0; i * 3 + 2 < c.data.size(); i++) {
                const uint32_t rgb = uint32_t(c.data[3 * i]) << 16 | uint32_t(c.data[3 * i + 1]) << 8 | c.data[3 * i + 2];
                // The search does not stop at the first match, so palette entries of equal colour
                // would all map to this CMAP entry.
                for (size_t k = 0; k < palette.size(); k++)
                    if (palette[k] == rgb) (*remap)[k] = uint8_t(i);
            }
        }
        return chunks;
    }

    // An anim of the film with every delta in one method; its path.
    std::string FilmAnim(const Method& m, const std::vector<Bytes>& film, const std::vector<uint32_t>& palette,
                         const Bytes& extra = {}) {
        std::vector<uint8_t> remap;
        const auto first = FirstFrame(film[0], palette, &remap);
        EXPECT_FALSE(first.empty());
        std::vector<Bytes> planes;
        for (const Bytes& pens : film) {
            // Only the copy is mapped to CMAP pens. The film keeps its palette pens, so callers
            // can work out the expected colours with Colours(film[n], palette).
            Bytes mapped = pens;
            for (uint8_t& p : mapped) p = remap[p];
            planes.push_back(ToPlanes(mapped, kW, kH, kDepth));
        }
        std::vector<Bytes> deltas;
        for (size_t k = 1; k < film.size(); k++) {
            // The base has to be the frame the reader will hold in the buffer it writes to. With
            // interleave 0, deltas 1 and 2 both start from planes[0], since both buffers begin as
            // the first frame, and delta 3 starts from planes[1].
            const Bytes& base = m.interleave == 0 ? planes[k >= 2 ? k - 2 : 0] : planes[k - 1];
            // The delta's own number is its reltime, so each frame gets a different delay and a
            // delay taken from the wrong frame shows up.
            const Anhd a{m.op, m.interleave, m.bits, uint32_t(k)};
            deltas.push_back(DeltaForm(a, EncodeDelta(m.op, m.bits, m.interleave, base, planes[k], kW, kH, kDepth)));
        }
        const std::string path = Path(std::string(m.name) + ".anim");
        WriteAll(path, AnimFile(first, extra, deltas));
        return path;
    }
};

// Owns the pixels of one loaded frame for the length of an expression. The anim must be open, as
// its width and height give the pixel count; Words() copies the pixels, so its result outlives the
// object.
struct Frame {
    uint32_t* pixels = nullptr;
    int32_t count = 0;
    Frame(vlIFFAnim* a, int32_t n) : pixels(LoadIFFAnimFrame(a, n)), count(a->width * a->height) {}
    ~Frame() { FreeMemory(pixels); }
    // A frame that failed to load gives an empty vector, which is how the tests tell failure from
    // a black frame.
    std::vector<uint32_t> Words() const { return pixels ? std::vector<uint32_t>(pixels, pixels + count) : std::vector<uint32_t>{}; }
};

// Opens an anim for the length of a scope. A refused file leaves a null, so tests check it before
// they load a frame.
struct Open {
    // These must stay declared before a: members are initialised in this order, and OpenIFFAnim
    // writes through their addresses while a is initialised. Declared after it, their zeros would
    // overwrite the size and frame count.
    int32_t w = 0, h = 0, frames = 0;
    vlIFFAnim* a;
    explicit Open(const std::string& path, int32_t deinterlace = 0)
        : a(OpenIFFAnim(path.c_str(), deinterlace, &w, &h, &frames)) {}
    ~Open() { CloseIFFAnim(a); }
};

TEST_F(AnimIffTest, EveryMethodDecodesEveryFrameToItsSource) {
    const Method methods[] = {
        {"byte-vertical", 5, 0, 0},     {"byte-vertical-xor", 5, 1, 0}, {"split-short", 7, 0, 0},
        {"split-long", 7, 1, 1},         {"word", 8, 0, 0},              {"long", 8, 1, 1},
        {"records-long", 100, 1, 0},     {"records-short", 101, 0, 0},
    };
    const auto palette = Palette16();
    for (const Method& m : methods) {
        SCOPED_TRACE(m.name);
        // Long split data has no column for the pixels past the last
        // multiple of 32, nor have 4-byte records.
        const bool longColumns = (m.op == 7 && m.bits == 1) || m.op == 100;
        // Operation 8 is not among the narrowed methods even in its long form, so it is given all
        // 48 pixels of the row.
        const auto film = FilmPens(kW, kH, kDepth, 10, longColumns ? 32 : kW);
        Open o(FilmAnim(m, film, palette));
        ASSERT_NE(o.a, nullptr);
        EXPECT_EQ(o.w, kW);
        EXPECT_EQ(o.h, kH);
        // Anims of records end with two frames that are not counted.
        EXPECT_EQ(o.frames, m.op >= 100 ? 8 : 10);
        // In order, then frame 5 after frame 9 (a replay from frame 1), then
        // frame 1 again after the rewind.
        for (int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 4, 0, 7, 8, 9, 4}) {
            // Anims of records have only 8 frames, so 8 and 9 drop out and the last 4 follows 7
            // instead. The step from 0 to 7 asks for a frame whose six predecessors were not
            // loaded since the rewind.
            if (n >= o.frames) continue;
            SCOPED_TRACE(n);
            EXPECT_EQ(Frame(o.a, n).Words(), Colours(film[size_t(n)], palette));
        }
        // Delays are asked for after the loop because a frame's delay is known only once its delta
        // has been read.
        EXPECT_EQ(GetIFFAnimFrameDelay(o.a, 6), 100);  // reltime 6
        EXPECT_EQ(GetIFFAnimFrameDelay(o.a, 3), 50);
    }
}

// Tells two buffers from one: deltas that change nothing show which earlier frame the reader
// really built on.
TEST_F(AnimIffTest, InterleaveZeroBuildsOnTheFrameTwoBack) {
    const auto palette = Palette16();
    auto film = FilmPens(kW, kH, kDepth, 3, kW);
    std::vector<uint8_t> remap;
    const auto first = FirstFrame(film[0], palette, &remap);
    std::vector<Bytes> planes;
    // pens is a copy, so the film keeps its palette pens for the comparison at the end.
    for (Bytes pens : film) {
        for (uint8_t& p : pens) p = remap[p];
        planes.push_back(ToPlanes(pens, kW, kH, kDepth));
    }
    const Anhd a{5, 0, 0, 1};
    // A DLTA opens with eight 4-byte plane offsets, and an offset of 0 leaves its plane as it is.
    // Thirty-two zero bytes are therefore a complete delta that changes nothing.
    const Bytes empty(32, 0);
    const std::vector<Bytes> deltas = {
        DeltaForm(a, EncodeDelta(5, 0, 0, planes[0], planes[1], kW, kH, kDepth)),
        DeltaForm(a, EncodeDelta(5, 0, 0, planes[0], planes[2], kW, kH, kDepth)),
        DeltaForm(a, empty),  // frame 4 (from 1) is frame 2's buffer unchanged
        DeltaForm(a, empty),  // frame 5 is frame 3's
    };
    WriteAll(Path("double.anim"), AnimFile(first, {}, deltas));
    Open o(Path("double.anim"));
    ASSERT_NE(o.a, nullptr);
    // Film index for each frame of the anim. Index 3 is built on index 1 and shows film 1 again; a
    // reader building on the frame just before would show film 2 there.
    const std::vector<int> source = {0, 1, 2, 1, 2};
    for (int32_t n = 0; n < 5; n++) EXPECT_EQ(Frame(o.a, n).Words(), Colours(film[size_t(source[size_t(n)])], palette)) << n;
}

// The first frame alone (with an unchanged delta after it) against
// ilbmtoppm of the same ILBM.
TEST_F(AnimIffTest, HamAndHalfBriteFirstFramesEqualIlbmtoppm) {
    std::vector<uint32_t> rgb;
    // Red and green stay within a byte (47 * 5 = 235, 19 * 12 = 228); blue can pass it and is
    // wrapped by the mask.
    for (int32_t y = 0; y < kH; y++)
        for (int32_t x = 0; x < kW; x++) rgb.push_back(uint32_t(x * 5) << 16 | uint32_t(y * 12) << 8 | uint32_t((x ^ y) * 9 & 0xFF));
    std::vector<uint32_t> ehbPalette;
    for (uint32_t i = 0; i < 32; i++) ehbPalette.push_back((i * 8 + 7) << 16 | (255 - i * 6) << 8 | (i * 5 + 40));
    Bytes ehbPens(size_t(kW) * kH);
    // The pens run over all of 0 to 63. Those from 32 up have no CMAP entry of their own and are
    // shown as the entry 32 below at half brightness.
    for (size_t i = 0; i < ehbPens.size(); i++) ehbPens[i] = uint8_t((i * 7 + i / kW) % 64);
    // Built by hand, with CAMG's 0x80 marking the six planes as extra half-brite; without it the
    // 32-entry CMAP would not explain pens above 31.
    const std::vector<ChunkEntry> ehb = {
        {"BMHD", Bmhd(kW, kH, 6, 0)},
        {"CMAP", Cmap(ehbPalette)},
        {"CAMG", {0, 0, 0, 0x80}},
        {"BODY", Body(ToPlanes(ehbPens, kW, kH, 6), kW, kH, 6)},
    };
    struct Case {
        const char* name;
        std::vector<ChunkEntry> chunks;
        // The bits that are compared: a HAM6 change carries the high 4 bits of a channel and a
        // HAM8 change the high 6, while half-brite colours must match in full.
        uint32_t mask;
    } cases[] = {
        {"ham6", PpmToIlbm(dir.path(), rgb, kW, kH, "-ham6"), 0xF0F0F0},
        {"ham8", PpmToIlbm(dir.path(), rgb, kW, kH, "-ham8"), 0xFCFCFC},
        {"ehb", ehb, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.chunks.empty());
        Bytes ilbm;
        // The same chunks go to ilbmtoppm as a plain ILBM and into the anim as its first frame, so
        // a difference can only come from the decoding.
        for (const ChunkEntry& e : c.chunks) Append(ilbm, Chunk(e.id.c_str(), e.data));
        const auto expected = IlbmToPpm(dir.path(), Form("ILBM", ilbm));
        ASSERT_EQ(expected.size(), size_t(kW * kH));
        // The unchanged delta is needed because an anim of one frame is refused. It also gives a
        // second frame that must show the same picture.
        WriteAll(Path("first.anim"), AnimFile(c.chunks, {}, {DeltaForm(Anhd{5, 0, 0, 0}, Bytes(32, 0))}));
        Open o(Path("first.anim"));
        ASSERT_NE(o.a, nullptr);
        // A HAM change sets a channel's high bits: ilbmtoppm keeps the low
        // bits of the colour before, the player's HAM clears them.
        auto masked = [&](std::vector<uint32_t> words) {
            for (uint32_t& v : words) v &= c.mask;
            return words;
        };
        EXPECT_EQ(masked(Frame(o.a, 0).Words()), masked(expected));
        EXPECT_EQ(masked(Frame(o.a, 1).Words()), masked(expected));
    }
}

TEST_F(AnimIffTest, Ham6RowsStartFromBlackWhateverColourZeroIs) {
    Bytes pens(size_t(kW) * kH, 0);
    // 0x1A is 01 1010 in binary: the upper two bits choose a change of blue, the lower four give
    // 0xA, which becomes 0xA0. Only the first pixel of each row has it.
    for (int32_t y = 0; y < kH; y++) pens[size_t(y) * kW] = 0x1A;  // modify blue to 0xA0
    std::vector<uint32_t> palette(16, 0x336699u);
    const std::vector<ChunkEntry> chunks = {{"BMHD", Bmhd(kW, kH, 6, 0)},
                                            {"CMAP", Cmap(palette)},
                                            {"CAMG", {0, 0, 0x08, 0}},
                                            {"BODY", Body(ToPlanes(pens, kW, kH, 6), kW, kH, 6)}};
    WriteAll(Path("ham.anim"), AnimFile(chunks, {}, {DeltaForm(Anhd{5, 0, 0, 0}, Bytes(32, 0))}));
    Open o(Path("ham.anim"));
    ASSERT_NE(o.a, nullptr);
    const auto words = Frame(o.a, 0).Words();
    for (int32_t y = 0; y < kH; y++) {
        // Black with its blue replaced. Had the row started from colour 0, the result would be
        // 0x3366A0.
        EXPECT_EQ(words[size_t(y) * kW], 0x0000A0u) << y;
        // Pen 0 has 00 in its upper bits and takes colour 0 from the map, so the changed blue does
        // not carry over.
        EXPECT_EQ(words[size_t(y) * kW + 1], 0x336699u) << y;
    }
}

// Palette frames with an uncompressed BODY: the chunks of frame 1.
std::vector<ChunkEntry> PlainFirst(const Bytes& pens, int32_t w, int32_t h, int32_t depth,
                                   const std::vector<uint32_t>& palette) {
    // The order BMHD, CMAP, BODY is relied on: the broken-file test alters these chunks by index
    // 0, 1 and 2.
    return {{"BMHD", Bmhd(w, h, depth, 0)}, {"CMAP", Cmap(palette)}, {"BODY", Body(ToPlanes(pens, w, h, depth), w, h, depth)}};
}

TEST_F(AnimIffTest, FrameCountsDelaysAndCmapInADelta) {
    const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF};
    const Bytes pens(16 * 4, 1);
    const Bytes same(32, 0);
    std::vector<Bytes> deltas;
    // Nine deltas and the first frame make the 10 frames that are counted when no DPAN gives a
    // number.
    for (int k = 0; k < 9; k++) deltas.push_back(DeltaForm(Anhd{5, 0, 0, 6}, same));
    // Frame 4 recolours white to red.
    deltas[2] = DeltaForm(Anhd{5, 0, 0, 6}, same, Cmap({0x000000, 0xFF0000}));
    struct Case {
        const char* name;
        // Goes into the first frame's FORM. DPAN's count is its second 16-bit value: 7 wins over
        // the 10 frames present, while 0 is ignored and the frames are counted.
        Bytes extra;
        int32_t frames;
    } cases[] = {
        {"counted", {}, 10},
        {"dpan", Chunk("DPAN", {0, 3, 0, 7, 0, 0, 0, 0}), 7},
        {"dpan zero", Chunk("DPAN", {0, 3, 0, 0, 0, 0, 0, 0}), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes extra = c.extra;
        // The first frame has an ANHD of its own here: 30/60 s is 500 ms, known as soon as the
        // file is open, unlike the 100 ms of the later frames.
        Append(extra, AnhdChunk(Anhd{5, 0, 0, 30}));
        WriteAll(Path("count.anim"), AnimFile(PlainFirst(pens, 16, 4, 1, palette), extra, deltas));
        Open o(Path("count.anim"));
        ASSERT_NE(o.a, nullptr);
        EXPECT_EQ(o.frames, c.frames);
        EXPECT_EQ(GetIFFAnimFrameDelay(o.a, 0), 500);
        EXPECT_EQ(GetIFFAnimFrameDelay(o.a, 2), 0);  // not read yet
        // The new colour map arrives with index 3 and stays in force for index 4, whose delta has
        // none.
        for (int32_t n = 0; n < 5; n++) EXPECT_EQ(Frame(o.a, n).Words()[0], n < 3 ? 0xFFFFFFu : 0xFF0000u) << n;
        EXPECT_EQ(GetIFFAnimFrameDelay(o.a, 2), 100);
        // Frame 1 again has frame 1's colours; a replay to frame 3 too.
        EXPECT_EQ(Frame(o.a, 0).Words()[0], 0xFFFFFFu);
        EXPECT_EQ(Frame(o.a, 2).Words()[0], 0xFFFFFFu);
    }
}

// Field data (operation 101, bits 0x40): delta 1 writes the even rows,
// delta 2 the left half of the odd rows. With an odd height the doubled
// last row has no row below and keeps its own.
TEST_F(AnimIffTest, FieldDataIsWovenOrDoubled) {
    struct Case {
        int32_t h;
        // Pictures as the rows lambda draws them: one character for 8 pixels, so two a row, then a
        // bar. Weaving keeps the other field from the frame before, so woven2 still has delta 1's
        // even rows. Doubling shows only the new field: doubled2 copies each odd row to the even
        // row above. At height 5 the last row has none to copy and is black, since delta 2 builds
        // on the black first frame.
        const char *woven1, *woven2, *doubled1, *doubled2;
    } cases[] = {
        {4, "##|..|##|..|", "##|#.|##|#.|", "##|##|##|##|", "#.|#.|#.|#.|"},
        {5, "##|..|##|..|##|", "##|#.|##|#.|##|", "##|##|##|##|##|", "#.|#.|#.|#.|..|"},
    };
    const int32_t w = 16;
    const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        const int32_t h = c.h;
        const Bytes black(size_t(w) * size_t(h), 0);
        Bytes even = black, oddLeft = black;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                if (y % 2 == 0) even[size_t(y * w + x)] = 1;
                if (y % 2 == 1 && x < 8) oddLeft[size_t(y * w + x)] = 1;
            }
        const Bytes p0 = ToPlanes(black, w, h, 1), p1 = ToPlanes(even, w, h, 1), p2 = ToPlanes(oddLeft, w, h, 1);
        const Anhd a{101, 0, 0x40, 1};
        // Both field deltas are encoded against the black frame, as interleave 0 asks. The two
        // unchanged ones at the end are there to be left out of the count: five frames in the
        // file, 3 reported.
        const std::vector<Bytes> deltas = {
            DeltaForm(a, EncodeDelta(101, 0x40, 0, p0, p1, w, h, 1, 0)),
            DeltaForm(a, EncodeDelta(101, 0x40, 0, p0, p2, w, h, 1, 1)),
            DeltaForm(a, Bytes(32, 0)),
            DeltaForm(a, Bytes(32, 0)),
        };
        WriteAll(Path("field.anim"), AnimFile(PlainFirst(black, w, h, 1, palette), {}, deltas));
        auto rows = [&](const std::vector<uint32_t>& words) {
            std::string s;
            for (int32_t y = 0; y < h; y++) {
                // One pixel stands for eight, which is enough because the frames only change in
                // whole bytes of a row.
                for (int32_t x = 0; x < w; x += 8) s += words[size_t(y * w + x)] != 0 ? '#' : '.';
                s += '|';
            }
            return s;
        };
        Open woven(Path("field.anim"), 0);
        ASSERT_NE(woven.a, nullptr);
        EXPECT_EQ(woven.frames, 3);  // four deltas: two frames less
        EXPECT_EQ(woven.a->interlaceMode, 2);
        EXPECT_EQ(Frame(woven.a, 0).Words(), std::vector<uint32_t>(size_t(w * h), 0));
        EXPECT_EQ(rows(Frame(woven.a, 1).Words()), c.woven1);
        EXPECT_EQ(rows(Frame(woven.a, 2).Words()), c.woven2);
        // A second open of the same file: the choice between weaving (0) and doubling (1) is made
        // at the open and holds for all its frames.
        Open doubled(Path("field.anim"), 1);
        ASSERT_NE(doubled.a, nullptr);
        EXPECT_EQ(rows(Frame(doubled.a, 1).Words()), c.doubled1);
        EXPECT_EQ(rows(Frame(doubled.a, 2).Words()), c.doubled2);
    }
}

// Broken files and deltas: the open fails, or the frame, never a read or
// write outside the DLTA or the planes.
TEST_F(AnimIffTest, BrokenDeltasFailTheirFrameOrTheOpen) {
    const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF};
    const Bytes pens(16 * 4, 1);
    const auto first = PlainFirst(pens, 16, 4, 1, palette);
    const Bytes same(32, 0);
    const Bytes good = DeltaForm(Anhd{5, 0, 0, 1}, same);
    // A DLTA whose first plane offset is the given value, stored high byte first, and whose other
    // seven are 0. The data starts right after the table, so offset 32 points at its first byte
    // and 4000 lies beyond its end.
    auto dlta = [](uint32_t offset, const Bytes& data) {
        Bytes d(32, 0);
        d[0] = uint8_t(offset >> 24);
        d[1] = uint8_t(offset >> 16);
        d[2] = uint8_t(offset >> 8);
        d[3] = uint8_t(offset);
        Append(d, data);
        return d;
    };
    // The plane is 2 bytes wide and 4 rows high. Byte-vertical data opens each column with its op
    // count: {1, 0, 200, 0xFF} is one op repeating 0xFF over 200 rows, and {1, 0x85, 1} announces
    // 5 literal bytes but holds 1. The word run repeats its value 9 times, again for 4 rows.
    struct Case {
        const char* name;
        Bytes delta;
    } frameCases[] = {
        {"method 2", DeltaForm(Anhd{2, 0, 0, 1}, same)},
        {"offset past the DLTA", DeltaForm(Anhd{5, 0, 0, 1}, dlta(4000, {}))},
        {"op count past the DLTA", DeltaForm(Anhd{5, 0, 0, 1}, dlta(32, {1, 0x85, 1}))},
        {"same run past the plane", DeltaForm(Anhd{5, 0, 0, 1}, dlta(32, {1, 0, 200, 0xFF}))},
        {"skip past the plane", DeltaForm(Anhd{5, 0, 0, 1}, dlta(32, {2, 100, 0x81, 0xFF}))},
        {"word run past the plane", DeltaForm(Anhd{8, 0, 0, 1}, dlta(32, {0, 1, 0, 0, 0, 9, 0xAB, 0xCD}))},
        {"record offset past the plane",
         DeltaForm(Anhd{100, 0, 0, 1}, dlta(32, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 1, 2, 3, 4}))},
        {"record run past the plane",
         DeltaForm(Anhd{101, 0, 0, 1}, dlta(32, {0, 1, 0x00, 0x09, 0, 0, 0, 0, 1, 2}))},
        {"split list past the DLTA", DeltaForm(Anhd{7, 0, 0, 1}, Bytes(40, 1))},
        {"no ANHD", Form("ILBM", Chunk("DLTA", same))},
    };
    for (const Case& c : frameCases) {
        SCOPED_TRACE(c.name);
        // The bad delta sits between good ones, so the open succeeds, index 1 loads and index 2
        // fails.
        WriteAll(Path("broken.anim"), AnimFile(first, {}, {good, c.delta, good}));
        Open o(Path("broken.anim"));
        ASSERT_NE(o.a, nullptr);
        EXPECT_FALSE(Frame(o.a, 1).Words().empty());
        EXPECT_TRUE(Frame(o.a, 2).Words().empty());
        // The reader starts over: frame 2 still decodes.
        EXPECT_FALSE(Frame(o.a, 1).Words().empty());
    }
    // Files the open refuses.
    std::vector<ChunkEntry> deep = first;
    // Byte 8 of a BMHD is its number of planes.
    deep[0].data[8] = 9;
    std::vector<ChunkEntry> shortBody = first;
    // The uncompressed body needs 8 bytes, 4 rows of 2, and is left with 3.
    shortBody[2].data.resize(3);
    Bytes bigCmap;
    // Red counts up with the entry, so entry 1 is 0x015566, the colour that pen 1 must show below.
    for (int i = 0; i < 300; i++) Append(bigCmap, {uint8_t(i), 0x55, 0x66});
    // Files that fail before any frame is asked for. Method 2, which above failed only its own
    // frame, refuses the whole file when the first delta uses it.
    struct Refused {
        const char* name;
        Bytes file;
    } refused[] = {
        {"method 2 first", AnimFile(first, {}, {DeltaForm(Anhd{2, 0, 0, 1}, same), good})},
        {"one frame", AnimFile(first, {}, {})},
        {"depth 9", AnimFile(deep, {}, {good, good})},
        {"short body", AnimFile(shortBody, {}, {good, good})},
        {"not a FORM after", [&] {
             Bytes b = AnimFile(first, {}, {good, good});
             b.push_back('X');
             b.push_back('Y');
             b.push_back('Z');
             b.push_back('W');
             return b;
         }()},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        WriteAll(Path("refused.anim"), r.file);
        Open o(Path("refused.anim"));
        EXPECT_EQ(o.a, nullptr);
    }
    // A CMAP of 300 entries: the first 256 are used.
    std::vector<ChunkEntry> big = first;
    big[1].data = bigCmap;
    WriteAll(Path("cmap.anim"), AnimFile(big, {}, {good, good}));
    Open o(Path("cmap.anim"));
    ASSERT_NE(o.a, nullptr);
    EXPECT_EQ(Frame(o.a, 0).Words()[0], 0x015566u);
}

// The reader behind LoadAnim and LoadAnimFrame.
class AnimIffLoad : public AnimTest {};

TEST_F(AnimIffLoad, ThroughTheAnimCommands) {
    const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF};
    const Bytes pens(16 * 4, 1);
    const std::vector<ChunkEntry> first = {{"BMHD", Bmhd(16, 4, 1, 0)}, {"CMAP", Cmap(palette)},
                                           {"BODY", Body(ToPlanes(pens, 16, 4, 1), 16, 4, 1)}};
    const Bytes same = DeltaForm(Anhd{5, 0, 0, 1}, Bytes(32, 0));
    std::vector<Bytes> nine(9, same);
    const std::string ten = WriteFile("ten.anim", AnimFile(first, {}, nine));
    const std::string two = WriteFile("two.anim", AnimFile(first, {}, {same}));
    // The fifth delta makes the sixth frame, so the broken anim has five good frames. ten.anim is
    // already written and keeps all its deltas.
    nine[4] = DeltaForm(Anhd{2, 0, 0, 1}, Bytes(32, 0));
    const std::string broken = WriteFile("broken.anim", AnimFile(first, {}, nine));
    // Here the bad delta comes first, so this file fails at the open, while broken.anim opens and
    // fails at a frame. The two error codes below tell these apart.
    const std::string refused = WriteFile("refused.anim", AnimFile(first, {}, {nine[4], same}));

    Ok("LoadAnim", {1, ten});
    EXPECT_EQ(Anim(1)->frameCount, 10);
    EXPECT_EQ(AnimPixel(1, 10, 3, 3), 0xFFFFFFu);
    // Two of the ten frames are dropped as loop frames. The two-frame anim would have none left,
    // so the same option is a usage error there.
    Ok("LoadAnim", {2, ten, vltest::Table{{"skiploopframes", 1}}});
    EXPECT_EQ(Anim(2)->frameCount, 8);
    EXPECT_EQ(h->Call("LoadAnim", {3, two, vltest::Table{{"skiploopframes", 1}}}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h->Call("LoadAnim", {3, ten, vltest::Table{{"loadalpha", 1}}}).code, ERR_NOALPHA);
    EXPECT_EQ(h->Call("LoadAnimFrame", {3, 1, refused}).code, ERR_OPENANIM2);
    // LoadAnim reads every frame and so meets the bad sixth one; LoadAnimFrame asked for frame 5
    // never gets that far.
    EXPECT_EQ(h->Call("LoadAnim", {3, broken}).code, ERR_LOADFRAME);
    Ok("LoadAnimFrame", {4, 5, broken});
    EXPECT_EQ(h->Call("LoadAnimFrame", {4, 6, broken}).code, ERR_LOADFRAME);
    EXPECT_EQ(h->Call("IsAnim", {ten})[0], vltest::Value(1));
    EXPECT_EQ(h->Call("IsAnim", {refused})[0], vltest::Value(0));
}

// ANHD's reltime is an unsigned 32-bit count of 1/60 s: every value gives
// its delay in ms, held at the largest the delay field takes.
TEST_F(AnimIffLoad, DelaysOfEveryReltime) {
    const std::vector<uint32_t> palette = {0x000000, 0xFFFFFF};
    const std::vector<ChunkEntry> first = {{"BMHD", Bmhd(16, 4, 1, 0)}, {"CMAP", Cmap(palette)},
                                           {"BODY", Body(ToPlanes(Bytes(16 * 4, 1), 16, 4, 1), 16, 4, 1)}};
    // The delay is reltime * 1000 / 60, rounded down. 128849018 gives 2147483633; one more gives
    // 2147483650, past INT32_MAX (2147483647), and is held there. The product needs more than 32
    // bits, and the last two values would be negative if reltime were read as signed.
    const struct {
        uint32_t reltime;
        int32_t ms;
    } cases[] = {
        {6, 100},
        {128849018, 2147483633},  // the last below the limit
        {128849019, INT32_MAX},
        {0x7FFFFFFF, INT32_MAX},
        {0x90000000, INT32_MAX},
        {0xFFFFFFFF, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reltime);
        const Bytes delta = DeltaForm(Anhd{5, 0, 0, c.reltime}, Bytes(32, 0));
        // The same reltime is in the first frame's ANHD and in the delta's, so the limit is
        // checked for both frames.
        const std::string path = WriteFile("delays.anim", AnimFile(first, AnhdChunk(Anhd{5, 0, 0, c.reltime}), {delta}));
        Ok("LoadAnim", {1, path});
        EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 1, 37, 1})[0], c.ms);
        EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 1, 37, 2})[0], c.ms);
    }
}

}  // namespace
