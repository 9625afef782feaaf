// The effect ids' sets and the table from an id to its step and clean-up
// routines.

#include "fx/context.h"
#include "fx/families.h"
#include "fx/whole.h"

namespace {

// Turns an effect id into the routine that steps it and the one that frees its resources, and
// sorts ids into sets by inclusive number ranges. FXRoutinesFor drives the lookup: it rejects
// unusable ids, then asks StepOf, which hands what it does not match to StepOfLater, and
// CleanupOf. The predicates and ReverseEffect work on the id alone, and nothing here keeps state.
// Steps and sets name ids separately, partly as bare numbers, so renumbering an effect means
// changing each place that covers it.
bool In(int32_t effect, int32_t first, int32_t last) { return effect >= first && effect <= last; }

// The families after the in-place ones.
vlFXStepProc StepOfLater(int32_t effect) {
    if (In(effect, FX_SCROLLLEFT, FX_SCROLLNORTHWEST)) return FXScroll;
    if (In(effect, 55, 69)) return FXStretch;
    if (In(effect, 70, 73)) return FXFlow;
    if (In(effect, FX_PUSHLEFT, FX_PUSHLEFT + 3)) return FXPush;
    if (In(effect, 101, 104)) return FXSlide;
    if (In(effect, 128, 131)) return FXTurnDown;
    if (In(effect, 120, 123)) return FXCrush;
    // FXRoll tells its four ids apart by number: 85 and 87 roll by columns, 86 and up take the
    // wider band (D / 2 instead of D / 12, at least 20 lines). Moving this range means changing
    // those tests too.
    if (In(effect, 84, 87)) return FXRoll;
    if (In(effect, FX_WATER1, FX_WATER1 + 3)) return FXWater;
    if (In(effect, 124, 127)) return FXFlipCoin;
    switch (effect) {
        case 74: return FXHOpenGate;
        case 75: return FXHCloseGate;
        case 76: return FXVOpenGate;
        case 77: return FXVCloseGate;
        case 82: return FXPuzzle;
        case 99:
        case 100: return FXStrangePush;
        case 108:
        case 109: return FXSplit;
        case 110: return FXUpNDown;
        case 111:
        case 112: return FXCard;
        case 118:
        case 119: return FXZoomInOut;
        case 105: return FXSpiral;
        case 106: return FXSwiss;
        case 107: return FXQuadRect;
        // One routine serves both ids, but the sets below part them: 133 counts as a whole-picture
        // effect and 132 does not.
        case 132:
        case 133: return FXPixelZoom;
        case FX_DISSOLVE: return FXDissolve;
        case FX_CLOCKWIPE: return FXClockWipe;
        case FX_STAR: return FXStar;
        case FX_SUN: return FXSun;
        case FX_STRUDEL: return FXStrudel;
        case FX_CROSSFADE: return FXCrossFade;
        case FX_FADE:
        case FX_BLEND: return FXFade;
        default: return nullptr;
    }
}

// The routine of each id 0..139; NULL for 113.
vlFXStepProc StepOf(int32_t effect) {
    if (In(effect, 0, 6)) return FXHStripes;
    if (In(effect, 7, 13)) return FXVStripes;
    if (In(effect, 14, 18)) return FXHBlinds;
    if (In(effect, 19, 23)) return FXVBlinds;
    switch (effect) {
        case FX_VOPENCURTAIN: return FXVOpenCurtain;
        case FX_VCLOSECURTAIN: return FXVCloseCurtain;
        case FX_HOPENCURTAIN: return FXHOpenCurtain;
        case FX_HCLOSECURTAIN: return FXHCloseCurtain;
        case FX_BARS: return FXBars;
        case FX_QUARTERS: return FXQuarters;
        case FX_REVEALLEFT: return FXRevealLeft;
        case FX_REVEALRIGHT: return FXRevealRight;
        case FX_REVEALTOP: return FXRevealTop;
        case FX_REVEALBOTTOM: return FXRevealBottom;
        case FX_VLINES2: return FXVLines2;
        case FX_HLINES2: return FXHLines2;
        case FX_HLINES: return FXHLines;
        case FX_VLINES: return FXVLines;
        case FX_DIAGONAL: return FXDiagonal;
        default: break;
    }
    // FXRect takes its anchor from (effect - FX_RECTCENTER) % 9, so the ids must run in the order
    // of its anchor tables.
    if (In(effect, FX_RECTCENTER, FX_RECTNORTHWEST)) return FXRect;
    if (In(effect, FX_RECTBACKCENTER, FX_RECTBACKNORTHWEST)) return FXRectBack;
    return StepOfLater(effect);
}

// NULL means the effect has no clean-up routine. A step that allocates more than its state block
// needs an entry here.
vlFXCleanupProc CleanupOf(int32_t effect) {
    if (IsScrollEffect(effect)) return FXScrollCleanup;
    if (In(effect, 70, 73)) return FXFlowCleanup;
    // The tile order is a separate block, and FXPuzzle does not free it when set-up fails after
    // allocating it; this routine does.
    if (effect == 82) return FXPuzzleCleanup;
    if (effect == 99 || effect == 100) return FXStrangePushCleanup;
    if (effect == FX_CROSSFADE) return FXCrossFadeCleanup;
    if (effect == FX_DISSOLVE) return FXDissolveCleanup;
    if (In(effect, 84, 87)) return FXRollCleanup;
    if (effect == FX_CLOCKWIPE) return FXClockWipeCleanup;
    if (effect == FX_STAR) return FXStarCleanup;
    if (effect == FX_SUN) return FXSunCleanup;
    if (effect == FX_STRUDEL) return FXStrudelCleanup;
    if (In(effect, FX_WATER1, FX_WATER1 + 3)) return FXWaterCleanup;
    if (effect == 132 || effect == 133) return FXPixelZoomCleanup;
    if (effect == FX_FADE || effect == FX_BLEND) return FXFadeCleanup;
    return nullptr;
}

}  // namespace

bool IsWholePictureEffect(int32_t e) {
    return In(e, 74, 81) || In(e, 101, 104) || In(e, 111, 112) || In(e, 118, 131) || e == 133;
}

bool IsRandomAccessEffect(int32_t e) {
    return In(e, 55, 81) || In(e, 84, 87) || In(e, 97, 104) || In(e, 111, 112) || In(e, 114, 139);
}

bool IsMaskAwareEffect(int32_t e) {
    return In(e, 47, 73) || In(e, 84, 87) || In(e, 99, 100) || In(e, 116, 117) || In(e, 132, 133);
}

bool IsBlendEffect(int32_t e) { return In(e, FX_CROSSFADE, FX_BLEND) || In(e, FX_WATER1, FX_STRUDEL); }

bool IsScrollEffect(int32_t e) { return In(e, FX_SCROLLLEFT, FX_SCROLLNORTHWEST); }

bool NeedsOldPictureAlways(int32_t e) {
    return e == 74 || e == 76 || In(e, 78, 81) || In(e, 101, 104) || In(e, 111, 112) || e == FX_CROSSFADE ||
           In(e, 118, 131) || e == 133;
}

// FXRoll fits this set: it reads the old picture only outside layer mode, ahead of the band or
// under the planes.
bool NeedsOldPicturePlain(int32_t e) {
    return In(e, 55, 73) || In(e, 84, 87) || In(e, 97, 100) || e == FX_SUN || In(e, FX_FADE, FX_BLEND) ||
           e == 132 || In(e, FX_WATER1, FX_DISSOLVE);
}

bool NeedsOldPictureLayer(int32_t e) { return e == 75 || e == 77; }

// Applying this twice gives the first id back. Ids without a partner return unchanged; 84 stays
// 84, and FXRoll runs backwards by fx->reverse instead.
int32_t ReverseEffect(int32_t e) {
    switch (e) {
        case FX_VOPENCURTAIN: return FX_VCLOSECURTAIN;
        case FX_VCLOSECURTAIN: return FX_VOPENCURTAIN;
        case FX_HOPENCURTAIN: return FX_HCLOSECURTAIN;
        case FX_HCLOSECURTAIN: return FX_HOPENCURTAIN;
        case FX_REVEALLEFT: return FX_REVEALRIGHT;
        case FX_REVEALRIGHT: return FX_REVEALLEFT;
        case FX_REVEALTOP: return FX_REVEALBOTTOM;
        case FX_REVEALBOTTOM: return FX_REVEALTOP;
        default: break;
    }
    // The offset is kept, so the anchor stays the same: FX_RECTCENTER + 2 becomes
    // FX_RECTBACKCENTER + 2.
    if (In(e, FX_RECTCENTER, FX_RECTNORTHWEST)) return e - FX_RECTCENTER + FX_RECTBACKCENTER;
    if (In(e, FX_RECTBACKCENTER, FX_RECTBACKNORTHWEST)) return e - FX_RECTBACKCENTER + FX_RECTCENTER;
    return e;
}

// The result depends on the step alone: true can come with a NULL cleanup. A rejected id leaves
// both pointers NULL, as out is cleared first.
bool FXRoutinesFor(int32_t effect, vlFXRoutines* out) {
    *out = {};
    if (effect < 0 || effect > FX_LAST || effect == FX_NONAME) return false;
    out->step = StepOf(effect);
    out->cleanup = CleanupOf(effect);
    return out->step != nullptr;
}
