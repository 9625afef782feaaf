#include "platform/pblit.h"

#include <algorithm>
#include <cstddef>

#include "host/cliprect.h"
#include "host/memory.h"
#include "pixel/alpha.h"
#include "pixel/bitmapset.h"
#include "pixel/blit.h"
#include "pixel/byteorder.h"
#include "pixel/plane.h"
#include "pixel/plot.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

vlScreenReader gScreenReader = nullptr;

using vlhost::ClipBlit;
using vlhost::ClipFill;
using Rect = vlhost::ClipBox;

// Columns and rows a plane holds as far as its header tells; rows of a
// header that does not know them are not limited.
int64_t PlaneBitColumns(const vlPlane* p) { return int64_t{p->bytesPerRow} * 8; }
int64_t PlaneRows(const vlPlane* p) { return p->rows > 0 ? p->rows : INT32_MAX; }

uint8_t* PixelAt(const vlBitMap* b, int64_t x, int64_t y) {
    return static_cast<uint8_t*>(b->storage) + (y * b->rowLength + x) * b->bytesPerPixel;
}

uint32_t DecodePixel(const uint8_t* p, vlPixelFormat format) {
    uint8_t rgb[3];
    GetPixelRGB(p, format, rgb);
    return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
}

void StorePixel(uint8_t* p, int32_t bytesPerPixel, uint32_t value) {
    switch (bytesPerPixel) {
    case 4: vlpixel::StorePixel32(p, value); break;
    case 3: vlpixel::StorePixel24(p, value); break;
    case 2: vlpixel::StorePixel16(p, value); break;
    default: break;
    }
}

// Sets the destination row's bits dx .. dx + width - 1 to op(destination
// bits, source bits), a byte at a time; the source bits come from column
// sx of the source row on (all ones without a source row). Bits outside
// the rectangle keep their value.
template <typename Op>
void CombineRow(const uint8_t* srcRow, int64_t sx, uint8_t* dstRow, int64_t dx, int64_t width, Op op) {
    int64_t done = 0;
    while (done < width) {
        const int64_t col = dx + done;
        const int shift = static_cast<int>(col & 7);
        const int64_t take = std::min<int64_t>(8 - shift, width - done);
        // The bits of this destination byte that lie in the rectangle.
        const unsigned sel = ((0xFFu >> shift) & (0xFFu << (8 - shift - take))) & 0xFF;
        unsigned bits = 0xFF;
        if (srcRow) {
            // The source bits from s on, moved to the destination's bit
            // positions.
            const int64_t s = sx + done;
            const uint8_t* b = srcRow + (s >> 3);
            const int sshift = static_cast<int>(s & 7);
            unsigned window = static_cast<unsigned>(b[0]) << 8;
            if (sshift + take > 8) window |= b[1];
            window = (window << sshift) & 0xFF00;  // the bits from s on, left-aligned in the high byte
            bits = (window >> 8) >> shift;
        }
        uint8_t& d = dstRow[col >> 3];
        d = static_cast<uint8_t>((d & ~sel) | (op(d, bits) & sel));
        done += take;
    }
}

template <typename Op>
void CombinePlanes(const vlPlane* src, vlPlane* dst, const Rect& r, Op op) {
    for (int64_t row = 0; row < r.h; ++row) {
        const uint8_t* s = src ? src->memory + (r.sy + row) * src->bytesPerRow : nullptr;
        uint8_t* d = dst->memory + (r.dy + row) * dst->bytesPerRow;
        CombineRow(s, r.sx, d, r.dx, r.w, op);
    }
}

template <typename Fn>
void WithMaskOp(int32_t mode, Fn fn) {
    switch (mode) {
    case MASKMODE_OR:
    case MASKMODE_OR2: fn([](unsigned d, unsigned s) { return d | s; }); break;
    case MASKMODE_ANDNOT: fn([](unsigned d, unsigned s) { return d & ~s; }); break;
    case MASKMODE_COPY: fn([](unsigned, unsigned s) { return s; }); break;
    case MASKMODE_XOR: fn([](unsigned d, unsigned s) { return d ^ s; }); break;
    case MASKMODE_AND: fn([](unsigned d, unsigned s) { return d & s; }); break;
    default: break;
    }
}

// The part of a blitter's parameters every blitter shares: where the
// clipped rectangle goes and its size.
template <typename Params>
void SetDestination(Params& p, const Rect& r) {
    p.dstX = static_cast<int32_t>(r.dx);
    p.dstY = static_cast<int32_t>(r.dy);
    p.width = static_cast<int32_t>(r.w);
    p.height = static_cast<int32_t>(r.h);
}

// Runs the blitter made for the destination's pixel size; other sizes get
// nothing drawn.
template <typename Params>
void ForPixelSize(int32_t bytesPerPixel, const Params& p, void (*at32)(const Params*), void (*at24)(const Params*),
                  void (*at16)(const Params*)) {
    switch (bytesPerPixel) {
    case 4: at32(&p); break;
    case 3: at24(&p); break;
    case 2: at16(&p); break;
    default: break;
    }
}

void PutArgb(const uint32_t* argb, int64_t sx, int64_t sy, int32_t srcRowLength, vlBitMap* bitmap, const Rect& r) {
    vlPixelArrayParams p = {};
    p.src = argb;
    p.dst = bitmap->storage;
    p.srcX = static_cast<int32_t>(sx);
    p.srcY = static_cast<int32_t>(sy);
    SetDestination(p, r);
    p.srcRowLength = srcRowLength;
    p.dstRowLength = bitmap->rowLength;
    p.dstFormat = bitmap->format;
    ForPixelSize(bitmap->bytesPerPixel, p, ARGBToPixels32, ARGBToPixels24, ARGBToPixels16);
}

}  // namespace

void RectFill(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
    if (!bitmap) {
        ShowMessage("ERROR! RECTFILL() CALLED WITH DST=NULL!\n");
        return;
    }
    Rect r = {0, 0, x, y, width, height};
    if (!ClipFill(r, bitmap->width, bitmap->height)) return;
    const uint32_t value = ColorToPixel(colour, bitmap->format);
    const auto X = static_cast<int32_t>(r.dx), Y = static_cast<int32_t>(r.dy);
    const auto W = static_cast<int32_t>(r.w), H = static_cast<int32_t>(r.h);
    switch (bitmap->bytesPerPixel) {
    case 4: RectFill32(bitmap->storage, bitmap->rowLength, X, Y, W, H, value); break;
    case 3: RectFill24(bitmap->storage, bitmap->rowLength, X, Y, W, H, value); break;
    case 2: RectFill16(bitmap->storage, bitmap->rowLength, X, Y, W, H, value); break;
    default: break;
    }
}

void DrawLineVL(vlBitMap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if (!bitmap || !bitmap->storage) return;
    // A solid, fully opaque colour on the bitmap's own pixels. The bitmap
    // is the clip rectangle, so a line reaching outside stays inside it.
    vlPlotContext c{};
    c.dst = bitmap->storage;
    c.dstRowLength = bitmap->rowLength;
    c.bytesPerPixel = bitmap->bytesPerPixel;
    c.format = bitmap->format;
    c.colour = colour;
    c.pixel = ColorToPixel(colour, bitmap->format);
    c.opacity = c.baseOpacity = 255;
    c.red = static_cast<int32_t>((colour >> 16) & 0xFF);
    c.green = static_cast<int32_t>((colour >> 8) & 0xFF);
    c.blue = static_cast<int32_t>(colour & 0xFF);
    c.lineWidth = 1;
    c.clipOn = 1;
    c.clipWidth = bitmap->width;
    c.clipHeight = bitmap->height;
    DrawStyledLine(&c, x1, y1, x2, y2);
}

void BltBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
               int32_t height) {
    if (!dst) {
        ShowMessage("ERROR! BLTBITMAP() CALLED WITH DST=NULL!\n");
        return;
    }
    if (!src || src->bytesPerPixel != dst->bytesPerPixel) return;
    Rect r = {sx, sy, dx, dy, width, height};
    if (!ClipBlit(r, src->width, src->height, dst->width, dst->height)) return;
    vlBlitParams p = {};
    p.src = src->storage;
    p.dst = dst->storage;
    p.srcX = static_cast<int32_t>(r.sx);
    p.srcY = static_cast<int32_t>(r.sy);
    SetDestination(p, r);
    p.srcRowLength = src->rowLength;
    p.dstRowLength = dst->rowLength;
    ForPixelSize(dst->bytesPerPixel, p, BltPixels32, BltPixels24, BltPixels16);
}

void BltAlphaOnto(vlBitMap* src, int32_t sx, int32_t sy, vlPlane* alpha, vlBitMap* bg, int32_t bx, int32_t by,
                  vlBitMap* dst, int32_t dx, int32_t dy, int32_t width, int32_t height) {
    const auto holds = [width, height](const vlBitMap* b, int32_t x, int32_t y) {
        return b != nullptr && b->bytesPerPixel == 4 && x >= 0 && y >= 0 && int64_t{x} + width <= b->width &&
               int64_t{y} + height <= b->height;
    };
    if (width > 0 && height > 0 && alpha != nullptr && alpha->memory != nullptr && holds(src, sx, sy) &&
        holds(bg, bx, by) && holds(dst, dx, dy) && src->format == dst->format && bg->format == dst->format) {
        vlAlphaBlitParams p = {};
        p.src = src->storage;
        p.srcX = p.alphaX = sx;
        p.srcY = p.alphaY = sy;
        p.srcRowLength = src->rowLength;
        p.dst = dst->storage;
        p.dstX = dx;
        p.dstY = dy;
        p.dstRowLength = dst->rowLength;
        p.width = width;
        p.height = height;
        p.alpha = alpha->memory;
        p.alphaBytesPerRow = alpha->bytesPerRow;
        p.format = dst->format;
        if (BltAlphaPixelsOnto32(&p, bg->storage, bx, by, bg->rowLength)) return;
    }
    BltBitMap(bg, bx, by, dst, dx, dy, width, height);
    BltAlphaBitMap(src, sx, sy, dst, dx, dy, width, height, alpha);
}

void BltBitMapRects(vlBitMap* src, vlBitMap* dst, const vlBlitRect* rects, int32_t count) {
    if (!dst) {
        ShowMessage("ERROR! BLTBITMAP() CALLED WITH DST=NULL!\n");
        return;
    }
    if (!src || src->bytesPerPixel != dst->bytesPerPixel) return;
    constexpr int32_t kChunk = 64;
    vlBlitRect chunk[kChunk];
    for (int32_t i = 0; i < count;) {
        int32_t n = 0;
        for (; i < count && n < kChunk; i++) {
            const vlBlitRect& given = rects[i];
            Rect r = {given.srcX, given.srcY, given.dstX, given.dstY, given.width, given.height};
            if (!ClipBlit(r, src->width, src->height, dst->width, dst->height)) continue;
            chunk[n++] = {static_cast<int32_t>(r.sx), static_cast<int32_t>(r.sy), static_cast<int32_t>(r.dx),
                          static_cast<int32_t>(r.dy), static_cast<int32_t>(r.w), static_cast<int32_t>(r.h)};
        }
        BltPixelRects(src->storage, src->rowLength, dst->storage, dst->rowLength, dst->bytesPerPixel, chunk, n);
    }
}

void BltMask(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
             int32_t height, vlPlane* mask) {
    if (!dst) {
        ShowMessage("ERROR! BLTMASK() CALLED WITH DST=NULL!\n");
        return;
    }
    if (!src || !mask || !mask->memory || src->bytesPerPixel != dst->bytesPerPixel) return;
    Rect r = {sx, sy, dx, dy, width, height};
    const int64_t sw = std::min<int64_t>(src->width, PlaneBitColumns(mask));
    const int64_t sh = std::min<int64_t>(src->height, PlaneRows(mask));
    if (!ClipBlit(r, sw, sh, dst->width, dst->height)) return;
    vlMaskBlitParams p = {};
    p.src = src->storage;
    p.dst = dst->storage;
    p.mask = mask->memory;
    p.srcX = static_cast<int32_t>(r.sx);
    p.srcY = static_cast<int32_t>(r.sy);
    SetDestination(p, r);
    p.srcRowLength = src->rowLength;
    p.maskBytesPerRow = mask->bytesPerRow;
    p.dstRowLength = dst->rowLength;
    ForPixelSize(dst->bytesPerPixel, p, BltMask32, BltMask24, BltMask16);
}

void BltTemplate(vlPlane* templ, int32_t tx, int32_t ty, vlBitMap* dst, int32_t dx, int32_t dy, int32_t width,
                 int32_t height, uint32_t colour) {
    if (!dst) {
        ShowMessage("ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n");
        return;
    }
    if (!templ || !templ->memory) return;
    Rect r = {tx, ty, dx, dy, width, height};
    if (!ClipBlit(r, PlaneBitColumns(templ), PlaneRows(templ), dst->width, dst->height)) return;
    vlTemplateParams p = {};
    p.templ = templ->memory;
    p.dst = dst->storage;
    p.templX = static_cast<int32_t>(r.sx);
    p.templY = static_cast<int32_t>(r.sy);
    SetDestination(p, r);
    p.templBytesPerRow = templ->bytesPerRow;
    p.dstRowLength = dst->rowLength;
    p.value = ColorToPixel(colour, dst->format);
    ForPixelSize(dst->bytesPerPixel, p, BltTemplate32, BltTemplate24, BltTemplate16);
}

int ScaleVLBitMap(vlBitMap*, vlBitMap*, int32_t, int32_t, int32_t, int32_t) {
    // Only displayable bitmaps have a system scaler, and the player's own
    // are never displayable.
    return 0;
}

void MaskBltTemplate(vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, int32_t mode) {
    if (!src || !dst || !src->memory || !dst->memory) return;
    Rect r = {sx, sy, dx, dy, width, height};
    if (!ClipBlit(r, PlaneBitColumns(src), PlaneRows(src), PlaneBitColumns(dst), PlaneRows(dst))) return;
    WithMaskOp(mode, [&](auto op) { CombinePlanes(src, dst, r, op); });
}

void MaskRectFill(vlPlane* plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode) {
    if (!plane || !plane->memory) return;
    Rect r = {0, 0, x, y, width, height};
    if (!ClipFill(r, PlaneBitColumns(plane), PlaneRows(plane))) return;
    // Every row has the same bits to change: those of the first and the
    // last byte that lie in the rectangle, and the whole bytes between.
    const int64_t first = r.dx >> 3, last = (r.dx + r.w - 1) >> 3;
    unsigned head = 0xFFu >> (r.dx & 7);
    const unsigned tail = (0xFFu << (7 - ((r.dx + r.w - 1) & 7))) & 0xFFu;
    if (first == last) head &= tail;
    // bits(byte, selected bits) gives the byte's new value.
    auto fill = [&](auto bits) {
        uint8_t* d = plane->memory + r.dy * plane->bytesPerRow;
        for (int64_t row = 0; row < r.h; ++row, d += plane->bytesPerRow) {
            d[first] = static_cast<uint8_t>(bits(d[first], head));
            if (last == first) continue;
            for (int64_t i = first + 1; i < last; ++i) d[i] = static_cast<uint8_t>(bits(d[i], 0xFFu));
            d[last] = static_cast<uint8_t>(bits(d[last], tail));
        }
    };
    switch (mode) {
    case MASKMODE_OR:
    case MASKMODE_COPY:
    case MASKMODE_OR2: fill([](unsigned b, unsigned sel) { return b | sel; }); break;
    case MASKMODE_XOR: fill([](unsigned b, unsigned sel) { return b ^ sel; }); break;
    case MASKMODE_AND: break;
    default: fill([](unsigned b, unsigned sel) { return b & ~sel; }); break;
    }
}

void MaskRectsSet(vlPlane* plane, const vlBlitRect* rects, int32_t count) {
    if (!plane || !plane->memory) return;
    // Setting bits comes to the same in any order, so the rectangles are
    // gathered by the rows they span (a frame's columns lie in one or two
    // bands): a band's row of bits is made once and ORed into each of its
    // rows. A few bands are open at a time, each with a row of bits as wide
    // as the plane's; a wider plane, and a band of one rectangle, is set
    // rectangle by rectangle.
    constexpr int64_t kRowBytes = 1024;
    constexpr int kBands = 4;
    if (plane->bytesPerRow > kRowBytes) {
        for (int32_t i = 0; i < count; i++)
            MaskRectFill(plane, rects[i].dstX, rects[i].dstY, rects[i].width, rects[i].height, MASKMODE_COPY);
        return;
    }
    struct Band {
        Rect first;           // its first rectangle, cut to the plane
        int64_t low, high;    // the bytes of the row that have bits
        int32_t count, index; // rectangles, and the first one's in the list
        uint8_t bits[kRowBytes];
    } bands[kBands];
    int open = 0, evict = 0;
    auto flush = [&](const Band& b) {
        if (b.count == 1) {
            const vlBlitRect& r = rects[b.index];
            MaskRectFill(plane, r.dstX, r.dstY, r.width, r.height, MASKMODE_COPY);
            return;
        }
        uint8_t* d = plane->memory + b.first.dy * plane->bytesPerRow;
        for (int64_t y = 0; y < b.first.h; ++y, d += plane->bytesPerRow) {
            for (int64_t k = b.low; k < b.high; ++k) d[k] |= b.bits[k];
        }
    };
    // A rectangle's bits into the band's row; the bytes the row grows by
    // start clear.
    auto add = [](Band& b, const Rect& r) {
        const int64_t low = std::min(b.low, r.dx >> 3), high = std::max(b.high, (r.dx + r.w + 7) >> 3);
        for (int64_t k = low; k < b.low; ++k) b.bits[k] = 0;
        for (int64_t k = b.high; k < high; ++k) b.bits[k] = 0;
        b.low = low, b.high = high;
        for (int64_t x = r.dx; x < r.dx + r.w;) {
            const int64_t byteEnd = std::min((x | 7) + 1, r.dx + r.w);
            b.bits[x >> 3] |= static_cast<uint8_t>((0xFFu >> (x & 7)) & (0xFFu << (8 - (byteEnd - (x & ~7)))));
            x = byteEnd;
        }
    };
    for (int32_t i = 0; i < count; i++) {
        Rect r = {0, 0, rects[i].dstX, rects[i].dstY, rects[i].width, rects[i].height};
        if (!ClipFill(r, PlaneBitColumns(plane), PlaneRows(plane))) continue;
        Band* b = nullptr;
        for (int k = 0; k < open && b == nullptr; k++) {
            if (bands[k].first.dy == r.dy && bands[k].first.h == r.h) b = &bands[k];
        }
        if (b != nullptr) {
            // A band's row of bits is made when a second rectangle joins.
            if (b->count++ == 1) {
                b->low = b->high = b->first.dx >> 3;
                add(*b, b->first);
            }
            add(*b, r);
            continue;
        }
        if (open < kBands) {
            b = &bands[open++];
        } else {
            b = &bands[evict];
            flush(*b);
            evict = (evict + 1) % kBands;
        }
        b->first = r, b->count = 1, b->index = i;
    }
    for (int k = 0; k < open; k++) flush(bands[k]);
}

uint32_t ReadVLPixel(void* object, int32_t x, int32_t y, int isPlane) {
    if (!object || x < 0 || y < 0) return 0;
    if (isPlane) {
        const vlPlane* p = static_cast<const vlPlane*>(object);
        if (!p->memory || x >= PlaneBitColumns(p) || y >= PlaneRows(p)) return 0;
        return (p->memory[int64_t{y} * p->bytesPerRow + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
    const vlBitMap* b = static_cast<const vlBitMap*>(object);
    if (x >= b->width || y >= b->height) return 0;
    return DecodePixel(PixelAt(b, x, y), b->format);
}

void WriteVLPixel(void* object, int32_t x, int32_t y, uint32_t colourOrMode, int isPlane) {
    if (!object || x < 0 || y < 0) return;
    if (isPlane) {
        vlPlane* p = static_cast<vlPlane*>(object);
        if (!p->memory || x >= PlaneBitColumns(p) || y >= PlaneRows(p)) return;
        uint8_t& byte = p->memory[int64_t{y} * p->bytesPerRow + (x >> 3)];
        const auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
        switch (static_cast<int32_t>(colourOrMode)) {
        case MASKMODE_OR:
        case MASKMODE_COPY:
        case MASKMODE_OR2: byte |= bit; break;
        case MASKMODE_ANDNOT: byte &= static_cast<uint8_t>(~bit); break;
        case MASKMODE_XOR: byte ^= bit; break;
        case MASKMODE_AND: break;
        default:  // a pen: a one-bit plane keeps its lowest bit
            if (colourOrMode & 1) byte |= bit;
            else byte &= static_cast<uint8_t>(~bit);
            break;
        }
        return;
    }
    vlBitMap* b = static_cast<vlBitMap*>(object);
    if (x >= b->width || y >= b->height) return;
    StorePixel(PixelAt(b, x, y), b->bytesPerPixel, ColorToPixel(colourOrMode, b->format));
}

uint32_t* ReadBitMapARGBWithAlpha(vlBitMap* bitmap, int32_t width, int32_t height, const vlPlane* alpha,
                                  uint32_t key, uint32_t* into) {
    if (!bitmap || width < 1 || height < 1) return nullptr;
    uint32_t* out = into ? into
                         : static_cast<uint32_t*>(AllocMemoryArray(static_cast<size_t>(width),
                                                                   static_cast<size_t>(height) * sizeof(uint32_t), 0));
    if (!out) return nullptr;
    const int32_t w = std::min(width, bitmap->width), h = std::min(height, bitmap->height);
    const bool plane = alpha != nullptr && alpha->memory != nullptr;
    // The plane's rows and, in each, its reach; beyond them the alpha is 0.
    const int32_t planeRows = !plane ? 0 : alpha->rows > 0 ? std::min(height, alpha->rows) : height;
    const int32_t reach = plane ? std::min(width, alpha->bytesPerRow) : 0;
    const auto weight = [&](int32_t x, int32_t y) -> uint32_t {
        return y < planeRows && x < reach ? alpha->memory[int64_t{y} * alpha->bytesPerRow + x] : 0;
    };
    const auto merge = [key](uint32_t colour, uint32_t a) { return (colour & 0xFFFFFF) | a << 24 | (a == 0 ? key : 0u); };
    if (bitmap->bytesPerPixel == 4 && h > 0 && w > 0) {
        // The pixels in three rectangles: under the plane, right of its
        // reach, below its rows.
        const uint8_t* p = PixelAt(bitmap, 0, 0);
        const ptrdiff_t stride = ptrdiff_t{bitmap->rowLength} * 4;
        const int32_t n = std::min(w, reach), rows = std::min(h, planeRows);
        PixelsToARGBWords32(p, stride, bitmap->format, plane ? alpha->memory : nullptr, plane ? alpha->bytesPerRow : 0,
                            key, out, width, n, rows);
        PixelsToARGBWords32(p + 4 * size_t(n), stride, bitmap->format, nullptr, 0, key, out + n, width, w - n, rows);
        PixelsToARGBWords32(p + rows * stride, stride, bitmap->format, nullptr, 0, key, out + ptrdiff_t{rows} * width,
                            width, w, h - rows);
    } else {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* p = PixelAt(bitmap, 0, y);
            uint32_t* row = out + ptrdiff_t{y} * width;
            for (int32_t x = 0; x < w; ++x, p += bitmap->bytesPerPixel)
                row[x] = merge(DecodePixel(p, bitmap->format), weight(x, y));
        }
    }
    // Words outside the bitmap.
    for (int32_t y = w < width ? 0 : h; y < height; ++y) {
        uint32_t* row = out + ptrdiff_t{y} * width;
        for (int32_t x = y < h ? w : 0; x < width; ++x) row[x] = merge(0, weight(x, y));
    }
    return out;
}

uint32_t* ReadBitMapARGB(vlBitMap* bitmap, int32_t width, int32_t height, uint32_t* into) {
    return ReadBitMapARGBWithAlpha(bitmap, width, height, nullptr, 0, into);
}

void WriteARGBToVLBitMap(const uint32_t* argb, int32_t sx, int32_t sy, int32_t srcBytesPerRow, vlBitMap* bitmap,
                         int32_t dx, int32_t dy, int32_t width, int32_t height) {
    if (!argb || !bitmap) return;
    Rect r = {sx, sy, dx, dy, width, height};
    // The array's size is the caller's; only its start is known.
    if (!ClipBlit(r, INT64_MAX / 2, INT64_MAX / 2, bitmap->width, bitmap->height)) return;
    PutArgb(argb, r.sx, r.sy, srcBytesPerRow / 4, bitmap, r);
}

namespace {

// The body of both bitmap makers. The mask is made first, since spending
// gives the array's rows back as they are converted: then the bitmap's
// pages are mapped a band at a time, not all at once, so that the array
// shrinks as the bitmap grows.
int BitMapFromRGB(const uint32_t* argb, int32_t key, int32_t width, int32_t height, int32_t srcRowLength,
                  int displayable, bool spend, vlBitMap** bitmap, vlPlane** mask) {
    if (mask) *mask = nullptr;
    *bitmap = nullptr;
    vlBitMap* bm = displayable ? AllocVLBitMapDisplayable(width, height) : nullptr;
    if (!bm) bm = AllocVLBitMapPlain(width, height);
    if (!bm) return ERR_MEM;
    vlPlane* m = nullptr;
    if (key != -1 && mask) {
        m = AllocMaskBitMap(bm, width, height, 1);
        if (!m) {
            FreeVLBitMap(bm);
            return ERR_MEM;
        }
        if (argb) {
            // The array holds host words; the kernel compares pixel values
            // as the words' bytes lie in memory, so key and compare mask are
            // given in that form too.
            const uint32_t keyWord = static_cast<uint32_t>(key) & 0xFFFFFF, colourBits = 0xFFFFFF;
            MakeKeyMask32(argb, m->memory, width, height, m->bytesPerRow, vlpixel::LoadPixel32(&keyWord),
                          srcRowLength, vlpixel::LoadPixel32(&colourBits));
        }
    }
    if (argb && width > 0 && height > 0 && srcRowLength > 0) {
        const size_t srcRowBytes = size_t(srcRowLength) * 4;
        const size_t dstRowBytes = size_t(bm->rowLength) * size_t(bm->bytesPerPixel);
        // Rows of about 2 MB of the array at a time.
        const int32_t band = spend ? int32_t(std::clamp<size_t>((size_t{2} << 20) / srcRowBytes, 1, size_t(height)))
                                   : height;
        // The last row ends after width words: a part of a larger array
        // ends there too, and nothing after it is given back.
        vlhost::PageSpender spender(argb, srcRowBytes * size_t(height - 1) + size_t(width) * 4);
        for (int32_t y = 0; y < height; y += band) {
            const int32_t rows = std::min(band, height - y);
            PrefaultPictureMemory(static_cast<uint8_t*>(bm->storage) + size_t(y) * dstRowBytes,
                                  size_t(rows) * dstRowBytes);
            Rect r = {0, y, 0, y, width, rows};
            PutArgb(argb, 0, y, srcRowLength, bm, r);
            if (spend) spender.Spent(size_t(y + rows) * srcRowBytes);
        }
    }
    if (m) *mask = m;
    *bitmap = bm;
    return 0;
}

}  // namespace

int CreateVLBitMapFromRGB(const uint32_t* argb, int32_t key, int32_t width, int32_t height, int32_t srcRowLength,
                          int displayable, vlBitMap** bitmap, vlPlane** mask) {
    return BitMapFromRGB(argb, key, width, height, srcRowLength, displayable, false, bitmap, mask);
}

int CreateVLBitMapFromSpentRGB(uint32_t* argb, int32_t key, int32_t width, int32_t height, int32_t srcRowLength,
                               int displayable, vlBitMap** bitmap, vlPlane** mask) {
    return BitMapFromRGB(argb, key, width, height, srcRowLength, displayable, true, bitmap, mask);
}

void SetScreenReader(vlScreenReader reader) { gScreenReader = reader; }

int ReadScreenToVLBitMap(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                         const char* screenName) {
    if (!gScreenReader) return screenName ? ERR_PUBSCREEN : 0;
    if (!bitmap) return 0;
    // Only the part that lands in the bitmap is read.
    width = std::min(width, bitmap->width);
    height = std::min(height, bitmap->height);
    if (width < 1 || height < 1) return 0;
    uint32_t* argb = static_cast<uint32_t*>(
        AllocMemoryArray(static_cast<size_t>(width), static_cast<size_t>(height) * sizeof(uint32_t), 0));
    if (!argb) return 0;
    const int rc = gScreenReader(screenName, x, y, width, height, argb);
    if (rc == 0) WriteARGBToVLBitMap(argb, 0, 0, width * 4, bitmap, 0, 0, width, height);
    FreeMemory(argb);
    if (rc == ERR_PUBSCREEN) return ERR_PUBSCREEN;
    return rc == 0 ? 1 : 0;
}
