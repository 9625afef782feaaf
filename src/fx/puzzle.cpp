// PUZZLE: the picture cut into square tiles, uncovered one a frame in a
// random order fixed at set-up. The grid has one column and one row more
// than fit, partly or wholly outside the picture.

#include <cstdlib>
#include <vector>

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

// Free indices, found in near-constant time: each taken index points
// towards the next candidate (path-halving union-find).
struct FreeIndex {
    std::vector<int32_t> down;  // down[i + 1]: the largest free index <= i, as i + 1 (0: none)
    std::vector<int32_t> up;    // up[i]: the smallest free index >= i (n: none)
    explicit FreeIndex(int32_t n) : down(size_t(n) + 1), up(size_t(n) + 1) {
        for (int32_t i = 0; i <= n; i++) down[size_t(i)] = up[size_t(i)] = i;
    }
    static int32_t Find(std::vector<int32_t>& v, int32_t i) {
        while (v[size_t(i)] != i) {
            v[size_t(i)] = v[size_t(v[size_t(i)])];
            i = v[size_t(i)];
        }
        return i;
    }
    void Take(int32_t t) {
        down[size_t(t) + 1] = t;
        up[size_t(t)] = t + 1;
    }
};

}  // namespace

// The order of the tiles: each slot draws t = (int)(drand48() x n); a
// taken t gives the largest free index not above it, else the smallest
// free one above it.
void FXPuzzleOrder(int32_t* order, int32_t n) {
    FreeIndex free(n);
    for (int32_t j = 0; j < n; j++) {
        int32_t t = int32_t(drand48() * double(n));
        if (t >= n) t = n - 1;
        const int32_t below = FreeIndex::Find(free.down, t + 1);
        t = below > 0 ? below - 1 : FreeIndex::Find(free.up, t + 1);
        order[j] = t;
        free.Take(t);
    }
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
        FXPuzzleOrder(st->order, st->n);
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
