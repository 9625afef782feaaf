// PUZZLE: the picture cut into square tiles, uncovered one a frame in a
// random order fixed at set-up. The grid has one column and one row more
// than fit, partly or wholly outside the picture.

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "fx/draw.h"
#include "fx/whole.h"

namespace {

struct PuzzleState {
    int32_t k;  // tiles drawn
    int32_t n;  // tiles
    int32_t c, r;  // columns and rows
    int32_t size;
    int32_t* order;
};

// The free indices as bits, with a second level marking the words that
// still hold a free one: the nearest free index either way is a few word
// operations away.
class FreeBits {
public:
    // Every index free; Ok() false when memory is short.
    explicit FreeBits(int32_t n) : n_(n), words_(Words(n)), summary_(Words(int32_t(words_.size))) {
        if (!Ok()) return;
        for (int32_t i = 0; i < n; i++) Set(words_, i);
        for (size_t w = 0; w < words_.size; w++) Set(summary_, int32_t(w));
    }
    ~FreeBits() {
        FreeMemory(words_.bits);
        FreeMemory(summary_.bits);
    }
    FreeBits(const FreeBits&) = delete;
    FreeBits& operator=(const FreeBits&) = delete;
    bool Ok() const { return words_.bits != nullptr && summary_.bits != nullptr; }
    void Take(int32_t t) {
        words_.bits[size_t(t) >> 6] &= ~(uint64_t{1} << (t & 63));
        if (words_.bits[size_t(t) >> 6] == 0) summary_.bits[size_t(t) >> 12] &= ~(uint64_t{1} << ((t >> 6) & 63));
    }
    // The largest free index <= t, or -1.
    int32_t Below(int32_t t) const {
        const int32_t in = Highest(words_, t, false);
        if (in >= 0) return in;
        const int32_t word = Highest(summary_, (t >> 6) - 1, true);
        return word < 0 ? -1 : Highest(words_, word * 64 + 63, false);
    }
    // The smallest free index >= t, or -1.
    int32_t Above(int32_t t) const {
        if (t >= n_) return -1;
        const int32_t in = Lowest(words_, t, false);
        if (in >= 0) return in;
        const int32_t word = Lowest(summary_, (t >> 6) + 1, true);
        return word < 0 ? -1 : Lowest(words_, word * 64, false);
    }

private:
    struct Bits {
        uint64_t* bits;
        size_t size;
    };
    static Bits Words(int32_t n) {
        const size_t size = (size_t(n) + 63) / 64;
        return {static_cast<uint64_t*>(AllocMemoryArray(size, sizeof(uint64_t), 1)), size};
    }
    static void Set(Bits& v, int32_t i) { v.bits[size_t(i) >> 6] |= uint64_t{1} << (i & 63); }
    // The highest set bit <= i in i's word, or with scan in the words
    // before too; -1 when none.
    static int32_t Highest(const Bits& v, int32_t i, bool scan) {
        if (i < 0) return -1;
        int32_t word = i >> 6;
        uint64_t bits = v.bits[size_t(word)] & (~uint64_t{0} >> (63 - (i & 63)));
        while (bits == 0) {
            if (!scan || --word < 0) return -1;
            bits = v.bits[size_t(word)];
        }
        return word * 64 + 63 - __builtin_clzll(bits);
    }
    // The lowest set bit >= i, the same way.
    static int32_t Lowest(const Bits& v, int32_t i, bool scan) {
        int32_t word = i >> 6;
        if (size_t(word) >= v.size) return -1;
        uint64_t bits = v.bits[size_t(word)] & (~uint64_t{0} << (i & 63));
        while (bits == 0) {
            if (!scan || size_t(++word) >= v.size) return -1;
            bits = v.bits[size_t(word)];
        }
        return word * 64 + __builtin_ctzll(bits);
    }

    int32_t n_;
    Bits words_;
    Bits summary_;
};

}  // namespace

// The order of the tiles: each slot draws t = (int)(drand48() x n); a
// taken t gives the largest free index not above it, else the smallest
// free one above it.
int FXPuzzleOrder(int32_t* order, int32_t n) {
    FreeBits free(n);
    if (!free.Ok()) return ERR_MEM;
    for (int32_t j = 0; j < n; j++) {
        int32_t t = int32_t(drand48() * double(n));
        if (t >= n) t = n - 1;
        const int32_t below = free.Below(t);
        t = below >= 0 ? below : free.Above(t + 1);
        order[j] = t;
        free.Take(t);
    }
    return 0;
}

int FXPuzzle(vlFXContext* fx, int32_t* done) {
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(PuzzleState)); err != 0) return err;
        auto* st = FXState<PuzzleState>(fx);
        int32_t s = FXSpeedToStep(fx->speed, fx->width, 20, 10, 30);
        if (s <= 4) s = 5;
        fx->speed = st->size = s;
        st->c = fx->width / s + 1;
        st->r = fx->height / s + 1;
        const int64_t n = int64_t{st->c} * st->r;
        if (n > INT32_MAX / int64_t{sizeof(int32_t)}) return ERR_MEM;
        st->n = int32_t(n);
        st->order = static_cast<int32_t*>(AllocMemory(size_t(n) * sizeof(int32_t), 0));
        if (st->order == nullptr) return ERR_MEM;
        if (const int err = FXPuzzleOrder(st->order, st->n); err != 0) return err;
        fx->frameCount = FXFrameCount(st->n - 1, 1, 0);
        return 0;
    }
    if (fx->mode != 1) return 0;
    auto* st = FXState<PuzzleState>(fx);
    FXBeginFrame(fx);
    if (fx->frame == 0) st->k = 0;
    if (st->k >= st->n - 1) *done = 1;
    if (st->k < st->n) {
        const int32_t t = st->order[st->k];
        FXDrawPiece(fx, (t % st->c) * st->size, (t / st->c) * st->size, st->size, st->size);
    }
    st->k++;
    FXEndFrame(fx);
    return 0;
}

void FXPuzzleCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<PuzzleState>(fx);
    FreeMemory(st->order);
    st->order = nullptr;
}
