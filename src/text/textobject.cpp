// Text objects: the list, the commands, the private copies and pending frees
// of objects that layers show, the TEXTOBJECT layer kind, and the image
// hook through which the code below the text library reads them.

#include "text/textobject.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <type_traits>

#include "core/errors.h"
#include "core/fields.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/safeblt.h"
#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "text/textlayers.h"
#include "text/textlayout.h"
#include "text/textlib.h"
#include "text/textoutput.h"
#include "text/textrender.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// Keeps the list of text objects, each a rendered image together with the text state it came from,
// so that scaling or rotating renders the text afresh. Commands find records through
// GetTextObject, build images with DrawText and either blit them or add a layer that refers to the
// object by id. Because layers share the object, a change first gives them a hidden copy, and a
// freed object stays hidden in the list until FlushTextObjectPendingFrees finds it unused.
// InstallTextObjects publishes the layer provider and the hooks through which other libraries
// reach all this.
vlObjectHeader* TextObjectList = nullptr;

// FreeRecord releases the block without running a destructor, so a member that owns memory through
// its destructor, such as a std::vector, would leak.
static_assert(std::is_trivially_destructible_v<vlTextObject>, "text object records are freed as plain blocks");

namespace {

// The marker passed for "choose an id". AssignObjectId gets it by pointer, so the caller's copy
// holds the final id afterwards and can be pushed to the script.
const vlObjectId kAutomaticId{0, reinterpret_cast<void*>(uintptr_t{1})};

vlTextObject* First() { return static_cast<vlTextObject*>(TextObjectList); }
vlTextObject* Next(const vlTextObject* o) { return static_cast<vlTextObject*>(o->next); }

// Compares exactly: a matrix that is off by a rounding error counts as transformed and takes the
// layer library's path.
bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// Works on the link rather than the record, so an empty list needs no special case. The new
// record's next must already be null, as it is fresh from NewRecord.
void Append(vlTextObject* o) {
    vlObjectHeader** link = &TextObjectList;
    while (*link != nullptr) link = &(*link)->next;
    *link = o;
}

// Does nothing when the record is not in the list. Clearing next lets the record be appended
// again.
void Unlink(vlTextObject* o) {
    for (vlObjectHeader** link = &TextObjectList; *link != nullptr; link = &(*link)->next) {
        if (*link == o) {
            *link = o->next;
            o->next = nullptr;
            return;
        }
    }
}

// Releases what the record owns and then the record. It must be out of the list by then, or the
// list would keep a dangling link.
void FreeRecord(vlState* vm, vlTextObject* o) {
    if (o->bitmap != nullptr) FreeVLBitMap(o->bitmap);
    FreeMaskBitMap(o->mask);
    FreeAlphaBitMap(o->alpha);
    FreeTextLayerState(o->state);
    FreeObjectDataList(vm, &o->data);
    FreeMemory(o);
}

// A new record (not linked) with the id asked for.
vlTextObject* NewRecord(vlObjectId* id) {
    void* block = AllocMemory(sizeof(vlTextObject), 1);
    if (block == nullptr) return nullptr;
    // Placement new gives every field its initial value, so planes, state and data start out empty
    // and FreeRecord or TakeImage can tell that there is nothing to free.
    auto* o = new (block) vlTextObject{};
    o->type = VL_OBJ_TEXTOBJECT;
    AssignObjectId(o, id);
    return o;
}

// The live object with this number, if any.
vlTextObject* FindNumbered(int32_t number) {
    for (vlTextObject* o = First(); o != nullptr; o = Next(o)) {
        // The handle and hidden tests keep out objects that FreeOrHide has put aside: they carry
        // number 0 and would otherwise answer a search for number 0.
        if (o->number == number && o->handle == nullptr && !o->hidden) return o;
    }
    return nullptr;
}

// Callback for ForEachLayerOfObject: record is the object to duplicate, and the new id goes back
// through id for the layers to use.
int DuplicateForLayers(vlState* vm, void* record, vlObjectId* id) {
    return CreateTextObjectRecord(vm, static_cast<vlTextObject*>(record), id, nullptr);
}

// Layers showing the object are re-pointed to a hidden copy of it.
int GiveLayersPrivateCopy(vlState* vm, vlTextObject* o) {
    void* copy = nullptr;
    if (const int err = ForEachLayerOfObject(vm, VL_OBJ_TEXTOBJECT, ObjectIdOf(o), DuplicateForLayers, o, &copy);
        err != 0)
        return err;
    // The hidden mark keeps the copy from ordinary lookups and lets FlushTextObjectPendingFrees
    // remove it once no layer uses it. When copy is still null, no duplicate was needed.
    if (copy != nullptr) static_cast<vlTextObject*>(copy)->hidden = 1;
    return 0;
}

// FreeTextObject's core for a live, unlocked object: freed at once, or
// hidden under {0, itself} while layers show it.
void FreeOrHide(vlState* vm, vlTextObject* o) {
    // A true result means layers still show the object and now refer to it as {0, o}. The record's
    // id is changed to match below, so that their lookups find it and its old number is free for a
    // new object.
    if (DetachObjectFromLayers(VL_OBJ_TEXTOBJECT, ObjectIdOf(o), o)) {
        o->number = 0;
        o->handle = o;
        o->hidden = 1;
        return;
    }
    // From here on the caller's pointer is dead.
    Unlink(o);
    FreeRecord(vm, o);
}

// The numbered object an explicit id replaces goes: a locked one refuses.
int FreeForReplacement(vlState* vm, vlTextObject* old) {
    if (old == nullptr) return 0;
    // The lock is tested before anything changes, so a refused replacement leaves the old object
    // whole.
    if (old->locked != 0) return ERR_LOCKEDOBJ;
    FreeOrHide(vm, old);
    return 0;
}

int PushNew(vlState* vm, const vlNewObjectId& asked, vlObjectId id) {
    // The return value is the count of script results: a script that named its own number gets
    // none back.
    if (!asked.automatic) return 0;
    PushObjectId(vm, id);
    return 1;
}

// Drawing goes into a selected brush, mask or alpha channel: no layers
// for it.
bool OutputSelected(const vlDisplay* d) {
    return d->outputKind == VL_OUTPUT_BRUSH || d->outputKind == VL_OUTPUT_MASK || d->outputKind == VL_OUTPUT_ALPHA;
}

// False without a display too, so callers may pass CurrentDisplay unchecked.
bool LayersTakeIt(const vlDisplay* d) { return d != nullptr && d->layersOn && !OutputSelected(d); }

// A layer of the object with its text origin at (x, y). The layer turns
// and scales about its anchor point; untransformed it lies where the image
// is drawn without layers (x plus the image's offset: the anchor counts
// only through position constants, as DisplayTextObject resolves them).
int AddObjectLayer(vlState* vm, const vlTextObject* o, int32_t x, int32_t y, vlDrawTransform* t, vlDrawTags* tags,
                   int32_t insertPosition, uint32_t flags) {
    // The requested size is the one the text had when it was created; o->width and o->height
    // follow later scaling. The layer's origin uses the current size, the drawing position the
    // requested one.
    const int32_t reqW = o->state->requestedWidth, reqH = o->state->requestedHeight;
    // With x = 100, anchorX = 0.5, an image 200 wide as created and an xOffset of 3, originX is
    // 200 and drawX 203. Scaled to 400 wide, originX becomes 300. The sums are made in 64 bits and
    // saturated at the call, so extreme coordinates stop at the int32 limit instead of wrapping.
    const int64_t originX = int64_t{x} + TruncInt32NaNZero(t->anchorX * o->width);
    const int64_t originY = int64_t{y} + TruncInt32NaNZero(t->anchorY * o->height);
    const int64_t drawX = int64_t{x} + o->xOffset + TruncInt32NaNZero(t->anchorX * reqW);
    const int64_t drawY = int64_t{y} + o->yOffset + TruncInt32NaNZero(t->anchorY * reqH);
    return AddTextObjectLayer(vm, ObjectIdOf(o), SaturateInt32(originX), SaturateInt32(originY), reqW, reqH,
                              SaturateInt32(drawX), SaturateInt32(drawY), o->width, o->height, t, tags,
                              insertPosition, flags);
}

// The object's image drawn at (x, y) into the current output: the draw
// tags' filters and transparency go to a copy, so the object keeps its
// pixels; a BGPic selected with its layers records the top layer's area
// for the end of the selection instead.
int DrawObjectPixels(vlState* vm, const vlTextObject* o, int32_t x, int32_t y, const vlDrawTags* tags) {
    vlDisplay* d = CurrentDisplay;
    // Nothing to draw on counts as success, not as an error.
    if (d == nullptr || CurrentBGPic == nullptr) return 0;
    if (d->outputKind == VL_OUTPUT_BGPIC) {
        AddTopLayerDamage(vm, d);
        return 0;
    }
    vlBitMap* bitmap = o->bitmap;
    vlPlane* mask = o->mask;
    vlPlane* alpha = o->alpha;
    // Declared outside the branch, so that the copied planes are still there when the blit at the
    // end reads them.
    vlOwnedImage copy;
    // A plain draw skips the copy and blits the object's own planes.
    if (tags != nullptr && (HasActiveFilter(tags->filters) || tags->shadow.on || tags->transparency != 0)) {
        // Mask and alpha are copied only when the object has them.
        if (CopyBitmapSet(o->bitmap, o->mask, o->alpha, 0, 0, o->width, o->height, 0, &copy.bitmap,
                          o->mask != nullptr ? &copy.mask : nullptr, o->alpha != nullptr ? &copy.alpha : nullptr) != 0)
            return ERR_MEM;
        // Mask and alpha go in by address, so the effects can add or replace a plane. That is why
        // the local pointers are set only afterwards.
        if (const int err = ApplyDrawContextEffects(tags, copy.bitmap, &copy.mask, &copy.alpha, o->width, o->height);
            err != 0)
            return err;
        bitmap = copy.bitmap;
        mask = copy.mask;
        alpha = copy.alpha;
    }
    return BlitTextImageToOutput(vm, bitmap, mask, alpha, o->width, o->height, x, y);
}

// The object takes the image's planes (its own go), size and offsets.
void TakeImage(vlTextObject* o, const vlTextImage& image) {
    // The old planes are freed before the new pointers are stored. Ownership passes to the object,
    // so the caller must not free the image afterwards. Base size, state and transform are left to
    // the caller.
    if (o->bitmap != nullptr) FreeVLBitMap(o->bitmap);
    FreeMaskBitMap(o->mask);
    FreeAlphaBitMap(o->alpha);
    o->bitmap = image.bitmap;
    o->mask = image.mask;
    o->alpha = image.alpha;
    o->width = image.width;
    o->height = image.height;
    o->xOffset = image.xOffset;
    o->yOffset = image.yOffset;
}

// Renders the state into an image under the transform (NULL: identity).
int RenderImage(vlState* vm, vlTextLayerState* state, const vlDrawTransform* t, uint32_t flags, vlTextImage* out) {
    *out = vlTextImage{};
    // No draw tags go in: effects belong to a single display of the object, so the kept image
    // stays plain.
    return DrawText(vm, state, TEXTOBJ_TEXTOBJECT, 0, t, nullptr, flags, out);
}

// Scale and rotation: the transform from the scaled size (0: the base
// size) and the rotation; the text is rendered again under it. Layers
// showing the object keep its old picture. On error nothing changes.
int Transform(vlState* vm, vlTextObject* o, int32_t width, int32_t height, double rotation) {
    // Starts from the object's own transform, so that the fields not set here, such as the anchor
    // and smoothing, carry over.
    vlDrawTransform t = o->transform;
    t.width = width;
    t.height = height;
    t.scaleX = t.scaleY = 1.0;
    t.rotate = rotation;
    // Always worked out from the base size, never from the current image, so repeated calls do not
    // add up: an object 200 wide scaled to 100 twice is 100 wide, not 50.
    SetupTransformMatrix(&t, width, height, o->baseWidth, o->baseHeight, 1.0, 1.0, rotation);
    UpdateFreeTransformFlag(&t);
    // Must come before TakeImage, because the private copy is made from the old planes. If the
    // rendering below fails, the layers merely show an equal copy.
    if (const int err = GiveLayersPrivateCopy(vm, o); err != 0) return err;
    vlTextImage image{};
    if (const int err = RenderImage(vm, o->state, &t, DRAWTEXT_FORLAYER | DRAWTEXT_RETURNIMAGE, &image); err != 0)
        return err;
    TakeImage(o, image);
    // The offsets of a rotated image are dropped, so it is placed by its top left corner. At
    // rotation 0 they stay as rendered.
    if (std::fmod(rotation, 360.0) != 0.0) o->xOffset = o->yOffset = 0;
    // Stored last, after the step that can fail, so image and transform always belong together.
    o->transform = t;
    return 0;
}

// A live, unlocked object for a change.
int FindForChange(vlState* vm, int index, vlTextObject** out) {
    if (const int err = GetTextObject(vm, GetObjectIdArg(vm, index), out, 0); err != 0) return err;
    // The object is handed back even when it is locked, so callers must go by the result and not
    // by the pointer.
    return (*out)->locked != 0 ? ERR_LOCKEDOBJ : 0;
}

// ---------------------------------------------------------------------------
// The layer kind

int RenderObjectLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                      vlDrawTransform* transform, uint32_t flags) {
    // This path draws the finished image and goes back through AddObjectLayer, with only the three
    // flags it understands passed on. Without the flag the text itself is rendered again, below.
    if (flags & VL_TEXTIMAGE_ATINDEX)
        return DrawTextObjectImage(vm, GetLayerPos(layer), layer->source, state->requestedX, state->requestedY,
                                   transform, flags & (VL_TEXTIMAGE_NOBLIT | VL_TEXTIMAGE_TRANSFORMED |
                                                       VL_TEXTIMAGE_ATINDEX));
    vlTextObject* o = nullptr;
    // The layer may be showing a freed object or a private copy, so hidden records must be found
    // as well.
    if (const int err = GetTextObject(vm, layer->source, &o, VL_TEXTOBJECT_HIDDEN); err != 0) return err;
    // The text laid out as TextOut lays it out, its origin the layer's.
    vlTextLayerState text = *o->state;
    // The structure copy lets the position change without touching the object. It still shares the
    // object's text and tables, so those must not be freed here.
    text.requestedX = text.requestedY = 0;
    const int err = RenderTextInLayer(vm, layer, state, &text, TEXTOBJ_TEXTOUT, target, transform, flags);
    // A word-wrap table the layout made belongs to this render only.
    if (text.wordWrap != o->state->wordWrap) FreeMemory(text.wordWrap);
    return err;
}

// Lends the object's planes to the caller: they stay the object's property and are good only as
// long as it keeps its image.
int ObjectLayerImages(vlState* vm, vlLayer* layer, vlLayerState*, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                      int32_t* width, int32_t* height) {
    vlTextObject* o = nullptr;
    if (const int err = GetTextObject(vm, layer->source, &o, VL_TEXTOBJECT_HIDDEN); err != 0) return err;
    *bitmap = o->bitmap;
    *mask = o->mask;
    *alpha = o->alpha;
    *width = o->width;
    *height = o->height;
    return 0;
}

// The layer style's "id": another text object.
int ReadObjectStyle(vlState* vm, vlLayerStyleWork* work, int table, int* present) {
    vlObjectId id{};
    // A layer being turned into this kind has no object yet and must name one. A layer that is one
    // already keeps its object when the key is left out, and *present is not set.
    if (!GetTableIdField(vm, table, "id", &id, nullptr)) return work->converting ? ERR_MISSINGPARAMTR : 0;
    vlTextObject* o = nullptr;
    // Unlike the rendering functions this finds visible objects only, so a script cannot name a
    // hidden one.
    if (const int err = GetTextObject(vm, id, &o, 0); err != 0) return err;
    work->source = id;
    // The layer may have been the last to show its former object. If that one is hidden, it can be
    // freed once the layer has moved on, so the flush is asked for here.
    work->pendingFree |= VL_FLUSH_TEXTOBJECTS;
    // The layer's requested size follows the object it now shows.
    work->state->requestedWidth = o->state->requestedWidth;
    work->state->requestedHeight = o->state->requestedHeight;
    *present = 1;
    return 0;
}

void PushObjectKeys(vlState* vm, const vlLayer* layer, const vlLayerState*) {
    // Writes the same key ReadObjectStyle reads, so a style table that was read out can be given
    // back.
    SetTableIdField(vm, "id", layer->source);
}

// The object's image in place of the layer, its text origin at x, y.
int RebuildObjectLayer(vlState* vm, vlLayerStyleWork* work, int32_t position, int32_t x, int32_t y,
                       vlDrawTransform* transform, vlDrawTags*, uint32_t flags) {
    vlTextObject* o = nullptr;
    // Hidden objects are allowed, since the source may be unchanged and long freed by the script.
    if (const int err = GetTextObject(vm, work->source, &o, VL_TEXTOBJECT_HIDDEN); err != 0) return err;
    // The layer's origin lies the anchor's share of the image into it.
    const int32_t left = SaturateInt32(int64_t{x} - TruncInt32NaNZero(transform->anchorX * o->width));
    // Undoes what AddObjectLayer adds again: y = 80, anchorY = 0.5 and a height of 40 give top =
    // 60, and 60 + 20 puts the origin back at 80. Both sides must use the current image size for
    // this to cancel out.
    const int32_t top = SaturateInt32(int64_t{y} - TruncInt32NaNZero(transform->anchorY * o->height));
    // Of the caller's flags only the hidden one goes on; the index flag makes the new layer take
    // the given position and stops a direct blit.
    return DrawTextObjectImage(vm, position, work->source, left, top, transform,
                               VL_TEXTIMAGE_ATINDEX | (flags & VL_ADDLAYER_HIDDEN));
}

// Has to list the keys that ReadObjectStyle reads and PushObjectKeys writes.
const char* const kObjectKeyNames[] = {"id"};

// The first members are set by position and the style functions by name, so a change in the
// provider's leading fields must be followed here.
vlLayerProvider ObjectProvider() {
    vlLayerProvider p{RenderObjectLayer, nullptr, nullptr, MakeTextLayerBorder, ObjectLayerImages, nullptr};
    p.readStyle = ReadObjectStyle;
    p.pushStyle = PushObjectKeys;
    p.rebuild = RebuildObjectLayer;
    p.styleKeys = KeyList(kObjectKeyNames);
    return p;
}

// Lives as long as the program, as InstallTextObjects registers its address.
const vlLayerProvider kTextObjectLayerProvider = ObjectProvider();

int InsertObjectLayer(vlState* vm, vlObjectId id, int32_t x, int32_t y, int32_t position, uint32_t flags) {
    vlTextObject* o = nullptr;
    if (const int err = GetTextObject(vm, id, &o, 0); err != 0) return err;
    // A copy, because AddObjectLayer takes a transform it may change; the object's own stays as it
    // is.
    vlDrawTransform t = o->transform;
    // Position constants are resolved with the current image size, and no draw tags are applied.
    return AddObjectLayer(vm, o, ResolveXPos(x, o->width, 0, t.anchorX), ResolveYPos(y, o->height, 0, t.anchorY), &t,
                          nullptr, position, flags);
}

int FindObjectImage(vlState* vm, vlObjectId id, int flags, vlTextObjectImage* out) {
    vlTextObject* o = nullptr;
    // Translates the hook's flag into GetTextObject's, as the two sets are separate.
    const int find = (flags & VL_FINDTEXTOBJECT_HIDDEN) ? VL_TEXTOBJECT_HIDDEN : 0;
    if (const int err = GetTextObject(vm, id, &o, find); err != 0) return err;
    *out = {o->bitmap, o->mask, o->alpha, o->width, o->height, &o->locked};
    // The planes are lent and the lock is given as a pointer into the record, so the caller works
    // on the object's own lock. Neither may be used after the object is freed or rendered again.
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Services

int GetTextObject(vlState* vm, vlObjectId id, vlTextObject** out, int flags) {
    *out = nullptr;
    vlTextObject* found = nullptr;
    for (vlTextObject* o = First(); o != nullptr; o = Next(o)) {
        // Number and handle must both match: {0, o} finds only the object hidden under its own
        // address, never one numbered 0.
        if (o->number != id.number || o->handle != id.handle) continue;
        // Goes on instead of stopping, so a hidden record cannot mask a visible one with the same
        // id further on.
        if (o->hidden && !(flags & VL_TEXTOBJECT_HIDDEN)) continue;
        found = o;
        break;
    }
    if (found == nullptr) {
        // Only a numbered id has a number to put into the message; an id with a handle gets the
        // other error.
        if (id.handle != nullptr) return ERR_FINDARRAY;
        SetErrorArg(id.number);
        return ERR_FINDTEXTOBJECT;
    }
    // For callers about to change the object: the lock is tested first, then layers are moved to a
    // private copy. *out is still NULL if either fails, so no half-prepared object gets out.
    if (flags & VL_TEXTOBJECT_MODIFY) {
        if (found->locked != 0) return ERR_LOCKEDOBJ;
        if (const int err = GiveLayersPrivateCopy(vm, found); err != 0) return err;
    }
    *out = found;
    return 0;
}

// Adds a layer that knows the object by id only. Its planes are fetched through ObjectLayerImages
// when they are asked for, which is why the object must outlive the layer.
int AddTextObjectLayer(vlState* vm, vlObjectId id, int32_t requestedX, int32_t requestedY, int32_t requestedWidth,
                       int32_t requestedHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                       vlDrawTransform* transform, vlDrawTags* tags, int32_t insertPosition, uint32_t flags) {
    auto* state = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
    if (state == nullptr) return ERR_MEM;
    state->requestedX = requestedX;
    state->requestedY = requestedY;
    state->requestedWidth = requestedWidth;
    state->requestedHeight = requestedHeight;
    // The state record is passed on here and not touched afterwards, not even on an error.
    return AddLayer(vm, VL_OBJ_TEXTOBJECT, id, x, y, width, height, transform, tags, nullptr, nullptr, nullptr, state,
                    insertPosition, flags);
}

int DrawTextObjectImage(vlState* vm, int32_t layerIndex, vlObjectId id, int32_t x, int32_t y,
                        const vlDrawTransform* transform, uint32_t flags) {
    vlTextObject* o = nullptr;
    // Layers call this for their source, which can be a hidden object.
    if (const int err = GetTextObject(vm, id, &o, VL_TEXTOBJECT_HIDDEN); err != 0) return err;
    // Works on a copy either way, since the matrix may be changed next and the caller's transform
    // is const.
    vlDrawTransform t = transform != nullptr ? *transform : o->transform;
    // For a layer at a given index the matrix is set up anew from the requested size, the size the
    // text had before scaling.
    if (flags & VL_TEXTIMAGE_ATINDEX) GetLayerMatrix(&t, o->state->requestedWidth, o->state->requestedHeight);
    if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;
    // Both flags rule out a direct blit: either the caller asked for none, or the layer goes to a
    // place in the stack where drawing on top would be wrong.
    const bool noBlit = (flags & (VL_TEXTIMAGE_NOBLIT | VL_TEXTIMAGE_ATINDEX)) != 0;
    if (LayersTakeIt(CurrentDisplay)) {
        // The flags go on to AddLayer (1 hidden, 4 the caller refreshes, 8
        // the layer at the index is replaced).
        const int32_t position = (flags & VL_TEXTIMAGE_ATINDEX) ? layerIndex : -1;
        if (const int err = AddObjectLayer(vm, o, x, y, &t, nullptr, position, flags | VL_ADDLAYER_DISPLAYSCALE);
            err != 0)
            return err;
        // The finished image can be put straight on the screen only if the new layer is
        // untransformed and the caller has not asked for the transformed path.
        if (noBlit || (flags & VL_TEXTIMAGE_TRANSFORMED) || !IsIdentity(t.matrix)) return 0;
    } else if (noBlit) {
        return 0;
    }
    // x and y are the text origin, while the blit wants the image's corner: x = 10 with an xOffset
    // of -2 draws at 8.
    return DrawObjectPixels(vm, o, SaturateInt32(int64_t{x} + o->xOffset), SaturateInt32(int64_t{y} + o->yOffset),
                            nullptr);
}

void FlushTextObjectPendingFrees(vlState* vm) {
    for (vlTextObject* o = First(); o != nullptr;) {
        // Taken before the record can be freed, because its next pointer goes with it.
        vlTextObject* next = Next(o);
        // Both conditions count: a visible object stays without layers, and a hidden one stays
        // while a layer still needs its picture.
        if (o->hidden && !IsObjectUsedByLayers(VL_OBJ_TEXTOBJECT, ObjectIdOf(o), nullptr)) {
            Unlink(o);
            FreeRecord(vm, o);
        }
        o = next;
    }
}

// Duplicates an object under the id given, or under a new one that is returned through id. Every
// part is copied before the record is made and linked, so a failure leaves the list unchanged.
int CreateTextObjectRecord(vlState* vm, const vlTextObject* source, vlObjectId* id, vlTextObject** out) {
    if (out != nullptr) *out = nullptr;
    vlOwnedImage image;
    if (const int err = CopyBitmapSet(source->bitmap, source->mask, source->alpha, 0, 0, source->width,
                                      source->height, 0, &image.bitmap,
                                      source->mask != nullptr ? &image.mask : nullptr,
                                      source->alpha != nullptr ? &image.alpha : nullptr);
        err != 0)
        return err;
    vlTextLayerState* state = CopyTextLayerState(source->state);
    if (state == nullptr) return ERR_MEM;
    vlObjectDataItem* data = nullptr;
    // From here on each early return has to free the state by hand; the planes are still held by
    // image.
    if (const int err = CopyObjectDataList(vm, source->data, &data); err != 0) {
        FreeTextLayerState(state);
        return err;
    }
    vlTextObject* o = NewRecord(id);
    if (o == nullptr) {
        FreeTextLayerState(state);
        FreeObjectDataList(vm, &data);
        return ERR_MEM;
    }
    o->data = data;
    o->bitmap = image.bitmap;
    o->mask = image.mask;
    o->alpha = image.alpha;
    // The record owns the planes now, so image must let go of them or they would be freed twice.
    image.Release();
    o->width = source->width;
    o->height = source->height;
    // Base size, offsets and transform come along, so the copy can be scaled further from the same
    // starting point as its source.
    o->baseWidth = source->baseWidth;
    o->baseHeight = source->baseHeight;
    o->xOffset = source->xOffset;
    o->yOffset = source->yOffset;
    o->state = state;
    o->transform = source->transform;
    // Linked only when complete. Lock and hidden marks are not copied; GiveLayersPrivateCopy sets
    // the hidden mark itself.
    Append(o);
    if (out != nullptr) *out = o;
    return 0;
}

// Pays no heed to locks, hidden marks or layers, so it is fit for shut-down only. The head moves
// on before each record is freed.
void FreeAllTextObjects(vlState* vm) {
    while (TextObjectList != nullptr) {
        auto* o = static_cast<vlTextObject*>(TextObjectList);
        TextObjectList = o->next;
        FreeRecord(vm, o);
    }
}

// Replaces the image by its transformed version, turned about the text origin. The anchor is a
// fraction of the image: an xOffset of -20 in an image 200 wide gives 0.1. An empty side gets 0,
// which avoids a division by zero.
int TransformTextObjectImage(vlState* vm, vlTextImage* image, const double matrix[4], int32_t smooth) {
    const int32_t w = image->width, h = image->height;
    // About the text origin, which lies -offset into the image.
    const double anchor[2] = {w > 0 ? -double(image->xOffset) / w : 0.0, h > 0 ? -double(image->yOffset) / h : 0.0};
    vlOwnedImage turned;
    // Passed by address below: they go in as the old place and size and come back as the new ones.
    int32_t x = image->xOffset, y = image->yOffset, nw = w, nh = h;
    const int err = ComputeTransformedSize(vm, VL_TRANSFORM_RASTER, nullptr, image->bitmap, image->mask, image->alpha,
                                           0, 0, x, y, w, h, anchor, matrix, smooth, &turned.bitmap, &turned.mask,
                                           &turned.alpha, &x, &y, &nw, &nh);
    // The source planes go in both cases, so after an error the caller has no image left to draw.
    FreeTextImage(image);
    if (err != 0) return err;
    image->bitmap = turned.bitmap;
    image->mask = turned.mask;
    image->alpha = turned.alpha;
    // The planes belong to the caller's image from here on, so turned must not free them.
    turned.Release();
    image->xOffset = x;
    image->yOffset = y;
    // fullWidth follows the new width, since the old value describes the unturned text.
    image->width = image->fullWidth = nw;
    image->height = nh;
    return 0;
}

void InstallTextObjects() {
    RegisterLayerProvider(VL_OBJ_TEXTOBJECT, &kTextObjectLayerProvider);
    InsertTextObjectLayerHook = InsertObjectLayer;
    FlushTextObjectFreesHook = FlushTextObjectPendingFrees;
    TextObjectImageHook = FindObjectImage;
}

// ---------------------------------------------------------------------------
// Commands

int CreateTextObjectCmd(vlState* vm) {
    CheckArgs(vm, 2, 5);
    const int n = vmGetTop(vm);
    const vlNewObjectId asked = GetNewObjectIdArg(vm, 1);
    size_t length = 0;
    vlTextLayerState s{};
    // Borrowed from the script's string for this call only; CopyTextLayerState makes the text the
    // object keeps.
    s.text = const_cast<char*>(CheckString(vm, 2, &length));
    s.textLength = length;
    // A copy of the style, so a colour in the option table below affects this object alone, and
    // later style commands do not reach it.
    s.style = *GetTextState();
    s.align = TEXTALIGN_LEFT;
    s.encoding = GetDefaultEncoding();
    // The table form is taken only when the table is the third and last argument; otherwise align,
    // wrap width and encoding are read by position. Either way the values set above are the
    // defaults.
    if (n == 3 && vmType(vm, 3) == VL_TTABLE) {
        GetTableIntField(vm, 3, "align", &s.align, nullptr);
        GetTableIntField(vm, 3, "wordwrap", &s.wrapWidth, nullptr);
        GetTableIntField(vm, 3, "encoding", &s.encoding, nullptr);
        GetTableUIntField(vm, 3, "color", &s.style.color, nullptr);
    } else {
        if (n >= 3) s.align = IntArg(vm, 3);
        if (n >= 4) s.wrapWidth = IntArg(vm, 4);
        if (n >= 5) s.encoding = IntArg(vm, 5);
    }
    // Placed after both forms, so table fields and plain arguments pass the same test. A wrap
    // width of 0 means no wrapping.
    if (s.wrapWidth < 0 || (s.encoding != ENCODING_ISO8859_1 && s.encoding != ENCODING_UTF8)) return ERR_WRONGUSAGE;
    // The object of that number goes only once the new text has rendered,
    // so a text that fails leaves it as it was; a locked one refuses first.
    vlTextObject* old = asked.automatic ? nullptr : FindNumbered(asked.number);
    if (old != nullptr && old->locked != 0) return ERR_LOCKEDOBJ;
    vlDrawTransform t;
    CopyDefaultDrawTransform(&t);
    vlTextImage image{};
    if (const int err = RenderImage(vm, &s, &t, 0, &image); err != 0) return err;
    vlObjectId id = asked.automatic ? kAutomaticId : vlObjectId{asked.number, nullptr};
    vlTextLayerState* kept = CopyTextLayerState(&s);
    // The record is made only when the state was copied, so one test below covers both failures.
    vlTextObject* o = kept != nullptr ? NewRecord(&id) : nullptr;
    if (o == nullptr) {
        // The old object of that number has not been touched yet, so running out of memory costs
        // the script nothing.
        FreeTextLayerState(kept);
        FreeTextImage(&image);
        return ERR_MEM;
    }
    // The size as first rendered is kept as the requested size, which AddObjectLayer and
    // DrawTextObjectImage use later even after the object has been scaled.
    kept->requestedWidth = image.width;
    kept->requestedHeight = image.height;
    // Goes just before the new record is linked, so two visible objects never share the number. If
    // layers show the old one, it lives on hidden under another id.
    if (old != nullptr) FreeOrHide(vm, old);
    TakeImage(o, image);
    // Fixed from now on: percentages and scale factors refer to this size.
    o->baseWidth = image.width;
    o->baseHeight = image.height;
    o->state = kept;
    o->transform = t;
    Append(o);
    return PushNew(vm, asked, id);
}

int DisplayTextObjectCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    // The tags are read before the object is looked up.
    FreezeDrawTags(vm, 4);
    vlTextObject* o = nullptr;
    if (const int err = GetTextObject(vm, GetObjectIdArg(vm, 1), &o, 0); err != 0) return err;
    int32_t x = IntArg(vm, 2), y = IntArg(vm, 3);
    // Transform and tags are local copies, so what the draw tags change holds for this display
    // only.
    vlDrawTransform t = o->transform;
    vlDrawTags tags = DefaultDrawTags;
    // Sizes in the tags refer to the base size, not to the scaled image.
    if (const int err = ParseDrawTags(vm, 4, o->baseWidth, o->baseHeight, 0, 0, t.smooth, &t, &tags,
                                      DRAWTAGS_NEEDTABLE);
        err != 0)
        return err;
    vlDisplay* d = CurrentDisplay;
    // Done here only while layers are off; with layers on the transform goes to AddObjectLayer as
    // parsed.
    if (d != nullptr && !d->layersOn) UpdateFreeTransformFlag(&t);
    if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;
    // Turns position constants into coordinates using the current image size; the image's offset
    // is added only when the pixels are drawn.
    x = ResolveXPos(x, o->width, 0, t.anchorX);
    y = ResolveYPos(y, o->height, 0, t.anchorY);
    if (LayersTakeIt(d)) {
        // The -1 names no particular index, unlike the calls that insert at a given position.
        if (const int err = AddObjectLayer(vm, o, x, y, &t, &tags, -1, VL_ADDLAYER_DISPLAYSCALE); err != 0)
            return err;
        // A transformed layer, or one the layers library must draw for its
        // effects or place, is put on the screen by that library.
        if (!IsIdentity(t.matrix) || tags.needsRedraw) return 0;
    }
    return DrawObjectPixels(vm, o, SaturateInt32(int64_t{x} + o->xOffset), SaturateInt32(int64_t{y} + o->yOffset),
                            &tags);
}

int FreeTextObjectCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlTextObject* o = nullptr;
    // A locked object is refused here, since FreeOrHide itself does not look at the lock.
    if (const int err = FindForChange(vm, 1, &o); err != 0) return err;
    FreeOrHide(vm, o);
    return 0;
}

int CopyTextObjectCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    const vlNewObjectId asked = GetNewObjectIdArg(vm, 2);
    vlTextObject* source = nullptr;
    if (const int err = GetTextObject(vm, sourceId, &source, 0); err != 0) return err;
    vlObjectId id = kAutomaticId;
    if (!asked.automatic) {
        id = {asked.number, nullptr};
        // Copying an object onto itself has to be refused: the replacement below would free the
        // source before it is copied.
        if (id == sourceId) return ERR_WRONGUSAGE;
        if (const int err = FreeForReplacement(vm, FindNumbered(asked.number)); err != 0) return err;
    }
    if (const int err = CreateTextObjectRecord(vm, source, &id, nullptr); err != 0) return err;
    // id was updated while the record was made, so an automatic id is the final one by now.
    return PushNew(vm, asked, id);
}

int ScaleTextObjectCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    vlTextObject* o = nullptr;
    if (const int err = FindForChange(vm, 1, &o); err != 0) return err;
    // Percentages are taken from the base size: 50% of a base width of 200 is 100, whatever the
    // object is scaled to at the moment.
    int32_t width = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 2, double(o->baseWidth), 1, nullptr));
    int32_t height = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 3, double(o->baseHeight), 1, nullptr));
    // Needs the base size to work out a side that is to follow the other, and must run before the
    // limit below is tested.
    if (const int err = ResolveKeepAspect(o->baseWidth, o->baseHeight, &width, &height); err != 0) return err;
    // No text block can be larger; nothing is rendered for it.
    if (width > kMaxTextBlock || height > kMaxTextBlock) return ERR_MEM;
    // The rotation set earlier is kept and applied again to the new size.
    return Transform(vm, o, width, height, o->transform.rotate);
}

int RotateTextObjectCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vlTextObject* o = nullptr;
    if (const int err = FindForChange(vm, 1, &o); err != 0) return err;
    // Brings the angle within one turn and keeps its sign: 450 becomes 90 and -450 becomes -90.
    // For an infinite angle fmod gives NaN, which the next test refuses.
    const double angle = std::fmod(CheckNumber(vm, 2), 360.0);
    if (!std::isfinite(angle)) return ERR_WRONGUSAGE;
    // The angle replaces the old one instead of adding to it: rotating by 90 twice leaves 90. The
    // stored scaled size is kept.
    return Transform(vm, o, o->transform.width, o->transform.height, angle);
}
