// Anim saving and anim streams.

#include "media/animsave.h"

#include <cstring>
#include <new>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "display/geometry.h"
#include "display/imagesave.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "media/anim.h"
#include "media/animlib.h"
#include "media/aviwriter.h"
#include "media/mediaio.h"
#include "pixel/bitmapset.h"
#include "pixel/frame.h"
#include "pixel/quantize.h"
#include "platform/bitmap.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/gif.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "plugins/plugin.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// The two built-in formats. OpenOutput looks up any other number among the plug-ins' saver format
// ids. 0 is also what the commands use when the format argument is left out.
constexpr int32_t kFormatGIF = 0;
constexpr int32_t kFormatMJPEG = 1;

// A stream reads this record twice. OpenOutput takes quality, fps and useAlpha once for the whole
// file, while dither, colors, transparency, optimize, delay, x and y count per frame written. A
// transparency of -1 means no transparent colour.
struct SaveOptions {
    int32_t dither = 0;
    int32_t colors = 256;
    int32_t transparency = -1;
    int32_t optimize = 1;
    int32_t quality = 90;
    int32_t fps = 25;
    int32_t useAlpha = 0;
    int32_t delay = 0;
    int32_t x = 0, y = 0;
};

// Without a table at index the record keeps its defaults, so leaving the options out is no error.
void ReadOptions(vlState* vm, int index, SaveOptions* o) {
    if (vmGetTop(vm) < index || vmType(vm, index) != VL_TTABLE) return;
    GetTableIntField(vm, index, "dither", &o->dither, nullptr);
    GetTableIntField(vm, index, "colors", &o->colors, nullptr);
    GetTableIntField(vm, index, "transparency", &o->transparency, nullptr);
    GetTableIntField(vm, index, "optimize", &o->optimize, nullptr);
    GetTableIntField(vm, index, "quality", &o->quality, nullptr);
    GetTableIntField(vm, index, "fps", &o->fps, nullptr);
    GetTableIntField(vm, index, "usealpha", &o->useAlpha, nullptr);
    GetTableIntField(vm, index, "delay", &o->delay, nullptr);
    GetTableIntField(vm, index, "x", &o->x, nullptr);
    GetTableIntField(vm, index, "y", &o->y, nullptr);
}

// At least 2, because WriteOutputFrame hands the reducer one less than this, and at most 256, the
// size of its palette: 2 gives 1 and 256 gives 255.
bool ColorsValid(const SaveOptions& o) { return o.colors >= 2 && o.colors <= 256; }

// Only plug-ins of this interface's own architecture are called.
using vlmedia::Callable;

// Built-in formats have no plug-in and so no flags. formatIndex is the position OpenOutput found
// in the plug-in's format table.
uint32_t FormatFlags(const vlAnimStream* s) {
    return s->plugin != nullptr ? s->plugin->animSaverFormats[s->formatIndex].flags : 0;
}

// Opens the stream's writer for the file. 0 or the writer's error.
int OpenOutput(const char* file, const SaveOptions& o, vlAnimStream* s) {
    // Kept in the stream because WriteAnimFrame later tests its own transparency option against
    // it.
    s->useAlpha = o.useAlpha != 0;
    if (s->format == kFormatGIF) {
        // Makes AllocIndexes provide a pen buffer and WriteOutputFrame reduce each frame into it.
        s->indexed = 1;
        vlGIFWriter* g = nullptr;
        const int err = BeginGIFFile(file, s->width, s->height, &g);
        s->writer = g;
        return err;
    }
    // Timing comes from fps alone here, as the chunk writer is given no frame delay. The stream
    // stays unindexed, so frames go out as bitmaps.
    if (s->format == kFormatMJPEG) {
        vlAVIWriter* a = nullptr;
        const int err = AVIWriterOpen(file, o.fps, s->width, s->height, o.quality, 0, GetDisplayFileName(file), &a);
        s->writer = a;
        return err;
    }
    // The first loaded plug-in that lists the format decides. If it then refuses, its error is
    // returned and no later plug-in is tried.
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
        if ((p->self.capabilities & VL_PLUGCAP_ANIMSAVER) == 0 || p->animSaverFormats == nullptr) continue;
        int32_t index = 0;
        const vlPluginSaverFormat* f = p->animSaverFormats;
        // The table ends at an entry with neither name nor id. index runs along with f so that
        // FormatFlags can find the entry again.
        for (; f->name != nullptr || f->id != 0; ++f, ++index) {
            if (int32_t(f->id) == s->format) break;
        }
        if (f->name == nullptr && f->id == 0) continue;
        // Flag 4 marks a format that takes alpha. This is tested before any file is begun, so
        // there is nothing to undo.
        if (s->useAlpha && (f->flags & 4) == 0) return ERR_SAVERALPHA;
        s->plugin = p;
        s->formatIndex = index;
        // Flag 1 marks a format that takes true colour; without it the frames are reduced to pens.
        s->indexed = (f->flags & 1) == 0;
        if (!Callable(p) || p->BeginAnimStream == nullptr) return ERR_SAVEANIM;
        // The saver writes a new file that takes the target's place when
        // the stream is finished.
        char target[VL_PATH_SIZE];
        if (!FileOpenForSaver(file, &s->replacement, target, sizeof target)) {
            SetErrorString(file);
            return ERR_WRITEFILE;
        }
        // Bit 1 asks for pens and bit 4 for alpha: an indexed stream without alpha passes 1, a
        // true-colour one with alpha passes 4.
        const uint32_t mode = (s->indexed ? 1u : 0u) | (s->useAlpha ? 4u : 0u);
        s->writer = reinterpret_cast<vlBeginAnimStreamFunc>(p->BeginAnimStream)(target, s->width, s->height, mode,
                                                                                 o.quality, o.fps);
        // The replacement has to be closed here, since callers return at once on an error from
        // OpenOutput and do not call FinishOutput.
        if (s->writer == nullptr) {
            FileCommit(s->replacement, 0);
            s->replacement = nullptr;
            return ERR_SAVEANIM;
        }
        return 0;
    }
    return ERR_UNKNOWNANMOUT;
}

// Finishes the writer (the file complete). 0 or the writer's error.
int FinishOutput(vlAnimStream* s) {
    // The writer is taken out of the stream first, so a second call finds null and returns 0
    // instead of finishing it twice.
    void* writer = s->writer;
    s->writer = nullptr;
    if (writer == nullptr) return 0;
    if (s->format == kFormatGIF) return FinishGIFFile(static_cast<vlGIFWriter*>(writer));
    if (s->format == kFormatMJPEG) return AVIWriterClose(static_cast<vlAVIWriter*>(writer));
    if (Callable(s->plugin) && s->plugin->FinishAnimStream != nullptr)
        reinterpret_cast<vlFinishAnimStreamFunc>(s->plugin->FinishAnimStream)(writer);
    // Only after the plug-in has finished, as it may write to the file until then. The commit's
    // result alone decides success for plug-in formats.
    const int kept = FileCommit(s->replacement, 1);
    s->replacement = nullptr;
    return kept ? 0 : ERR_WRITE;
}

// A plug-in's frame: pens with their palette, or the set's ARGB words.
int WritePluginAnimFrame(vlAnimStream* s, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t delay,
                         const uint32_t* palette, int32_t colourCount, int32_t transparency,
                         const uint8_t* indexes) {
    if (!Callable(s->plugin) || s->plugin->WriteAnimFrame == nullptr) return ERR_SAVEANIM;
    vlPluginAnimFrame f{};
    f.delay = delay;
    f.format = uint32_t(s->format);
    uint32_t* argb = nullptr;
    // Pens take one byte per pixel and ARGB words four, so a row of a 640 wide stream is 640 or
    // 2560 bytes.
    if (indexes != nullptr) {
        f.pixels = const_cast<uint8_t*>(indexes);
        f.palette = const_cast<uint32_t*>(palette);
        f.bytesPerRow = s->width;
        f.colourCount = colourCount;
        if (transparency != -1) {
            f.flags |= 2;
            // The transparent colour has the last palette entry, the same place WriteOutputFrame
            // gives the GIF writer.
            f.transparentIndex = colourCount - 1;
        }
    } else {
        argb = BitMapToARGB(bitmap, s->width, s->height, mask, alpha, transparency, s->useAlpha ? 1 : 0);
        if (argb == nullptr) return ERR_MEM;
        f.pixels = argb;
        f.bytesPerRow = s->width * 4;
        // Flag 1 needs both an alpha plane in this frame and a format that takes alpha.
        if (alpha != nullptr && (FormatFlags(s) & 4) != 0) f.flags |= 1;
    }
    const int ok = reinterpret_cast<vlWriteAnimFrameFunc>(s->plugin->WriteAnimFrame)(s->writer, &f, nullptr);
    // Null in the pen case, where the pixels belong to the caller. The ARGB words live only for
    // this call.
    FreeMemory(argb);
    // The plug-in answers non-zero for success, the reverse of the codes returned here.
    return ok != 0 ? 0 : ERR_SAVEANIM;
}

// One frame of the stream's size through its writer; indexes (width x
// height bytes) for indexed streams.
int WriteOutputFrame(vlAnimStream* s, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t delay,
                     const SaveOptions& o, uint8_t* indexes) {
    if (bitmap == nullptr) return ERR_LOCKBMAP;
    uint32_t palette[256] = {};
    // The entry kept for the transparent colour (or free) is one of the
    // "colors".
    int32_t count = o.colors - 1;
    // count is passed by address, and the writers below use the value left in it. If it is 16
    // afterwards, the transparent pen is 15.
    if (s->indexed) {
        vlBitMapLock lock{};
        if (LockVLBitMap(bitmap, &lock) == 0) return ERR_LOCKBMAP;
        const int ok = ReduceColors(lock.base, lock.format, lock.bytesPerPixel, s->width, s->height, lock.rowLength,
                                    indexes, palette, &count, o.transparency, o.transparency == -1 ? 1 : 0,
                                    o.dither);
        // Unlocked before the result is tested, so a failed reduction does not leave the bitmap
        // locked.
        UnLockVLBitMap(&lock);
        if (!ok) return ERR_MEM;
    }
    if (s->format == kFormatGIF) {
        return WriteGIFFrame(static_cast<vlGIFWriter*>(s->writer), indexes, s->width, s->height, delay, palette, count,
                             o.transparency != -1 ? count - 1 : -1, o.optimize);
    }
    if (s->format == kFormatMJPEG)
        return AVIWriteChunk(static_cast<vlAVIWriter*>(s->writer), bitmap, s->width, s->height);
    // A null index buffer is what makes WritePluginAnimFrame choose ARGB words.
    return WritePluginAnimFrame(s, bitmap, mask, alpha, delay, palette, count, o.transparency,
                                s->indexed ? indexes : nullptr);
}

// Null means either that the stream needs no buffer or that memory ran out, so callers test
// s->indexed along with it.
uint8_t* AllocIndexes(const vlAnimStream* s) {
    return s->indexed ? static_cast<uint8_t*>(AllocMemoryArray(size_t(s->width), size_t(s->height), 0)) : nullptr;
}

// Number and handle must both match. link receives the address of the pointer that leads to the
// stream, the list head itself for the first one, so CloseStream can unlink without a second
// search. It is left untouched when nothing is found.
vlAnimStream* FindStream(vlObjectId id, vlObjectHeader*** link) {
    for (vlObjectHeader** l = &AnimStreamList; *l != nullptr; l = &(*l)->next) {
        if ((*l)->number == id.number && (*l)->handle == id.handle) {
            if (link != nullptr) *link = l;
            return static_cast<vlAnimStream*>(*l);
        }
    }
    return nullptr;
}

// Only an id without a handle has a number worth naming in the message.
int StreamNotFound(vlObjectId id) {
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDANIMSTREAM;
}

// Unlinks, finishes and frees the stream. The writer's error or 0.
int CloseStream(vlState* vm, vlObjectHeader** link) {
    // The stream leaves the list before its writer is finished, and it is freed whatever the
    // writer returns. Afterwards link leads to the next stream.
    auto* s = static_cast<vlAnimStream*>(*link);
    *link = s->next;
    const int err = FinishOutput(s);
    FreeObjectDataList(vm, &s->data);
    FreeMemory(s);
    return err;
}

}  // namespace

// Uses a stream on the stack that never enters AnimStreamList, so the file is opened, filled and
// finished within this call. Options and anim are checked before OpenOutput, so a bad argument
// begins no file.
int SaveAnimCmd(vlState* vm) {
    CheckArgs(vm, 2, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const std::string file = CheckString(vm, 2, nullptr);
    const int32_t format = TruncInt32NaNMin(OptNumber(vm, 3, kFormatGIF));
    SaveOptions o;
    ReadOptions(vm, 4, &o);
    if (o.useAlpha != 0 && o.transparency != -1) return ERR_MASKNALPHA;
    if (!ColorsValid(o)) return ERR_WRONGUSAGE;
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, 0); err != 0) return err;
    vlAnimStream s{};
    s.width = a->width;
    s.height = a->height;
    s.format = format;
    if (const int err = OpenOutput(file.c_str(), o, &s); err != 0) return err;
    uint8_t* indexes = AllocIndexes(&s);
    // Running out of memory does not return here: the loop is skipped and the opened writer still
    // gets finished below.
    int err = s.indexed && indexes == nullptr ? ERR_MEM : 0;
    for (int32_t i = 0; i < a->frameCount && err == 0; i++) {
        // Frames not made into bitmaps yet (before the first display) and
        // disk frames come as sets of their own.
        const bool owned = a->fromDisk || a->frameBitmaps[i] == nullptr;
        vlOwnedImage set;
        err = GetAnimFrameBitmaps(a, i, owned ? 1 : 0, 0, &set.bitmap, &set.mask, &set.alpha);
        // The delay comes from the anim's own frame, not from the delay option.
        if (err == 0) err = WriteOutputFrame(&s, set.bitmap, set.mask, set.alpha, GetAnimFrameDelay(a, i), o, indexes);
        // These bitmaps still belong to the anim, so the set must let go of them before it ends
        // with this pass.
        if (!owned) set.Release();
    }
    FreeMemory(indexes);
    const int finished = FinishOutput(&s);
    // A frame's error comes before the one from finishing, which is often only its consequence.
    return err != 0 ? err : finished;
}

int BeginAnimStreamCmd(vlState* vm) {
    CheckArgs(vm, 4, 6);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const std::string file = CheckString(vm, 2, nullptr);
    const int32_t width = TruncInt32NaNMin(CheckNumber(vm, 3));
    const int32_t height = TruncInt32NaNMin(CheckNumber(vm, 4));
    const int32_t format = TruncInt32NaNMin(OptNumber(vm, 5, kFormatGIF));
    SaveOptions o;
    ReadOptions(vm, 6, &o);
    if (file.empty() || width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    // Frames of the stream's size are made for every frame written.
    if (!PictureFits(width, height)) return ERR_MEM;
    vlObjectId id{newId.number, nullptr};
    // An open stream of the same number is finished first, so its file is complete before the new
    // one is opened. It is gone even if that opening then fails.
    if (newId.automatic) {
        id = AutomaticObjectId();
    } else if (vlObjectHeader** link = nullptr; FindStream(id, &link) != nullptr) {
        CloseStream(vm, link);
    }
    // Built on the stack, so a failed opening leaves no record in the list.
    vlAnimStream s{};
    s.width = width;
    s.height = height;
    s.format = format;
    if (const int err = OpenOutput(file.c_str(), o, &s); err != 0) return err;
    void* block = AllocMemory(sizeof(vlAnimStream), 1);
    if (block == nullptr) {
        FinishOutput(&s);
        return ERR_MEM;
    }
    // From here the listed copy owns the writer; the one on the stack must not be finished as
    // well.
    auto* stream = new (block) vlAnimStream(s);
    stream->type = VL_OBJ_ANIMSTREAM;
    stream->next = nullptr;
    AssignObjectId(stream, &id);
    vlObjectHeader** link = &AnimStreamList;
    while (*link != nullptr) link = &(*link)->next;
    *link = stream;
    // Only an automatic stream returns a value, the handle that later calls pass as its id.
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, id.handle);
    return 1;
}

int WriteAnimFrameCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const vlObjectId streamId = GetObjectIdArg(vm, 1);
    const vlObjectId brushId = GetObjectIdArg(vm, 2);
    SaveOptions o;
    ReadOptions(vm, 3, &o);
    if (!ColorsValid(o)) return ERR_WRONGUSAGE;
    vlAnimStream* s = FindStream(streamId, nullptr);
    if (s == nullptr) return StreamNotFound(streamId);
    // What counts is the alpha choice made when the stream was opened; a usealpha given with the
    // frame has no effect.
    if (o.transparency != -1 && s->useAlpha) return ERR_MASKNALPHA;
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, brushId, &b, 0); err != 0) return err;
    const int32_t x = ResolveXPos(o.x, b->width, s->width, 0.0);
    const int32_t y = ResolveYPos(o.y, b->height, s->height, 0.0);
    vlOwnedImage composed;
    vlBitMap* bitmap = b->bitmap;
    vlPlane* mask = b->mask;
    vlPlane* alpha = b->alpha;
    // A brush of exactly the stream's size at 0, 0 is written from its own planes without a copy.
    // A 100 x 50 brush on a 200 x 100 stream is composed first.
    if (x != 0 || y != 0 || b->width != s->width || b->height != s->height) {
        // The brush on a frame of the stream's size, filled with the
        // transparent colour (black without one).
        composed.bitmap = AllocVLBitMapLike(b->bitmap, s->width, s->height);
        if (composed.bitmap == nullptr) return ERR_MEM;
        RectFill(composed.bitmap, 0, 0, s->width, s->height, o.transparency != -1 ? uint32_t(o.transparency) : 0);
        // At most one plane is made, alpha before mask, and the copying below tests them in the
        // same order.
        if (b->alpha != nullptr) {
            composed.alpha = AllocAlphaBitMap(s->width, s->height, 1);
            if (composed.alpha == nullptr) return ERR_MEM;
        } else if (b->mask != nullptr) {
            composed.mask = AllocMaskBitMap(composed.bitmap, s->width, s->height, 1);
            if (composed.mask == nullptr) return ERR_MEM;
        }
        int32_t sx = 0, sy = 0, dx = x, dy = y, w = b->width, h = b->height;
        ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, b->width, b->height, s->width, s->height, 0);
        // A brush wholly outside the frame is no error; the frame is then written as the plain
        // fill.
        if (w > 0 && h > 0) {
            BltBitMap(b->bitmap, sx, sy, composed.bitmap, dx, dy, w, h);
            if (composed.alpha != nullptr) MergeAlphaChannel(b->alpha, sx, sy, composed.alpha, dx, dy, w, h, 0, 0);
            else if (composed.mask != nullptr) MaskBltTemplate(b->mask, sx, sy, composed.mask, dx, dy, w, h, 2);
        }
        bitmap = composed.bitmap;
        mask = composed.mask;
        alpha = composed.alpha;
    }
    uint8_t* indexes = AllocIndexes(s);
    if (s->indexed && indexes == nullptr) return ERR_MEM;
    // An error here leaves the stream open and listed, so it still has to be finished.
    const int err = WriteOutputFrame(s, bitmap, mask, alpha, o.delay, o, indexes);
    FreeMemory(indexes);
    return err;
}

int FinishAnimStreamCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlObjectHeader** link = nullptr;
    if (FindStream(id, &link) == nullptr) return StreamNotFound(id);
    // A file that could not be completed is an error of this command too.
    return CloseStream(vm, link);
}

// CloseStream unlinks the head on each pass even when its writer fails, so the loop ends. The
// writers' errors are dropped.
void FinishAllAnimStreams(vlState* vm) {
    while (AnimStreamList != nullptr) CloseStream(vm, &AnimStreamList);
}
