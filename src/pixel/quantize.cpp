/*
 * Turns a picture into palette indexes in two passes over one block of 65536 cells: first the
 * cells count colours, then, once median cut has taken the palette from them, they are cleared and
 * cache the nearest entry. QuantizeColors drives this order and owns the memory. The boxes must be
 * split and averaged before the clearing, since both read the counts. The mapping loops fill the
 * cache on demand, so only blocks of colours that occur are searched. MonochromeBitmap runs the
 * same path with two colours and then writes the indexes back over the pixels as black and white.
 */
#include "pixel/quantize.h"

#include <cstring>
#include <type_traits>

#include "pixel/byteorder.h"
#include "pixel/effects.h"
#include "pixel/frame.h"
#include "pixel/internal.h"
#include "pixel/wrap.h"
#include "vm/errcodes.h"

using namespace vlpixel;

namespace {

// Cells of one red plane: 64 green rows of 32 blue cells.
constexpr int32_t kPlaneCells = 64 * 32;

// Channels must be 0..255, or the index leaves the block: white gives 31 x 2048 + 63 x 32 + 31 =
// 65535, the last cell. The layout must match state.planes, where the same cell is planes[r >>
// 3][(g >> 2) x 32 + (b >> 3)].
inline uint32_t CellOf(uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) * kPlaneCells + (g >> 2) * 32 + (b >> 3); }

// The reader of one format, as GetPixelRGB reads it.
template <vlPixelFormat F>
inline void ReadRGB(const uint8_t* p, uint32_t c[3]) {
    // Relies on the 15- and 16-bit codes coming first in the enumeration. The 5-6-5 value is
    // widened with zero low bits, so 0xFFFF reads as 248, 252, 248, and the transparent colour is
    // compared with channels in that form.
    if constexpr (F <= PIXFMT_BGR16PC) {
        const uint32_t v = Pixel16ToRGB16(F, LoadPixel16(p));
        c[0] = (v >> 8) & 0xF8, c[1] = (v >> 3) & 0xFC, c[2] = (v << 3) & 0xF8;
    } else if constexpr (F == PIXFMT_RGB24 || F == PIXFMT_RGBA32) {
        c[0] = p[0], c[1] = p[1], c[2] = p[2];
    } else if constexpr (F == PIXFMT_BGR24 || F == PIXFMT_BGRA32) {
        c[0] = p[2], c[1] = p[1], c[2] = p[0];
    } else if constexpr (F == PIXFMT_ARGB32) {
        c[0] = p[1], c[1] = p[2], c[2] = p[3];
    } else {
        c[0] = p[3], c[1] = p[2], c[2] = p[1];  // ABGR32
    }
}

// An empty value whose type carries the format; the lambdas get it back with decltype(tag)::value
// and so pick a loop compiled for that format.
template <vlPixelFormat F>
using FormatTag = std::integral_constant<vlPixelFormat, F>;

// Runs fn with the format as a compile-time tag; false for a code outside
// the fourteen.
template <typename Fn>
bool WithFormat(vlPixelFormat f, Fn&& fn) {
    // The format is tested once per picture here instead of once per pixel in the loops. A new
    // format needs a case here as well as a branch in ReadRGB.
    switch (f) {
    case PIXFMT_RGB15: fn(FormatTag<PIXFMT_RGB15>{}); return true;
    case PIXFMT_BGR15: fn(FormatTag<PIXFMT_BGR15>{}); return true;
    case PIXFMT_RGB15PC: fn(FormatTag<PIXFMT_RGB15PC>{}); return true;
    case PIXFMT_BGR15PC: fn(FormatTag<PIXFMT_BGR15PC>{}); return true;
    case PIXFMT_RGB16: fn(FormatTag<PIXFMT_RGB16>{}); return true;
    case PIXFMT_BGR16: fn(FormatTag<PIXFMT_BGR16>{}); return true;
    case PIXFMT_RGB16PC: fn(FormatTag<PIXFMT_RGB16PC>{}); return true;
    case PIXFMT_BGR16PC: fn(FormatTag<PIXFMT_BGR16PC>{}); return true;
    case PIXFMT_RGB24: fn(FormatTag<PIXFMT_RGB24>{}); return true;
    case PIXFMT_BGR24: fn(FormatTag<PIXFMT_BGR24>{}); return true;
    case PIXFMT_ARGB32: fn(FormatTag<PIXFMT_ARGB32>{}); return true;
    case PIXFMT_BGRA32: fn(FormatTag<PIXFMT_BGRA32>{}); return true;
    case PIXFMT_RGBA32: fn(FormatTag<PIXFMT_RGBA32>{}); return true;
    case PIXFMT_ABGR32: fn(FormatTag<PIXFMT_ABGR32>{}); return true;
    default: return false;
    }
}

// The transparent colour's channels, when there is one.
struct Transparent {
    // While on is false the channels mean nothing: -1 leaves 255 in all three, and Is must still
    // refuse white.
    bool on;
    uint32_t r, g, b;
    bool Is(const uint32_t c[3]) const { return on && c[0] == r && c[1] == g && c[2] == b; }
};

// step is in bytes and rowLength in pixels. Row widens y before multiplying so that the offset of
// a large picture does not overflow 32 bits.
struct Picture {
    const uint8_t* pixels;
    int32_t step, width, height, rowLength;
    const uint8_t* Row(int32_t y) const { return pixels + static_cast<ptrdiff_t>(y) * rowLength * step; }
};

// Builds the histogram. Pixels of the transparent colour are left out so that they neither claim a
// box nor pull a mean towards them.
template <vlPixelFormat F>
void CountColours(const Picture& pic, const Transparent& t, uint16_t* cells) {
    for (int32_t y = 0; y < pic.height; ++y) {
        const uint8_t* p = pic.Row(y);
        for (int32_t x = 0; x < pic.width; ++x, p += pic.step) {
            uint32_t c[3];
            ReadRGB<F>(p, c);
            if (t.Is(c)) continue;
            uint16_t& cell = cells[CellOf(c[0], c[1], c[2])];
            // The count stops at its maximum: wrapping to 0 would make a heavily used cell look
            // empty to UpdateColorBox, which tests for non-zero.
            if (cell != 0xFFFF) ++cell;
        }
    }
}

// Index of a cache cell, filling its block first when it is empty.
inline uint32_t CachedIndex(const vlQuantizePalette& pal, const vlQuantizeState& state, uint16_t* cells,
                            uint32_t r, uint32_t g, uint32_t b) {
    // cells and state.planes are the same memory, so the reference sees what FillInverseColorMap
    // writes, and the return reads the new value. Stored values are index + 1 because 0 means not
    // filled yet; entry 255 is stored as 256, which is why a cell needs 16 bits.
    uint16_t& cell = cells[CellOf(r, g, b)];
    if (cell == 0) FillInverseColorMap(&pal, &state, static_cast<int32_t>(r >> 3), static_cast<int32_t>(g >> 2),
                                       static_cast<int32_t>(b >> 3));
    return cell - 1u;
}

// Maps without dithering. The cache answers for a cell's centre, so all pixels whose channels fall
// in one cell get the same entry, even if another entry is slightly nearer to the exact colour.
template <vlPixelFormat F>
void MapPlain(const Picture& pic, const Transparent& t, const vlQuantizePalette& pal, const vlQuantizeState& state,
              uint16_t* cells, uint8_t* out) {
    // The entry after the boxes. With a transparent colour there are at most 255 boxes, so it fits
    // a byte; with 256 boxes the cast gives 0, but then no pixel is transparent and the value is
    // not used.
    const auto transparentIndex = static_cast<uint8_t>(pal.count);
    for (int32_t y = 0; y < pic.height; ++y) {
        const uint8_t* p = pic.Row(y);
        for (int32_t x = 0; x < pic.width; ++x, p += pic.step) {
            uint32_t c[3];
            ReadRGB<F>(p, c);
            *out++ = t.Is(c) ? transparentIndex
                             : static_cast<uint8_t>(CachedIndex(pal, state, cells, c[0], c[1], c[2]));
        }
    }
}

// Floyd-Steinberg, every row from left to right. Column x's slot is slot
// x + 1 of the error buffer; the row above leaves in it the error sum
// that this row's pixel x takes with the carry from its left neighbour.
template <vlPixelFormat F>
void MapDithered(const Picture& pic, const Transparent& t, const vlQuantizePalette& pal,
                 const vlQuantizeState& state, uint16_t* cells, uint8_t* out) {
    const auto transparentIndex = static_cast<uint8_t>(pal.count);
    const uint8_t* palette[3] = {pal.red, pal.green, pal.blue};
    // Pointing at the middle of the table lets a negative error index it directly.
    const int32_t* limit = state.limit + 255;  // indexed by -255 .. 255
    int16_t* errors = state.errors;
    for (int32_t y = 0; y < pic.height; ++y) {
        // Errors are kept in sixteenths. carry goes to the next pixel, while belowLeft and below
        // gather what the next row's columns x - 1 and x have received so far; all restart at zero
        // on each row.
        int32_t carry[3] = {}, belowLeft[3] = {}, below[3] = {};
        const uint8_t* p = pic.Row(y);
        for (int32_t x = 0; x < pic.width; ++x, p += pic.step) {
            uint32_t c[3];
            ReadRGB<F>(p, c);
            // One buffer serves both rows because writing lags one column behind reading: slot[3 +
            // k] still holds the sum from the row above while slot[k], already used, takes the sum
            // for the row below. At x = 0 the write lands in the spare slot left of the picture.
            int16_t* slot = errors + 3 * static_cast<ptrdiff_t>(x);  // column x - 1's
            if (t.Is(c)) {
                *out++ = transparentIndex;
                slot[0] = slot[1] = slot[2] = 0;
                continue;
            }
            uint32_t v[3];
            for (int k = 0; k < 3; ++k) {
                // The sum stays within +-4088, so the index within +-255.
                const int32_t e = limit[(carry[k] + slot[3 + k] + 8) >> 4];
                const int32_t s = static_cast<int32_t>(c[k]) + e;
                // The clamp keeps CellOf within the block and the next error within -255 .. 255,
                // on which the bound of the table index rests.
                v[k] = s < 0 ? 0u : s > 255 ? 255u : static_cast<uint32_t>(s);
            }
            const uint32_t index = CachedIndex(pal, state, cells, v[0], v[1], v[2]);
            *out++ = static_cast<uint8_t>(index);
            for (int k = 0; k < 3; ++k) {
                // The error is measured from the limited and clamped value, so whatever the limit
                // table or the clamp cut off is dropped and not passed on.
                const int32_t e = static_cast<int32_t>(v[k]) - palette[k][index];
                // The shares are 7, 3, 5 and 1 sixteenths. An error of 10 sends 70 to the right,
                // 30 below left, 50 below and 10 below right, together 160 = 16 x 10. These three
                // lines must run in this order, since each uses the sum from before the next one
                // replaces it.
                slot[k] = static_cast<int16_t>(belowLeft[k] + 3 * e);
                belowLeft[k] = below[k] + 5 * e;
                below[k] = e;
                carry[k] = 7 * e;
            }
        }
        // The last column's sum has no following pixel to store it, so it is stored here.
        int16_t* last = errors + 3 * static_cast<ptrdiff_t>(pic.width);
        for (int k = 0; k < 3; ++k) last[k] = static_cast<int16_t>(belowLeft[k]);
    }
}

// Splits boxes by median cut until there are wanted of them or none can
// be split; returns the count.
int32_t MedianCut(const vlQuantizeState& state, vlColorBox* boxes, int32_t wanted) {
    // boxes[0] must already be set and updated by the caller, and boxes must have room for wanted
    // entries.
    int32_t count = 1;
    while (count < wanted) {
        vlColorBox* chosen = nullptr;
        int32_t best = 0;
        // With 256 wanted, counts 1 to 128 choose by populated cells and 129 to 255 by volume.
        const bool byCells = count * 2 <= wanted;
        for (int32_t i = 0; i < count; ++i) {
            const vlColorBox& b = boxes[i];
            // Volume 0 means a single cell, which cannot be split. Such a box gets value 0 and is
            // not chosen, as best starts at 0 and must be exceeded.
            const int32_t value = byCells ? (b.volume > 0 ? b.colourCount : 0) : b.volume;
            if (value > best) {
                best = value;
                chosen = &boxes[i];
            }
        }
        // Reached when the remaining boxes are single cells, or when the histogram is empty, as in
        // a wholly transparent picture; the palette then has fewer colours than wanted.
        if (!chosen) break;
        const int32_t r = (chosen->rmax - chosen->rmin) * 16, g = (chosen->gmax - chosen->gmin) * 12,
                      b = (chosen->bmax - chosen->bmin) * 8;
        // Extents of 3 red, 4 green and 6 blue cells all weigh 48, and green is split. A chosen
        // box has a volume above 0, so the axis spans at least two cells.
        int axis = 1, widest = g;
        if (r > widest) axis = 0, widest = r;
        if (b > widest) axis = 2;
        // The old box keeps min .. mid on the axis, a new last box takes
        // mid + 1 .. max.
        vlColorBox& added = boxes[count];
        // The copy must come before the old box's upper bound changes, because the new box needs
        // the original maximum.
        added = *chosen;
        int32_t* oldMax[3] = {&chosen->rmax, &chosen->gmax, &chosen->bmax};
        int32_t* newMin[3] = {&added.rmin, &added.gmin, &added.bmin};
        // A range of 4 .. 9 gives 6, hence 4 .. 6 and 7 .. 9. The outer planes of an updated box
        // hold counts, so neither half is empty.
        const int32_t mid = (*newMin[axis] + *oldMax[axis]) / 2;
        *oldMax[axis] = mid;
        *newMin[axis] = mid + 1;
        // Both halves have loose bounds and an outdated volume and cell count, which the next
        // round's choice depends on.
        UpdateColorBox(&state, chosen);
        UpdateColorBox(&state, &added);
        ++count;
    }
    return count;
}

// Entry i of the palette: the count-weighted mean of the box's cell
// centres, rounded; white for an empty box. The sums are 64-bit: c x 252
// summed over millions of pixels passes 2^31.
void BoxColour(const vlQuantizeState& state, const vlColorBox& box, vlQuantizePalette& pal, int32_t i) {
    uint64_t total = 0, rs = 0, gs = 0, bs = 0;
    for (int32_t r = box.rmin; r <= box.rmax; ++r)
        for (int32_t g = box.gmin; g <= box.gmax; ++g) {
            const uint16_t* cell = state.planes[r] + g * 32;
            for (int32_t b = box.bmin; b <= box.bmax; ++b) {
                const uint64_t c = cell[b];
                total += c;
                // 8 r + 4 is the middle of a red cell. Three pixels in red cell 0 and one in cell
                // 1 give 3 x 4 + 12 = 24, and (24 + 2) / 4 = 6. White pixels average to 252, 254,
                // 252, not 255.
                rs += c * static_cast<uint64_t>(8 * r + 4);
                gs += c * static_cast<uint64_t>(4 * g + 2);
                bs += c * static_cast<uint64_t>(8 * b + 4);
            }
        }
    // An empty box has no mean, and this also keeps the divisions below from dividing by zero.
    if (total == 0 || box.rmin > box.rmax) {
        pal.red[i] = pal.green[i] = pal.blue[i] = 255;
        return;
    }
    pal.red[i] = static_cast<uint8_t>((rs + total / 2) / total);
    pal.green[i] = static_cast<uint8_t>((gs + total / 2) / total);
    pal.blue[i] = static_cast<uint8_t>((bs + total / 2) / total);
}

// The blocks of memory one call allocates, freed together.
struct Allocations {
    // There is room for four blocks and no check on it; QuantizeColors takes three. A failed
    // allocation is not recorded, so the destructor frees only what was obtained, last first, on
    // every way out.
    void* blocks[4] = {};
    int used = 0;
    void* Take(size_t bytes, int clear) {
        void* b = vlPixelHost.AllocMemory(bytes, clear);
        if (b) blocks[used++] = b;
        return b;
    }
    ~Allocations() {
        for (int i = used - 1; i >= 0; --i) vlPixelHost.FreeMemory(blocks[i]);
    }
};

}  // namespace

void FillErrorLimitTable(int32_t* table) {
    for (int32_t e = -255; e <= 255; ++e) {
        const int32_t a = e < 0 ? -e : e;
        // The pieces join without a jump: 15 gives 15, 16 gives 16, 47 gives 31 and 48 gives 32.
        // An error of -40 becomes -(16 + 24 / 2) = -28. Small errors pass whole and large ones are
        // damped, which limits streaks at sharp edges.
        const int32_t v = a <= 15 ? a : a <= 47 ? 16 + (a - 16) / 2 : 32;
        table[e + 255] = e < 0 ? -v : v;
    }
}

void GetPixelRGBQ(const void* pixel, vlPixelFormat format, uint8_t* rgb) {
    if (format < PIXFMT_RGB15 || format > PIXFMT_ABGR32) return;
    GetPixelRGB(pixel, format, rgb);
}

void UpdateColorBox(const vlQuantizeState* state, vlColorBox* box) {
    vlColorBox& b = *box;
    // True when a cell in the inclusive ranges has a count; it stops at the first one found.
    auto any = [&](int32_t r0, int32_t r1, int32_t g0, int32_t g1, int32_t b0, int32_t b1) {
        for (int32_t r = r0; r <= r1; ++r)
            for (int32_t g = g0; g <= g1; ++g) {
                const uint16_t* cell = state->planes[r] + g * 32;
                for (int32_t x = b0; x <= b1; ++x)
                    if (cell[x]) return true;
            }
        return false;
    };
    // The width is tested again before each scan, as the scan before may have closed the axis to
    // one cell. Only empty planes are cut away, so no count leaves the box, and a box without
    // counts keeps its bounds.
    if (b.rmax > b.rmin) {
        for (int32_t r = b.rmin; r <= b.rmax; ++r)
            if (any(r, r, b.gmin, b.gmax, b.bmin, b.bmax)) {
                b.rmin = r;
                break;
            }
    }
    if (b.rmax > b.rmin) {
        for (int32_t r = b.rmax; r >= b.rmin; --r)
            if (any(r, r, b.gmin, b.gmax, b.bmin, b.bmax)) {
                b.rmax = r;
                break;
            }
    }
    if (b.gmax > b.gmin) {
        for (int32_t g = b.gmin; g <= b.gmax; ++g)
            if (any(b.rmin, b.rmax, g, g, b.bmin, b.bmax)) {
                b.gmin = g;
                break;
            }
    }
    if (b.gmax > b.gmin) {
        for (int32_t g = b.gmax; g >= b.gmin; --g)
            if (any(b.rmin, b.rmax, g, g, b.bmin, b.bmax)) {
                b.gmax = g;
                break;
            }
    }
    if (b.bmax > b.bmin) {
        for (int32_t x = b.bmin; x <= b.bmax; ++x)
            if (any(b.rmin, b.rmax, b.gmin, b.gmax, x, x)) {
                b.bmin = x;
                break;
            }
    }
    if (b.bmax > b.bmin) {
        for (int32_t x = b.bmax; x >= b.bmin; --x)
            if (any(b.rmin, b.rmax, b.gmin, b.gmax, x, x)) {
                b.bmax = x;
                break;
            }
    }
    const int32_t dr = (b.rmax - b.rmin) * 16, dg = (b.gmax - b.gmin) * 12, db = (b.bmax - b.bmin) * 8;
    // The whole cube gives 496 x 496 + 756 x 756 + 248 x 248 = 879056, so the sum fits 32 bits.
    b.volume = dr * dr + dg * dg + db * db;
    int32_t populated = 0;
    for (int32_t r = b.rmin; r <= b.rmax; ++r)
        for (int32_t g = b.gmin; g <= b.gmax; ++g) {
            const uint16_t* cell = state->planes[r] + g * 32;
            for (int32_t x = b.bmin; x <= b.bmax; ++x) populated += cell[x] != 0;
        }
    b.colourCount = populated;
}

void FillInverseColorMap(const vlQuantizePalette* palette, const vlQuantizeState* state, int32_t red, int32_t green,
                         int32_t blue) {
    // The block's first cell: red 13, green 21, blue 6 belong to the block starting at 12, 16, 4.
    const int32_t r0 = red & ~3, g0 = green & ~7, b0 = blue & ~3;
    // The block's bounds in colour units (its first and last cell centres)
    // and the axis weights.
    struct Axis {
        int32_t min, max, weight;
    };
    // For red cell 13 the block covers cells 12 .. 15, with centres 100 .. 124. The weights must
    // equal the factors 2, 3 and 1 in the search below, or the preselection could discard the true
    // nearest entry.
    const Axis axes[3] = {{32 * (red >> 2) + 4, 32 * (red >> 2) + 28, 2},
                          {32 * (green >> 3) + 2, 32 * (green >> 3) + 30, 3},
                          {32 * (blue >> 2) + 4, 32 * (blue >> 2) + 28, 1}};
    const uint8_t* values[3] = {palette->red, palette->green, palette->blue};
    // Only the entries made from boxes are searched. A transparent colour stands at index count,
    // outside the search, so opaque pixels do not map to it.
    const int32_t n = palette->count;

    // The smallest distance each entry can have to the block, and the least
    // of the largest ones.
    int32_t minDist[256];
    int32_t minmax = INT32_MAX;
    // lo is the squared distance to the block's nearest point, hi to its farthest corner. With red
    // bounds 100 .. 124, an entry of red 90 adds (10 x 2)^2 = 400 to lo and (34 x 2)^2 = 4624 to
    // hi; a value inside the bounds adds nothing to lo.
    for (int32_t i = 0; i < n; ++i) {
        int32_t lo = 0, hi = 0;
        for (int k = 0; k < 3; ++k) {
            const Axis& a = axes[k];
            const int32_t p = values[k][i], centre = (a.min + a.max) >> 1;
            auto sq = [&](int32_t d) { return d * a.weight * d * a.weight; };
            if (p < a.min) {
                lo += sq(p - a.min), hi += sq(p - a.max);
            } else if (p > a.max) {
                lo += sq(p - a.max), hi += sq(p - a.min);
            } else {
                hi += p <= centre ? sq(p - a.max) : sq(p - a.min);
            }
        }
        minDist[i] = lo;
        if (hi < minmax) minmax = hi;
    }
    uint8_t candidates[256];
    int32_t count = 0;
    // Some entry is within minmax of the whole block, so one whose smallest distance is larger
    // cannot win a cell. The test includes equality, which keeps at least one candidate for a
    // palette that is not empty.
    for (int32_t i = 0; i < n; ++i)
        if (minDist[i] <= minmax) candidates[count++] = static_cast<uint8_t>(i);

    // Each candidate in palette order against every cell centre (Rc, Gc,
    // Bc) = (8 r + 4, 4 g + 2, 8 b + 4), the distance a sum of one term per
    // axis; only a strictly smaller distance replaces, so the lowest index
    // wins a tie.
    int32_t bestDist[4][8][4], best[4][8][4] = {};
    for (auto& plane : bestDist)
        for (auto& row : plane)
            for (int32_t& d : row) d = INT32_MAX;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t i = candidates[j];
        // Sixteen squares per candidate, added in combinations, give all 128 distances of the
        // block.
        int32_t dr[4], dg[8], db[4];
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t r = 2 * (8 * (r0 + k) + 4 - palette->red[i]), b = 8 * (b0 + k) + 4 - palette->blue[i];
            dr[k] = r * r, db[k] = b * b;
        }
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t g = 3 * (4 * (g0 + k) + 2 - palette->green[i]);
            dg[k] = g * g;
        }
        for (int32_t ir = 0; ir < 4; ++ir)
            for (int32_t ig = 0; ig < 8; ++ig)
                for (int32_t ib = 0; ib < 4; ++ib) {
                    const int32_t d = dr[ir] + dg[ig] + db[ib];
                    if (d < bestDist[ir][ig][ib]) bestDist[ir][ig][ib] = d, best[ir][ig][ib] = i;
                }
    }
    for (int32_t ir = 0; ir < 4; ++ir)
        for (int32_t ig = 0; ig < 8; ++ig) {
            // All 128 cells are written, so later colours in this block are answered from the
            // cache.
            uint16_t* cells = state->planes[r0 + ir] + (g0 + ig) * 32 + b0;
            for (int32_t ib = 0; ib < 4; ++ib) cells[ib] = static_cast<uint16_t>(best[ir][ig][ib] + 1);
        }
}

void QuantizeColors(vlQuantizeParams* p) {
    // Set first, so that each early return below reports failure.
    p->result = 0;
    if (!p->colourCount) return;
    const Transparent t = {p->transparent >= 0, (static_cast<uint32_t>(p->transparent) >> 16) & 0xFF,
                           (static_cast<uint32_t>(p->transparent) >> 8) & 0xFF,
                           static_cast<uint32_t>(p->transparent) & 0xFF};
    // One entry is kept free for the transparent or reserved colour, which keeps the total at 256
    // and its index within a byte.
    const int32_t limit = t.on || p->reserve ? 255 : 256;
    if (*p->colourCount > limit) *p->colourCount = limit;
    const int32_t wanted = *p->colourCount;
    if (wanted < 1 || !p->pixels || !p->indexMap || !p->palette || p->width < 1 || p->height < 1 ||
        p->format < PIXFMT_RGB15 || p->format > PIXFMT_ABGR32)
        return;

    Allocations mem;
    vlQuantizePalette pal = {};
    pal.indexMap = p->indexMap;
    vlQuantizeState state = {};
    auto* cells = static_cast<uint16_t*>(mem.Take(sizeof(uint16_t) * 32 * kPlaneCells, 1));
    if (!cells) return;
    // The planes are views into the single block that CellOf indexes, so both ways of addressing
    // reach the same cells.
    for (int32_t r = 0; r < 32; ++r) state.planes[r] = cells + r * kPlaneCells;
    // One slot per column plus a spare at either end. The buffer is asked for cleared because the
    // first row has no errors from above.
    state.errors = static_cast<int16_t*>(mem.Take((static_cast<size_t>(p->width) + 2) * 3 * sizeof(int16_t), 1));
    auto* limitTable = static_cast<int32_t*>(mem.Take(511 * sizeof(int32_t), 0));
    if (!state.errors || !limitTable) return;
    FillErrorLimitTable(limitTable);
    state.limit = limitTable;

    const Picture pic = {static_cast<const uint8_t*>(p->pixels), p->bytesPerPixel, p->width, p->height, p->rowLength};
    WithFormat(p->format, [&](auto tag) { CountColours<decltype(tag)::value>(pic, t, cells); });

    {
        const size_t bytes = sizeof(vlColorBox) * static_cast<size_t>(wanted);
        // The boxes are needed only until the palette is made, so they are freed by hand before
        // mapping; a return added between here and that call would leak them. This is the last
        // allocation, and the caller's map and palette are still untouched.
        auto* boxes = static_cast<vlColorBox*>(vlPixelHost.AllocMemory(bytes, 0));
        if (!boxes) return;
        boxes[0] = {0, 31, 0, 63, 0, 31, 0, 0};
        UpdateColorBox(&state, &boxes[0]);
        const int32_t count = MedianCut(state, boxes, wanted);
        for (int32_t i = 0; i < count; ++i) BoxColour(state, boxes[i], pal, i);
        vlPixelHost.FreeMemory(boxes);
        pal.count = count;
    }
    if (t.on) {
        pal.red[pal.count] = static_cast<uint8_t>(t.r);
        pal.green[pal.count] = static_cast<uint8_t>(t.g);
        pal.blue[pal.count] = static_cast<uint8_t>(t.b);
    }

    // The same cells now cache the inverse map: index + 1, or 0.
    std::memset(cells, 0, sizeof(uint16_t) * 32 * kPlaneCells);
    // The format was checked above, so the result of WithFormat needs no test.
    WithFormat(p->format, [&](auto tag) {
        if (p->dither) MapDithered<decltype(tag)::value>(pic, t, pal, state, cells, p->indexMap);
        else MapPlain<decltype(tag)::value>(pic, t, pal, state, cells, p->indexMap);
    });

    // pal starts zeroed, so a reserved entry comes out black without being set. The count returned
    // includes the extra entry: 16 wanted with a transparent colour can return 17.
    const int32_t n = pal.count + (t.on || p->reserve ? 1 : 0);
    for (int32_t i = 0; i < n; ++i)
        p->palette[i] = (uint32_t{pal.red[i]} << 16) | (uint32_t{pal.green[i]} << 8) | pal.blue[i];
    *p->colourCount = n;
    p->result = 1;
}

int ReduceColors(const void* pixels, vlPixelFormat format, int32_t bytesPerPixel, int32_t width, int32_t height,
                 int32_t rowLength, uint8_t* indexMap, uint32_t* palette, int32_t* colourCount,
                 int32_t transparent, int32_t reserve, int32_t dither) {
    // The values follow the member order of vlQuantizeParams; a member added or moved there must
    // be matched here.
    vlQuantizeParams p = {pixels,  format,      bytesPerPixel, width,   height, rowLength, indexMap,
                          palette, colourCount, transparent,   reserve, dither, 0};
    QuantizeColors(&p);
    return p.result;
}

void WriteMonoPixels32(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                       const uint8_t* indexMap) {
    // White is converted once, through the format, so that the byte holding alpha stays 0 wherever
    // it lies; black is 0 in each format. The index map runs on without gaps while each row's
    // address is worked out afresh from the row length.
    const uint32_t white = NativeFromPixel32(ARGBToPixel32(format, 0xFFFFFF));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* d = PixelAddr(pixels, rowLength, 4, 0, y);
        for (int32_t x = 0; x < width; ++x) StoreNative32(d + 4 * x, *indexMap++ ? white : 0u);
    }
}

void WriteMonoPixels24(void* pixels, int32_t width, int32_t height, vlPixelFormat, int32_t rowLength,
                       const uint8_t* indexMap) {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* d = PixelAddr(pixels, rowLength, 3, 0, y);
        for (int32_t x = 0; x < width; ++x, d += 3) {
            // Three equal bytes read the same in either channel order, so the format is not
            // needed.
            const uint8_t v = *indexMap++ ? 255 : 0;
            d[0] = d[1] = d[2] = v;
        }
    }
}

void WriteMonoPixels16(void* pixels, int32_t width, int32_t height, vlPixelFormat, int32_t rowLength,
                       const uint8_t* indexMap) {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* d = PixelAddr(pixels, rowLength, 2, 0, y);
        for (int32_t x = 0; x < width; ++x) StoreNative16(d + 2 * x, *indexMap++ ? 0xFFFF : 0);
    }
}

int MonochromeBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t dither) {
    // No index map is needed on this path, and the result is passed on as it is.
    if (!dither) return GrayBitmap(bitmap, width, height, 1, nullptr);
    if (width < 1 || height < 1) return 0;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Allocated before locking, so a failure here has nothing to unlock.
    auto* map = static_cast<uint8_t*>(vlPixelHost.AllocMemory(pixels, 0));
    if (!map) return ERR_MEM;
    vlBitMapLock lock = {};
    if (!vlPixelHost.LockVLBitMap(bitmap, &lock)) {
        vlPixelHost.FreeMemory(map);
        return ERR_LOCKBMAP;
    }
    int rc = 0;
    if (KnownDepth(lock.bytesPerPixel)) {
        uint32_t palette[256];
        // On a split the first box keeps the lower half of the chosen axis, so index 0 is the
        // darker colour along that axis and is written as black, index 1 as white. The palette
        // itself is used only when a single colour is found.
        int32_t count = 2;
        if (!ReduceColors(lock.base, lock.format, lock.bytesPerPixel, width, height, lock.rowLength, map, palette,
                          &count, -1, 0, 1)) {
            rc = ERR_MEM;
        } else {
            // One colour: the whole picture takes the side of that colour's
            // luma, as without dithering (index 0 would turn even white
            // black).
            if (count == 1)
                std::memset(map, Luma(palette[0] >> 16, (palette[0] >> 8) & 0xFF, palette[0] & 0xFF) > 128 ? 1 : 0,
                            pixels);
            ByDepth(lock.bytesPerPixel, WriteMonoPixels32, WriteMonoPixels24, WriteMonoPixels16, lock.base, width,
                    height, lock.format, lock.rowLength, static_cast<const uint8_t*>(map));
        }
    }
    // Reached with the lock held whether or not the pixels were written; a depth that is not known
    // leaves them as they were and returns 0.
    vlPixelHost.UnLockVLBitMap(&lock);
    vlPixelHost.FreeMemory(map);
    return rc;
}
