#include "pixel/oilpaint.h"

#include <algorithm>
#include <cstring>

#include "pixel/avx2_filter.h"
#include "pixel/channelio.h"
#include "pixel/filter.h"
#include "pixel/internal.h"
#include "pixel/lumarow.h"
#include "pixel/path.h"
#include "pixel/wrap.h"
#include "vm/errcodes.h"

using namespace vlpixel;

namespace {

template <int BPP>
uint8_t* PadCopyOf(const vlOilPaintParams* p, int64_t k, int32_t* padRowLength) {
    void* made = BPP == 4   ? PadCopy32(p->pixels, p->width, p->height, p->rowLength, k, nullptr, padRowLength)
                 : BPP == 3 ? PadCopy24(p->pixels, p->width, p->height, p->rowLength, k, nullptr, padRowLength)
                            : PadCopy16(p->pixels, p->width, p->height, p->rowLength, k, nullptr, padRowLength);
    return static_cast<uint8_t*>(made);
}

// The plain road: a histogram counted afresh for every window.
template <int BPP>
int OilPlain(const vlOilPaintParams* p, int64_t k) {
    int32_t padRowLength;
    uint8_t* pad = PadCopyOf<BPP>(p, k, &padRowLength);
    if (!pad) return ERR_MEM;
    const ptrdiff_t padStride = ptrdiff_t{padRowLength} * BPP;
    for (int32_t y = 0; y < p->height; ++y)
        for (int32_t x = 0; x < p->width; ++x) {
            uint32_t hist[256] = {};
            uint32_t best = 0;
            const uint8_t* chosen = nullptr;
            for (int64_t r = 0; r < k; ++r)
                for (int64_t c = 0; c < k; ++c) {
                    const uint8_t* q = pad + (y + r) * padStride + (x + c) * BPP;
                    const Channels ch = PixelIO<BPP>::Read(q, p->format);
                    const int32_t l = Luma(ch.r, ch.g, ch.b);
                    if (++hist[l] > best) {
                        best = hist[l];
                        chosen = q;
                    }
                }
            std::memcpy(PixelAddr(p->pixels, p->rowLength, BPP, x, y), chosen, BPP);
        }
    vlPixelHost.FreeMemory(pad);
    return 0;
}

// The highest count and the luminances that have it.
int32_t TopCounts(const uint32_t* count, uint32_t* top, uint8_t* tops) {
    uint32_t best = 0;
    for (int l = 0; l < 256; ++l) best = std::max(best, count[l]);
    int32_t n = 0;
    for (int l = 0; l < 256; ++l)
        if (count[l] == best) tops[n++] = static_cast<uint8_t>(l);
    *top = best;
    return n;
}

// The faster road reads luminances from a padded plane of them, made once.
// Small windows count each window afresh; larger ones keep a histogram
// running along the row (a column leaves, a column enters) with, per
// window row, the last column where each luminance occurs: the winner is
// the most frequent luminance whose last occurrence (lowest row, then
// rightmost column) comes first.
class OilFast {
public:
    OilFast(const vlOilPaintParams* p, int64_t k) : p_(p), k_(k) {}
    ~OilFast() {
        vlPixelHost.FreeMemory(pad_);
        vlPixelHost.FreeMemory(work_);
    }

    template <int BPP>
    bool Allocate() {
        pad_ = PadCopyOf<BPP>(p_, k_, &padRowLength_);
        if (!pad_) return false;
        bool ok = !__builtin_add_overflow(int64_t{p_->width}, k_, &lumaStride_);
        size_t plane = 0, last = 0, bytes = 0;
        ok = ok &&
             !__builtin_mul_overflow(static_cast<size_t>(p_->height + k_), static_cast<size_t>(lumaStride_), &plane);
        if (sliding()) ok = ok && !__builtin_mul_overflow(static_cast<size_t>(k_), 256 * sizeof(int32_t), &last);
        ok = ok && !__builtin_add_overflow(plane, last, &bytes);
        if (ok) work_ = static_cast<uint8_t*>(vlPixelHost.AllocMemory(bytes, 0));
        if (!work_) return false;
        lastColumn_ = reinterpret_cast<int32_t*>(work_);
        luma_ = work_ + last;
        return true;
    }

    template <int BPP>
    void Run() {
        MakeLumaPlane<BPP>();
        for (int32_t y = 0; y < p_->height; ++y) {
            uint8_t* out = PixelAddr(p_->pixels, p_->rowLength, BPP, 0, y);
            if (sliding()) SlideRow<BPP>(y, out);
            else CountRow<BPP>(y, out);
        }
    }

private:
    const vlOilPaintParams* p_;
    int64_t k_;
    uint8_t* pad_ = nullptr;
    int32_t padRowLength_ = 0;
    uint8_t* work_ = nullptr;
    uint8_t* luma_ = nullptr;
    int64_t lumaStride_ = 0;
    int32_t* lastColumn_ = nullptr;

    bool sliding() const { return k_ >= 7; }
    const uint8_t* LumaAt(int64_t py) const {
        return luma_ + static_cast<size_t>(py) * static_cast<size_t>(lumaStride_);
    }

    template <int BPP>
    void MakeLumaPlane() {
        const int64_t half = k_ / 2, w = p_->width;
        for (int32_t y = 0; y < p_->height; ++y) {
            uint8_t* row = luma_ + static_cast<size_t>(half + y) * static_cast<size_t>(lumaStride_);
            vlpixel::LumaRow<BPP>(PixelAddr(p_->pixels, p_->rowLength, BPP, 0, y), p_->width, p_->format, row + half);
            std::memset(row, row[half], static_cast<size_t>(half));
            std::memset(row + half + w, row[half + w - 1], static_cast<size_t>(k_ - half));
        }
        for (int64_t py = 0; py < p_->height + k_; ++py)
            if (py < half || py >= half + p_->height)
                std::memcpy(luma_ + static_cast<size_t>(py) * static_cast<size_t>(lumaStride_),
                            LumaAt(std::clamp<int64_t>(py, half, half + p_->height - 1)),
                            static_cast<size_t>(lumaStride_));
    }

    template <int BPP>
    void Copy(uint8_t* out, int32_t x, int64_t col, int64_t py) const {
        std::memcpy(
            out + ptrdiff_t{x} * BPP,
            pad_ + (static_cast<size_t>(py) * static_cast<size_t>(padRowLength_) + static_cast<size_t>(col)) * BPP,
            BPP);
    }

    // Each window counted afresh, in window order.
    template <int BPP>
    void CountRow(int32_t y, uint8_t* out) const {
        uint32_t count[256] = {};
        for (int32_t x = 0; x < p_->width; ++x) {
            uint32_t best = 0;
            int64_t row = 0, col = 0;
            for (int64_t r = 0; r < k_; ++r) {
                const uint8_t* l = LumaAt(y + r) + x;
                for (int64_t c = 0; c < k_; ++c)
                    if (++count[l[c]] > best) best = count[l[c]], row = r, col = c;
            }
            for (int64_t r = 0; r < k_; ++r) {
                const uint8_t* l = LumaAt(y + r) + x;
                for (int64_t c = 0; c < k_; ++c) count[l[c]] = 0;
            }
            Copy<BPP>(out, x, x + col, y + row);
        }
    }

    template <int BPP>
    void SlideRow(int32_t y, uint8_t* out) {
        uint32_t count[256] = {};
        // The luminances whose count is top (valid when known), and top: the
        // highest count, or above it when the set is not known.
        uint8_t tops[256];
        int16_t where[256];
        int nTops = 0;
        bool known = false;
        uint32_t top = 0;
        std::fill(lastColumn_, lastColumn_ + k_ * 256, -1);
        auto add = [&](int64_t r, int64_t c) {
            const uint8_t l = LumaAt(y + r)[c];
            lastColumn_[r * 256 + l] = static_cast<int32_t>(c);
            const uint32_t n = ++count[l];
            if (n > top) {
                top = n, nTops = 1, tops[0] = l, where[l] = 0, known = true;
            } else if (n == top && known) {
                where[l] = static_cast<int16_t>(nTops);
                tops[nTops++] = l;
            }
        };
        auto remove = [&](int64_t r, int64_t c) {
            const uint8_t l = LumaAt(y + r)[c];
            if (count[l]-- == top && known) {
                const int16_t at = where[l];
                tops[at] = tops[--nTops];
                where[tops[at]] = at;
                if (nTops == 0) known = false;
            }
        };
        for (int64_t c = 0; c < k_; ++c)
            for (int64_t r = 0; r < k_; ++r) add(r, c);
        for (int32_t x = 0; x < p_->width; ++x) {
            if (x > 0) {
                for (int64_t r = 0; r < k_; ++r) remove(r, x - 1);
                for (int64_t r = 0; r < k_; ++r) add(r, x + k_ - 1);
            }
            if (!known) {
                nTops = gPath == vlPixelPath::Avx2 ? avx2::TopCounts(count, &top, tops) : TopCounts(count, &top, tops);
                for (int i = 0; i < nTops; ++i) where[tops[i]] = static_cast<int16_t>(i);
                known = true;
            }
            if (top == 1) {  // all different: the window's first pixel
                Copy<BPP>(out, x, x, y);
                continue;
            }
            int64_t bestRow = k_, bestCol = 0;
            for (int i = 0; i < nTops; ++i) {
                const int l = tops[i];
                for (int64_t r = k_ - 1; r >= 0; --r) {
                    const int32_t c = lastColumn_[r * 256 + l];
                    if (c < x) continue;
                    if (r < bestRow || (r == bestRow && c < bestCol)) bestRow = r, bestCol = c;
                    break;
                }
            }
            Copy<BPP>(out, x, bestCol, y + bestRow);
        }
    }
};

// Windows that hold the whole picture (half >= max(width, height) - 1)
// differ only in how often they repeat the edges: at output (x, y) a pixel
// of row 0 is counted 1 + a times (a = half - y), one of the last row
// 1 + b times (b = half - (height - 1 - y)), both for a one-row picture,
// the columns likewise with c = half - x and d = half - (width - 1 - x),
// and every other pixel once. So a luminance counts
//   N + a Top + b Bottom + c Left + d Right + ac TL + ad TR + bc BL + bd BR
// (N its pixels, Top .. those in each edge row and column, TL .. those at
// each corner), and since the window's order follows the picture's, the
// luminance whose last occurrence comes first in the window is the one
// whose last pixel comes first in the picture (rows top to bottom, pixels
// left to right), at any such half. The counts come from these sums, exact
// in 128 bits, and no window is visited: the cost is the picture's, not
// the window's.
class WholeWindow {
public:
    template <int BPP>
    static void Run(const vlOilPaintParams* p, int64_t half) {
        WholeWindow whole(p, half);
        whole.Count<BPP>();
        for (int32_t y = 0; y < p->height; ++y) whole.PaintRow<BPP>(y);
    }

private:
    __extension__ typedef __int128 Count128;
    struct Luminance {
        int64_t n = 0, top = 0, bottom = 0, left = 0, right = 0;
        int64_t topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
        int64_t last = -1;  // the raster index of its last pixel
        uint8_t pixel[4] = {};
        // Along the row being painted: the count is along + c across + d down.
        Count128 along = 0, across = 0, down = 0;
    };

    const vlOilPaintParams* p_;
    int64_t half_;
    Luminance lum_[256];
    uint8_t present_[256];
    int n_ = 0;

    WholeWindow(const vlOilPaintParams* p, int64_t half) : p_(p), half_(half) {}

    template <int BPP>
    void Count() {
        const int32_t w = p_->width, h = p_->height;
        uint8_t luma[1024];
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x0 = 0; x0 < w; x0 += 1024) {
                const int32_t n = std::min(w - x0, 1024);
                const uint8_t* row = PixelAddr(p_->pixels, p_->rowLength, BPP, x0, y);
                vlpixel::LumaRow<BPP>(row, n, p_->format, luma);
                for (int32_t i = 0; i < n; ++i) {
                    Luminance& l = lum_[luma[i]];
                    const int32_t x = x0 + i;
                    const bool top = y == 0, bottom = y == h - 1, left = x == 0, right = x == w - 1;
                    ++l.n;
                    l.top += top, l.bottom += bottom, l.left += left, l.right += right;
                    l.topLeft += top && left, l.topRight += top && right;
                    l.bottomLeft += bottom && left, l.bottomRight += bottom && right;
                    l.last = int64_t{y} * w + x;
                    std::memcpy(l.pixel, row + ptrdiff_t{i} * BPP, BPP);
                }
            }
        for (int l = 0; l < 256; ++l)
            if (lum_[l].n) present_[n_++] = static_cast<uint8_t>(l);
    }

    // The winner at column x of the row set up by PaintRow.
    int Winner(int32_t x) const {
        const int64_t c = half_ - x, d = half_ - (p_->width - 1 - x);
        int best = present_[0];
        Count128 top = -1;
        for (int i = 0; i < n_; ++i) {
            const Luminance& l = lum_[present_[i]];
            const Count128 count = l.along + c * l.across + d * l.down;
            if (count > top || (count == top && l.last < lum_[best].last)) top = count, best = present_[i];
        }
        return best;
    }

    template <int BPP>
    void PaintRow(int32_t y) {
        const int64_t a = half_ - y, b = half_ - (p_->height - 1 - y);
        for (int i = 0; i < n_; ++i) {
            Luminance& l = lum_[present_[i]];
            l.along = l.n + Count128{a} * l.top + Count128{b} * l.bottom;
            l.across = l.left + Count128{a} * l.topLeft + Count128{b} * l.bottomLeft;
            l.down = l.right + Count128{a} * l.topRight + Count128{b} * l.bottomRight;
        }
        // Along a row every count is linear in x, so the top count is convex
        // in x: a luminance that wins at both ends of a stretch wins all of
        // it (one that ties inside it is the same line, and lost at the
        // ends). The row is halved until each stretch has one winner.
        uint8_t* out = PixelAddr(p_->pixels, p_->rowLength, BPP, 0, y);
        const auto paint = [&](int32_t x, int l) { std::memcpy(out + ptrdiff_t{x} * BPP, lum_[l].pixel, BPP); };
        const auto fill = [&](auto& self, int32_t x0, int l0, int32_t x1, int l1) -> void {
            if (l0 == l1) {
                for (int32_t x = x0; x <= x1; ++x) paint(x, l0);
            } else if (x1 - x0 <= 1) {
                paint(x0, l0);
                paint(x1, l1);
            } else {
                const int32_t mid = x0 + (x1 - x0) / 2;
                const int lm = Winner(mid);
                self(self, x0, l0, mid, lm);
                self(self, mid, lm, x1, l1);
            }
        };
        const int32_t last = p_->width - 1;
        fill(fill, 0, Winner(0), last, Winner(last));
    }
};

template <int BPP>
int OilPaint(const vlOilPaintParams* p) {
    if (p->width < 1 || p->height < 1) return 0;
    const int64_t k = GaussKernelWidth2D(UsefulOilPaintRadius(p->radius, p->width, p->height), 0.5);
    if (k / 2 >= int64_t{std::max(p->width, p->height)} - 1) {
        WholeWindow::Run<BPP>(p, k / 2);
        return 0;
    }
    if (gPath == vlPixelPath::Scalar) return OilPlain<BPP>(p, k);
    OilFast oil(p, k);
    if (!oil.Allocate<BPP>()) return ERR_MEM;
    oil.Run<BPP>();
    return 0;
}

}  // namespace

int OilPaintPixels32(const vlOilPaintParams* p) { return OilPaint<4>(p); }
int OilPaintPixels24(const vlOilPaintParams* p) { return OilPaint<3>(p); }
int OilPaintPixels16(const vlOilPaintParams* p) { return OilPaint<2>(p); }

double UsefulOilPaintRadius(double radius, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return radius;
    // A window of half h0 = max(width, height) - 1 holds the whole picture;
    // beyond it (t = half - h0) two luminances' counts differ by a
    // quadratic in t whose t^2 coefficient is a whole number in -4..4, whose
    // t coefficient is at most the whole window's growth 4 k0 and whose
    // constant at most the whole window k0^2 (k0 = 2 h0 + 1). By Cauchy's
    // bound on roots it keeps its sign beyond 1 + max(4 k0, k0^2), so every
    // comparison, and the picture, is the same for every t from
    // k0^2 + 4 k0 + 2 on.
    // In doubles: exact for any side a bitmap can have, and no overflow for
    // any int32 side.
    const double h0 = static_cast<double>(std::max(width, height)) - 1, k0 = 2 * h0 + 1;
    const double useful = h0 + k0 * k0 + 4 * k0 + 2;
    return radius > useful ? useful : radius;
}

int OilPaintBitmap(vlBitMap* bitmap, int32_t width, int32_t height, double radius) {
    if (!(radius > 0)) radius = 0;
    int rc = 0;
    const int locked = WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        vlOilPaintParams p = {};
        p.pixels = l.base;
        p.width = width;
        p.height = height;
        p.rowLength = l.rowLength;
        p.format = l.format;
        p.radius = radius;
        switch (l.bytesPerPixel) {
        case 4: rc = OilPaintPixels32(&p); break;
        case 3: rc = OilPaintPixels24(&p); break;
        case 2: rc = OilPaintPixels16(&p); break;
        default: break;
        }
    });
    return locked ? locked : rc;
}
