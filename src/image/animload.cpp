// The common frame loader: frames of a new sprite from a still picture, a
// brush, an anim, a text object or other sprites; LoadSprite and
// CreateSprite.

#include "image/animload.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "image/imagecache.h"
#include "image/objectdisplay.h"
#include "image/sprite.h"
#include "pixel/bitmapset.h"
#include "pixel/blit.h"
#include "pixel/frame.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/file.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Builds the frames of new sprites and anims and hands them to the object that will own them.
// LoadAnimCore turns a file into an open anim reader or a picture, CreateSpriteCmd names an
// existing object, and both describe the result in a vlAnimFrameSource for BuildAnimFromSource.
// That function fills a vlFrameArrays and passes it to AddSprite or AnimTargetOps.add. While
// AppletStartedFlag is set, frames loaded from files stay ARGB words; otherwise they become
// bitmaps with optional masks and alpha planes. Anim support comes in through the hooks here, and
// the size estimates refuse oversized loads before frames are read.
vlAnimSpriteFramesHook AnimSpriteFramesHook = nullptr;
// With open null, LoadAnimCore treats each file as a still picture. Once a reader is open,
// readFrame, frameDelay, isIFF and close are called without a null check; only workBytes may be
// missing, which counts as 0 bytes.
vlAnimFileOps AnimFileOps{};
// While add and replaceId are null, requests for an anim target end in ERR_WRONGUSAGE; sprites
// don't need them.
vlAnimTargetOps AnimTargetOps{};
// The part of the frame budget that does not depend on the file's size: 268435456 bytes (256 MB),
// granted even when the size of the file is found to be 0.
uint64_t AnimFrameMemoryBase = uint64_t(1) << 28;

// Tells whether that many empty frames stay within a fixed budget of four bytes for each of
// VL_MAX_PICTURE_PIXELS. A size whose bitmap footprint is 0 and a negative count are refused; zero
// frames or one pass without looking at the budget.
bool BlankFramesFit(int64_t frames, int32_t w, int32_t h, bool mask, bool alpha) {
    constexpr uint64_t kBudget = VL_MAX_PICTURE_PIXELS * 4;
    const uint64_t bitmap = BitMapFootprint(w, h);
    if (bitmap == 0 || frames < 0) return false;
    if (frames <= 1) return true;
    // One frame's share includes its entries in the arrays: four pointers and one 32-bit number.
    const uint64_t each = bitmap + (mask ? MaskFootprint(w, h) : 0) + (alpha ? AlphaFootprint(w, h) : 0) +
                          4 * sizeof(void*) + sizeof(int32_t);
    // Dividing the budget instead of multiplying the frame count keeps a huge count from wrapping
    // around and passing.
    return uint64_t(frames) <= kBudget / each;
}

// The budget grows with the file, so a small file can't claim a huge amount of frame memory.
uint64_t AnimFrameMemoryBudget(uint64_t fileBytes) {
    // The largest file size whose product still fits above the base; capping fileBytes at it keeps
    // the sum within 64 bits.
    const uint64_t most = (UINT64_MAX - AnimFrameMemoryBase) / kAnimFrameBytesPerFileByte;
    return AnimFrameMemoryBase + std::min(fileBytes, most) * kAnimFrameBytesPerFileByte;
}

uint64_t AllocationBytes(uint64_t size) {
    // glibc's malloc: a 16-byte header, 16-byte granules; blocks from 128
    // KB on are mapped in whole pages.
    constexpr uint64_t kMapped = 128 << 10, kPage = 4096;
    // Adds the header and rounds up to 16: 100 bytes become 128. A request of 131072 becomes
    // 131088, which reaches the mapped limit and is rounded on to 135168, or 33 pages.
    const uint64_t block = (size + 16 + 15) & ~uint64_t{15};
    return block >= kMapped ? (block + kPage - 1) & ~(kPage - 1) : block;
}

// Estimates the peak memory of reading a whole anim file, following what FileFrames allocates. A
// change to what FileFrames keeps for each frame has to be made here too, or the budget check no
// longer matches the load.
uint64_t AnimFileLoadBytes(int32_t width, int32_t height, int32_t frameCount, int32_t key, int loadAlpha,
                           int preloading, int withDelays, uint64_t readerBytes) {
    // Negative sizes count as 0, since converted to unsigned they would become enormous.
    const uint64_t w = uint64_t(std::max(width, 0)), h = uint64_t(std::max(height, 0));
    const uint64_t n = uint64_t(std::max(frameCount, 0));
    const uint64_t words = AllocationBytes(w * h * 4);
    const uint64_t alpha = loadAlpha ? AllocationBytes(sizeof(vlPlane)) +
                                           AllocationBytes(uint64_t(AlphaBytesPerRow(width)) * h)
                                     : 0;
    uint64_t frame = 0;
    if (preloading) {
        // The reader's words are the frame.
        frame = words + alpha;
    } else {
        // Rows padded as AllocVLBitMap pads them.
        const uint64_t rowLength = w / 4 * 4 + 4;
        // The padding always adds at least one pixel to a row: a width of 5 gives 8, and a width
        // of 8 gives 12.
        frame = AllocationBytes(sizeof(vlBitMap)) +
                AllocationBytes(rowLength * uint64_t(vlBitmaps.bytesPerPixel) * h) + alpha;
        // Counted only on this side: while preloading, FrameFromARGB is given no bitmap and so
        // builds no mask either, whatever the key colour.
        if (key != -1) {
            frame += AllocationBytes(sizeof(vlPlane)) +
                     AllocationBytes(uint64_t(MaskBytesPerRow(int32_t(rowLength))) * h);
        }
    }
    // The four pointer arrays of AllocFrameArrays, plus the delays that FileFrames fills for an
    // anim.
    const uint64_t arrays = 4 * AllocationBytes(n * sizeof(void*)) + (withDelays ? AllocationBytes(n * 4) : 0);
    // The frame being converted: the reader's words, freed once the
    // bitmap is made.
    const uint64_t converting = preloading ? 0 : words;
    // The small blocks beside them: records, file buffers, the command's
    // values and messages.
    constexpr uint64_t kSmallBlocks = 1 << 20;
    // The words being converted count once and not per frame, because FileFrames frees each
    // frame's words before it reads the next.
    return kSmallBlocks + readerBytes + arrays + n * frame + converting;
}

// Returns ERR_MEM when the estimate exceeds the budget; an estimate equal to the budget passes.
int CheckAnimFileLoad(const vlAnimLoadLimit* limit, int32_t width, int32_t height, int32_t frameCount,
                      uint64_t readerBytes) {
    // Leaves out the frames that the caller will drop: 12 frames with dropFrames 2 are judged as
    // 10. A count not above dropFrames is judged in full, so the result never reaches 0 or below
    // through the subtraction.
    const int32_t frames = frameCount > limit->dropFrames ? frameCount - limit->dropFrames : frameCount;
    const uint64_t bytes = AnimFileLoadBytes(width, height, frames, limit->key, limit->loadAlpha, limit->preloading,
                                             limit->withDelays, readerBytes);
    return bytes > limit->budget ? ERR_MEM : 0;
}

// Makes the four parallel arrays, in which index k stands for frame k throughout. Entries not yet
// filled must be null, because after a failure halfway FreeFrameArrays visits each index up to
// frameCount. Width and height are left to the caller.
int AllocFrameArrays(vlFrameArrays* f, int32_t count) {
    f->frameCount = count;
    f->bitmaps = static_cast<vlBitMap**>(AllocMemoryArray(size_t(count), sizeof(vlBitMap*), 1));
    f->masks = static_cast<vlPlane**>(AllocMemoryArray(size_t(count), sizeof(vlPlane*), 1));
    f->alphas = static_cast<vlPlane**>(AllocMemoryArray(size_t(count), sizeof(vlPlane*), 1));
    f->argb = static_cast<uint32_t**>(AllocMemoryArray(size_t(count), sizeof(uint32_t*), 1));
    if (f->bitmaps != nullptr && f->masks != nullptr && f->alphas != nullptr && f->argb != nullptr) return 0;
    // Nothing was put into the arrays: only they are freed.
    f->frameCount = 0;
    FreeFrameArrays(f);
    return ERR_MEM;
}

// Frees the frames, then the arrays, and clears the struct, so that a second call finds no frames
// and null pointers. Don't call it once AddSprite or AnimTargetOps.add has succeeded: the frames
// belong to the new object from then on.
void FreeFrameArrays(vlFrameArrays* f) {
    // The arrays are tested for null inside the loop because a disk anim has a frame count but no
    // arrays, and a failed add brings it here in that state.
    for (int32_t i = 0; i < f->frameCount; i++) {
        if (f->bitmaps != nullptr && f->bitmaps[i] != nullptr) FreeVLBitMap(f->bitmaps[i]);
        if (f->masks != nullptr) FreeMaskBitMap(f->masks[i]);
        if (f->alphas != nullptr) FreeAlphaBitMap(f->alphas[i]);
        if (f->argb != nullptr) FreeMemory(f->argb[i]);
    }
    FreeMemory(f->bitmaps);
    FreeMemory(f->masks);
    FreeMemory(f->alphas);
    FreeMemory(f->argb);
    *f = {};
}

// Makes a scaled copy and leaves the source as it is. out is cleared first, so it must not be the
// same struct as from. On an error the frames already scaled are freed and out is empty again.
int ScaleFrameArrays(const vlFrameArrays* from, int32_t width, int32_t height, int smooth, vlFrameArrays* out) {
    *out = {};
    if (const int err = AllocFrameArrays(out, from->frameCount); err != 0) return err;
    out->width = width;
    out->height = height;
    for (int32_t i = 0; i < from->frameCount; i++) {
        // Only image sets can be scaled here: a frame held as ARGB words alone has no bitmap and
        // ends the whole call with ERR_LOCKBMAP.
        int err = from->bitmaps[i] == nullptr ? ERR_LOCKBMAP : 0;
        if (err == 0) {
            err = ScaleBitmapSet(from->bitmaps[i], from->masks[i], from->alphas[i], 0, 0, nullptr, from->width,
                                 from->height, width, height, smooth, &out->bitmaps[i], &out->masks[i],
                                 &out->alphas[i]);
        }
        if (err != 0) {
            FreeFrameArrays(out);
            return err;
        }
    }
    return 0;
}

// Converts one frame of tightly packed words, width pixels to a row. A null alpha or bitmap
// pointer means that part isn't wanted, and a mask is made only along with a bitmap and when key
// isn't -1. The words stay the caller's to free.
int FrameFromARGB(const uint32_t* argb, int32_t width, int32_t height, int32_t key, vlBitMap** bitmap,
                  vlPlane** mask, vlPlane** alpha) {
    vlPlane* plane = nullptr;
    if (alpha != nullptr) {
        // The plane is held locally until the bitmap has succeeded. On failure it is freed here
        // and *alpha is never written, so the caller has no stale pointer to free.
        plane = AllocAlphaBitMap(width, height, 0);
        if (plane == nullptr) return ERR_MEM;
        ExtractAlpha32(argb, width, height, width, plane->memory, plane->bytesPerRow);
    }
    if (bitmap != nullptr) {
        if (const int err = CreateVLBitMapFromRGB(argb, key, width, height, width, 0, bitmap,
                                                  key != -1 ? mask : nullptr);
            err != 0) {
            FreeAlphaBitMap(plane);
            return err;
        }
    }
    if (alpha != nullptr) *alpha = plane;
    return 0;
}

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// A new array of the w x h rectangle at (x, y) of ARGB words rows
// rowLength apart.
uint32_t* CopyARGBRect(const uint32_t* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The copy is packed, so its rows are w apart whatever the source's row length. Nothing is
    // clipped: the rectangle must lie inside the source, which CheckGrid sees to for grids. The
    // offsets are worked out in size_t because y * rowLength can exceed 32 bits. With a row length
    // of 100, (10, 2) starts at word 210.
    auto* copy = static_cast<uint32_t*>(AllocMemoryArray(size_t(w) * size_t(h), sizeof(uint32_t), 0));
    if (copy == nullptr) return nullptr;
    for (int32_t j = 0; j < h; j++) {
        std::memcpy(copy + size_t(j) * size_t(w), pixels + (size_t(y) + size_t(j)) * size_t(rowLength) + size_t(x),
                    size_t(w) * sizeof(uint32_t));
    }
    return copy;
}

// The sprites named by the arguments from 3 on, NULL-terminated, and
// their frame count.
int LinkSources(vlState* vm, int32_t argumentCount, vlSprite*** out, int32_t* frames) {
    // Arguments 1 and 2 are the new id and the type, so three arguments name one source sprite.
    // Naming the same sprite twice is allowed and counts its frames twice.
    const int32_t n = argumentCount - 2;
    if (n < 1) return ERR_WRONGUSAGE;
    auto* links = static_cast<vlSprite**>(AllocMemoryArray(size_t(n) + 1, sizeof(vlSprite*), 1));
    if (links == nullptr) return ERR_MEM;
    int64_t total = 0;
    for (int32_t i = 0; i < n; i++) {
        int err = FindSprite(GetObjectIdArg(vm, 3 + i), &links[i], 0);
        // A sprite that is itself made of links can't be a source, so links never point to further
        // links.
        if (err == 0 && links[i]->links != nullptr) err = ERR_SPRITELINK;
        // The first sprite sets the size that the others must match.
        if (err == 0 && (links[i]->width != links[0]->width || links[i]->height != links[0]->height))
            err = ERR_WRONGSPRITESIZE;
        if (err != 0) {
            FreeMemory(links);
            return err;
        }
        // Summed in 64 bits and compared with INT32_MAX afterwards, since the new sprite's frame
        // count is a 32-bit number. Sprites of 4 and 6 frames give 10.
        total += links[i]->frameCount;
    }
    if (total > INT32_MAX) {
        FreeMemory(links);
        return ERR_MEM;
    }
    *out = links;
    *frames = int32_t(total);
    return 0;
}

// The grid's checks against a source of w x h.
int CheckGrid(vlAnimFrameSource* s, int32_t w, int32_t h) {
    // Without a usable frames-per-row value all frames lie in a single row. This is written back
    // to the source because CutFrames divides by it later, so this check has to run before
    // CutFrames does.
    if (s->framesPerRow < 1) s->framesPerRow = s->frameCount;
    if (s->cutMode < VL_CUT_GRID || s->frameWidth < 1 || s->frameHeight < 1 || s->frameCount < 1)
        return ERR_WRONGUSAGE;
    // Rounds up to whole rows: 10 frames at 4 per row need (10 + 3) / 4 = 3. The division comes
    // after the frameCount test, as a count of 0 could have left framesPerRow at 0 too.
    const int64_t rows = (int64_t{s->frameCount} + s->framesPerRow - 1) / s->framesPerRow;
    if (s->gridX < 0 || s->gridY < 0) return ERR_NEGCOORDS;
    // A full row has to fit even if fewer frames are used: 3 frames at 8 per row still need eight
    // frame widths. The products are 64-bit, so large arguments can't wrap into range, and a grid
    // that ends exactly at the edge passes.
    if (int64_t{s->framesPerRow} * s->frameWidth + s->gridX > w || rows * s->frameHeight + s->gridY > h)
        return ERR_BRUSHSIZE;
    return 0;
}

// The frames of a grid or a whole picture from an image set or, while
// preloading, from the picture's ARGB pixels.
int CutFrames(vlAnimFrameSource* s, vlFrameArrays* f, bool grid, const uint32_t* pixels) {
    // Each frame is either copied out of the source or, for a whole loaded picture, moved into the
    // arrays. After an error the frames made so far stay in f, and BuildAnimFromSource frees them.
    for (int32_t k = 0; k < f->frameCount; k++) {
        // Frames run left to right, then down: with 4 per row, frame 5 is in column 1 of row 1.
        const int32_t x = grid ? s->gridX + (k % s->framesPerRow) * s->frameWidth : 0;
        const int32_t y = grid ? s->gridY + (k / s->framesPerRow) * s->frameHeight : 0;
        if (pixels != nullptr) {
            f->argb[k] = CopyARGBRect(pixels, s->sourceRowLength, x, y, f->width, f->height);
            if (f->argb[k] == nullptr) return ERR_MEM;
            if (s->sourceAlpha == nullptr) continue;
            // The whole picture's plane is moved, not copied. Clearing the source field keeps
            // LoadAnimCore from freeing it as well. A grid goes on to the copy below, which then
            // cuts only the alpha, as the colours are already in argb.
            if (!grid) {
                f->alphas[k] = s->sourceAlpha;
                s->sourceAlpha = nullptr;
                continue;
            }
        } else if (!grid && !s->hasSourceId) {
            // A loaded picture's own set becomes the frame.
            f->bitmaps[k] = s->sourceBitmap;
            f->masks[k] = s->sourceMask;
            f->alphas[k] = s->sourceAlpha;
            s->sourceBitmap = nullptr;
            s->sourceMask = s->sourceAlpha = nullptr;
            continue;
        }
        // Grids take this way, and so does a whole brush, whose set belongs to the brush and must
        // not be moved. The source stays complete, so a loaded picture's set is still freed by its
        // loader.
        if (const int err = CopyBitmapSet(pixels != nullptr ? nullptr : s->sourceBitmap, s->sourceMask,
                                          s->sourceAlpha, x, y, f->width, f->height, 0, &f->bitmaps[k],
                                          &f->masks[k], &f->alphas[k]);
            err != 0)
            return err;
    }
    return 0;
}

// Frames of an image source (a brush, or the loaded picture).
int ImageFrames(vlState* vm, vlAnimFrameSource* s, vlFrameArrays* f, bool preloading) {
    const uint32_t* pixels = nullptr;
    if (s->hasSourceId) {
        vlBrush* b = nullptr;
        if (const int err = FindBrush(vm, s->sourceId, &b, 0); err != 0) return err;
        // Borrowed from the brush. CutFrames sees hasSourceId and copies them, so they are neither
        // moved into the new object nor freed here.
        s->sourceBitmap = b->bitmap;
        s->sourceMask = b->mask;
        s->sourceAlpha = b->alpha;
        s->sourceWidth = b->width;
        s->sourceHeight = b->height;
    } else if (preloading) {
        pixels = GetImagePixels(s->sourceImage);
    }
    // count stays 1 for a whole picture, which is what lets CutFrames move the source's planes
    // without a second frame finding them gone.
    const bool grid = s->cutMode > VL_CUT_WHOLE;
    int32_t count = 1;
    f->width = s->sourceWidth;
    f->height = s->sourceHeight;
    if (grid) {
        if (const int err = CheckGrid(s, s->sourceWidth, s->sourceHeight); err != 0) return err;
        count = s->frameCount;
        f->width = s->frameWidth;
        f->height = s->frameHeight;
    }
    // The grid is checked before this, so the count is at least 1 and the frame size is positive.
    if (const int err = AllocFrameArrays(f, count); err != 0) return err;
    return CutFrames(s, f, grid, pixels);
}

// Frames of a text object: one copy of its image.
int TextObjectFrames(vlState* vm, vlAnimFrameSource* s, vlFrameArrays* f) {
    vlTextObjectImage t{};
    if (const int err = FindTextObjectImage(vm, s->sourceId, 0, &t); err != 0) return err;
    if (const int err = AllocFrameArrays(f, 1); err != 0) return err;
    f->width = t.width;
    f->height = t.height;
    // A copy, so the sprite does not depend on the text object's own image.
    return CopyBitmapSet(t.bitmap, t.mask, t.alpha, 0, 0, t.width, t.height, 0, &f->bitmaps[0], &f->masks[0],
                         &f->alphas[0]);
}

// The bytes of the named file or memory block; 0 when it has none.
uint64_t FileBytes(const char* name) {
    // A result of 0 is no error: AnimFrameMemoryBudget then grants just its base amount.
    if (name == nullptr) return 0;
    if (vlFile* file = FileOpen(name, VL_MODE_READ)) {
        const int64_t length = file->length;
        FileClose(file);
        return length > 0 ? uint64_t(length) : 0;
    }
    const void* data = nullptr;
    uint64_t size = 0;
    return ResolveMemoryName(name, &data, &size) != 0 ? size : 0;
}

// Frames read from an open anim file: ARGB words while preloading, else
// image sets; with delays (anims) each frame's delay. A disk anim reads
// nothing now. All that the load holds is known from the open file: beyond
// the file's budget nothing is read.
int FileFrames(vlAnimFrameSource* s, vlFrameArrays* f, bool preloading, int32_t** delays) {
    f->width = s->sourceWidth;
    f->height = s->sourceHeight;
    // Only the size and frame count are recorded. The arrays stay null, which FreeFrameArrays
    // allows for, and no budget applies as no frames are held in memory.
    if (s->fromDisk) {
        f->frameCount = s->frameCount;
        return 0;
    }
    // dropFrames is 0 here because LoadAnimCore has already taken the loop frames off
    // s->frameCount.
    const vlAnimLoadLimit limit = {AnimFrameMemoryBudget(FileBytes(s->fileName)), s->transparentColour,
                                   s->loadAlpha, preloading, delays != nullptr, 0};
    const uint64_t readerBytes = AnimFileOps.workBytes != nullptr ? AnimFileOps.workBytes(s->sourceFile) : 0;
    if (const int err = CheckAnimFileLoad(&limit, f->width, f->height, s->frameCount, readerBytes); err != 0)
        return err;
    // On the error returns from here on, the arrays and delays are left as they are for
    // BuildAnimFromSource to free.
    if (const int err = AllocFrameArrays(f, s->frameCount); err != 0) return err;
    if (delays != nullptr) {
        *delays = static_cast<int32_t*>(AllocMemoryArray(size_t(s->frameCount), sizeof(int32_t), 0));
        if (*delays == nullptr) return ERR_MEM;
    }
    for (int32_t k = 0; k < f->frameCount; k++) {
        // The returned words belong to this function until they are stored in argb or freed below.
        uint32_t* frame = AnimFileOps.readFrame(s->sourceFile, k, s->loadAlpha);
        if (frame == nullptr) return ERR_LOADFRAME;
        if (delays != nullptr) (*delays)[k] = AnimFileOps.frameDelay(s->sourceFile, k);
        // While preloading the words stay the frame; its alpha plane is made
        // now all the same.
        const int err = FrameFromARGB(frame, f->width, f->height, s->transparentColour,
                                      preloading ? nullptr : &f->bitmaps[k], &f->masks[k],
                                      s->loadAlpha ? &f->alphas[k] : nullptr);
        // Storing the words passes them to f, so the free below must be skipped. In the other
        // cases they are spent once converted, or the conversion failed.
        if (err == 0 && preloading) {
            f->argb[k] = frame;
            continue;
        }
        FreeMemory(frame);
        if (err != 0) return err;
    }
    return 0;
}

// Returns the number of values pushed for the script: one when the id has a handle, none
// otherwise.
int PushNewObject(vlState* vm, const vlObjectId* id) {
    if (id->handle == nullptr) return 0;
    vmPushLightPointer(vm, id->handle);
    return 1;
}

}  // namespace

// Returns 0 or 1 pushed values on success, else an error code. On failure all frames gathered so
// far are freed; on success they belong to the new object. Source fields that were moved into
// frames are null afterwards, so the caller must read them back from s before it frees its own
// pointers.
int BuildAnimFromSource(vlState* vm, vlAnimFrameSource* s) {
    const bool anim = s->targetKind == VL_OBJ_ANIM;
    if (!anim && s->targetKind != VL_OBJ_SPRITE) return ERR_WRONGUSAGE;
    if (anim && AnimTargetOps.add == nullptr) return ERR_WRONGUSAGE;
    const bool preloading = AppletStartedFlag != 0;
    if (s->cutMode > VL_CUT_WHOLE && s->cutMode < VL_CUT_GRID) return ERR_WRONGUSAGE;
    if (s->sourceKind == VL_FRAMESOURCE_SPRITES) {
        if (anim) return ERR_WRONGUSAGE;
        vlSprite** links = nullptr;
        int32_t frames = 0;
        if (const int err = LinkSources(vm, s->argumentCount, &links, &frames); err != 0) return err;
        // A linked sprite has no frames of its own: it gets the list of sources and their total
        // count. The list is freed here only if AddSprite fails.
        if (const int err = AddSprite(s->newId, links[0]->width, links[0]->height, nullptr, nullptr, nullptr, nullptr,
                                      frames, -1, links, nullptr);
            err != 0) {
            FreeMemory(links);
            return err;
        }
        return PushNewObject(vm, s->newId);
    }
    vlFrameArrays f{};
    int32_t* delays = nullptr;
    int err = 0;
    switch (s->sourceKind) {
    // A brush is always cut as an image set, even while preloading; only a freshly loaded picture
    // can supply ARGB pixels.
    case VL_FRAMESOURCE_IMAGE: err = ImageFrames(vm, s, &f, preloading && !s->hasSourceId); break;
    case VL_FRAMESOURCE_TEXTOBJECT:
        err = s->cutMode > VL_CUT_WHOLE ? ERR_TOOMANYARGS : TextObjectFrames(vm, s, &f);
        break;
    case VL_FRAMESOURCE_ANIM:
        // An open file comes from LoadAnimCore. Without one the source is an existing anim object,
        // whose frames the hook provides. Delays are collected only if the target is an anim.
        if (s->sourceFile != nullptr) err = FileFrames(s, &f, preloading, anim ? &delays : nullptr);
        else if (s->cutMode > VL_CUT_WHOLE) err = ERR_TOOMANYARGS;
        else if (AnimSpriteFramesHook == nullptr) err = ERR_WRONGUSAGE;
        else err = AnimSpriteFramesHook(vm, s->sourceId, &f);
        break;
    default: err = ERR_WRONGUSAGE; break;
    }
    if (err == 0 && anim) {
        err = AnimTargetOps.add(vm, s, &f, delays);
    } else if (err == 0) {
        err = AddSprite(s->newId, f.width, f.height, f.argb, f.bitmaps, f.masks, f.alphas, f.frameCount,
                        s->transparentColour, nullptr, nullptr);
    }
    // Covers failures of the source step and of the final add alike, so neither of them has to
    // undo frames that are already in f.
    if (err != 0) {
        FreeFrameArrays(&f);
        FreeMemory(delays);
        return err;
    }
    return PushNewObject(vm, s->newId);
}

// Tries the sources in order: the image cache while preloading, then an anim reader, then a still
// picture. The first two leave an image or a reader in p, which makes the picture loader step
// aside.
int LoadAnimCore(vlState* vm, int32_t targetKind) {
    const bool anim = targetKind == VL_OBJ_ANIM;
    if (!anim && targetKind != VL_OBJ_SPRITE) return ERR_WRONGUSAGE;
    if (anim && AnimTargetOps.replaceId == nullptr) return ERR_WRONGUSAGE;
    CheckArgs(vm, 2, 3);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const std::string file = ResolveFileArg(vm, 2, 0, nullptr);
    int32_t transparency = -1, loadAlpha = 0, cacheAlpha = 0, fromDisk = 0, skipLoopFrames = 0, deinterlace = 0;
    vlAnimFrameSource s{};
    std::string cache, cachedLoad;
    if (vmGetTop(vm) == 3) {
        if (vmType(vm, 3) == VL_TTABLE) {
            GetTableIntField(vm, 3, "transparency", &transparency, nullptr);
            GetTableIntField(vm, 3, "loadalpha", &loadAlpha, nullptr);
            GetTableIntField(vm, 3, "x", &s.gridX, nullptr);
            GetTableIntField(vm, 3, "y", &s.gridY, nullptr);
            GetTableIntField(vm, 3, "width", &s.frameWidth, nullptr);
            GetTableIntField(vm, 3, "height", &s.frameHeight, nullptr);
            GetTableIntField(vm, 3, "fpr", &s.framesPerRow, nullptr);
            GetTableIntField(vm, 3, "frames", &s.frameCount, nullptr);
            ReadTextField(vm, 3, "cache", &cache);
            ReadTextField(vm, 3, "cachedload", &cachedLoad);
            GetTableIntField(vm, 3, "cachealpha", &cacheAlpha, nullptr);
            if (anim) {
                GetTableIntField(vm, 3, "fromdisk", &fromDisk, nullptr);
                GetTableIntField(vm, 3, "skiploopframes", &skipLoopFrames, nullptr);
                GetTableIntField(vm, 3, "deinterlace", &deinterlace, nullptr);
            }
        } else {
            transparency = CheckInteger(vm, 3);
        }
    }
    // A sprite gets either a mask from a key colour or an alpha channel, not both.
    if (loadAlpha != 0 && transparency != -1) return ERR_MASKNALPHA;
    if (loadAlpha == 1) cacheAlpha = 0;
    // A frame count asks for a picture to be cut into a grid, which can't be combined with leaving
    // an anim's frames on disk. A nonzero count also keeps the anim reader from being tried below.
    if (s.frameCount != 0 && fromDisk != 0) return ERR_WRONGUSAGE;
    vlObjectId id{};
    if (const int err = anim ? AnimTargetOps.replaceId(vm, newId, &id) : ReplaceSpriteId(vm, newId, &id); err != 0)
        return err;
    PrintProgressMessage(anim ? "Loading animation %s" : "Loading sprite %s", file.c_str(), 1);
    const bool preloading = AppletStartedFlag != 0;

    // The picture or the anim file, released on every way out.
    struct Source {
        vlImageHandle* image = nullptr;
        vlBitMap* bitmap = nullptr;
        vlPlane* mask = nullptr;
        vlPlane* alpha = nullptr;
        vlAnimHandle* reader = nullptr;
        // Frees whatever p still holds, so each pointer passed on or released earlier has to be
        // cleared first, or it would be freed twice.
        ~Source() {
            if (image != nullptr) ReleaseImageHandle(image);
            if (bitmap != nullptr) FreeVLBitMap(bitmap);
            FreeMaskBitMap(mask);
            FreeAlphaBitMap(alpha);
            if (reader != nullptr) AnimFileOps.close(reader);
        }
    } p;
    int32_t width = 0, height = 0, rowLength = 0, key = -1, frames = 0;
    if (preloading && !cachedLoad.empty()) {
        if (const int err = GetImageCache(cachedLoad.c_str(), loadAlpha != 0, &width, &height, &key, &p.image,
                                          loadAlpha != 0 ? &p.alpha : nullptr, &rowLength);
            err != 0)
            return err;
    } else if (s.frameCount == 0 && AnimFileOps.open != nullptr) {
        // A reader that counts its frames cheaply refuses a load beyond
        // the budget before it decodes anything; a disk anim is not held
        // to it.
        const vlAnimLoadLimit limit = {AnimFrameMemoryBudget(FileBytes(file.c_str())), transparency, loadAlpha != 0,
                                       preloading, anim, skipLoopFrames != 0 ? 2 : 0};
        int32_t fileAlpha = 0;
        const int opened = AnimFileOps.open(file.c_str(), deinterlace, &p.reader, &width, &height, &frames,
                                            &fileAlpha, fromDisk != 0 ? nullptr : &limit);
        // Running out of budget ends the load. Other failures fall through, and the file is tried
        // as a still picture.
        if (opened == ERR_MEM) return ERR_MEM;
        if (opened == 0) {
            // IFF ANIMs append two loop frames.
            if (skipLoopFrames != 0 && AnimFileOps.isIFF(p.reader)) {
                // With two frames or fewer nothing would be left after the cut; 12 frames become
                // 10.
                if (frames <= 2) return ERR_WRONGUSAGE;
                frames -= 2;
            }
            if (loadAlpha != 0 && fileAlpha == 0) {
                SetErrorString(file.c_str());
                return ERR_NOALPHA;
            }
        }
    }
    if (p.reader == nullptr && p.image == nullptr) {
        // The cache may want the alpha channel although this object does not, so it is loaded in
        // that case too.
        const bool alwaysAlpha = preloading && !cache.empty() && cacheAlpha != 0;
        int32_t alphaFlag = 0, vector = 0;
        if (const int err = LoadImageHandle(file.c_str(), nullptr, -1, 0, (loadAlpha != 0 || alwaysAlpha) ? 2 : 0, 0,
                                            0, 0, &p.image, &p.alpha, nullptr, &key, &width, &height, &rowLength,
                                            &alphaFlag, &vector);
            err != 0)
            return err;
        // Drops the key reported for a vector picture, so the transparency option decides below.
        if (vector) key = -1;
        if (preloading && !cache.empty()) {
            if (const int err = AddImageCache(cache.c_str(), width, height, key, p.image, p.alpha, rowLength);
                err != 0)
                return err;
            // The plane was loaded just for the cache. Left in p.alpha it would reach CutFrames
            // and become part of the frame.
            if (cacheAlpha != 0 && loadAlpha == 0) {
                FreeAlphaBitMap(p.alpha);
                p.alpha = nullptr;
            }
        }
    }
    // A key colour the file declares wins over the option, as for brushes.
    if (key == -1) key = transparency;
    // While preloading the image is kept instead, because CutFrames copies its ARGB pixels into
    // the frames.
    if (!preloading && p.image != nullptr) {
        // The picture is let go of right after: its pixels are spent.
        uint32_t* spent = SpendableImagePixels(p.image);
        if (const int err = spent != nullptr ? CreateVLBitMapFromSpentRGB(spent, key, width, height, rowLength, 0,
                                                                          &p.bitmap, key != -1 ? &p.mask : nullptr)
                                             : CreateVLBitMapFromRGB(GetImagePixels(p.image), key, width, height,
                                                                     rowLength, 0, &p.bitmap,
                                                                     key != -1 ? &p.mask : nullptr);
            err != 0)
            return err;
        // Released and cleared at once, so the destructor does not release it again and the
        // picture isn't held while the frames are cut.
        ReleaseImageHandle(p.image);
        p.image = nullptr;
    }
    s.newId = &id;
    s.sourceKind = p.reader != nullptr ? VL_FRAMESOURCE_ANIM : VL_FRAMESOURCE_IMAGE;
    s.targetKind = targetKind;
    // A grid needs both a width and a height; if either is missing, the whole picture becomes one
    // frame.
    s.cutMode = s.frameWidth > 0 && s.frameHeight > 0 ? VL_CUT_GRID : VL_CUT_WHOLE;
    s.transparentColour = key;
    s.sourceImage = p.image;
    s.sourceBitmap = p.bitmap;
    s.sourceMask = p.mask;
    s.sourceAlpha = p.alpha;
    s.sourceWidth = width;
    s.sourceHeight = height;
    s.sourceRowLength = rowLength;
    s.argumentCount = vmGetTop(vm);
    s.sourceFile = p.reader;
    s.fileName = file.c_str();
    s.fromDisk = p.reader != nullptr && fromDisk != 0;
    s.loadAlpha = loadAlpha != 0;
    s.deinterlace = deinterlace;
    // The file's own count, less any loop frames. The option was 0 here, as a reader is opened
    // only in that case.
    if (p.reader != nullptr) s.frameCount = frames;
    const int result = BuildAnimFromSource(vm, &s);
    // What the frames did not take over goes with the source.
    p.bitmap = s.sourceBitmap;
    p.mask = s.sourceMask;
    p.alpha = s.sourceAlpha;
    p.reader = s.sourceFile;
    // Results of 0 and 1 count pushed values and mean success; others are error codes and leave
    // the progress message without its end.
    if (result >= 0 && result <= 1) PrintDone();
    return result;
}

int LoadSpriteCmd(vlState* vm) { return LoadAnimCore(vm, VL_OBJ_SPRITE); }

// Makes a sprite from objects that already exist. No file is open here, so an anim source goes
// through AnimSpriteFramesHook.
int CreateSpriteCmd(vlState* vm) {
    CheckArgs(vm, 3, 0);
    const int32_t top = vmGetTop(vm);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t type = IntArg(vm, 2);
    vlObjectId id{};
    if (const int err = ReplaceSpriteId(vm, newId, &id); err != 0) return err;
    vlAnimFrameSource s{};
    s.newId = &id;
    s.targetKind = VL_OBJ_SPRITE;
    s.transparentColour = -1;
    s.cutMode = VL_CUT_WHOLE;
    s.argumentCount = top;
    switch (type) {
    case VL_OBJ_BRUSH:
        s.sourceKind = VL_FRAMESOURCE_IMAGE;
        // A fourth argument asks for a grid, and then width, height, count and frames per row must
        // all be given. Four to six arguments are therefore an error, while the offsets in 8 and 9
        // default to 0.
        if (top >= 4) {
            if (top < 7) return ERR_WRONGUSAGE;
            s.cutMode = VL_CUT_GRID;
            s.frameWidth = IntArg(vm, 4);
            s.frameHeight = IntArg(vm, 5);
            s.frameCount = IntArg(vm, 6);
            s.framesPerRow = IntArg(vm, 7);
            s.gridX = TruncInt32NaNMin(OptNumber(vm, 8, 0));
            s.gridY = TruncInt32NaNMin(OptNumber(vm, 9, 0));
        }
        break;
    case VL_OBJ_SPRITE: s.sourceKind = VL_FRAMESOURCE_SPRITES; break;
    case VL_OBJ_ANIM:
    case VL_OBJ_TEXTOBJECT:
        if (top > 3) return ERR_TOOMANYARGS;
        s.sourceKind = type == VL_OBJ_ANIM ? VL_FRAMESOURCE_ANIM : VL_FRAMESOURCE_TEXTOBJECT;
        break;
    default: return ERR_WRONGUSAGE;
    }
    // Linked sprites are left out because LinkSources reads their ids itself, from argument 3 on.
    if (s.sourceKind != VL_FRAMESOURCE_SPRITES) {
        s.sourceId = GetObjectIdArg(vm, 3);
        s.hasSourceId = 1;
    }
    return BuildAnimFromSource(vm, &s);
}
