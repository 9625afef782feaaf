// The fill works on runs: a run is filled whole, then the parts of the
// rows above and below that it touches are scanned for pixels holding
// neither the border nor the fill value, each of which starts a new run.
//
// The recursive definition (fill the run, then scan the row above and the
// row below, recursing at once into every run found) fills the same
// pixels in any order of visiting: a run is filled whole at once, so a
// scan skips exactly the runs filled already, and a run is entered from a
// filled neighbour run exactly when it still holds a pixel that is neither
// border nor fill where the two touch. The pending scans are therefore
// kept on a stack and taken in any order; a scan back towards the row a
// run was entered from skips the entering run's columns, which hold the
// fill value.
#include "pixel/floodfill.h"

#include <cstring>

#include "pixel/byteorder.h"
#include "pixel/frame.h"

using namespace vlpixel;

namespace {

// A scan still to do: row y over columns a .. b, coming from the run
// origin .. originEnd of row y - dy.
struct Pending {
    int32_t y, a, b, dy, origin, originEnd;
};

class RunStack {
public:
    ~RunStack() {
        if (items_ != inline_) vlPixelHost.FreeMemory(items_);
    }
    bool Empty() const { return size_ == 0; }
    Pending Pop() { return items_[--size_]; }
    bool Push(const Pending& p) {
        if (size_ == capacity_ && !Grow()) return false;
        items_[size_++] = p;
        return true;
    }

private:
    bool Grow() {
        size_t capacity, bytes;
        if (__builtin_mul_overflow(capacity_, size_t{2}, &capacity) ||
            __builtin_mul_overflow(capacity, sizeof(Pending), &bytes))
            return false;
        auto* grown = static_cast<Pending*>(vlPixelHost.AllocMemory(bytes, 0));
        if (!grown) return false;
        std::memcpy(grown, items_, size_ * sizeof(Pending));
        if (items_ != inline_) vlPixelHost.FreeMemory(items_);
        items_ = grown;
        capacity_ = capacity;
        return true;
    }
    Pending inline_[VL_FLOODFILL_INLINE_RUNS];
    Pending* items_ = inline_;
    size_t size_ = 0, capacity_ = VL_FLOODFILL_INLINE_RUNS;
};

// The pixel tests and stores of each depth, on the values as they lie in
// memory.
struct Ops32 {
    uint32_t mask, border, fillRead, fillStore;
    static constexpr int kBytes = 4;
    bool Border(const uint8_t* p) const { return (LoadNative32(p) & mask) == border; }
    bool Stop(const uint8_t* p) const {
        const uint32_t v = LoadNative32(p) & mask;
        return v == border || v == fillRead;
    }
    void Fill(uint8_t* p, int32_t n) const {
        for (int32_t i = 0; i < n; ++i) StoreNative32(p + 4 * i, fillStore);
    }
};
struct Ops24 {
    uint32_t border, fill;
    static constexpr int kBytes = 3;
    bool Border(const uint8_t* p) const { return LoadPixel24(p) == border; }
    bool Stop(const uint8_t* p) const {
        const uint32_t v = LoadPixel24(p);
        return v == border || v == fill;
    }
    void Fill(uint8_t* p, int32_t n) const {
        StorePixel24(p, fill);
        // The filled part doubled until the run is full.
        for (size_t done = 3, total = static_cast<size_t>(n) * 3; done < total; done *= 2)
            std::memcpy(p + done, p, done < total - done ? done : total - done);
    }
};
struct Ops16 {
    uint32_t border, fill;
    static constexpr int kBytes = 2;
    bool Border(const uint8_t* p) const { return LoadPixel16(p) == border; }
    bool Stop(const uint8_t* p) const {
        const uint32_t v = LoadPixel16(p);
        return v == border || v == fill;
    }
    void Fill(uint8_t* p, int32_t n) const {
        const uint16_t v = NativeFromPixel16(static_cast<uint16_t>(fill));
        for (int32_t i = 0; i < n; ++i) StoreNative16(p + 2 * i, v);
    }
};

template <typename Ops>
int Fill(const vlFloodFillParams* p, int32_t x, int32_t y, const Ops& ops) {
    constexpr int B = Ops::kBytes;
    if (!p->pixels || p->width < 1 || p->height < 1) return 1;
    const int64_t left = p->x0, right = int64_t{p->x0} + p->width - 1;
    const int64_t top = p->y0, bottom = int64_t{p->y0} + p->height - 1;
    if (x < left || x > right || y < top || y > bottom) return 1;
    auto row = [&](int32_t r) {
        return static_cast<uint8_t*>(p->pixels) + static_cast<ptrdiff_t>(r) * p->rowLength * B;
    };
    // Fills the run through column c of the row; returns its ends.
    auto fillRun = [&](uint8_t* line, int32_t c, int32_t& first, int32_t& last) {
        first = c, last = c;
        while (first > left && !ops.Border(line + B * static_cast<ptrdiff_t>(first - 1))) --first;
        while (last < right && !ops.Border(line + B * static_cast<ptrdiff_t>(last + 1))) ++last;
        ops.Fill(line + B * static_cast<ptrdiff_t>(first), last - first + 1);
    };

    uint8_t* line = row(y);
    if (ops.Border(line + B * static_cast<ptrdiff_t>(x))) return 1;
    RunStack stack;
    int32_t first, last;
    fillRun(line, x, first, last);
    if ((y > top && !stack.Push({y - 1, first, last, -1, first, last})) ||
        (y < bottom && !stack.Push({y + 1, first, last, 1, first, last})))
        return 0;
    while (!stack.Empty()) {
        const Pending e = stack.Pop();
        line = row(e.y);
        for (int32_t c = e.a; c <= e.b; ++c) {
            if (ops.Stop(line + B * static_cast<ptrdiff_t>(c))) continue;
            fillRun(line, c, first, last);
            const int32_t ahead = e.y + e.dy, back = e.y - e.dy;
            if (ahead >= top && ahead <= bottom && !stack.Push({ahead, first, last, e.dy, first, last})) return 0;
            if (first < e.origin && !stack.Push({back, first, e.origin - 1, -e.dy, first, last})) return 0;
            if (last > e.originEnd && !stack.Push({back, e.originEnd + 1, last, -e.dy, first, last})) return 0;
            c = last;
        }
    }
    return 1;
}

}  // namespace

int FloodFill32(const vlFloodFillParams* p, int32_t x, int32_t y, uint32_t compareMask) {
    if (!p) return 1;
    // The fill value is compared after the same AND as the pixels: a filled
    // pixel must read as filled, or the fill would enter it again forever.
    const uint32_t mask = NativeFromPixel32(compareMask), fill = NativeFromPixel32(p->fill);
    return Fill(p, x, y, Ops32{mask, NativeFromPixel32(p->border), fill & mask, fill});
}

int FloodFill24(const vlFloodFillParams* p, int32_t x, int32_t y) {
    if (!p) return 1;
    return Fill(p, x, y, Ops24{p->border, p->fill & 0xFFFFFF});
}

int FloodFill16(const vlFloodFillParams* p, int32_t x, int32_t y) {
    if (!p) return 1;
    return Fill(p, x, y, Ops16{p->border, p->fill & 0xFFFF});
}
