// Colour arithmetic and the colour, pen and frame-rate commands.

#include "display/colors.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "core/errors.h"
#include "core/fields.h"
#include "display/display.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/winoutput.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// The random colours as 12-bit 0xRGB values.
constexpr uint16_t kRandomColors[VL_RANDOM_COLORS] = {
    0xCCC, 0x000, 0xFFF, 0x888, 0xA20, 0xD50, 0xEB0, 0x080, 0x6B0, 0x170, 0x5BC, 0x367, 0x07B, 0x048, 0xE88,
    0xB55, 0xE72, 0xC64, 0x820, 0xFB7, 0x90F, 0x60C, 0xB70, 0x950, 0xFA5, 0xD84, 0x9B9, 0x686, 0x4A7, 0x175,
    0x333, 0xEEE, 0x666, 0x000, 0x777, 0x240, 0x620, 0x510, 0x750, 0x540, 0x350, 0x030, 0x256, 0x133, 0x035,
    0x024, 0x744, 0x522, 0x731, 0x632, 0x410, 0x753, 0x407, 0x306, 0x530, 0x420, 0x752, 0x642, 0x454, 0x343,
    0x253, 0x032, 0x111, 0x777, 0xFF0, 0xEE0, 0xDD0, 0xCC0, 0xBB0, 0xAA0, 0x990, 0x880, 0x770, 0x660, 0x550,
    0x440, 0x330, 0x220, 0x110, 0xF00, 0xE00, 0xD00, 0xC00, 0xB00, 0xA00, 0x900, 0x800, 0x700, 0x600, 0x500,
    0x400, 0x300, 0x200, 0x0F0, 0x0E0, 0x0D0, 0x0C0, 0x0B0, 0x0A0, 0x090, 0x080, 0x070, 0x060, 0x050, 0x040,
    0x030, 0x020, 0x010, 0x00F, 0x00E, 0x00D, 0x00C, 0x00B, 0x00A, 0x009, 0x008, 0x007, 0x006, 0x005, 0x004,
    0x003, 0x002, 0x0FF, 0x0EE, 0x0DD, 0x0CC, 0x0BB, 0x0AA, 0x099, 0x088, 0x077, 0x066, 0x055, 0x044, 0x033,
    0x022, 0x011, 0xF0F, 0xE0E, 0xD0D, 0xC0C, 0xB0B, 0xA0A, 0x909, 0x808, 0x707, 0x606, 0x505, 0x404, 0x303,
    0x202, 0x101, 0xFFF, 0xFFE, 0xFFD, 0xFFC, 0xFFB, 0xFFA, 0xFF9, 0xFF8, 0xFF7, 0xFF6, 0xFF5, 0xFF4, 0xFF3,
    0xFF2, 0xFF1, 0xFF0, 0xFFF, 0xEEE, 0xDDD, 0xCCC, 0xBBB, 0xAAA, 0x999, 0x888, 0x777, 0x666, 0x555, 0x444,
    0x333, 0x222, 0x111, 0xF77, 0xF87, 0xFA7, 0xFB7, 0xFC7, 0xFD7, 0xFF7, 0xEF7, 0xDF7, 0xBF7, 0xAF7, 0x9F7,
    0x8F7, 0x7F8, 0x7F9, 0x7FA, 0x7FC, 0x7FD, 0x7FE, 0x7EF, 0x7DF, 0x7CF, 0x7BF, 0x79F, 0x78F, 0x77F, 0x97F,
    0xA7F, 0xB7F, 0xC7F, 0xE7F, 0xF7F, 0xF00, 0xF20, 0xF50, 0xF70, 0xFA0, 0xFC0, 0xFE0, 0xDF0, 0xBF0, 0x8F0,
    0x6F0, 0x3F0, 0x1F0, 0x0F1, 0x0F4, 0x0F6, 0x0F9, 0x0FB, 0x0FD, 0x0EF, 0x0BF, 0x09F, 0x07F, 0x04F, 0x02F,
    0x00F, 0x30F, 0x50F, 0x80F, 0xA0F, 0xC0F,
};

// A double holds every 32-bit value exactly, so a colour with its top alpha bit set, such as
// 0xFF000000, reaches the script as the positive number 4278190080.
void PushColour(vlState* vm, uint32_t colour) { vmPushNumber(vm, double(colour)); }

}  // namespace

// The weight is in 256ths: mixing a channel of 0 with one of 255 at weight 128 gives 255 * 128 >>
// 8 = 127. Weight 0 returns the first colour's channels unchanged, while 255 stops just short of
// the second: 255 * 255 >> 8 = 254.
uint32_t MixColor(uint32_t colour1, uint32_t colour2, int32_t weight) {
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int32_t c1 = int32_t((colour1 >> shift) & 0xFF), c2 = int32_t((colour2 >> shift) & 0xFF);
        // An arithmetic shift: a negative product moves toward minus infinity.
        const int32_t c = c1 + ((c2 - c1) * weight >> 8);
        // With weights from 0 to 256 the result lies between the two channels. Outside that range
        // it can be negative or exceed 255, and the mask keeps it from spilling into the
        // neighbouring channels.
        out |= uint32_t(c & 0xFF) << shift;
    }
    return out;
}

// The index is used unchecked, so the caller must keep it within the table, as GetRandomColorCmd
// does.
uint32_t RandomColorEntry(int32_t index) {
    const uint32_t v = kRandomColors[index];
    // Multiplying a 4-bit channel by 0x11 repeats its digit, which spreads 0..15 evenly over
    // 0..255: 0xA20 becomes 0xAA2200.
    return ((v >> 8) & 0xF) * 0x11u << 16 | ((v >> 4) & 0xF) * 0x11u << 8 | (v & 0xF) * 0x11u;
}

int RedCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // The mask drops the alpha byte that the shift brings down: 0xFF123456 gives 0xFF12 after the
    // shift and 0x12, or 18, after the mask.
    vmPushNumber(vm, double((uint32_t(CheckInteger(vm, 1)) >> 16) & 255));
    return 1;
}

int GreenCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vmPushNumber(vm, double((uint32_t(CheckInteger(vm, 1)) >> 8) & 255));
    return 1;
}

int BlueCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vmPushNumber(vm, double(uint32_t(CheckInteger(vm, 1)) & 255));
    return 1;
}

int RGBCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const uint32_t r = uint32_t(CheckInteger(vm, 1)), g = uint32_t(CheckInteger(vm, 2)), b = uint32_t(CheckInteger(vm, 3));
    // The channels are joined as passed, without masking, so each has to lie in 0..255 to stay
    // within its own byte.
    PushColour(vm, r << 16 | g << 8 | b);
    return 1;
}

int ARGBCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const uint32_t a = uint32_t(CheckInteger(vm, 1)), colour = uint32_t(CheckInteger(vm, 2));
    // The alpha is merged by OR, so alpha bits already present in the colour stay set; the colour
    // should come with a zero top byte. Alpha 0x80 and 0xFF0000 give 0x80FF0000.
    PushColour(vm, a << 24 | colour);
    return 1;
}

int MixRGBCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const uint32_t c1 = uint32_t(CheckInteger(vm, 1)), c2 = uint32_t(CheckInteger(vm, 2));
    const double ratio = GetNumberOrPercentArg(vm, 3, 255.0, 0, nullptr);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well. Fractions below 256 pass and are cut to a whole weight afterwards.
    if (!(ratio >= 0.0 && ratio < 256.0)) return ERR_WRONGUSAGE;
    const int32_t weight = TruncInt32NaNZero(ratio);
    if (weight > 255) return ERR_WRONGUSAGE;
    PushColour(vm, MixColor(c1, c2, weight));
    return 1;
}

int GetRealColorCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    uint32_t colour = uint32_t(CheckInteger(vm, 1));
    // The back buffer's pixel format tells 15 from 16 bits (both are two
    // bytes a pixel).
    vlBitMapLock lock{};
    // Without a current display, or when its back buffer cannot be locked, the colour is returned
    // unchanged. The unlock belongs inside this branch because it must pair with a successful
    // lock.
    if (CurrentDisplay != nullptr && LockVLBitMap(CurrentDisplay->backBuffer, &lock)) {
        // These comparisons rely on the order of the format constants: 15-bit formats come first,
        // then the 16-bit ones, then the rest. The masks keep the bits such a pixel can store, so
        // 0x123456 becomes 0x103050 with 15 bits and 0x103450 with 16, where green has six. The
        // alpha byte passes through.
        if (lock.format <= PIXFMT_BGR15PC) colour &= 0xFFF8F8F8u;
        else if (lock.format <= PIXFMT_BGR16PC) colour &= 0xFFF8FCF8u;
        UnLockVLBitMap(&lock);
    }
    PushColour(vm, colour);
    return 1;
}

int GetRandomColorCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // drand48 yields values from 0 up to but not including 1, so the product truncates to 0..245;
    // 0.5 picks entry 123. The minimum holds the upper bound that RandomColorEntry depends on.
    const int32_t index = std::min(int32_t(drand48() * VL_RANDOM_COLORS), VL_RANDOM_COLORS - 1);
    PushColour(vm, RandomColorEntry(index));
    return 1;
}

int GetPenCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    int32_t pen = TruncInt32NaNMin(CheckNumber(vm, 1));
    // The screens here are true-colour and have no colour map of their
    // own, so every mode answers from the BGPic's palette.
    (void)OptInteger(vm, 2, 0);
    // The answer when there is no BGPic or it has no palette. It cannot be mistaken for a palette
    // entry, because those are masked to 24 bits below.
    uint32_t colour = 0xFFFFFFFFu;
    if (CurrentBGPic != nullptr && CurrentBGPic->palette != nullptr) {
        // A pen outside the palette answers with the nearest end instead of an error: 300 reads
        // entry 255 and -5 reads entry 0.
        pen = std::clamp(pen, 0, 255);
        colour = CurrentBGPic->palette[pen] & 0xFFFFFFu;
    }
    PushColour(vm, colour);
    return 1;
}

int SetFPSLimitCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const int32_t fps = TruncInt32NaNMin(CheckNumber(vm, 1));
    // A negative limit is stored as 0.
    SetPlatformAttr(nullptr, PATTR_REFRESH_RATE, std::max(fps, 0));
    return 0;
}

int GetFPSLimitCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vmPushNumber(vm, double(GetPlatformAttr(CurrentDisplay, PATTR_REFRESH_RATE)));
    return 1;
}

int VWaitCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    WaitFrame(vm);
    return 0;
}

int DumpVideoTimeCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // The answer is a constant; nothing is measured and no display is needed.
    vmPushNumber(vm, -1);
    return 1;
}
