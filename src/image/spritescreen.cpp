// Sprites on screen: the nodes of a BGPic's on-screen list, showing,
// moving, stepping and removing them, the redraws they cause, and the
// searches that other drawing code makes over them (Redraw's sprite pass,
// overlap tests, Plot's mask test, freed clip regions). The list's index
// (image/spriteindex.h) finds nodes by id and by area; every change of the
// list or of a node's position here keeps it right.

#include <algorithm>
#include <cstdint>
#include <new>

#include "core/errors.h"
#include "display/compose.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/sprite.h"
#include "image/spriteindex.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// A rectangle with exclusive right and bottom edges, in 64 bits so that
// no position near the 32-bit limits overflows.
struct Rect {
    int64_t x1, y1, x2, y2;
    bool Empty() const { return x2 <= x1 || y2 <= y1; }
};

Rect NodeRect(const vlScreenSprite* n) { return {n->x, n->y, int64_t{n->x} + n->width, int64_t{n->y} + n->height}; }

Rect Intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
}

bool Overlap(const Rect& a, const Rect& b) { return !Intersect(a, b).Empty(); }

vlScreenSprite* NodeOf(vlMinNode* n) { return reinterpret_cast<vlScreenSprite*>(n); }

template <typename F>
void ForEachNode(const vlBGPic* b, F f) {
    for (vlMinNode* n = b->sprites.head; n->succ != nullptr;) {
        vlMinNode* next = n->succ;
        f(NodeOf(n));
        n = next;
    }
}

// The rectangle of the display's BGPic is composed again (background,
// layers, sprites) into its back buffer and shown, when the picture is
// next seen (display/compose.h).
void RedrawOn(vlState* vm, vlDisplay* d, const Rect& r) {
    if (d == nullptr || d->bgpic == nullptr || r.Empty()) return;
    const vlBGPic* b = d->bgpic;
    const Rect area = Intersect(r, {0, 0, b->displayedWidth, b->displayedHeight});
    if (area.Empty()) return;
    RecordComposeRect(vm, d, int32_t(area.x1), int32_t(area.y1), int32_t(area.x2 - area.x1),
                      int32_t(area.y2 - area.y1));
}

// Calls f(node) for the nodes whose box meets r, in list order, until f
// answers true; true when it did.
template <typename F>
bool FindNodeIn(vlBGPic* b, const Rect& r, F f) {
    if (r.Empty()) return false;
    vlSpriteBoxes boxes{};
    if (GetSpriteBoxes(b, &boxes)) {
        // Held to the 32-bit range like the boxes (which leaves out only
        // the last column and row of that range, far outside any picture).
        const auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        const int32_t x = clamp(r.x1), y = clamp(r.y1), right = clamp(r.x2), bottom = clamp(r.y2);
        for (size_t base = 0; base < boxes.count; base += 64) {
            for (uint64_t hits = SpriteBoxHits(boxes, base, x, y, right, bottom); hits != 0; hits &= hits - 1) {
                vlScreenSprite* n = boxes.nodes[base + size_t(__builtin_ctzll(hits))];
                if (n != nullptr && Overlap(r, NodeRect(n)) && f(n)) return true;
            }
        }
        return false;
    }
    for (vlMinNode* n = b->sprites.head; n->succ != nullptr; n = n->succ) {
        if (Overlap(r, NodeRect(NodeOf(n))) && f(NodeOf(n))) return true;
    }
    return false;
}

// Every display that shows the BGPic.
void RedrawWhereShown(vlState* vm, const vlBGPic* b, const Rect& r) {
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->bgpic == b) RedrawOn(vm, d, r);
    }
}

void DropNode(vlState* vm, vlBGPic* b, vlScreenSprite* n) {
    IndexRemovedSprite(b, n);
    RemoveNode(&n->node);
    RedrawWhereShown(vm, b, NodeRect(n));
    FreeMemory(n);
}

// The refusals of DisplaySprite, RemoveSprite and RemoveSprites.
int OutputGuard(const vlDisplay* d) {
    if (d == nullptr || CurrentBGPic == nullptr) return ERR_CLOSEDDISPDRAW;
    if (const int err = SelectedOutputRefusal(d); err != 0) return err;
    if (d->outputKind == VL_OUTPUT_BGPIC) return ERR_SELECTBG;
    if (d->layersOn || !IsListEmpty(&CurrentBGPic->layers)) return ERR_LAYERSOFF;
    return 0;
}

int NotOnScreen(vlObjectId id) {
    if (id.handle != nullptr) return ERR_SPRITEONSCREEN2;
    SetErrorArg(id.number);
    return ERR_SPRITEONSCREEN;
}

bool MaskBit(const vlPlane* p, int64_t x, int64_t y) {
    return (p->memory[y * p->bytesPerRow + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

}  // namespace

int ShowSprite(vlState* vm, vlObjectId id, int32_t x, int32_t y, int32_t frame) {
    // A shown sprite's node holds its record (deleting a sprite takes its
    // nodes first), which saves the walk of the sprite list on every step.
    vlScreenSprite* node = nullptr;
    FindScreenSprite(id, &node);
    vlSprite* s = node != nullptr && node->sprite->pendingFree == 0 ? node->sprite : nullptr;
    if (s == nullptr) {
        if (const int err = FindSprite(id, &s, 0); err != 0) return err;
    }
    if (frame < 0 || frame > s->frameCount) return ERR_ANIMFRAME;
    x = ResolveXPos(x, s->width, 0, 0.0);
    y = ResolveYPos(y, s->height, 0, 0.0);
    vlDisplay* const d = CurrentDisplay;
    if (node != nullptr) {
        int32_t next = frame;
        if (next == 0) next = node->frame + 1 > s->frameCount ? 1 : node->frame + 1;
        if (next == node->frame && x == node->x && y == node->y) return 0;
        const Rect old = NodeRect(node);
        node->frame = next;
        node->x = x;
        node->y = y;
        IndexMovedSprite(CurrentBGPic, node);
        const Rect now = NodeRect(node);
        if (Overlap(old, now)) {
            RedrawOn(vm, d, {std::min(old.x1, now.x1), std::min(old.y1, now.y1), std::max(old.x2, now.x2),
                             std::max(old.y2, now.y2)});
        } else {
            RedrawOn(vm, d, old);
            RedrawOn(vm, d, now);
        }
        return 0;
    }
    void* block = AllocMemory(sizeof(vlScreenSprite), 1);
    if (block == nullptr) return ERR_MEM;
    node = new (block) vlScreenSprite{};
    node->id = id;
    node->x = x;
    node->y = y;
    node->width = s->width;
    node->height = s->height;
    node->frame = frame == 0 ? 1 : frame;
    node->sprite = s;
    node->clipRegion = CurrentBGPic->clipRegion;
    AddTail(&CurrentBGPic->sprites, &node->node);
    IndexAppendedSprite(CurrentBGPic, node);
    RedrawOn(vm, d, NodeRect(node));
    return 0;
}

int FindScreenSprite(vlObjectId id, vlScreenSprite** out) {
    vlScreenSprite* node = FindSpriteNode(CurrentBGPic, id);
    if (out != nullptr) *out = node;
    return node != nullptr ? 0 : NotOnScreen(id);
}

int SpriteOnAnyScreen(vlObjectId id) {
    if (FindScreenSprite(id, nullptr) == 0) return 1;
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->bgpic != nullptr && FindSpriteNode(d->bgpic, id) != nullptr) return 1;
    }
    return 0;
}

void FreeScreenSpriteList(vlBGPic* b) {
    FreeSpriteIndex(b);
    while (vlMinNode* n = RemHead(&b->sprites)) FreeMemory(n);
}

int32_t CountScreenSprites(const vlBGPic* b) {
    int32_t count = 0;
    ForEachNode(b, [&](vlScreenSprite*) { count++; });
    return count;
}

int RectOverlapsSprites(vlBGPic* b, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (b == nullptr) return 0;
    return FindNodeIn(b, {x, y, int64_t{x} + w, int64_t{y} + h}, [](vlScreenSprite*) { return true; }) ? 1 : 0;
}

void ClearSpriteClipRegion(vlState* vm, const vlClipRegion* region) {
    // Nodes on BGPics that no display shows now must not keep the freed
    // region either: every BGPic is walked.
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
        bool any = false;
        Rect all{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        ForEachNode(b, [&](vlScreenSprite* n) {
            if (n->clipRegion != region) return;
            n->clipRegion = nullptr;
            const Rect r = NodeRect(n);
            all = {std::min(all.x1, r.x1), std::min(all.y1, r.y1), std::max(all.x2, r.x2), std::max(all.y2, r.y2)};
            any = true;
        });
        if (any) RedrawWhereShown(vm, b, all);
    }
}

void RemoveSpriteFromScreens(vlState* vm, const vlSprite* sprite) {
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
        ForEachNode(b, [&](vlScreenSprite* n) {
            if (n->sprite == sprite) DropNode(vm, b, n);
        });
    }
}

void RemoveAllScreenSprites(vlState* vm) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->bgpic == nullptr) return;
    vlBGPic* const b = d->bgpic;
    while (!IsListEmpty(&b->sprites)) {
        vlMinNode* n = b->sprites.head;
        IndexRemovedSprite(b, NodeOf(n));
        RemoveNode(n);
        RedrawOn(vm, d, NodeRect(NodeOf(n)));
        FreeMemory(n);
    }
}

int SpriteMaskCoversPoint(vlBGPic* b, int32_t x, int32_t y) {
    if (b == nullptr) return 0;
    return FindNodeIn(b, {x, y, int64_t{x} + 1, int64_t{y} + 1}, [&](vlScreenSprite* s) {
               vlPlane* mask = nullptr;
               GetSpriteFrame(s->sprite, s->frame - 1, nullptr, &mask, nullptr);
               return mask != nullptr && mask->memory != nullptr && MaskBit(mask, x - s->x, y - s->y);
           })
               ? 1
               : 0;
}

void RedrawSprites(vlState* vm, vlBGPic* b, vlBitMap* target, int32_t x, int32_t y, int32_t w, int32_t h) {
    const Rect rect{x, y, int64_t{x} + w, int64_t{y} + h};
    FindNodeIn(b, rect, [&](const vlScreenSprite* s) {
        Rect part = rect;
        if (const vlClipRegion* c = s->clipRegion) {
            part = Intersect(part, {c->x, c->y, int64_t{c->x} + c->width, int64_t{c->y} + c->height});
        }
        const Rect box = NodeRect(s);
        part = Intersect(part, box);
        if (part.Empty()) return false;
        vlBitMap* bitmap = nullptr;
        vlPlane* mask = nullptr;
        vlPlane* alpha = nullptr;
        GetSpriteFrame(s->sprite, s->frame - 1, &bitmap, &mask, &alpha);
        if (bitmap == nullptr) return false;
        SafeBlt(vm, bitmap, int32_t(part.x1 - box.x1), int32_t(part.y1 - box.y1), target, int32_t(part.x1),
                int32_t(part.y1), int32_t(part.x2 - part.x1), int32_t(part.y2 - part.y1), s->width, s->height,
                target->width, target->height, BLIT_NOSPRITES | BLIT_RAW, mask, alpha, s->clipRegion);
        return false;
    });
}

// ---------------------------------------------------------------------------
// Commands

int DisplaySpriteCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t x = TruncInt32NaNMin(CheckNumber(vm, 2));
    const int32_t y = TruncInt32NaNMin(CheckNumber(vm, 3));
    const int32_t frame = TruncInt32NaNMin(OptNumber(vm, 4, 0));
    if (const int err = OutputGuard(CurrentDisplay); err != 0) return err;
    return ShowSprite(vm, id, x, y, frame);
}

int RemoveSpriteCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    if (const int err = OutputGuard(CurrentDisplay); err != 0) return err;
    vlSprite* s = nullptr;
    if (const int err = FindSprite(id, &s, VL_FINDSPRITE_UNLOCKED); err != 0) return err;
    vlBGPic* const b = CurrentDisplay->bgpic;
    // A node shows the sprite under the sprite's own id.
    vlScreenSprite* n = FindSpriteNode(b, ObjectIdOf(s));
    if (n == nullptr || n->sprite != s) return NotOnScreen(id);
    IndexRemovedSprite(b, n);
    RemoveNode(&n->node);
    RedrawOn(vm, CurrentDisplay, NodeRect(n));
    FreeMemory(n);
    return 0;
}

int RemoveSpritesCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    const int keep = TruncInt32NaNMin(OptNumber(vm, 1, 0)) != 0;
    vlDisplay* const d = CurrentDisplay;
    if (const int err = OutputGuard(d); err != 0) return err;
    vlBGPic* const b = d->bgpic;
    if (b == nullptr) return 0;
    bool locked = false;
    ForEachNode(b, [&](vlScreenSprite* n) { locked = locked || n->sprite->lockCount != 0; });
    if (locked) return ERR_LOCKEDOBJ;
    if (!keep) {
        RemoveAllScreenSprites(vm);
        return 0;
    }
    // The sprites' last images stay on the display and in its background
    // copy, which restoring the background reads: the whole picture is
    // composed now, since the back buffer is copied next.
    RedrawOn(vm, d, {0, 0, b->displayedWidth, b->displayedHeight});
    ComposeDisplay(vm, d);
    if (d->backBuffer != nullptr && d->backgroundCopy != nullptr)
        BltBitMap(d->backBuffer, 0, 0, d->backgroundCopy, 0, 0, b->displayedWidth, b->displayedHeight);
    FreeScreenSpriteList(b);
    return 0;
}
