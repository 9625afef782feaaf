// The filter catalogue: each filter's name, arguments with their kinds and
// defaults, and the pixel-engine wrapper it runs; the "filters" option's
// reader, the application in priority order and the list GetLayerStyle
// reports.

#include "display/layerfilters.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/fields.h"
#include "core/textutil.h"
#include "pixel/bitmapset.h"
#include "pixel/effects.h"
#include "pixel/filter.h"
#include "pixel/hsl.h"
#include "pixel/oilpaint.h"
#include "pixel/pixelate.h"
#include "pixel/quantize.h"
#include "pixel/ripple.h"
#include "pixel/stretch.h"
#include "pixel/swirl.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// How an argument is read and where it is kept: an integer (a number
// truncated) and a number of 255 (a number or a percentage of 255,
// truncated) in the slot's integer array, a float in its float array, each
// array filled in argument order.
enum ArgKind : uint8_t { kInt, kFloat, kLevel };

// ApplyFilters makes one of these for a whole run, so each filter works on the pixels the one
// before it left.
struct FilterImage {
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
    int32_t width, height;
};

// Only the first count entries of kinds and defaults are read. The kinds also decide which array
// of the slot apply finds an argument in, so changing a kind means changing the indices used in
// apply and valid.
struct FilterDef {
    const char* name;
    int count;
    ArgKind kinds[5];
    double defaults[5];
    // The operation on the image with the slot's arguments.
    int (*apply)(const vlFilterSlot& s, const FilterImage& im);
    // Whether the operation can take the slot's arguments; NULL: always.
    bool (*valid)(const vlFilterSlot& s);
};

bool NonNegative(float v) { return v >= 0.0f; }  // false for NaN too
// Fits only filters whose first float argument is the radius.
bool RadiusValid(const vlFilterSlot& s) { return NonNegative(s.floats[0]); }

// Edge, emboss and sharpen: the bitmap alone.
int Convolve(int32_t op, const vlFilterSlot& s, const FilterImage& im, double sigma) {
    return ApplyImageFilter(op, im.bitmap, nullptr, im.width, im.height, nullptr, s.floats[0], sigma);
}

// An entry's position is its slot index, its bit in VL_PIXEL_MOVING_FILTERS and its rank among
// equal priorities. Moving or inserting an entry therefore changes all three. The table must be
// full, since FindFilter compares the name of every slot.
const FilterDef kCatalogue[VL_FILTER_SLOTS] = {
    // A radius beyond the picture blurs as the largest useful one does,
    // its sigma included.
    {"blur", 1, {kFloat}, {5},
     [](const vlFilterSlot& s, const FilterImage& im) {
         // Sigma is a third of the radius after the limit is applied: a radius of 6 that stays as
         // it is gives 2.0.
         const double radius = UsefulBlurRadius(s.floats[0], im.width, im.height);
         return ApplyImageFilter('b', im.bitmap, im.alpha, im.width, im.height, nullptr, radius, radius / 3.0);
     },
     RadiusValid},
    {"charcoal", 1, {kFloat}, {2},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return CharcoalBitmap(im.bitmap, im.alpha, im.width, im.height, s.floats[0], 1.0);
     },
     RadiusValid},
    {"contrast", 2, {kInt, kInt}, {1, 1},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return ContrastBitmap(im.bitmap, im.width, im.height, s.ints[0] != 0 ? 1 : 0, s.ints[1], nullptr);
     },
     nullptr},
    {"edge", 1, {kFloat}, {5},
     [](const vlFilterSlot& s, const FilterImage& im) { return Convolve('g', s, im, 0.0); }, RadiusValid},
    {"emboss", 1, {kFloat}, {5},
     [](const vlFilterSlot& s, const FilterImage& im) { return Convolve('e', s, im, 1.0); }, RadiusValid},
    {"gamma", 3, {kFloat, kFloat, kFloat}, {1, 1, 1},
     [](const vlFilterSlot& s, const FilterImage& im) {
         // The check after this function lets only three values above zero through; NaN fails the
         // comparison as well.
         return GammaBitmap(im.bitmap, im.width, im.height, s.floats[0], s.floats[1], s.floats[2]);
     },
     // A gamma is a positive exponent's inverse.
     [](const vlFilterSlot& s) { return s.floats[0] > 0.0f && s.floats[1] > 0.0f && s.floats[2] > 0.0f; }},
    {"grayscale", 0, {}, {},
     [](const vlFilterSlot&, const FilterImage& im) { return GrayBitmap(im.bitmap, im.width, im.height, 0, nullptr); },
     nullptr},
    {"invert", 0, {}, {},
     [](const vlFilterSlot&, const FilterImage& im) { return InvertBitmap(im.bitmap, im.width, im.height, nullptr); },
     nullptr},
    // Percents: the operation takes factors.
    {"modulate", 3, {kFloat, kFloat, kFloat}, {100, 100, 100},
     [](const vlFilterSlot& s, const FilterImage& im) {
         // The defaults of 100 give factors of 1.0, and 50 gives 0.5.
         return ModulateBitmap(im.bitmap, im.width, im.height, s.floats[0] / 100.0, s.floats[1] / 100.0,
                               s.floats[2] / 100.0);
     },
     [](const vlFilterSlot& s) {
         return std::isfinite(s.floats[0]) && std::isfinite(s.floats[1]) && std::isfinite(s.floats[2]);
     }},
    {"monochrome", 1, {kInt}, {1},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return MonochromeBitmap(im.bitmap, im.width, im.height, s.ints[0] != 0 ? 1 : 0);
     },
     nullptr},
    {"oilpaint", 1, {kFloat}, {2},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return OilPaintBitmap(im.bitmap, im.width, im.height, s.floats[0]);
     },
     RadiusValid},
    {"pixelate", 1, {kInt}, {10},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return PixelateBitmap(im.bitmap, im.mask, im.alpha, im.width, im.height, s.ints[0]);
     },
     [](const vlFilterSlot& s) { return s.ints[0] >= 1; }},
    {"sepiatone", 1, {kLevel}, {204},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return SepiaBitmap(im.bitmap, im.width, im.height, s.ints[0]);
     },
     nullptr},
    {"sharpen", 1, {kFloat}, {5},
     [](const vlFilterSlot& s, const FilterImage& im) { return Convolve('s', s, im, 1.0); }, RadiusValid},
    {"solarize", 1, {kLevel}, {128},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return SolarizeBitmap(im.bitmap, im.width, im.height, s.ints[0]);
     },
     nullptr},
    {"swirl", 1, {kInt}, {180},
     [](const vlFilterSlot& s, const FilterImage& im) {
         return SwirlBitmap(im.bitmap, im.mask, im.alpha, im.width, im.height, s.ints[0]);
     },
     nullptr},
    {"tint", 2, {kInt, kLevel}, {0xFFFFFF, 128},
     [](const vlFilterSlot& s, const FilterImage& im) {
         // The mask keeps the low 24 bits of the color: 0x12345678 becomes 0x345678.
         return TintBitmap(im.bitmap, 0, 0, im.width, im.height, uint32_t(s.ints[0]) & 0xFFFFFFu, s.ints[1]);
     },
     nullptr},
    // The centre as fractions of the size.
    {"waterripple", 5, {kInt, kInt, kInt, kFloat, kFloat}, {32, 1, 0, 0.5, 0.5},
     [](const vlFilterSlot& s, const FilterImage& im) {
         // Five arguments are spread over two arrays: arguments 0 to 2 are ints[0] to ints[2],
         // arguments 3 and 4 are floats[0] and floats[1].
         return WaterRippleBitmap(im.bitmap, im.mask, im.alpha, im.width, im.height, s.ints[0], s.ints[1], s.ints[2],
                                  s.floats[0], s.floats[1]);
     },
     [](const vlFilterSlot& s) { return s.ints[0] >= 1 && !std::isnan(s.floats[0]) && !std::isnan(s.floats[1]); }},
    {"xflip", 0, {}, {},
     [](const vlFilterSlot&, const FilterImage& im) {
         // The last argument tells the two flips apart: 1 for xflip, 0 for yflip.
         return FlipBitmap(im.bitmap, im.mask, im.alpha, im.width, im.height, 1);
     },
     nullptr},
    {"yflip", 0, {}, {},
     [](const vlFilterSlot&, const FilterImage& im) {
         return FlipBitmap(im.bitmap, im.mask, im.alpha, im.width, im.height, 0);
     },
     nullptr},
};

bool IsMoving(int index) { return (VL_PIXEL_MOVING_FILTERS >> index) & 1u; }

// Where argument n of the filter lives in its slot: the array and the
// place in it.
struct ArgPlace {
    bool isFloat;
    int at;
};
// Counts the arguments of each sort before n; a level counts as an integer. For argument 4 of
// "waterripple", three integers and one float come before it, so it lives in floats[1]. n must be
// below the filter's count.
ArgPlace PlaceOf(const FilterDef& f, int n) {
    int ints = 0, floats = 0;
    for (int i = 0; i < n; i++) (f.kinds[i] == kFloat ? floats : ints)++;
    return f.kinds[n] == kFloat ? ArgPlace{true, floats} : ArgPlace{false, ints};
}

void StoreArg(const FilterDef& f, int n, double value, vlFilterSlot* slot) {
    const ArgPlace p = PlaceOf(f, n);
    if (p.isFloat) {
        slot->floats[p.at] = float(value);
    } else {
        slot->ints[p.at] = TruncInt32NaNMin(value);
    }
}

// The counterpart of StoreArg, giving the value as stored: a level given as 50% comes back as 127,
// not as a percentage.
double LoadArg(const FilterDef& f, int n, const vlFilterSlot& slot) {
    const ArgPlace p = PlaceOf(f, n);
    return p.isFloat ? double(slot.floats[p.at]) : double(slot.ints[p.at]);
}

int FindFilter(const char* name) {
    for (int i = 0; i < VL_FILTER_SLOTS; i++) {
        if (Stricmp(kCatalogue[i].name, name) == 0) return i;
    }
    return -1;
}

// The number in field key of the table on the stack top, when present.
// *err: ERR_NUMTABLEARG (key as error string) for anything else.
bool ReadNumberKey(vlState* vm, const char* key, double* out, int* err) {
    // Pushing the key moves the table from -1 to -2. The value is popped again on every path, so
    // the table is back on top for the next key. A missing key leaves *out and *err untouched.
    vmPushString(vm, key);
    vmGetTable(vm, -2);
    const int type = vmType(vm, -1);
    bool present = type != VL_TNIL;
    if (type == VL_TNUMBER) {
        *out = vmToNumber(vm, -1);
    } else if (present) {
        SetErrorString(key);
        *err = ERR_NUMTABLEARG;
        present = false;
    }
    vmSetTop(vm, -2);
    return present;
}

// One entry (the table on the stack top) of the "filters" list. 0 or an
// ERR code.
int ParseEntry(vlState* vm, int n, vlFilterSlot* slots) {
    vmPushString(vm, "name");
    vmGetTable(vm, -2);
    const int nameType = vmType(vm, -1);
    if (nameType == VL_TNIL) {
        vmSetTop(vm, -2);
        char number[16];
        // The error names the entry by its place in the list, counted from 0 as the list itself
        // is.
        std::snprintf(number, sizeof number, "%d", n);
        SetErrorString(number);
        return ERR_NOFILTERNAME;
    }
    if (nameType != VL_TSTRING) {
        vmSetTop(vm, -2);
        SetErrorString("name");
        return ERR_STRTABLEARG;
    }
    const int index = FindFilter(vmToString(vm, -1));
    // The name is used for the error while its string is still on the stack, before the pop below.
    if (index < 0) SetErrorString(vmToString(vm, -1));
    vmSetTop(vm, -2);
    if (index < 0) return ERR_UNKNOWNFILTER;

    const FilterDef& f = kCatalogue[index];
    vlFilterSlot& slot = slots[index];
    int err = 0;
    double value = 0;
    // A nonzero "disable" switches the filter off and leaves the entry's other keys unread; 0
    // counts as not given. A value that is no number falls through to the error check.
    if (ReadNumberKey(vm, "disable", &value, &err) && value != 0) {
        slot.active = 0;
        return 0;
    }
    if (err != 0) return err;
    slot.active = 1;
    slot.priority = 0;
    // Only the low byte is kept: 256 becomes 0, 300 becomes 44 and -1 becomes 255.
    if (ReadNumberKey(vm, "priority", &value, &err)) slot.priority = uint8_t(TruncInt32NaNMin(value) & 0xFF);
    if (err != 0) return err;
    // The defaults go in before "args" is looked at, so arguments left out keep them, and nothing
    // remains from an earlier entry for the same filter.
    SetFilterDefaults(index, &slot);
    vmPushString(vm, "args");
    vmGetTable(vm, -2);
    if (vmType(vm, -1) == VL_TNIL) {
        vmSetTop(vm, -2);
        return 0;
    }
    CheckTable(vm, -1);
    for (int a = 0; a < f.count; a++) {
        vmRawGetI(vm, -1, a);
        const int type = vmType(vm, -1);
        // The first missing argument ends the reading, even if later ones are given. A "tint" with
        // only argument 0 keeps its level of 128.
        if (type == VL_TNIL) {
            vmSetTop(vm, -2);
            break;
        }
        // Levels are tested first because they may be percentages, which the plain number test
        // below would refuse.
        if (f.kinds[a] == kLevel) {
            value = GetNumberOrPercentArg(vm, vmGetTop(vm), 255.0, 0, nullptr);
        } else if (type == VL_TNUMBER) {
            value = vmToNumber(vm, -1);
        } else {
            // Drops both the value and the "args" table, so the entry is on top again as on the
            // other returns.
            vmSetTop(vm, -3);
            SetErrorString("args");
            return ERR_NUMTABLEARG;
        }
        vmSetTop(vm, -2);
        StoreArg(f, a, value, &slot);
    }
    vmSetTop(vm, -2);
    return 0;
}

}  // namespace

const char* FilterName(int index) { return index >= 0 && index < VL_FILTER_SLOTS ? kCatalogue[index].name : nullptr; }

// Looks only at the active switch: a slot counts even when its arguments would fail the
// catalogue's check.
uint32_t HasPixelMovingFilter(const vlFilterSlot* slots) {
    for (int i = 0; i < VL_FILTER_SLOTS; i++) {
        if (slots[i].active && IsMoving(i)) return 1;
    }
    return 0;
}

// Both arrays are cleared in full because FilterSlotsDiffer compares them whole; leftovers in
// unused places would count as a difference. The active switch and the priority are left to the
// caller.
void SetFilterDefaults(int index, vlFilterSlot* slot) {
    const FilterDef& f = kCatalogue[index];
    std::memset(slot->ints, 0, sizeof slot->ints);
    std::memset(slot->floats, 0, sizeof slot->floats);
    for (int a = 0; a < f.count; a++) StoreArg(f, a, f.defaults[a], slot);
}

// Two inactive slots are equal whatever arguments they hold. Active ones are compared byte by
// byte, so 0.0 and -0.0 differ.
int FilterSlotsDiffer(const vlFilterSlot* a, const vlFilterSlot* b) {
    for (int i = 0; i < VL_FILTER_SLOTS; i++) {
        if (a[i].active != b[i].active) return 1;
        if (!a[i].active) continue;
        if (a[i].priority != b[i].priority || std::memcmp(a[i].ints, b[i].ints, sizeof a[i].ints) != 0 ||
            std::memcmp(a[i].floats, b[i].floats, sizeof a[i].floats) != 0)
            return 1;
    }
    return 0;
}

// Returns 1 when a list was read, even an empty one. 0 with *err at 0 means there was no "filters"
// key. Slots the list does not name keep their contents, and *found is only ever set to 1, so the
// caller must initialize both.
int ParseFilterOption(vlState* vm, int tableIndex, vlFilterSlot* slots, int* found, int* err) {
    *err = 0;
    const int top = vmGetTop(vm);
    vmPushString(vm, "filters");
    // The pushed key shifts indices relative to the top: with three values on the stack, -1 to -3
    // move down by one. Positive indices and those below the stack's range are passed unchanged.
    vmGetTable(vm, tableIndex < 0 && tableIndex > -top - 1 ? tableIndex - 1 : tableIndex);
    const int type = vmType(vm, -1);
    if (type == VL_TNIL) {
        vmSetTop(vm, top);
        return 0;
    }
    if (type != VL_TTABLE) {
        vmSetTop(vm, top);
        SetErrorString("filters");
        *err = ERR_TABEXPECTED2;
        return 0;
    }
    // Entries count from 0 and the first nil ends the list, so entries after a gap are not read.
    for (int n = 0;; n++) {
        vmRawGetI(vm, -1, n);
        const int entryType = vmType(vm, -1);
        if (entryType == VL_TNIL) break;
        if (entryType != VL_TTABLE) {
            SetErrorString("filters");
            *err = ERR_TABEXPECTED2;
            break;
        }
        if ((*err = ParseEntry(vm, n, slots)) != 0) break;
        vmSetTop(vm, -2);
    }
    // Restores the stack for every way out of the loop, whatever was left on it.
    vmSetTop(vm, top);
    if (*err != 0) return 0;
    if (found != nullptr) *found = 1;
    return 1;
}

void ApplyFilters(const vlFilterSlot* slots, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width,
                  int32_t height, int onlyMoving) {
    if (bitmap == nullptr || width < 1 || height < 1) return;
    const FilterImage im{bitmap, mask, alpha, width, height};
    // By priority, highest first; one priority in catalogue order.
    bool done[VL_FILTER_SLOTS] = {};
    int remaining = 0;
    // Slots that are not to run are marked done at once, so the loop below need not test them
    // again.
    for (int i = 0; i < VL_FILTER_SLOTS; i++) {
        if (slots[i].active && (!onlyMoving || IsMoving(i))) {
            remaining++;
        } else {
            done[i] = true;
        }
    }
    // Stepping p down finds each slot when p reaches its priority. With slots 2, 5 and 7 at
    // priorities 200, 0 and 200, the order is 2, 7, 5. The loop ends early once nothing remains.
    for (int p = 255; p >= 0 && remaining > 0; p--) {
        for (int i = 0; i < VL_FILTER_SLOTS; i++) {
            if (done[i] || slots[i].priority < p) continue;
            done[i] = true;
            remaining--;
            const FilterDef& f = kCatalogue[i];
            // A failing filter leaves the image as it was; the rest run.
            if (f.valid == nullptr || f.valid(slots[i])) f.apply(slots[i], im);
        }
    }
}

// Needs a table on the stack top and adds the field to it. The list is in catalogue order rather
// than the order the filters run in; the priorities carry that.
void PushFilterList(vlState* vm, const vlFilterSlot* slots) {
    vmPushString(vm, "filters");
    vmNewTable(vm);
    int n = 0;
    for (int i = 0; i < VL_FILTER_SLOTS; i++) {
        if (!slots[i].active) continue;
        const FilterDef& f = kCatalogue[i];
        vmNewTable(vm);
        SetTableStringField(vm, "name", f.name);
        SetTableIntField(vm, "priority", slots[i].priority);
        vmPushString(vm, "args");
        vmNewTable(vm);
        for (int a = 0; a < f.count; a++) {
            vmPushNumber(vm, LoadArg(f, a, slots[i]));
            // Numbered from 0 like the entries, which is how ParseEntry reads them back.
            vmRawSetI(vm, -2, a);
        }
        vmSetTable(vm, -3);
        // n counts only the entries written, so inactive slots leave no gap that would end the
        // list early when ParseFilterOption reads it.
        vmRawSetI(vm, -2, n++);
    }
    vmSetTable(vm, -3);
}
