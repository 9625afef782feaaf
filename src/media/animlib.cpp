// The anim library: its commands, constants and object lists, and the hooks
// through which the layers below reach anims (selection, object display,
// GetAttribute, sprites, brushes, the pending frees and the first display).

#include "media/animlib.h"

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/linkedfiles.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/graphicslib.h"
#include "image/animload.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "media/anim.h"
#include "media/animfile.h"
#include "media/animlayer.h"
#include "media/animplay.h"
#include "media/animsave.h"
#include "pixel/blit.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Connects script commands and the hooks of the lower layers to anim records. Commands read their
// arguments, look anims up with FindAnim, and free whatever holds a requested new id before they
// store a result under it. New frames are built as a set that passes to an anim or brush only on
// success; until then the failure paths release it. An anim with fromDisk set decodes its frames
// from a file it holds, so selection, scaling and attribute queries treat it separately.
// InitAnimLib registers commands, constants and object lists with the VM, while InstallAnimLib
// fills the hooks.
vlObjectHeader* AnimStreamList = nullptr;

namespace {

// Fractions are cut off, so 2.9 counts as 2; range checks are left to the callers.
int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// A size argument: a number or "n%" of total, truncated.
int32_t SizeArg(vlState* vm, int n, int32_t total) {
    return TruncInt32NaNMin(GetNumberOrPercentArg(vm, n, double(total), 1, nullptr));
}

// Returns the command's result count: 1 with the handle pushed for an automatic id, 0 for a number
// the script chose and therefore already knows.
int PushNew(vlState* vm, const vlNewObjectId& newId, const vlObjectId& id) {
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, id.handle);
    return 1;
}

// Settles the id a new anim will get. For a fixed number the anim holding it is freed here, before
// the new one is built, so callers do the checks that should spare the old anim first.
int ReplaceAnimId(vlState* vm, vlNewObjectId newId, vlObjectId* id) {
    if (newId.automatic) {
        *id = AutomaticObjectId();
        return 0;
    }
    *id = {newId.number, nullptr};
    return FreeAnimById(vm, *id, 0);
}

// The common loader's anim target.
int AddAnimFromFrames(vlState*, vlAnimFrameSource* s, vlFrameArrays* f, int32_t* delays) {
    const bool disk = s->fromDisk != 0;
    char* name = nullptr;
    if (disk) {
        // The anim gets its own copy of the path, terminator included, because s->fileName belongs
        // to the source description.
        const size_t n = std::strlen(s->fileName) + 1;
        name = static_cast<char*>(AllocMemory(n, 0));
        if (name == nullptr) return ERR_MEM;
        std::memcpy(name, s->fileName, n);
    }
    // Either the caller's table or one made here; the comparison with delays in the failure path
    // tells which.
    int32_t* stored = delays;
    if (stored == nullptr) {
        stored = static_cast<int32_t*>(AllocMemoryArray(size_t(f->frameCount), sizeof(int32_t), 0));
        if (stored == nullptr) {
            FreeMemory(name);
            return ERR_MEM;
        }
        for (int32_t i = 0; i < f->frameCount; i++) stored[i] = -1;
    }
    vlAnim* a = nullptr;
    if (AddAnimRecord(s->newId, f->width, f->height, f->frameCount, f->argb, f->bitmaps, f->masks, f->alphas,
                      s->transparentColour, s->loadAlpha, disk ? 1 : 0, s->deinterlace, &a) != 0) {
        FreeMemory(name);
        // On failure the caller still owns the delays it passed in, so only a table made here is
        // released.
        if (stored != delays) FreeMemory(stored);
        return ERR_MEM;
    }
    // Nothing can fail from here on, so ownership moves: the record takes the delays and, for a
    // disk anim, the name and the open file. The source's file pointer and *f are emptied so that
    // the caller's cleanup cannot release what the anim now holds.
    a->frameDelays = stored;
    if (disk) {
        a->fileName = name;
        a->file = s->sourceFile;
        s->sourceFile = nullptr;
    }
    *f = {};
    return 0;
}

// ---------------------------------------------------------------------------
// Hooks of the layers below

int SelectAnimTarget(vlState* vm, vlObjectId id, int32_t frame, int modify, vlSelectTarget* out) {
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, modify ? VL_FINDANIM_MODIFY : 0); err != 0) return err;
    // A disk anim has no stored frame that could be drawn into.
    if (a->fromDisk) return ERR_ANIMDISK;
    if (frame < 0 || frame >= a->frameCount) return ERR_ANIMFRAME;
    // The target receives the addresses of the mask and alpha slots, not the planes, so a plane
    // attached while the frame is selected lands in the anim. The frame arrays therefore have to
    // stay in place as long as the selection lasts.
    if (a->frameBitmaps[frame] == nullptr) return ERR_LOCKBMAP;
    *out = {a, a->frameBitmaps[frame], &a->frameMasks[frame], &a->frameAlphas[frame], a->width, a->height};
    return 0;
}

// In memory: the stored frame by reference; from disk: decoded, owned by
// the caller, at the file's size.
int AnimFrame(vlState* vm, vlObjectId id, int32_t frame, int findPending, vlAnimFrameImage* out) {
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, findPending ? VL_FINDANIM_PENDING : 0); err != 0) return err;
    if (frame < 0 || frame >= a->frameCount) return ERR_ANIMFRAME;
    *out = {};
    // The flags 0, 1 ask for the stored frame or the file's size; GetAnimFrameCmd and
    // AnimSpriteFrames pass 1, 0 to get frames of their own at the anim's size.
    if (const int err = GetAnimFrameBitmaps(a, frame, 0, 1, &out->bitmap, &out->mask, &out->alpha); err != 0)
        return err;
    if (out->bitmap == nullptr) return ERR_LOCKBMAP;
    out->owned = a->fromDisk;
    // The two sizes differ for a disk anim after ScaleAnim: a 320x200 file scaled to 640x400
    // reports width 320 and nominalWidth 640, and the scaling is left to whoever shows the frame.
    out->width = a->fromDisk ? a->sourceWidth : a->width;
    out->height = a->fromDisk ? a->sourceHeight : a->height;
    out->nominalWidth = a->width;
    out->nominalHeight = a->height;
    out->frames = a->frameCount;
    out->delay = GetAnimFrameDelay(a, frame);
    out->transparentColour = a->transparentColour;
    // Passed by address so that the caller can count on the anim's own lock; the pointer is valid
    // only as long as the record is.
    out->lock = &a->lockCount;
    return 0;
}

int AnimAttributes(vlState* vm, vlObjectId id, vlAnimAttributes* out) {
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, 0); err != 0) return err;
    out->width = a->width;
    out->height = a->height;
    out->transparentColour = a->transparentColour;
    out->frames = a->frameCount;
    // In memory the first frame answers for the whole anim. A disk anim has no stored planes to
    // look at, so its load settings answer: a transparent colour other than -1 means a mask, and
    // loadAlpha an alpha channel.
    out->hasMask = a->fromDisk ? a->transparentColour != -1 : a->frameMasks[0] != nullptr;
    out->hasAlpha = a->fromDisk ? a->loadAlpha : a->frameAlphas[0] != nullptr;
    return 0;
}

int32_t AnimDelay(vlState* vm, vlObjectId id, int32_t frame) {
    vlAnim* a = nullptr;
    // A missing anim gives 0 rather than an error, which the caller cannot tell from a real delay
    // of 0.
    if (FindAnim(vm, id, &a, 0) != 0) return 0;
    return GetAnimFrameDelay(a, frame);
}

// Collects all frames in a local set and writes *out only when the set is complete. The frames are
// the caller's to free, and a failure halfway releases those already fetched. For a disk anim this
// brings every frame into memory at once.
int AnimSpriteFrames(vlState* vm, vlObjectId id, vlFrameArrays* out) {
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, 0); err != 0) return err;
    vlFrameArrays f{};
    if (const int err = AllocFrameArrays(&f, a->frameCount); err != 0) return err;
    f.width = a->width;
    f.height = a->height;
    for (int32_t i = 0; i < a->frameCount; i++) {
        if (const int err = GetAnimFrameBitmaps(a, i, 1, 0, &f.bitmaps[i], &f.masks[i], &f.alphas[i]); err != 0) {
            FreeFrameArrays(&f);
            return err;
        }
    }
    *out = f;
    return 0;
}

// ---------------------------------------------------------------------------
// Commands

int LoadAnimCmd(vlState* vm) { return LoadAnimCore(vm, VL_OBJ_ANIM); }

// Only describes the job: a source image, a frame size, a count and a grid to cut along.
// BuildAnimFromSource does the cutting.
int CreateAnimCmd(vlState* vm) {
    CheckArgs(vm, 6, 8);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    vlAnimFrameSource s{};
    s.sourceId = GetObjectIdArg(vm, 2);
    s.hasSourceId = 1;
    s.frameWidth = IntArg(vm, 3);
    s.frameHeight = IntArg(vm, 4);
    s.frameCount = IntArg(vm, 5);
    s.framesPerRow = IntArg(vm, 6);
    s.gridX = TruncInt32NaNMin(OptNumber(vm, 7, 0));
    s.gridY = TruncInt32NaNMin(OptNumber(vm, 8, 0));
    vlObjectId id{};
    // Comes after all arguments are read, so an argument error leaves the old anim with this
    // number alone.
    if (const int err = ReplaceAnimId(vm, newId, &id); err != 0) return err;
    // Points to a local variable, so s must not be kept beyond this call.
    s.newId = &id;
    s.sourceKind = VL_FRAMESOURCE_IMAGE;
    s.targetKind = VL_OBJ_ANIM;
    s.cutMode = VL_CUT_GRID;
    s.transparentColour = -1;
    s.argumentCount = vmGetTop(vm);
    return BuildAnimFromSource(vm, &s);
}

int CopyAnimCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 2);
    vlAnim* source = nullptr;
    // Looked up before the target id is cleared, so a missing source costs no existing anim.
    if (const int err = FindAnim(vm, sourceId, &source, 0); err != 0) return err;
    // Has to precede ReplaceAnimId: copying anim 3 to 3 would free the source and then copy from
    // the freed record.
    if (!newId.automatic && vlObjectId{newId.number, nullptr} == sourceId) return ERR_WRONGUSAGE;
    vlObjectId id{};
    if (const int err = ReplaceAnimId(vm, newId, &id); err != 0) return err;
    if (const int err = DuplicateAnim(vm, source, &id); err != 0) return err;
    return PushNew(vm, newId, id);
}

int FreeAnimCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return FreeAnimById(vm, GetObjectIdArg(vm, 1), 1);
}

int ScaleAnimCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    // A selected frame is reached through addresses inside the frame arrays (see
    // SelectAnimTarget), and scaling replaces those arrays.
    if (AnimSelectedAsOutput(id)) return ERR_MODIFYAANIM;
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, VL_FINDANIM_MODIFY); err != 0) return err;
    // Percentages refer to the current size, so 50% given twice takes a width of 320 to 160 and
    // then to 80.
    int32_t width = SizeArg(vm, 2, a->width), height = SizeArg(vm, 3, a->height);
    const int smooth = TruncInt32NaNMin(OptNumber(vm, 4, 0)) != 0;
    if (const int err = ResolveKeepAspect(a->width, a->height, &width, &height); err != 0) return err;
    // Nothing is touched here, the smoothing flag included. The test follows ResolveKeepAspect
    // because it needs the final numbers.
    if (width == a->width && height == a->height) return 0;
    if (width > kMaxBitMapSize || height > kMaxBitMapSize) return ERR_MEM;
    // Only the wanted size and the smoothing flag are recorded. sourceWidth and sourceHeight keep
    // the file's size, so repeated scaling still starts from the original pixels, whereas frames
    // in memory are replaced each time.
    if (a->fromDisk) {
        a->width = width;
        a->height = height;
        a->smoothScale = smooth;
        return 0;
    }
    // Every frame is scaled into new sets first; the anim takes them only
    // when all succeeded.
    vlFrameArrays old{a->width, a->height, a->frameCount, a->frameBitmaps, a->frameMasks, a->frameAlphas,
                      a->frameARGB};
    vlFrameArrays scaled{};
    if (const int err = ScaleFrameArrays(&old, width, height, smooth, &scaled); err != 0) return err;
    // old borrows the anim's own arrays, so this frees them and leaves the anim with stale
    // pointers until the four assignments below. Nothing that can fail or look at the anim may
    // come in between.
    FreeFrameArrays(&old);
    a->frameBitmaps = scaled.bitmaps;
    a->frameMasks = scaled.masks;
    a->frameAlphas = scaled.alphas;
    a->frameARGB = scaled.argb;
    a->width = a->sourceWidth = width;
    a->height = a->sourceHeight = height;
    a->smoothScale = smooth;
    return 0;
}

int ModifyAnimFramesCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t count = IntArg(vm, 2);
    const int32_t position = TruncInt32NaNMin(OptNumber(vm, 3, 0));
    // The last argument is 0 here and 1 in ModifyAnimLayerFrames, which calls the same function
    // after making the layer's anim private.
    return ChangeAnimFrameCount(vm, id, count, position, 0);
}

int SetAnimFrameDelayCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t frame = IntArg(vm, 2);
    const int32_t delay = IntArg(vm, 3);
    // Keeps scripts from storing a negative value, since -1 in the table stands for a frame
    // without its own delay.
    if (delay < 0) return ERR_WRONGUSAGE;
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, 0); err != 0) return err;
    // Scripts count from 1: with 5 frames, 5 writes frameDelays[4], while 0 and 6 are refused.
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    a->frameDelays[frame - 1] = delay;
    return 0;
}

int GetAnimFrameCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t frame = IntArg(vm, 2);
    const vlObjectId animId = GetObjectIdArg(vm, 3);
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, animId, &a, 0); err != 0) return err;
    if (frame < 1 || frame > a->frameCount) return ERR_ANIMFRAME;
    vlObjectId id{};
    // The anim and the frame number are checked first, so a wrong request does not cost the brush
    // that holds the new id.
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    // Owns the bitmap and planes through the early returns below, until Release gives them up to
    // the brush.
    vlOwnedImage set;
    if (const int err = GetAnimFrameBitmaps(a, frame - 1, 1, 0, &set.bitmap, &set.mask, &set.alpha); err != 0)
        return err;
    // The cast turns a transparent colour of -1, meaning none, into 0xFFFFFFFF, which lies outside
    // the 0x00RRGGBB range.
    if (const int err = AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, a->width, a->height, a->width, 0, nullptr,
                                            set.bitmap, uint32_t(a->transparentColour), set.mask, set.alpha,
                                            nullptr);
        err != 0)
        return err;
    set.Release();
    return PushNew(vm, newId, id);
}

int LoadAnimFrameCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    int32_t frame = IntArg(vm, 2);
    const std::string file = ResolveFileArg(vm, 3, 0, nullptr);
    int32_t transparency = -1, loadAlpha = 0, deinterlace = 0;
    // The fourth argument is either a table or a bare number, which sets only the transparent
    // colour; options not given keep the defaults above.
    if (vmGetTop(vm) == 4) {
        if (vmType(vm, 4) == VL_TTABLE) {
            GetTableIntField(vm, 4, "transparency", &transparency, nullptr);
            GetTableIntField(vm, 4, "loadalpha", &loadAlpha, nullptr);
            GetTableIntField(vm, 4, "deinterlace", &deinterlace, nullptr);
        } else {
            transparency = CheckInteger(vm, 4);
        }
    }
    vlObjectId id{};
    // Runs before the file is opened, so after a later failure a fixed id has no brush.
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    vlAnimHandle* h = nullptr;
    int32_t width = 0, height = 0, frames = 0, alpha = 0;
    if (const int err = OpenAnimFile(file.c_str(), deinterlace, &h, &width, &height, &frames, &alpha); err != 0)
        return err;
    // Closes the file on every return from here on, which is why the paths below have no closing
    // call.
    struct Closer {
        vlAnimHandle* h;
        ~Closer() { CloseAnimFile(h); }
    } closer{h};
    if (loadAlpha != 0 && alpha == 0) {
        SetErrorString(file.c_str());
        return ERR_NOALPHA;
    }
    // -1 asks for the last frame: with 12 frames it becomes 12 and index 11 is read. The range
    // check comes afterwards and also catches a file with no frames.
    if (frame == -1) frame = frames;
    if (frame < 1 || frame > frames) return ERR_ANIMFRAME;
    uint32_t* pixels = ReadAnimFileFrame(h, frame - 1, loadAlpha);
    if (pixels == nullptr) return ERR_LOADFRAME;
    vlOwnedImage set;
    // The alpha slot is passed only when alpha was asked for; otherwise set.alpha stays empty and
    // the brush gets none.
    const int err = FrameFromARGB(pixels, width, height, transparency, &set.bitmap, &set.mask,
                                  loadAlpha != 0 ? &set.alpha : nullptr);
    // Comes before the error check so that both outcomes release the pixels, and while the handle
    // they came from is still open.
    FreeAnimFileFrame(h, pixels);
    if (err != 0) return err;
    if (const int e = AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, set.bitmap,
                                          uint32_t(transparency), set.mask, set.alpha, nullptr);
        e != 0)
        return e;
    // The brush holds the bitmap and planes now; without this, set would free them on return.
    set.Release();
    return PushNew(vm, newId, id);
}

int IsAnimCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const std::string file = ResolveFileArg(vm, 1, 0, nullptr);
    vmPushNumber(vm, IdentifyAnimFile(file.c_str()) ? 1 : 0);
    return 1;
}

// The pair of null pointers ends the table and has to stay last, because no count is passed along
// with it.
const vlCommandEntry kAnimCommands[] = {
    {"FreeAnim", FreeAnimCmd},
    {"ScaleAnim", ScaleAnimCmd},
    {"LoadAnimFrame", LoadAnimFrameCmd},
    {"LoadAnim", LoadAnimCmd},
    {"IsAnim", IsAnimCmd},
    {"CreateAnim", CreateAnimCmd},
    {"CopyAnim", CopyAnimCmd},
    {"GetAnimFrame", GetAnimFrameCmd},
    {"ModifyAnimFrames", ModifyAnimFramesCmd},
    {"SelectAnim", SelectAnimCmd},
    {"SetAnimFrameDelay", SetAnimFrameDelayCmd},
    // Playback and showing frames (animplay.cpp).
    {"PlayAnim", PlayAnimCmd},
    {"PlayAnimDisk", PlayAnimDiskCmd},
    {"DisplayAnimFrame", DisplayAnimFrameCmd},
    // Saving anims and anim streams (animsave.h).
    {"SaveAnim", SaveAnimCmd},
    {"BeginAnimStream", BeginAnimStreamCmd},
    {"WriteAnimFrame", WriteAnimFrameCmd},
    {"FinishAnimStream", FinishAnimStreamCmd},
    {nullptr, nullptr},
};

const vlConstantEntry kAnimConstants[] = {
    {"DEINTERLACE_DEFAULT", nullptr, 0},
    {"DEINTERLACE_DOUBLE", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

int InitAnimLib(vlState* vm) {
    // The globals table is pushed as the target of the registration, which makes the commands
    // global functions; vmSetTop with -2 drops it again.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, kAnimCommands, 0);
    vmSetTop(vm, -2);
    if (const int err = RegisterLibraryName(kAnimCommands, "anim"); err != 0) return err;
    RegisterConstants(vm, kAnimConstants, 0);
    // A failed registration only hides anims from the generic queries.
    RegisterObjectList(&AnimList);
    RegisterObjectList(&AnimStreamList);
    return 0;
}

// Needs no VM and cannot fail, unlike InitAnimLib. It only assigns function pointers, so running
// it again changes nothing in the hooks set here.
void InstallAnimLib() {
    SelectServices.anim = SelectAnimTarget;
    AnimFrameHook = AnimFrame;
    AnimAttributeHook = AnimAttributes;
    AnimFrameDelayHook = AnimDelay;
    AnimSpriteFramesHook = AnimSpriteFrames;
    FlushAnimFreesHook = FlushAnimFrees;
    FirstDisplayAnimHook = RebuildAnimBitmaps;
    // Filled by position, so the order has to match the members of the struct; the same holds for
    // AnimTargetOps.
    AnimFileOps = {OpenAnimFile, ReadAnimFileFrame, GetAnimFileFrameDelay, AnimFileWorkBytes, IsIFFAnim,
                   CloseAnimFile};
    AnimTargetOps = {ReplaceAnimId, AddAnimFromFrames};
    // Anim layers (animlayer.cpp).
    InstallAnimLayers();
}
