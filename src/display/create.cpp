// CreateDisplay and the options table it (and later attribute changes)
// reads.

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "core/errors.h"
#include "core/fields.h"
#include "core/project.h"
#include "display/asyncdraw.h"
#include "display/displaylib.h"
#include "image/bgpic.h"
#include "image/fill.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "plugins/imagehandle.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// Builds a display record from a script's options table, gives it a background picture and a
// window, and links it into the display list. CreateDisplayCmd freezes the table, removes an old
// display of the same number, then lets ParseDisplayAttrs fill a record held by NewDisplay, which
// frees it on failure. If the options named no BGPic, MakeOwnBGPic paints one through DisplayFill
// and FillDisplayBackground. The parser also serves changes to an existing display, with creating
// at 0. Linking comes last, after the steps that can fail.
static_assert(std::is_trivially_destructible_v<vlDisplay>, "display records are freed as plain blocks");

namespace {

// A relative index goes stale as soon as something is pushed, so the parsers convert it first:
// with five values on the stack, -1 becomes 5. Positive indexes and the pseudo-indexes from
// VL_REGISTRYINDEX downward are returned as they are.
int Absolute(vlState* vm, int index) {
    return index < 0 && index > VL_REGISTRYINDEX ? vmGetTop(vm) + index + 1 : index;
}

// The table index must be absolute, because the key is pushed before the lookup. The stack is left
// as it was found.
bool FieldPresent(vlState* vm, int table, const char* key) {
    vmPushString(vm, key);
    vmGetTable(vm, table);
    const bool present = vmType(vm, -1) != VL_TNIL;
    vmSetTop(vm, -2);
    return present;
}

// One region entry: the table on the stack top.
int ParseRegion(vlState* vm, vlRegion* r) {
    const int entry = vmGetTop(vm);
    // Preset so that an entry without a type counts as a box, the one type accepted here.
    r->type = VL_REGION_BOX;
    GetTableIntField(vm, entry, "type", &r->type, nullptr);
    if (r->type != VL_REGION_BOX) return ERR_WRONGUSAGE;
    int32_t* fields[] = {&r->x, &r->y, &r->width, &r->height};
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; i++) {
        // A return of 0 means the key is absent; all four values are required, with no defaults.
        if (GetTableIntField(vm, entry, keys[i], fields[i], nullptr) == 0) return ERR_MISSINGPARAMTR;
    }
    // The origin may be 0 but the size must be at least 1. The region's fit inside the display is
    // not checked here.
    if (r->x < 0 || r->y < 0 || r->width < 1 || r->height < 1) return ERR_WRONGUSAGE;
    return 0;
}

struct SwitchKey {
    const char* key;
    uint32_t flag;
};
// The on/off options and the flag bit each one sets. ParseDisplayAttrs walks this table and
// kSwitchNames is derived from it, so a new switch needs one entry here.
constexpr SwitchKey kSwitches[] = {
    {"borderless", DISPF_BORDERLESS},         {"sizeable", DISPF_SIZEABLE},
    {"fixed", DISPF_FIXED},                   {"nohide", DISPF_NOHIDE},
    {"nomodeswitch", DISPF_NOMODESWITCH},     {"smoothscale", DISPF_SMOOTHSCALE},
    {"active", DISPF_ACTIVE},                 {"hidepointer", DISPF_HIDEPOINTER},
    {"usequartz", DISPF_USEQUARTZ},           {"noclose", DISPF_NOCLOSE},
    {"keepproportions", DISPF_KEEPPROPORTIONS}, {"fitscale", DISPF_FITSCALE},
    {"keepscreenon", DISPF_KEEPSCREENON},     {"hidefromtaskbar", DISPF_HIDEFROMTASKBAR},
    {"hideoptionsmenu", DISPF_HIDEOPTIONSMENU}, {"nohardwarescale", DISPF_NOHARDWARESCALE},
};

// Collected at compile time from kSwitches, so the list of keys to freeze cannot fall out of step
// with the switches being parsed.
constexpr auto kSwitchNames = [] {
    std::array<const char*, std::size(kSwitches)> names{};
    for (size_t i = 0; i < names.size(); i++) names[i] = kSwitches[i].key;
    return names;
}();

// The other keys of the options table, the region entries' among them.
const char* const kDisplayKeyNames[] = {
    "dragregion", "sizeregion", "x",     "y",           "width",       "height",    "type",
    "scalewidth", "scaleheight", "scalemode", "orientation", "bgpic",   "fillstyle", "color",
    "texturebrush", "texturex", "texturey", "title",     "pubscreen",   "hidden",    "layers",
    "private1",   "private2",   "private3",
};

// "scalewidth" or "scaleheight": a size, or a percentage kept negated
// until the size is known.
int ReadScaleSize(vlState* vm, int table, const char* key, int32_t* out, int* given) {
    int32_t v = 0;
    if (GetTableIntOrPercentField(vm, table, key, 1, &v, nullptr) == 0) return 0;
    // Zero is refused because a stored scale size of 0 stands for "not scaled" elsewhere in the
    // record. An absent key returned above, leaving both the old size and the caller's given flag
    // untouched.
    if (v == 0) return ERR_WRONGUSAGE;
    *out = v;
    *given = 1;
    return 0;
}

// The fill keys by the fill style (preset by the caller).
int ReadFill(vlState* vm, int table, vlDisplay* d) {
    GetTableIntField(vm, table, "fillstyle", &d->fillStyle, nullptr);
    // Only the keys belonging to the chosen style are read; a "color" beside a texture style, for
    // instance, is ignored. A style other than these three is an error.
    switch (d->fillStyle) {
    case FILLCOLOR: GetTableUIntField(vm, table, "color", &d->fillColor, nullptr); return 0;
    case FILLGRADIENT: return ParseGradientTags(vm, table, &d->fillGradient);
    case FILLTEXTURE:
        GetTableIdField(vm, table, "texturebrush", &d->textureBrush, nullptr);
        GetTableIntField(vm, table, "texturex", &d->textureX, nullptr);
        GetTableIntField(vm, table, "texturey", &d->textureY, nullptr);
        return 0;
    default: return ERR_WRONGUSAGE;
    }
}

// An absent key leaves the size already in the record, so the callers check the result afterwards
// rather than here.
void ReadSize(vlState* vm, int table, vlDisplay* d) {
    GetTableIntField(vm, table, "width", &d->width, nullptr);
    GetTableIntField(vm, table, "height", &d->height, nullptr);
}

// A text into a fixed field of size bytes: longer than size - 1
// characters is refused.
int ReadText(vlState* vm, int table, const char* key, char* field, size_t size) {
    char buffer[VL_DISPLAY_TITLE_SIZE + 1];
    // One byte more than the field holds is allowed for, so that a text that is too long shows up
    // in the length test below. The field itself is written only once the text is known to fit.
    if (GetTableStringField(vm, table, key, buffer, std::min(sizeof buffer, size + 1), nullptr) == 0) return 0;
    if (std::strlen(buffer) > size - 1) return ERR_WRONGUSAGE;
    std::memcpy(field, buffer, std::strlen(buffer) + 1);
    return 0;
}

// The percentage arrives negated, as ReadScaleSize stored it: a total of 640 with -150 gives 960.
// Widening before the sign change keeps the smallest 32-bit value from overflowing, and the
// product is formed in double for the same reason.
int32_t Percent(int32_t total, int32_t negated) {
    return TruncInt32NaNMin(double(total) * double(-int64_t{negated}) / 100.0);
}

// A display record being created: until it is linked, an error (returned
// or raised) frees what it owns and the record.
class NewDisplay {
public:
    // If the allocation fails the pointer stays null, which get() passes on for the caller to
    // test. Otherwise the defaults are set at once, so the destructor has an initialised record to
    // free whatever step fails later.
    explicit NewDisplay(vlState* vm) : vm_(vm) {
        if (void* block = AllocMemory(sizeof(vlDisplay), 1)) {
            d_ = new (block) vlDisplay{};
            InitDisplayDefaults(d_);
        }
    }
    // The data hanging off the record goes before the block itself. No destructor of vlDisplay is
    // run, which the assertion at the top of the file makes permissible.
    ~NewDisplay() {
        if (d_ == nullptr) return;
        FreeDisplayData(vm_, d_, 0);
        FreeMemory(d_);
    }
    NewDisplay(const NewDisplay&) = delete;
    NewDisplay& operator=(const NewDisplay&) = delete;
    vlDisplay* get() const { return d_; }
    // Leaves null behind, so the guard's destructor does nothing and the caller owns the record.
    vlDisplay* release() { return std::exchange(d_, nullptr); }

private:
    vlState* vm_;
    vlDisplay* d_ = nullptr;
};

// The display's own BGPic, of its size and fill.
int MakeOwnBGPic(vlState* vm, vlDisplay* d, int32_t displayNumber) {
    // Non-zero selects the preloading path, in which no screen is open yet; the name suggests the
    // opposite.
    const bool preloading = AppletStartedFlag != 0;
    const vlProjectSettings* project = GetAppletRecord(vm);
    const bool desktop = project != nullptr && project->desktopDisplay != 0;
    vlObjectId id = AutomaticObjectId();
    // Display 1 made while preloading gets BGPic number 1 instead of an automatic id, so a BGPic
    // already holding that number is freed first. In a project with a desktop display, an existing
    // BGPic 1 is an error instead.
    if (preloading && displayNumber == 1) {
        id = {1, nullptr};
        vlBGPic* existing = nullptr;
        if (desktop && FindBGPic(vm, id, &existing, 0) == 0) return ERR_DISPLAYDESKTOP;
        if (const int err = FreeBGPicById(vm, id, 0); err != 0) return err;
    }
    vlBGPicFill fill = DisplayFill(d);
    // Marks the picture as holding nothing but its fill. ParseDisplayAttrs tests this later and
    // accepts new fill keys for such a picture.
    fill.fillOnly = 1;
    vlImageHandle* source = nullptr;
    vlBitMap* bitmap = nullptr;
    int err = 0;
    if (preloading) {
        // No screen, so no pixel format yet: the picture waits as ARGB
        // pixels until the first display opens.
        source = AllocImageHandle(d->width, d->height);
        if (source == nullptr) return ERR_MEM;
        uint32_t* pixels = GetImagePixels(source);
        PrefaultPictureMemory(pixels, size_t(d->width) * size_t(d->height) * sizeof(uint32_t));
        // A desktop display starts with all pixels zero rather than the fill. The factors are
        // widened to size_t before multiplying, so a large picture does not overflow 32 bits.
        if (desktop) {
            std::memset(pixels, 0, size_t(d->width) * size_t(d->height) * sizeof(uint32_t));
        } else {
            err = FillDisplayBackground(vm, &fill, nullptr, d->width, d->height, pixels, 0);
        }
    } else {
        bitmap = AllocVLBitMapPlain(d->width, d->height);
        if (bitmap == nullptr) return ERR_MEM;
        err = FillDisplayBackground(vm, &fill, bitmap, d->width, d->height, nullptr, 0);
    }
    // Gradient and texture fills are recorded as re-renderable, a plain colour as raster.
    const int32_t kind = fill.style == FILLGRADIENT || fill.style == FILLTEXTURE ? VL_BGPIC_RERENDERABLE
                                                                                  : VL_BGPIC_RASTER;
    vlBGPic* b = nullptr;
    if (err == 0) {
        err = AddBGPicRecord(&id, kind, d->width, d->height, d->width, source, bitmap, nullptr, -1, nullptr, nullptr,
                             &fill, &b);
    }
    // Until the BGPic record has been added, the pixels, the bitmap and the texture copy made by
    // FillDisplayBackground belong to this function, so a failure in either step frees whichever
    // of them exist.
    if (err != 0) {
        if (source != nullptr) ReleaseImageHandle(source);
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        if (fill.textureBitmap != nullptr) FreeVLBitMap(fill.textureBitmap);
        return err;
    }
    // Set only on success; after an error the display still has no BGPic and does not claim to own
    // one.
    d->bgpic = b;
    d->ownsBGPic = 1;
    return 0;
}

// Replacing a numbered display frees it as FreeDisplay would.
int ReplaceDisplay(vlState* vm, int32_t number) {
    vlDisplay* old = nullptr;
    // An unused number is not an error: there is simply nothing to replace.
    if (FindDisplay({number, nullptr}, &old) != 0) return 0;
    // The refusals all come before the free, so a display that is current, has asynchronous
    // drawing jobs or satellites, or shows a video stays untouched.
    if (old == CurrentDisplay) return ERR_FREEADISPLAY;
    if (CountAsyncDrawJobs(old) != 0) return ERR_ADFFREEDISP;
    if (old->satellites != nullptr) return ERR_SATFREEDISP;
    if (VideoOnDisplayHook != nullptr && VideoOnDisplayHook(old)) return ERR_VIDATTACHED;
    return FreeDisplayById(vm, {number, nullptr});
}

}  // namespace

// An absent key returns 0 and leaves the regions, count and given flag alone. An empty table sets
// both count and flag to 0, which is how a script clears its regions.
int ParseRegionTable(vlState* vm, int tableIndex, const char* key, vlRegion* regions, int32_t* count,
                     uint32_t* given) {
    const int table = Absolute(vm, tableIndex);
    vmPushString(vm, key);
    vmGetTable(vm, table);
    const int list = vmGetTop(vm);
    if (vmType(vm, list) == VL_TNIL) {
        vmSetTop(vm, list - 1);
        return 0;
    }
    int err = 0;
    if (vmType(vm, list) != VL_TTABLE) {
        SetErrorString(key);
        err = ERR_TABEXPECTED2;
    }
    *given = 0;
    int32_t n = 0;
    // Entries are gathered here first, so an invalid one leaves the caller's regions and count as
    // they were.
    vlRegion read[VL_MAXREGIONS];
    while (err == 0) {
        // Entries are numbered from 0 and the first nil ends the list, so anything after a gap is
        // ignored.
        vmRawGetI(vm, list, n);
        if (vmType(vm, -1) == VL_TNIL) break;
        // Tested before the entry is parsed, since read[n] would lie past the array. A full list
        // passes because the entry after its last one is nil.
        if (n == VL_MAXREGIONS) {
            err = ERR_WRONGUSAGE;
        } else if (vmType(vm, -1) != VL_TTABLE) {
            SetErrorArg(table);
            err = ERR_TABEXPECTED;
        } else {
            err = ParseRegion(vm, &read[n]);
        }
        vmSetTop(vm, list);
        if (err == 0) n++;
    }
    // Drops the list and, when the loop ended on nil, that nil too, which restores the caller's
    // stack height on both the success and the error path.
    vmSetTop(vm, list - 1);
    if (err != 0) return err;
    std::copy(read, read + n, regions);
    *count = n;
    *given = n > 0 ? 1 : 0;
    return 0;
}

// Fields are written as they are read, so an error return can leave the record partly changed;
// during creation NewDisplay then discards it. The order matters: the size must be final before
// percentages are worked out, and the flags before the fields derived from them.
int ParseDisplayAttrs(vlState* vm, int tableIndex, vlDisplay* d, int creating, int* scaleSizeGiven) {
    const int table = Absolute(vm, tableIndex);
    *scaleSizeGiven = 0;
    const struct {
        const char* key;
        vlRegion* live;
        vlRegion* script;
        int32_t* count;
        uint32_t* given;
    } lists[] = {{"dragregion", d->dragRegions, d->scriptDragRegions, &d->dragRegionCount, &d->dragRegionsGiven},
                 {"sizeregion", d->sizeRegions, d->scriptSizeRegions, &d->sizeRegionCount, &d->sizeRegionsGiven}};
    for (const auto& l : lists) {
        // Skipping an absent key matters here: otherwise the live regions would be copied over the
        // script's own set although the script gave none.
        if (!FieldPresent(vm, table, l.key)) continue;
        if (const int err = ParseRegionTable(vm, table, l.key, l.live, l.count, l.given); err != 0) return err;
        std::copy(l.live, l.live + VL_MAXREGIONS, l.script);
    }
    for (const SwitchKey& s : kSwitches) {
        int32_t on = 0;
        // An absent switch keeps its flag, while one given as 0 clears it, so a later attribute
        // change touches just the switches it names.
        if (GetTableIntField(vm, table, s.key, &on, nullptr)) d->flags = on != 0 ? d->flags | s.flag : d->flags & ~s.flag;
    }
    GetTableIntField(vm, table, "x", &d->x, nullptr);
    GetTableIntField(vm, table, "y", &d->y, nullptr);
    if (const int err = ReadScaleSize(vm, table, "scalewidth", &d->scaleWidth, scaleSizeGiven); err != 0) return err;
    if (const int err = ReadScaleSize(vm, table, "scaleheight", &d->scaleHeight, scaleSizeGiven); err != 0)
        return err;
    int32_t mode = 0;
    if (GetTableIntField(vm, table, "scalemode", &mode, nullptr)) {
        // Both bits are cleared first, so the two scaling modes exclude each other.
        d->flags &= ~(DISPF_SCALEAUTO | DISPF_SCALELAYER);
        if (mode == 1) {
            d->flags |= DISPF_SCALEAUTO;
        } else if (mode == 2) {
            d->flags |= DISPF_SCALELAYER;
        } else if (mode == 0) {
            // The next flip of a double buffer copies the whole buffer.
            if (d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0 && (d->doubleBuffer || d->parkedDoubleBuffer))
                d->damageCount = d->damageCapacity;
            // Mode 0 also discards a scale size read from the same table just above.
            d->scaleWidth = d->scaleHeight = 0;
            d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
        } else {
            return ERR_WRONGUSAGE;
        }
    }
    GetTableIntField(vm, table, "orientation", &d->orientation, nullptr);

    vlObjectId bgpicId{};
    if (GetTableIdField(vm, table, "bgpic", &bgpicId, nullptr) == 0) {
        ReadSize(vm, table, d);
        // When an existing display is changed without a new BGPic, fill keys count only if its
        // picture is nothing but fill; on other pictures they are ignored.
        const bool fillOnly = d->bgpic != nullptr && d->bgpic->fill.fillOnly;
        // The preset ReadFill expects: a new display without a "fillstyle" key gets a plain
        // colour.
        if (creating) d->fillStyle = FILLCOLOR;
        if (creating || fillOnly) {
            if (const int err = ReadFill(vm, table, d); err != 0) return err;
        }
        if (d->width < 1 || d->height < 1) return ERR_WRONGUSAGE;
    } else {
        vlBGPic* b = nullptr;
        if (const int err = FindBGPic(vm, bgpicId, &b, 0); err != 0) return err;
        // A BGPic may belong to one display at a time. When attributes are being changed, the
        // current display is passed over, so naming the BGPic it already shows is not a conflict.
        for (const vlDisplay* o = FirstDisplay(); o != nullptr; o = NextDisplay(o)) {
            if (o->bgpic == b && (creating || o != CurrentDisplay)) return ERR_MULTIBGPIC;
        }
        d->bgpic = b;
        // Size and fill are taken over from the BGPic, so at creation the table's own size and
        // fill keys have no effect beside "bgpic". The branch below lets a later change override
        // them.
        d->width = b->secondWidth;
        d->height = b->secondHeight;
        d->fillStyle = b->fill.style;
        d->fillColor = b->fill.color;
        d->fillGradient = b->fill.gradient;
        d->textureBrush = b->fill.textureBrush;
        d->textureX = b->fill.textureX;
        d->textureY = b->fill.textureY;
        if (!creating) {
            ReadSize(vm, table, d);
            if (b->fill.fillOnly) {
                if (const int err = ReadFill(vm, table, d); err != 0) return err;
            }
            if (d->width < 1 || d->height < 1) return ERR_WRONGUSAGE;
        }
    }
    if (const int err = ReadText(vm, table, "title", d->title, sizeof d->title); err != 0) return err;
    if (const int err = ReadText(vm, table, "pubscreen", d->pubScreen, sizeof d->pubScreen); err != 0) return err;
    // Resolved this late because the base size may come from the table, the defaults or the BGPic.
    // With a width of 640, a stored -50 becomes 320.
    if (d->scaleWidth < 0) d->scaleWidth = Percent(d->width, d->scaleWidth);
    if (d->scaleHeight < 0) d->scaleHeight = Percent(d->height, d->scaleHeight);
    // Rebuilt from the flags on every successful call, whether or not the table named the matching
    // keys, so these fields and the flags agree.
    d->smoothScale = (d->flags & DISPF_SMOOTHSCALE) ? 1 : 0;
    d->scaleMode = d->smoothScale;
    d->autoScale = (d->flags & DISPF_SCALEAUTO) ? 1 : 0;
    d->layerScale = (d->flags & DISPF_SCALELAYER) ? 1 : 0;
    return 0;
}

void FreezeDisplayAttrs(vlState* vm, int tableIndex) {
    // Together these lists must cover the keys read by ParseDisplayAttrs, its helpers and
    // CreateDisplayCmd; a newly added option needs its key here as well.
    const vlKeyList lists[] = {KeyList(kDisplayKeyNames), {kSwitchNames.data(), kSwitchNames.size()}, GradientKeys};
    FreezeTableArg(vm, tableIndex, lists, std::size(lists));
}

// The texture bitmap is not filled in: the result describes the fill, and FillDisplayBackground
// makes the bitmap copy when the style needs one.
vlBGPicFill DisplayFill(const vlDisplay* d) {
    vlBGPicFill fill{};
    fill.style = d->fillStyle;
    fill.color = d->fillColor;
    fill.gradient = d->fillGradient;
    fill.textureBrush = d->textureBrush;
    fill.textureX = d->textureX;
    fill.textureY = d->textureY;
    return fill;
}

// Non-null pixels select plain ARGB memory with rows exactly width pixels long; otherwise the
// bitmap is painted. The fill is changed only for textures with keepTexture at 0, when it receives
// its own copy of the brush.
int FillDisplayBackground(vlState* vm, vlBGPicFill* fill, vlBitMap* bitmap, int32_t width, int32_t height,
                          uint32_t* pixels, int keepTexture) {
    switch (fill->style) {
    case FILLGRADIENT:
        if (pixels != nullptr) DrawGradientARGB(pixels, width, height, &fill->gradient);
        else DrawGradient(bitmap, 0, 0, width, height, &fill->gradient);
        return 0;
    case FILLTEXTURE: {
        vlBitMap* brush = nullptr;
        const uint32_t* argb = nullptr;
        int32_t rowLength = 0, tw = 0, th = 0;
        if (const int err = GetTextureBrush(vm, fill->textureBrush, &brush, &argb, &rowLength, &tw, &th); err != 0)
            return err;
        if (!keepTexture) {
            vlBitMap* copy = nullptr;
            // The new copy is made before the old one is freed, so a failed copy leaves the fill
            // with the texture it had.
            if (const int err = CopyBitmapSet(brush, nullptr, nullptr, 0, 0, tw, th, 0, &copy, nullptr, nullptr);
                err != 0)
                return err;
            if (fill->textureBitmap != nullptr) FreeVLBitMap(fill->textureBitmap);
            fill->textureBitmap = copy;
            fill->textureWidth = tw;
            fill->textureHeight = th;
        }
        if (pixels != nullptr) {
            TileTexture(pixels, 0, 0, width, height, argb, fill->textureX, fill->textureY, tw, th, 1, rowLength);
        } else {
            TileTexture(bitmap, 0, 0, width, height, brush, fill->textureX, fill->textureY, tw, th, 0, 0);
        }
        return 0;
    }
    default:
        // Widened before multiplying, so the end pointer is right for pictures whose pixel count
        // exceeds 32 bits.
        if (pixels != nullptr) std::fill(pixels, pixels + int64_t{width} * height, fill->color);
        else RectFill(bitmap, 0, 0, width, height, fill->color);
        return 0;
    }
}

int CreateDisplayCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const bool options = vmGetTop(vm) >= 2;
    if (options) CheckTable(vm, 2);
    // The options are read before any display or BGPic is looked up.
    if (options) FreezeDisplayAttrs(vm, 2);
    if (!id.automatic) {
        // The old display has to leave the list before the options are parsed, because
        // ParseDisplayAttrs refuses a BGPic that a listed display still shows.
        if (const int err = ReplaceDisplay(vm, id.number); err != 0) return err;
    }
    // From here to the release below, each early return frees the record through this guard.
    NewDisplay guard(vm);
    vlDisplay* d = guard.get();
    if (d == nullptr) return ERR_MEM;
    if (options) {
        int scaleSizeGiven = 0;
        if (const int err = ParseDisplayAttrs(vm, 2, d, 1, &scaleSizeGiven); err != 0) return err;
        int32_t v = 0;
        if (GetTableIntField(vm, 2, "hidden", &v, nullptr) && v != 0) d->flags |= DISPF_HIDDEN;
        v = 0;
        if (GetTableIntField(vm, 2, "layers", &v, nullptr) && v != 0) d->flags |= DISPF_LAYERS;
        GetTableIntField(vm, 2, "private1", &d->private1, nullptr);
        GetTableIntField(vm, 2, "private2", &d->private2, nullptr);
        GetTableIntField(vm, 2, "private3", &d->private3, nullptr);
    } else {
        d->fillStyle = FILLCOLOR;
    }
    // Layer scaling needs layers, so it turns them on even when the script did not ask for them.
    if (d->layerScale || (d->flags & DISPF_LAYERS)) d->layersOn = 1;
    // A scale size given without a scaling mode is dropped here, so it cannot affect the window
    // size below.
    if (!d->autoScale && !d->layerScale) {
        d->scaleWidth = d->scaleHeight = 0;
        d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
    }
    if (d->bgpic == nullptr) {
        // An automatic id is passed as 0, which keeps it clear of the special case for display 1.
        if (const int err = MakeOwnBGPic(vm, d, id.automatic ? 0 : id.number); err != 0) return err;
    }
    // Done after the BGPic is made, so the picture keeps the unscaled size while the display takes
    // the scaled one: 640 at 200 percent leaves a 640 wide picture in a 1280 wide display.
    if (DisplayIsScaled(d)) {
        d->width = d->scaleWidth;
        d->height = d->scaleHeight;
    }
    d->cursorX = d->cursorY = d->leftMargin = 0;
    // Margins are in picture coordinates, hence the BGPic's width and not the scaled one; a width
    // of 640 gives 639.
    d->rightMargin = d->bgpic->secondWidth - 1;
    if (AppletStartedFlag == 0) {
        if (const int err = SetupDisplayScaling(vm, d); err != 0) return err;
    }
    if (const int err = AllocPlatformWindow(vm, d); err != 0) return err;
    d->videoFrameLock = CreateSemaphore();
    if (d->videoFrameLock == nullptr) return ERR_SEMAPHORE;
    d->type = VL_OBJ_DISPLAY;
    d->number = id.automatic ? 0 : id.number;
    d->handle = id.automatic ? NewObjectHandle() : nullptr;
    // Ownership passes to the display list here. Nothing after this may fail, as the guard no
    // longer holds the record.
    LinkDisplay(guard.release());
    // A numbered display returns no value, since the script already knows its number; an automatic
    // one returns the handle that identifies it.
    if (!id.automatic) return 0;
    vmPushLightPointer(vm, d->handle);
    return 1;
}
