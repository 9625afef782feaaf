/*
 * Chooses what carries out path work, a plug-in's functions or the built-in Cairo back end, and
 * holds the path style that script commands change. FindVectorBackEnd keeps its choice in gFound,
 * and the path commands call through the table it returns. Calls that need a style get a block
 * built afresh from gStyle and the current draw style, so a changed setting counts from the next
 * call. ResetVectorState drops both style and choice, while FreeVectorState first releases font
 * data that needs the back end.
 */
#include "vector/backend.h"

#include "core/errors.h"
#include "host/lazylibs.h"
#include "pixel/drawstyle.h"
#include "platform/platform.h"
#include "plugins/plugin.h"
#include "text/font.h"
#include "text/fontcache.h"
#include "vector/path.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmhost.h"
#include "vm/vmapi.h"

bool BuiltinVectorBackEndOff = false;

namespace {

// Owns its dash array, which DashesOff frees.
vlPathStyle gStyle{};
int32_t gForcePathUse = 0;
// Null until a search succeeds; later searches return it unchanged until ResetVectorState clears
// it.
const vlVectorBackEnd* gFound = nullptr;
// The functions of the plug-in that serves, when one does.
vlVectorBackEnd gPlugin{};

// The compiler cannot check this cast, so F must match the plug-in function's real signature.
template <typename F>
F As(vlPluginFunc f) {
    return reinterpret_cast<F>(f);
}

// Pointer and count are cleared together, so no style block built later refers to the freed array.
void DashesOff() {
    FreeMemory(gStyle.dashes);
    gStyle.dashes = nullptr;
    gStyle.dashCount = 0;
    gStyle.dashOffset = 0.0;
}

// The global style block: the path style, anti-aliasing from the draw
// style.
vlPathStyleBlock GlobalBlock() { return MakeStyleBlock(gStyle, *GetDrawStyle()); }

// The call keeps only a pointer to block, so the block must outlive it. The box fields start at
// zero and are filled in by getPathExtents.
vlPathExtentsCall Extents(const vlPath* p, const vlPathStyleBlock* block, int32_t filled, int32_t lineWidth) {
    vlPathExtentsCall call{};
    call.path = p->buffer;
    call.style = block;
    call.filled = filled;
    call.lineWidth = lineWidth;
    return call;
}

// The one argument, truncated, stored without a range test.
int StoreIntArg(vlState* vm, int32_t* field) {
    CheckArgs(vm, 1, 1);
    *field = TruncInt32NaNMin(CheckNumber(vm, 1));
    return 0;
}

}  // namespace

// A plug-in goes before the built-in back end, and BuiltinVectorBackEndOff does not affect it.
// Failures are not remembered, so the next call searches again.
int FindVectorBackEnd(const vlVectorBackEnd** out) {
    if (gFound == nullptr) {
        if (const vlPluginInfo* i = VectorPlugin; i != nullptr) {
            // The initialisers are positional and must follow the field order of vlVectorBackEnd.
            gPlugin = {As<vlGetPathExtentsFunc>(i->GetPathExtents),   As<vlDrawPathFunc>(i->DrawPath),
                       As<vlTranslatePathFunc>(i->TranslatePath),     As<vlGetCurrentPointFunc>(i->GetCurrentPoint),
                       As<vlCreateVectorFontFunc>(i->CreateVectorFont), As<vlFreeVectorFontFunc>(i->FreeVectorFont)};
            gFound = &gPlugin;
        } else if (!BuiltinVectorBackEndOff) {
            // The own back end draws with Cairo, loaded at its first use.
            if (!vlhost::LoadLazyLibrary(&vlLazyCairo)) {
                SetErrorString(vlLazyCairo.soname);
                // Leaves before *out is written, so callers must test the result first.
                return ERR_OPENLIB;
            }
            gFound = &BuiltinVectorBackEnd;
        }
    }
    *out = gFound;
    return gFound != nullptr ? 0 : ERR_VECGFXPLUGIN;
}

// Never searches or loads anything, so it gives null until FindVectorBackEnd has succeeded.
const vlVectorBackEnd* ActiveVectorBackEnd() { return gFound; }

vlPathStyle* GetPathStyle() { return &gStyle; }

// The dash array is shared, not copied: a block must not be used after DashesOff has run.
vlPathStyleBlock MakeStyleBlock(const vlPathStyle& path, const vlDrawStyle& draw) {
    vlPathStyleBlock b{};
    b.join = path.join;
    b.cap = path.cap;
    b.fillRule = path.fillRule;
    b.antialias = (draw.formFlags & ANTIALIAS) != 0 ? 1 : 0;
    b.dashOffset = path.dashOffset;
    b.dashes = path.dashes;
    b.dashCount = path.dashCount;
    return b;
}

int32_t ForcePathUseFlag() { return gForcePathUse; }

// The dashes must go before gStyle is overwritten, or their only pointer would be lost.
void ResetVectorState() {
    DashesOff();
    gStyle = vlPathStyle{};
    gForcePathUse = 0;
    gFound = nullptr;
}

void FreeVectorState() {
    DashesOff();
    // Must come before the reset, because ReleaseFontVectorData frees through gFound.
    if (gFound != nullptr) FreeAllFontVectorData();
    ResetVectorState();
}

void ReleaseFontVectorData(vlFont* font) {
    if (font == nullptr || font->vectorFont == nullptr) return;
    if (gFound != nullptr) gFound->freeVectorFont(font->vectorFont);
    // Makes a repeated call return early instead of freeing twice.
    font->vectorFont = nullptr;
}

// ---------------------------------------------------------------------------
// Commands

int GetPathExtentsCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlVectorBackEnd* b = nullptr;
    if (const int err = FindVectorBackEnd(&b); err != 0) return err;
    vlPath* p = nullptr;
    if (const int err = FindPath(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    double box[4] = {0.0, 0.0, 0.0, 0.0};
    // A path without a buffer skips the back end and yields four zeros.
    if (p->buffer != nullptr) {
        const vlDrawStyle& draw = *GetDrawStyle();
        const vlPathStyleBlock block = GlobalBlock();
        vlPathExtentsCall call = Extents(p, &block, draw.fillStyle != FILLNONE ? 1 : 0, draw.lineWidth);
        b->getPathExtents(&call);
        box[0] = call.x1;
        box[1] = call.y1;
        box[2] = call.x2;
        box[3] = call.y2;
    }
    for (const double v : box) vmPushNumber(vm, v);
    return 4;
}

int GetCurrentPointCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlVectorBackEnd* b = nullptr;
    if (const int err = FindVectorBackEnd(&b); err != 0) return err;
    vlPath* p = nullptr;
    if (const int err = FindPath(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    double x = 0.0, y = 0.0;
    if (p->buffer != nullptr) {
        const vlPathStyleBlock block = GlobalBlock();
        b->getCurrentPoint(p->buffer, &block, &x, &y);
    }
    vmPushNumber(vm, x);
    vmPushNumber(vm, y);
    return 2;
}

int TranslatePathCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    vlPath* p = nullptr;
    if (const int err = FindPath(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    const double dx = CheckNumber(vm, 2), dy = CheckNumber(vm, 3);
    // A zero move or an empty path ends here, so no back end is searched for or loaded.
    if ((dx == 0.0 && dy == 0.0) || p->buffer == nullptr) return 0;
    const vlVectorBackEnd* b = nullptr;
    if (const int err = FindVectorBackEnd(&b); err != 0) return err;
    vlPathTranslateCall call{p->buffer, dx, dy};
    b->translatePath(&call);
    return 0;
}

int NormalizePathCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlVectorBackEnd* b = nullptr;
    if (const int err = FindVectorBackEnd(&b); err != 0) return err;
    vlPath* p = nullptr;
    if (const int err = FindPath(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    if (p->buffer == nullptr) return 0;
    const vlPathStyleBlock block = GlobalBlock();
    // Measures as filled with line width 1, whatever the draw style says.
    vlPathExtentsCall extents = Extents(p, &block, 1, 1);
    b->getPathExtents(&extents);
    // Moves the box's x1, y1 corner to the origin: with x1 = 10 and y1 = -5 the path shifts by -10
    // and 5.
    vlPathTranslateCall call{p->buffer, -extents.x1, -extents.y1};
    b->translatePath(&call);
    return 0;
}

int SetFillRuleCmd(vlState* vm) { return StoreIntArg(vm, &gStyle.fillRule); }
int SetLineCapCmd(vlState* vm) { return StoreIntArg(vm, &gStyle.cap); }
int SetLineJoinCmd(vlState* vm) { return StoreIntArg(vm, &gStyle.join); }

int SetDashCmd(vlState* vm) {
    CheckArgs(vm, 2, 0);
    // Argument 1 is the offset and the rest are dash lengths, so three arguments give count 2.
    const int count = vmGetTop(vm) - 1;
    // Every argument is read before the style changes.
    const double offset = CheckNumber(vm, 1);
    for (int i = 2; i <= count + 1; ++i) CheckNumber(vm, i);
    DashesOff();
    // A negative first length just turns dashes off, which the line above has already done.
    if (CheckNumber(vm, 2) < 0.0) return 0;
    auto* dashes = static_cast<double*>(AllocMemoryArray(size_t(count), sizeof(double), 0));
    // The old dashes are gone by now, so this failure leaves the style without any.
    if (dashes == nullptr) return ERR_MEM;
    for (int i = 0; i < count; ++i) dashes[i] = CheckNumber(vm, 2 + i);
    gStyle.dashes = dashes;
    gStyle.dashCount = count;
    gStyle.dashOffset = offset;
    return 0;
}

int ForcePathUseCmd(vlState* vm) { return StoreIntArg(vm, &gForcePathUse); }
