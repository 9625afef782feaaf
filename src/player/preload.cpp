// The preload list: building, merging, sharing image loads, creating the
// objects through their script commands, freeing.

#include "player/preload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/textutil.h"
#include "platform/attrs.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "player/preloadrec.h"
#include "vm/errcodes.h"
#include "vm/protect.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Turns a project's linked list of declared objects into live script objects. Nodes are appended
// at the tail, so list order is declaration order. MergeDisplaySettings and MarkSharedImageLoads
// then adjust the kind records in place, and must run before creation because the option table
// builders read the fields they change. CreatePreloadedObjects walks the list twice and sends each
// node through CreateOneObject to CreatePreloadObject, which resolves the file name, fills an
// option table on the VM stack where the command takes one, and calls the command. FreePreloadList
// releases nodes, names and records together.
void CopyField(char* field, size_t size, const char* text) {
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// A fixed text field as a terminated text, whether or not the field holds
// a terminator (out has fieldSize + 1 bytes).
void CopyBoundedField(char* out, const char* field, size_t fieldSize) {
    // strnlen stops at the field's end, so a field filled to its last byte is read without running
    // past it.
    const size_t n = strnlen(field, fieldSize);
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// The copy comes from AllocMemory so that FreePreloadList can release it with FreeMemory. Null
// means memory was short; the caller has to check.
char* CopyText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(AllocMemory(n + 1, 0));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

// Walks the address of each next pointer rather than the nodes, so an empty list and a filled one
// take the same path. The new node's own next must already be null, which the callers get from
// their zero-filled allocation.
void AppendNode(vlProjectSettings* project, vlPreloadNode* node) {
    vlPreloadNode** tail = &project->preloadList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
}

bool IsImageKind(int32_t kind) {
    return kind == VL_PRELOAD_BRUSH || kind == VL_PRELOAD_SPRITE || kind == VL_PRELOAD_ANIM;
}

bool EndsWithNoCase(const char* text, const char* ending) {
    const size_t n = std::strlen(text), m = std::strlen(ending);
    // The length test comes first because an ending longer than the text would put the compared
    // pointer before the text's start.
    return n >= m && Stricmp(text + n - m, ending) == 0;
}

bool IsBuiltinFont(const char* name) {
    static const char* const kFonts[] = {":::default_sans", ":::default_serif", ":::default_mono",
                                         ":::default_bitmap", ":::default_truetype"};
    for (const char* f : kFonts) {
        // Built-in names must match exactly, case included, unlike the font file endings, which
        // are compared without regard to case.
        if (std::strcmp(name, f) == 0) return true;
    }
    return false;
}

// The full name of the current directory, or "" when it cannot be named.
void CurrentDirectoryName(char* buffer, size_t size) {
    buffer[0] = '\0';
    char full[VL_PROJECT_PATH_SIZE];
    GetFullPath(".", full, sizeof(full));
    const size_t n = std::strlen(full);
    // Asking for the full name of "." can leave the dot on the end: "/home/me/." is cut back to
    // "/home/me".
    if (n >= 2 && std::strcmp(full + n - 2, "/.") == 0) full[n - 2] = '\0';
    CopyField(buffer, size, full);
}

// A name that names its own place: on this host one that begins with "/",
// and as on every host one that holds a volume (":").
bool IsAbsoluteName(const char* name) { return name[0] == '/' || std::strchr(name, ':') != nullptr; }

// Option table builders: each sets key on the table on the stack top.
void SetInt(vlState* vm, const char* key, int32_t value) { SetTableIntField(vm, key, value); }
void SetColor(vlState* vm, const char* key, uint32_t value) { SetTableUIntField(vm, key, value); }

void SetImageFields(vlState* vm, const vlPreloadNode* node) {
    // -1 stands for no value, so the key is left out of the table altogether; any other number, 0
    // included, is sent.
    if (node->value1 != -1) SetInt(vm, "transparency", node->value1);
    SetInt(vm, "loadalpha", node->value2);
    // A bgpic's record has its own type, so this branch has to finish and return before the cast
    // to vlImagePreload further down.
    if (node->kind == VL_PRELOAD_BGPIC) {
        const auto* r = static_cast<const vlBGPicPreload*>(node->kindRecord);
        if (r == nullptr) return;
        // Fill style 0 writes no fill keys. The other styles add just the keys that belong to
        // them: 1 the colour, 2 the gradient, 3 the texture brush and its offset.
        if (r->fillStyle != 0) {
            SetInt(vm, "fillstyle", r->fillStyle);
            if (r->fillStyle == 2) {
                SetGradientFields(vm, &r->gradient);
            } else if (r->fillStyle == 3) {
                SetInt(vm, "texturebrush", r->textureBrush);
                SetInt(vm, "texturex", r->textureX);
                SetInt(vm, "texturey", r->textureY);
            } else if (r->fillStyle == 1) {
                SetColor(vm, "fillcolor", r->fillColor);
            }
        }
        SetInt(vm, "scalewidth", r->scaleWidth);
        SetInt(vm, "scaleheight", r->scaleHeight);
        SetInt(vm, "smoothscale", r->smoothScale);
        return;
    }
    // Brushes, sprites and anims share this record type. Scaling and alpha are sent for brushes
    // alone, frame counts for the other two, and the disk and loop options for anims alone.
    const auto* r = static_cast<const vlImagePreload*>(node->kindRecord);
    if (r == nullptr) return;
    SetInt(vm, "width", r->width);
    SetInt(vm, "height", r->height);
    SetInt(vm, "x", r->x);
    SetInt(vm, "y", r->y);
    if (node->kind == VL_PRELOAD_BRUSH) {
        if (r->globalAlpha != -1) SetInt(vm, "globalalpha", r->globalAlpha);
        SetInt(vm, "hardware", r->hardware);
        SetInt(vm, "scalewidth", r->scaleWidth);
        SetInt(vm, "scaleheight", r->scaleHeight);
        SetInt(vm, "smoothscale", r->smoothScale);
    } else {
        SetInt(vm, "frames", r->frames);
        SetInt(vm, "fpr", r->framesPerRow);
        if (node->kind == VL_PRELOAD_ANIM) {
            SetInt(vm, "fromdisk", r->fromDisk);
            SetInt(vm, "skiploopframes", r->skipLoopFrames);
            SetInt(vm, "deinterlace", r->deinterlace);
        }
    }
    const char* ownName = node->fileName != nullptr ? node->fileName : "";
    // The cache keys carry the node's own name, not the resolved one the command receives as its
    // argument. It is the same text MarkSharedImageLoads compares when it pairs the loads.
    if (r->cache != 0) {
        SetTableStringField(vm, "cache", ownName);
        SetInt(vm, "cachealpha", r->cacheAlpha);
    }
    if (r->cachedLoad != 0) SetTableStringField(vm, "cachedload", ownName);
}

// The background comes from the first of three sources that applies: the bgpic the description
// names, bgpic 1 for display 1 when the list holds one, or a size and fill of the display's own.
// Size and fill keys are sent only in the last case.
void SetDisplayFields(vlState* vm, const vlProjectSettings* project, const vlPreloadNode* node) {
    const auto* d = static_cast<const vlDisplayDescription*>(node->kindRecord);
    if (d == nullptr) return;
    char title[sizeof(d->title) + 1];
    CopyBoundedField(title, d->title, sizeof(d->title));
    SetTableStringField(vm, "title", title);
    SetInt(vm, "x", d->x);
    SetInt(vm, "y", d->y);
    if (d->scaleWidth != 0) SetInt(vm, "scalewidth", d->scaleWidth);
    if (d->scaleHeight != 0) SetInt(vm, "scaleheight", d->scaleHeight);
    if (d->flags & VL_DISPF_ACTIVE) SetInt(vm, "active", 1);

    bool bgpicOne = false;
    // Display 1 takes over bgpic 1 without being asked. That bgpic exists by the time the command
    // runs, because displays are created in the second pass.
    if (node->id == 1) {
        for (const vlPreloadNode* n = project->preloadList; n != nullptr && !bgpicOne; n = n->next) {
            bgpicOne = n->kind == VL_PRELOAD_BGPIC && n->id == 1;
        }
    }
    if (d->flags & VL_DISPF_USEBGPIC) {
        SetInt(vm, "bgpic", d->bgpicId);
    } else if (bgpicOne) {
        SetInt(vm, "bgpic", 1);
    } else {
        int32_t width = d->width, height = d->height;
        // In desktop mode display 1 takes the host screen's size instead of the described one: a
        // 640 x 480 description on a 1920 x 1080 screen sends 1920 and 1080.
        if (node->id == 1 && project->desktopDisplay != 0) {
            width = GetPlatformAttr(nullptr, PATTR_SCREEN_WIDTH);
            height = GetPlatformAttr(nullptr, PATTR_SCREEN_HEIGHT);
        }
        SetInt(vm, "width", width);
        SetInt(vm, "height", height);
        SetInt(vm, "fillstyle", d->fillStyle);
        // Every style other than 2 and 3 ends in the plain colour branch, so style 0 also sends a
        // colour here, unlike in SetImageFields.
        if (d->fillStyle == 2) {
            SetGradientFields(vm, &d->gradient);
        } else if (d->fillStyle == 3) {
            SetInt(vm, "texturebrush", d->textureBrush);
            SetInt(vm, "texturex", d->textureX);
            SetInt(vm, "texturey", d->textureY);
        } else {
            SetColor(vm, "color", d->color);
        }
    }

    static const struct {
        uint32_t flag;
        const char* key;
    } kFlags[] = {
        {VL_DISPF_HIDDEN, "hidden"},           {VL_DISPF_BORDERLESS, "borderless"},
        {VL_DISPF_SIZEABLE, "sizeable"},       {VL_DISPF_FIXED, "fixed"},
        {VL_DISPF_NOHIDE, "nohide"},           {VL_DISPF_NOMODESWITCH, "nomodeswitch"},
    };
    // Only set bits produce a key. A cleared flag is not sent as 0; its key is simply missing from
    // the table.
    for (const auto& f : kFlags) {
        if (d->flags & f.flag) SetInt(vm, f.key, 1);
    }
    // One key holds both scaling modes, so layer scaling wins when both flags are set: both give
    // 2, autoscale alone gives 1, neither leaves the key out.
    if (d->flags & VL_DISPF_LAYERSCALE) SetInt(vm, "scalemode", 2);
    else if (d->flags & VL_DISPF_AUTOSCALE) SetInt(vm, "scalemode", 1);
    static const struct {
        uint32_t flag;
        const char* key;
    } kMoreFlags[] = {
        {VL_DISPF_SMOOTHSCALE, "smoothscale"},         {VL_DISPF_HIDEPOINTER, "hidepointer"},
        {VL_DISPF_LAYERS, "layers"},                   {VL_DISPF_USEQUARTZ, "usequartz"},
        {VL_DISPF_NOCLOSE, "noclose"},                 {VL_DISPF_KEEPPROPORTIONS, "keepproportions"},
        {VL_DISPF_FITSCALE, "fitscale"},               {VL_DISPF_KEEPSCREENON, "keepscreenon"},
        {VL_DISPF_HIDEFROMTASKBAR, "hidefromtaskbar"}, {VL_DISPF_HIDEOPTIONSMENU, "hideoptionsmenu"},
        {VL_DISPF_NOHWSCALE, "nohardwarescale"},
    };
    for (const auto& f : kMoreFlags) {
        if (d->flags & f.flag) SetInt(vm, f.key, 1);
    }
    if (project->desktopDisplay != 0 && node->id == 1) SetInt(vm, "private2", 1);
    if (d->dragRegionCount != 0) SetRegionTable(vm, "dragregion", d->dragRegionCount, d->dragRegions);
    if (d->sizeRegionCount != 0) SetRegionTable(vm, "sizeregion", d->sizeRegionCount, d->sizeRegions);
    char pubScreen[sizeof(d->pubScreen) + 1];
    CopyBoundedField(pubScreen, d->pubScreen, sizeof(d->pubScreen));
    if (pubScreen[0] != '\0') SetTableStringField(vm, "pubscreen", pubScreen);
    SetInt(vm, "orientation", d->orientation);
}

// RunProtected hands its function a single data pointer, so the arguments of one creation travel
// in this record, and the code the command returned travels back in result.
struct vlPreloadRun {
    vlProjectSettings* project;
    const char* scriptPath;
    vlPreloadNode* node;  // the node whose command runs
    int result;
};

// Indexed by node kind, so the order has to follow the VL_PRELOAD_ values; kind 7, the sprite,
// gives "LoadSprite". Callers check the kind against 0 and VL_PRELOAD_VIDEO before they index.
const char* const kCommandNames[] = {
    "LoadBGPic",  "LoadBrush", "LoadAnim", "OpenMusic",     "LoadSample", "CreateButton", "CreateKeyDown",
    "LoadSprite", "OpenFile",  "OpenFont", "CreateDisplay", "OpenVideo",
};

// The error location of a node's command: its declaring line and the
// command's name.
void SetNodeLocation(const vlPreloadNode* node) {
    CurrentScriptLine = node->line;
    std::snprintf(CurrentCommandName, sizeof(CurrentCommandName), "%s", kCommandNames[node->kind]);
}

// The protected part of one node's creation.
void CreateOneObject(vlState* vm, void* data) {
    auto* run = static_cast<vlPreloadRun*>(data);
    // An applet's objects are created without console output.
    SetRuntimeAttrs(vm, int(VL_RTATTR_CONSOLEOUTPUTOFF), 1, 0);
    // Set before the command runs, so an error raised inside it already finds the node's line and
    // command name.
    SetNodeLocation(run->node);
    run->result = CreatePreloadObject(vm, run->project, run->node, run->scriptPath);
}

// Pushes the global function of a command, by its lower-cased name.
void PushCommand(vlState* vm, const char* lowerName) {
    // vmGetTable replaces the name on the stack top with the value found under it, so one value is
    // left: the function, ready for its arguments to be pushed above it.
    vmPushString(vm, lowerName);
    vmGetTable(vm, VL_GLOBALSINDEX);
}

}  // namespace

// AddPreloadNode allocates and copies by this size. A kind that gains a record needs a case here,
// otherwise its node gets no record and the caller's data is dropped without an error.
size_t PreloadRecordSize(int32_t kind) {
    switch (kind) {
    case VL_PRELOAD_BGPIC: return sizeof(vlBGPicPreload);
    case VL_PRELOAD_BRUSH:
    case VL_PRELOAD_ANIM:
    case VL_PRELOAD_SPRITE: return sizeof(vlImagePreload);
    case VL_PRELOAD_BUTTON: return sizeof(vlButtonPreload);
    case VL_PRELOAD_DISPLAY: return sizeof(vlDisplayDescription);
    default: return 0;
    }
}

int AddDefaultDisplayNode(vlProjectSettings* project, const char* title) {
    auto* description = static_cast<vlDisplayDescription*>(AllocMemory(sizeof(vlDisplayDescription), 1));
    auto* node = static_cast<vlPreloadNode*>(AllocMemory(sizeof(vlPreloadNode), 1));
    // Both blocks are obtained before anything is linked, so when either is missing the other is
    // given back and the list stays as it was.
    if (description == nullptr || node == nullptr) {
        FreeMemory(description);
        FreeMemory(node);
        return ERR_MEM;
    }
    InitDisplayDescription(description);
    description->flags |= VL_DISPF_ACTIVE;
    // An absent or empty title leaves the one InitDisplayDescription has just written; a title too
    // long for the field is cut.
    if (title != nullptr && title[0] != '\0') CopyField(description->title, sizeof(description->title), title);
    node->kind = VL_PRELOAD_DISPLAY;
    node->id = 1;
    node->linkFlag = 0;
    node->value1 = -1;
    node->value2 = 0;
    node->line = 0;
    node->kindRecord = description;
    AppendNode(project, node);
    return 0;
}

// When kindRecord is given it must be of the type that belongs to kind, because
// PreloadRecordSize(kind) bytes are copied from it unchecked. The caller keeps ownership of both
// name and kindRecord.
int AddPreloadNode(vlProjectSettings* project, int32_t kind, uint32_t id, const char* name, int32_t value1,
                   int32_t value2, int32_t line, uint32_t linkFlag, const void* kindRecord) {
    auto* node = static_cast<vlPreloadNode*>(AllocMemory(sizeof(vlPreloadNode), 1));
    if (node == nullptr) return ERR_MEM;
    node->kind = kind;
    node->id = id;
    node->linkFlag = linkFlag;
    node->value1 = value1;
    node->value2 = value2;
    node->line = line;
    if (kind == VL_PRELOAD_FONT && name != nullptr && IsBuiltinFont(name)) node->linkFlag = 0;
    // A display's title lives in its description, so a name passed for a display is ignored.
    if (kind != VL_PRELOAD_DISPLAY && name != nullptr) {
        node->fileName = CopyText(name);
        if (node->fileName == nullptr) {
            FreeMemory(node);
            return ERR_MEM;
        }
    }
    bool keepsDirectory = false;
    switch (kind) {
    case VL_PRELOAD_BGPIC: case VL_PRELOAD_BRUSH: case VL_PRELOAD_ANIM: case VL_PRELOAD_MUSIC:
    case VL_PRELOAD_SAMPLE: case VL_PRELOAD_SPRITE: case VL_PRELOAD_FILE: case VL_PRELOAD_VIDEO:
        keepsDirectory = true;
        break;
    case VL_PRELOAD_FONT:
        // The low 16 bits of value2 hold the font engine and 0x10000 is a separate flag, so
        // 0x10004 still counts as engine 4. The length test wants something before the ending:
        // "A.ttf" passes, ".ttf" alone does not.
        keepsDirectory = (value2 & 0xFFFF) == 4 && name != nullptr && std::strlen(name) > 4 &&
                         (EndsWithNoCase(name, ".ttf") || EndsWithNoCase(name, ".otf"));
        break;
    default: break;
    }
    // Recorded now, so that a relative name still means the same place if the current directory
    // changes before the object is created.
    if (keepsDirectory) CurrentDirectoryName(node->directory, sizeof(node->directory));
    // From here the list owns the node. If the record below cannot be allocated the node is not
    // freed here but by FreePreloadList, and code that reads kindRecord has to allow for null.
    AppendNode(project, node);

    const size_t size = PreloadRecordSize(kind);
    if (size == 0) return 0;
    node->kindRecord = AllocMemory(size, 1);
    if (node->kindRecord == nullptr) return ERR_MEM;
    if (kindRecord != nullptr) {
        std::memcpy(node->kindRecord, kindRecord, size);
    } else if (IsImageKind(kind)) {
        // SetImageFields leaves out an alpha of -1, whereas the 0 of a zero-filled record would be
        // sent as a real value.
        static_cast<vlImagePreload*>(node->kindRecord)->globalAlpha = -1;
    }
    return 0;
}

void FreePreloadList(vlProjectSettings* project) {
    vlPreloadNode* node = project->preloadList;
    while (node != nullptr) {
        vlPreloadNode* next = node->next;
        FreeMemory(node->fileName);
        FreeMemory(node->kindRecord);
        FreeMemory(node);
        node = next;
    }
    // RunPlayer frees the list once the objects exist, and FreeProject calls this again at
    // shutdown; the null head makes that second call find nothing.
    project->preloadList = nullptr;
}

void MergeDisplaySettings(vlProjectSettings* project) {
    for (vlPreloadNode* n = project->preloadList; n != nullptr; n = n->next) {
        if (n->kind != VL_PRELOAD_DISPLAY || n->kindRecord == nullptr) continue;
        auto* d = static_cast<vlDisplayDescription*>(n->kindRecord);
        // givenFlags marks the bits the description decided itself. With project flags 6 and given
        // flags 2, 6 & ~2 leaves 4 to be added, and bit 2 stays as the description has it. The
        // merge can turn a flag on but not off.
        d->flags |= project->displayFlags & ~d->givenFlags;
        if (d->scaleWidth == 0) d->scaleWidth = project->scaleWidth;
        if (d->scaleHeight == 0) d->scaleHeight = project->scaleHeight;
    }
}

// Compares each possible first load with every node after it. Three brushes of one file end up
// with cache on the first and cachedLoad on the other two.
void MarkSharedImageLoads(vlProjectSettings* project) {
    for (vlPreloadNode* n = project->preloadList; n != nullptr; n = n->next) {
        // A node without a file name shares with nobody.
        if (!IsImageKind(n->kind) || n->kindRecord == nullptr || n->fileName == nullptr) continue;
        auto* first = static_cast<vlImagePreload*>(n->kindRecord);
        // A node that takes its image from an earlier load cannot be the source for others, so the
        // second of three equal loads is passed over when the outer loop reaches it.
        if (first->cachedLoad != 0) continue;
        // A sprite or anim without a frame count does not start a shared group, yet it can still
        // join one as a later load, since the inner loop does not test frames.
        if (n->kind != VL_PRELOAD_BRUSH && first->frames == 0) continue;
        for (vlPreloadNode* m = n->next; m != nullptr; m = m->next) {
            if (!IsImageKind(m->kind) || m->kindRecord == nullptr || m->fileName == nullptr) continue;
            auto* later = static_cast<vlImagePreload*>(m->kindRecord);
            if (Stricmp(m->fileName, n->fileName) != 0 || later->scaleWidth != first->scaleWidth ||
                later->scaleHeight != first->scaleHeight || later->smoothScale != first->smoothScale) {
                continue;
            }
            later->cachedLoad = 1;
            first->cache = 1;
            // Needed only when the first load has no alpha of its own: the cached image must then
            // keep the channel for the later node that asks for it.
            if (m->value2 == 1 && n->value2 == 0) first->cacheAlpha = 1;
        }
    }
}

void GetPreloadFileName(const vlPreloadNode* node, const char* scriptPath, char* out, size_t size) {
    // Must come first, because CopyField subtracts 1 from the size and a size of 0 would wrap
    // around to a huge length.
    if (size == 0) return;
    const char* name = node->fileName != nullptr ? node->fileName : "";
    // Linked data takes precedence, and its branch does not try the directory: if no chunk name
    // can be made, the plain name is used.
    if (node->linkedSize != 0) {
        const char* container = node->containerPath[0] != '\0' ? node->containerPath : scriptPath;
        if (MakeChunkFileName(name, out, size, int64_t{node->linkedOffset}, node->linkedSize, AppletOffset,
                              container, 0)) {
            return;
        }
    } else if (node->directory[0] != '\0' && !IsAbsoluteName(name)) {
        CopyField(out, size, node->directory);
        // A directory "/home/me" and the name "pic.png" give "/home/me/pic.png". When the join
        // fails, control falls through to the last line, which overwrites the directory already in
        // out with the plain name.
        if (AddPart(out, name, size)) return;
    }
    CopyField(out, size, name);
}

int CreatePreloadObject(vlState* vm, vlProjectSettings* project, vlPreloadNode* node, const char* scriptPath) {
    // Keeps the kCommandNames lookup inside its array. A kind outside the range counts as success,
    // so it does not stop the start.
    if (node->kind < 0 || node->kind > VL_PRELOAD_VIDEO) return 0;
    // A command whose library does not exist (yet) is reported by its own
    // name; the VM, calling from here, would know no name for it.
    const char* command = kCommandNames[node->kind];
    std::string lower(command);
    StrLower(lower.data());
    vmPushString(vm, lower.c_str());
    vmGetTable(vm, VL_GLOBALSINDEX);
    const bool exists = vmType(vm, -1) == VL_TFUNCTION;
    // Drops the value that was looked up for the test; the cases below fetch the function again
    // themselves.
    vmSetTop(vm, -2);
    if (!exists) {
        SetErrorString(command);
        AppendErrorString("()");
        return ERR_FUNCDECLA;
    }

    char file[VL_PROJECT_PATH_SIZE + 512];
    GetPreloadFileName(node, scriptPath, file, sizeof(file));
    const uint32_t id = node->id;
    switch (node->kind) {
    case VL_PRELOAD_BGPIC:
    case VL_PRELOAD_BRUSH:
    case VL_PRELOAD_ANIM:
    case VL_PRELOAD_SPRITE: {
        // Indexed by kind like kCommandNames. The null entries belong to kinds whose case labels
        // do not lead here.
        static const char* const kCommands[] = {"loadbgpic", "loadbrush", "loadanim", nullptr, nullptr,
                                                nullptr,     nullptr,     "loadsprite"};
        PushCommand(vm, kCommands[node->kind]);
        vmPushNumber(vm, id);
        vmPushString(vm, file);
        vmNewTable(vm);
        // The builder writes into the table just pushed and leaves it on the stack top, where it
        // serves as the third argument counted by vmCall.
        SetImageFields(vm, node);
        return vmCall(vm, 3, 0);
    }
    case VL_PRELOAD_FONT:
        PushCommand(vm, "openfont");
        vmPushNumber(vm, id);
        vmPushString(vm, file);
        vmPushNumber(vm, node->value1);
        vmNewTable(vm);
        // value2 packs two settings: 0x10004 gives engine 4 and cache 0, while 0 leaves the option
        // table empty.
        if ((node->value2 & 0xFFFF) != 0) SetInt(vm, "engine", node->value2 & 0xFFFF);
        if (node->value2 & 0x10000) SetInt(vm, "cache", 0);
        return vmCall(vm, 4, 0);
    case VL_PRELOAD_BUTTON: {
        // Starts zeroed, so a node that was left without its record still issues the command, with
        // 0 for every coordinate.
        vlButtonPreload b{};
        if (node->kindRecord != nullptr) b = *static_cast<const vlButtonPreload*>(node->kindRecord);
        return CallScriptFunction(vm, "CreateButton", 0, 5, VL_SCRIPTARG_UINT, id, VL_SCRIPTARG_INT, b.x1,
                                  VL_SCRIPTARG_INT, b.y1, VL_SCRIPTARG_INT, b.x2, VL_SCRIPTARG_INT, b.y2);
    }
    case VL_PRELOAD_MUSIC:
        return CallScriptFunction(vm, "OpenMusic", 0, 2, VL_SCRIPTARG_UINT, id, VL_SCRIPTARG_STRING, file);
    case VL_PRELOAD_SAMPLE:
        return CallScriptFunction(vm, "LoadSample", 0, 2, VL_SCRIPTARG_UINT, id, VL_SCRIPTARG_STRING, file);
    case VL_PRELOAD_KEYDOWN:
        // Passes the node's text as it was declared, not the resolved name in file.
        return CallScriptFunction(vm, "CreateKeyDown", 0, 2, VL_SCRIPTARG_UINT, id, VL_SCRIPTARG_STRING,
                                  node->fileName != nullptr ? node->fileName : "");
    case VL_PRELOAD_VIDEO:
        return CallScriptFunction(vm, "OpenVideo", 0, 2, VL_SCRIPTARG_UINT, id, VL_SCRIPTARG_STRING, file);
    case VL_PRELOAD_FILE:
        return CallScriptFunction(vm, "OpenFile", 0, 3, VL_SCRIPTARG_UINT, id, VL_SCRIPTARG_STRING, file,
                                  VL_SCRIPTARG_INT, int32_t{1005});
    case VL_PRELOAD_DISPLAY:
        PushCommand(vm, "createdisplay");
        vmPushNumber(vm, id);
        vmNewTable(vm);
        SetDisplayFields(vm, project, node);
        return vmCall(vm, 2, 0);
    default:
        // Plug-in objects are only required, never created here; kinds the
        // reader accepted but no command exists for are skipped.
        return 0;
    }
}

int CreatePreloadedObjects(vlState* vm, vlProjectSettings* project, const char* scriptPath) {
    // Pass 0 creates everything but displays and pass 1 the displays, so brushes and bgpics that a
    // display's options refer to by number are there first.
    for (int pass = 0; pass < 2; pass++) {
        for (vlPreloadNode* n = project->preloadList; n != nullptr; n = n->next) {
            const bool display = n->kind == VL_PRELOAD_DISPLAY;
            // The range test has to precede SetNodeLocation, which indexes by kind. Plug-in nodes
            // are passed over because RunPlayer has already required them.
            if (n->kind < 0 || n->kind > VL_PRELOAD_VIDEO || n->kind == VL_PRELOAD_PLUGIN || display != (pass == 1)) {
                continue;
            }
            // One protected call per object.
            vlPreloadRun run{project, scriptPath, n, 0};
            const int thrown = RunProtected(vm, CreateOneObject, &run);
            // A throw leaves run.result at its initial 0, so the thrown code is looked at first;
            // otherwise a raised error would pass for success.
            const int code = thrown != 0 ? thrown : run.result;
            if (code != 0) {
                // Thrown or returned, the error belongs to the node's
                // declaration (no script runs yet): its line and command.
                SetNodeLocation(n);
                // The first failure ends both passes. Objects created before it stay in place for
                // the caller's shutdown to free.
                return code;
            }
            std::snprintf(CurrentCommandName, sizeof(CurrentCommandName), "----");
        }
    }
    return 0;
}

void SetGradientFields(vlState* vm, const vlGradient* g) {
    SetInt(vm, "gradientstyle", g->type);
    SetColor(vm, "gradientstartcolor", g->startColor);
    SetColor(vm, "gradientendcolor", g->endColor);
    SetInt(vm, "gradientangle", g->angle);
    SetTableNumberField(vm, "gradientcenterx", g->centerX);
    SetTableNumberField(vm, "gradientcentery", g->centerY);
    SetTableNumberField(vm, "gradientbalance", g->balance);
    SetTableNumberField(vm, "gradientborder", g->border);
    if (g->colorCount <= 0) return;
    // The count comes from the record, so it is held to the size of the colors array before the
    // loop reads it.
    const int count = g->colorCount < VL_GRADIENT_MAXCOLORS ? g->colorCount : VL_GRADIENT_MAXCOLORS;
    vmPushString(vm, "gradientcolors");
    vmNewTable(vm);
    // The list is flat and starts at index 0: colour i goes to slot 2i and its position to 2i + 1,
    // so two colours fill slots 0 to 3.
    for (int i = 0; i < count; i++) {
        vmPushNumber(vm, g->colors[i].color);
        vmRawSetI(vm, -2, 2 * i);
        vmPushNumber(vm, g->colors[i].position);
        vmRawSetI(vm, -2, 2 * i + 1);
    }
    // Key and list lie above the option table, which is therefore at -3. Setting the field pops
    // both and leaves the option table on top again, as the callers expect.
    vmSetTable(vm, -3);
}

void SetRegionTable(vlState* vm, const char* key, int32_t count, const vlRegion* regions) {
    // Holds the count to VL_MAXREGIONS; a count of 0 or less skips the loop and stores an empty
    // list.
    if (count > VL_MAXREGIONS) count = VL_MAXREGIONS;
    vmPushString(vm, key);
    vmNewTable(vm);
    for (int32_t i = 0; i < count; i++) {
        // SetInt writes to the stack top, so each region's table is pushed before its fields are
        // set. vmRawSetI then moves it into the list just below.
        vmNewTable(vm);
        SetInt(vm, "type", regions[i].type);
        SetInt(vm, "x", regions[i].x);
        SetInt(vm, "y", regions[i].y);
        SetInt(vm, "width", regions[i].width);
        SetInt(vm, "height", regions[i].height);
        vmRawSetI(vm, -2, i);
    }
    vmSetTable(vm, -3);
}
