// Composition put off to the moment the picture can be seen: the
// composition list of each display, merging, and composing it.

#include "display/compose.h"

#include <algorithm>

#include "display/asyncdraw.h"
#include "display/damage.h"
#include "display/display.h"
#include "display/layer.h"
#include "host/timer.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "platform/window.h"

// Named, not anonymous: the sanitizer build compiles the graphics library in
// unity batches, where other files' helpers share these names.
namespace composing {

int gImmediate = 0;

// Rectangles merged into their bounding box stay few; past this many a new
// one joins the rectangle it grows least.
constexpr int32_t kMergedLimit = 128;
// A list of rectangles composed as recorded grows to this many, then it is
// composed on the spot.
constexpr int32_t kExactLimit = 4096;

bool Contains(const vlDamageRect& outer, const vlDamageRect& inner) {
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && outer.x2 >= inner.x2 && outer.y2 >= inner.y2;
}

vlDamageRect Union(const vlDamageRect& a, const vlDamageRect& b) {
    return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

int64_t Area(const vlDamageRect& r) { return (int64_t{r.x2} - r.x1 + 1) * (int64_t{r.y2} - r.y1 + 1); }

// What composing one more rectangle costs beyond its pixels (the searches
// of the layer and sprite indexes, the blits' set-up), in pixels.
constexpr int64_t kRectCost = 2048;

int64_t Overlap(const vlDamageRect& a, const vlDamageRect& b) {
    const int64_t w = int64_t{std::min(a.x2, b.x2)} - std::max(a.x1, b.x1) + 1;
    const int64_t h = int64_t{std::min(a.y2, b.y2)} - std::max(a.y1, b.y1) + 1;
    return w > 0 && h > 0 ? w * h : 0;
}

// Two touching rectangles are composed as their bounding box when it holds
// few pixels that neither covers, beyond what composing their overlap in
// two pieces costs: where they lie apart, the pixels between them would be
// copied and shown for nothing (scattered sprites, whose boxes touch at
// their corners, made frames half as dear again as composing each area).
bool WorthMerging(const vlDamageRect& a, const vlDamageRect& b) {
    const int64_t overlap = Overlap(a, b);
    return Area(Union(a, b)) - (Area(a) + Area(b) - overlap) <= overlap + kRectCost;
}

// Above this many rectangles the list is composed as it is.
constexpr int32_t kDisjointLimit = 256;

// The pieces of one composition. The buffer is kept for the next one; a
// composition that ran inside another would take a buffer of its own.
vlDamageRect* gSparePieces = nullptr;
size_t gSpareCapacity = 0;

struct Pieces {
    vlDamageRect* rects;
    size_t capacity;
    Pieces() : rects(gSparePieces), capacity(gSpareCapacity) { gSparePieces = nullptr, gSpareCapacity = 0; }
    ~Pieces() {
        if (gSparePieces == nullptr) {
            gSparePieces = rects, gSpareCapacity = capacity;
        } else {
            FreeMemory(rects);
        }
    }
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    bool Reserve(size_t n) {
        if (n <= capacity) return true;
        const size_t grownCapacity = std::max<size_t>(256, std::max(n, 2 * capacity));
        auto* grown = static_cast<vlDamageRect*>(AllocMemoryArray(grownCapacity, sizeof(vlDamageRect), 0));
        if (grown == nullptr) return false;
        std::copy(rects, rects + capacity, grown);
        FreeMemory(rects);
        rects = grown;
        capacity = grownCapacity;
        return true;
    }
};

bool Meet(const vlDamageRect& a, const vlDamageRect& b) {
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// The rectangles without their overlaps: each rectangle less the ones
// before it, cut around each one it meets into the bands above and below
// it and the parts left and right of it. Composing a rectangle writes each
// of its pixels from the present state alone, so a pixel composed once
// shows what composing it twice showed. The number of pieces, or -1
// without memory.
int64_t Disjoint(const vlDamageRect* rects, int32_t count, Pieces* out) {
    size_t n = 0;
    if (!out->Reserve(size_t(count))) return -1;
    for (int32_t i = 0; i < count; i++) {
        const size_t start = n;
        out->rects[n++] = rects[i];
        for (int32_t j = 0; j < i && n > start; j++) {
            const vlDamageRect q = rects[j];
            if (!Meet(rects[i], q)) continue;
            // The pieces of rectangle i, cut by q, go after them, then
            // back to where they started.
            const size_t end = n;
            if (!out->Reserve(end + 4 * (end - start))) return -1;
            vlDamageRect* const pieces = out->rects;
            for (size_t k = start; k < end; k++) {
                const vlDamageRect p = pieces[k];
                if (!Meet(p, q)) {
                    pieces[n++] = p;
                    continue;
                }
                const int32_t top = std::max(p.y1, q.y1), bottom = std::min(p.y2, q.y2);
                if (p.y1 < q.y1) pieces[n++] = {p.x1, p.y1, p.x2, q.y1 - 1};
                if (p.y2 > q.y2) pieces[n++] = {p.x1, q.y2 + 1, p.x2, p.y2};
                if (p.x1 < q.x1) pieces[n++] = {p.x1, top, q.x1 - 1, bottom};
                if (p.x2 > q.x2) pieces[n++] = {q.x2 + 1, top, p.x2, bottom};
            }
            std::copy(pieces + end, pieces + n, pieces + start);
            n = start + (n - end);
        }
    }
    return int64_t(n);
}

bool AutoScaled(const vlDisplay* d) { return d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0; }

// The BGPic's displayed size cuts the rectangle; false when nothing is left.
bool ClipToPicture(const vlDisplay* d, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    const vlBGPic* b = d->bgpic;
    if (b == nullptr || d->backBuffer == nullptr) return false;
    const int32_t W = b->displayedWidth, H = b->displayedHeight;
    if (int64_t{*x} + *w < 1 || *x >= W || int64_t{*y} + *h < 1 || *y >= H) return false;
    ClipRectToSize(W, H, x, y, w, h);
    return *w >= 1 && *h >= 1;
}

// The drawing state composing runs in: the display current with its own
// BGPic, as when a rectangle was composed at once.
struct AsCurrent {
    explicit AsCurrent(vlDisplay* d) : display(CurrentDisplay), bgpic(CurrentBGPic) {
        CurrentDisplay = d;
        CurrentBGPic = d->bgpic;
    }
    ~AsCurrent() {
        CurrentDisplay = display;
        CurrentBGPic = bgpic;
    }
    vlDisplay* display;
    vlBGPic* bgpic;
};

// Composes one rectangle (inside the picture) into the back buffer; the
// window is the caller's.
void ComposeInto(vlState* vm, vlDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    Redraw(vm, d, d->bgpic, d->backBuffer, x, y, w, h, 0);
}

// Shows rectangles of the back buffer on the window. An auto-scaled
// display whose buffer has another size than the window shows the whole
// buffer scaled, once.
void Show(vlDisplay* d, const vlDamageRect* rects, int32_t count) {
    const uint32_t flags = AutoScaled(d) ? UPD_SCALE : 0;
    const bool whole =
        AutoScaled(d) && !(d->backBuffer->width == d->scaleWidth && d->backBuffer->height == d->scaleHeight);
    for (int32_t i = 0; i < count; i++) {
        const vlDamageRect& r = rects[i];
        UpdateDisplayRect(d->backBuffer, r.x1, r.y1, d, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, flags);
        if (whole) break;
    }
}

void ComposeNow(vlState* vm, vlDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    AsCurrent current(d);
    ComposeInto(vm, d, x, y, w, h);
    const vlDamageRect r{x, y, x + w - 1, y + h - 1};
    Show(d, &r, 1);
}

bool Grow(vlDisplay* d) {
    const int32_t capacity = d->composeCapacity == 0 ? kMergedLimit : d->composeCapacity * 2;
    auto* grown = static_cast<vlDamageRect*>(AllocMemoryArray(size_t(capacity), sizeof(vlDamageRect), 0));
    if (grown == nullptr) return false;
    std::copy(d->composeRects, d->composeRects + d->composeCount, grown);
    FreeMemory(d->composeRects);
    d->composeRects = grown;
    d->composeCapacity = capacity;
    return true;
}

// Adds r merged with every rectangle it touches (and, on a full list, with
// the one it grows least).
bool AddMerged(vlDisplay* d, vlDamageRect r) {
    vlDamageRect* rects = d->composeRects;
    for (;;) {
        bool merged = false;
        for (int32_t i = 0; i < d->composeCount;) {
            if (DamageRectsTouch(rects[i], r) && WorthMerging(rects[i], r)) {
                r = Union(rects[i], r);
                rects[i] = rects[--d->composeCount];
                merged = true;
            } else {
                ++i;
            }
        }
        if (!merged) break;
    }
    if (d->composeCount >= kMergedLimit) {
        int32_t best = 0;
        int64_t growth = INT64_MAX;
        for (int32_t i = 0; i < d->composeCount; i++) {
            const int64_t g = Area(Union(rects[i], r)) - Area(rects[i]);
            if (g < growth) growth = g, best = i;
        }
        r = Union(rects[best], r);
        rects[best] = rects[--d->composeCount];
        return AddMerged(d, r);
    }
    if (d->composeCount == d->composeCapacity && !Grow(d)) return false;
    d->composeRects[d->composeCount++] = r;
    return true;
}

// Adds r unless a rectangle holds it; drops the rectangles r holds.
bool AddExact(vlDisplay* d, const vlDamageRect& r) {
    vlDamageRect* rects = d->composeRects;
    for (int32_t i = 0; i < d->composeCount; i++) {
        if (Contains(rects[i], r)) return true;
    }
    for (int32_t i = 0; i < d->composeCount;) {
        if (Contains(r, rects[i])) {
            rects[i] = rects[--d->composeCount];
        } else {
            ++i;
        }
    }
    if (d->composeCount >= kExactLimit) return false;
    if (d->composeCount == d->composeCapacity && !Grow(d)) return false;
    d->composeRects[d->composeCount++] = r;
    return true;
}

// A display frame of the display's screen, in microseconds.
uint64_t FrameUs(const vlDisplay* d) {
    int32_t hz = d->window != nullptr ? d->window->monitorRefreshRate : 0;
    if (hz <= 0) hz = 60;
    return 1000000u / uint64_t(std::clamp(hz, 1, 1000));
}

}  // namespace composing


void RecordComposeRect(vlState* vm, vlDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (d == nullptr || !composing::ClipToPicture(d, &x, &y, &w, &h)) return;
    if (composing::gImmediate || AsyncDrawList != nullptr) {
        ComposeDisplay(vm, d);
        composing::ComposeNow(vm, d, x, y, w, h);
        return;
    }
    const vlDamageRect r{x, y, x + w - 1, y + h - 1};
    if (d->composeForeign ? composing::AddExact(d, r) : composing::AddMerged(d, r)) return;
    // No room: what is recorded and this rectangle are composed now.
    ComposeDisplay(vm, d);
    composing::ComposeNow(vm, d, x, y, w, h);
}

void ComposeDisplay(vlState* vm, vlDisplay* d) {
    if (d == nullptr || d->composeCount == 0) return;
    const int32_t count = d->composeCount;
    // Composing records nothing; the count goes first all the same, so
    // that nothing is composed twice should it.
    d->composeCount = 0;
    d->composedUs = vlhost::NowUs();
    if (d->bgpic == nullptr || d->backBuffer == nullptr) return;
    composing::AsCurrent current(d);
    const vlBGPic* b = d->bgpic;
    vlDamageRect* rects = d->composeRects;
    int32_t live = 0;
    for (int32_t i = 0; i < count; i++) {
        // The picture may have become smaller since.
        int32_t x = rects[i].x1, y = rects[i].y1, w = rects[i].x2 - x + 1, h = rects[i].y2 - y + 1;
        if (int64_t{x} + w < 1 || x >= b->displayedWidth || int64_t{y} + h < 1 || y >= b->displayedHeight) continue;
        ClipRectToSize(b->displayedWidth, b->displayedHeight, &x, &y, &w, &h);
        if (w < 1 || h < 1) continue;
        rects[live++] = {x, y, x + w - 1, y + h - 1};
    }
    // Rectangles that overlap are composed without their overlaps; a long
    // list (of rectangles composed as recorded) as it is.
    composing::Pieces pieces;
    int64_t n = live <= composing::kDisjointLimit ? composing::Disjoint(rects, live, &pieces) : -1;
    const vlDamageRect* composed = n >= 0 ? pieces.rects : rects;
    if (n < 0) n = live;
    for (int64_t i = 0; i < n; i++) {
        const vlDamageRect& r = composed[i];
        composing::ComposeInto(vm, d, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
    }
    composing::Show(d, composed, int32_t(n));
}

void ComposeAllDisplays(vlState* vm, int paced) {
    // The clock is read only for a display with something to compose: the
    // event pump asks every 256 lines of a running script.
    uint64_t now = 0;
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->composeCount == 0) continue;
        if (paced) {
            if (now == 0) now = vlhost::NowUs();
            if (now - d->composedUs < composing::FrameUs(d)) continue;
        }
        ComposeDisplay(vm, d);
    }
}

void ComposeBeforeDirectDraw(vlState* vm, vlDisplay* d, bool keepsComposition) {
    if (d == nullptr) return;
    ComposeDisplay(vm, d);
    if (!keepsComposition) d->composeForeign = 1;
}

bool NothingOnBGPic(const vlDisplay* d) {
    return d->bgpic != nullptr && IsListEmpty(&d->bgpic->layers) && IsListEmpty(&d->bgpic->sprites);
}

void FreeComposeRects(vlDisplay* d) {
    FreeMemory(d->composeRects);
    d->composeRects = nullptr;
    d->composeCount = d->composeCapacity = 0;
}

void SetImmediateComposition(int on) { composing::gImmediate = on != 0; }
int ImmediateComposition() { return composing::gImmediate; }
