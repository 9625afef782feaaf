// The display library's registration, hooks and shut-down, the screen
// queries, SelectDisplay, and the satellites that plug-ins attach.

#include <memory>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "display/asyncdraw.h"
#include "display/buttons.h"
#include "display/compose.h"
#include "display/displaylib.h"
#include "display/layerselect.h"
#include "events/dispatch.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "events/inputwait.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "image/layerwalk.h"
#include "libs/tablelib.h"
#include "platform/bitmap.h"
#include "platform/desktop.h"
#include "platform/osmsg.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/timers.h"
#include "platform/window.h"
#include "plugins/plugin_api.h"
#include "vlplugin.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

namespace {

// The library started the host's video and stops it at shut-down.
bool gVideoStarted = false;

// Lets a unique_ptr hand its block back through FreeMemory, so the early returns of the commands
// below release it too.
struct FreeMemoryDeleter {
    void operator()(void* block) const { FreeMemory(block); }
};

// The display whose satellite list holds the node, or NULL (also for a
// node detached during a walk of the list, which waits there to be freed).
vlDisplay* DisplayOfSatellite(const void* node) {
    // The node is only compared by address and never read through unless it is found in a list. A
    // null or already freed pointer therefore gives NULL, and the satellite calls below use this
    // as their check.
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        for (const vlSatellite* s = d->satellites; s != nullptr; s = s->next) {
            if (s == node) return s->detached != 0 ? nullptr : d;
        }
    }
    return nullptr;
}

// Pushes a new table {width = w, height = h}.
void PushSizeTable(vlState* vm, int32_t width, int32_t height) {
    // The new table stays on top of the stack, so a caller can add more fields to it before
    // storing it in an outer table.
    vmNewTable(vm);
    SetTableIntField(vm, "width", width);
    SetTableIntField(vm, "height", height);
}

// Fits the openDisplayCore hook: the last four arguments are ignored, and the display keeps its
// own smoothScale setting.
int ResizeAfterUser(vlState* vm, vlDisplay* d, int32_t x, int32_t y, int32_t width, int32_t height, int32_t,
                    uint32_t, int32_t, int32_t) {
    return ResizeDisplayCore(vm, d, x, y, width, height, 0, d->smoothScale, 0, 0);
}

}  // namespace

int SelectDisplayCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    vlDisplay* d = nullptr;
    // The lookup comes first, so an unknown id returns its error and leaves the current display as
    // it was.
    if (const int err = FindDisplay(GetObjectIdArg(vm, 1), &d); err != 0) return err;
    SetCurrentDisplay(vm, d, OptInteger(vm, 2, 0));
    return 0;
}

int GetDisplayModesCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // The first scan gets no buffer and only counts; the second fills a buffer of that size, and
    // its own count drives the sort and the result.
    const int32_t listed = ScanDisplayModes(nullptr);
    if (listed <= 0) return ERR_NODISPMODES;
    std::unique_ptr<vlModeSize[], FreeMemoryDeleter> modes(
        static_cast<vlModeSize*>(AllocMemoryArray(size_t(listed), sizeof(vlModeSize), 0)));
    if (!modes) return ERR_MEM;
    const int32_t n = ScanDisplayModes(modes.get());
    // Ascending by width, then height; neighbours swap, so equal sizes keep
    // their order.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int32_t i = 0; i + 1 < n; i++) {
            vlModeSize& a = modes[i];
            vlModeSize& b = modes[i + 1];
            // With 800x600, 640x480, 640x400, the first pass gives 640x480, 640x400, 800x600, the
            // second swaps the first two, and the third swaps nothing and ends the loop.
            if (a.width > b.width || (a.width == b.width && a.height > b.height)) {
                std::swap(a, b);
                swapped = true;
            }
        }
    }
    vmNewTable(vm);
    for (int32_t i = 0; i < n; i++) {
        PushSizeTable(vm, modes[i].width, modes[i].height);
        // The size table is on top, so the result table is at -2. Indices start at 0.
        vmRawSetI(vm, -2, i);
    }
    return 1;
}

// Returns two tables that share their indices from 0: the screen names, then the size and depth of
// each. An entry with an empty name ends the list.
int GetPubScreensCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    std::unique_ptr<vlPubScreenEntry[], FreeMemoryDeleter> list(GetPubScreenList());
    if (!list) return ERR_MEM;
    vmNewTable(vm);
    vmNewTable(vm);
    for (int32_t i = 0; list[i].name[0] != '\0'; i++) {
        vmPushString(vm, list[i].name);
        // The stack holds names, sizes and the string here, so the names table is at -3; for the
        // size entry below, the sizes table is at -2.
        vmRawSetI(vm, -3, i);
        PushSizeTable(vm, list[i].width, list[i].height);
        SetTableIntField(vm, "depth", list[i].depth);
        vmRawSetI(vm, -2, i);
    }
    return 2;
}

int ShowScreenCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return ScreenToFrontByName(CheckString(vm, 1, nullptr)) == 0 ? ERR_PUBSCREEN : 0;
}

// Returns the new node, which the plug-in passes back as its handle to the other satellite calls,
// or NULL when the display is not found or does not qualify.
void* AttachDisplaySatellite(const void* displayId, void* callback, void* userData, const void* tags) {
    if (displayId == nullptr) return nullptr;
    const auto* id = static_cast<const vlPluginObjectId*>(displayId);
    vlDisplay* d = nullptr;
    if (FindDisplay({id->number, id->handle}, &d) != 0) return nullptr;
    const vlBGPic* b = d->bgpic;
    // Only a display whose BGPic has no key colour, mask or alpha channel takes a satellite, and
    // none is attached during video recording or while a video plays on the display.
    if (b == nullptr || b->keyColor != -1 || b->displayed.mask != nullptr || b->displayed.alpha != nullptr)
        return nullptr;
    if (VideoRecordingActive || (VideoOnDisplayHook != nullptr && VideoOnDisplayHook(d))) return nullptr;
    // The fields next and detached are not set below, so the code counts on the allocation giving
    // them as zero.
    auto* node = static_cast<vlSatellite*>(AllocMemory(sizeof(vlSatellite), 1));
    if (node == nullptr) return nullptr;
    node->output = reinterpret_cast<vlSatelliteFunc>(callback);
    node->userData = userData;
    // Appending at the tail keeps the satellites in the order they were attached.
    vlSatellite** link = &d->satellites;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    // The tag list ends at tag 0 and may be NULL. The values of tags 1 and 2 are addresses that
    // receive the second width and height; other tags are skipped.
    for (const auto* t = static_cast<const vlPluginTag*>(tags); t != nullptr && t->tag != 0; t++) {
        auto* out = reinterpret_cast<int32_t*>(t->value);
        if (t->tag == 1 && out != nullptr) *out = b->secondWidth;
        if (t->tag == 2 && out != nullptr) *out = b->secondHeight;
    }
    return node;
}

void DetachDisplaySatellite(void* node) {
    // A node that is unknown, or already marked as detached, gives NULL here, so detaching twice
    // during a walk does nothing the second time.
    vlDisplay* d = DisplayOfSatellite(node);
    if (d == nullptr) return;
    // A walk of the list is calling the satellites: the node stays linked
    // until it ends (CallSatellites).
    if (d->satelliteWalks > 0) {
        // From now on DisplayOfSatellite no longer finds the node, so refresh and input calls for
        // it do nothing and a resize returns ERR_FINDDISPLAY.
        static_cast<vlSatellite*>(node)->detached = 1;
        return;
    }
    // Walking the links rather than the nodes lets the head be removed like any other node.
    for (vlSatellite** link = &d->satellites; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = (*link)->next;
            FreeMemory(node);
            return;
        }
    }
}

void RefreshSatelliteDisplay(void* node) {
    if (vlDisplay* d = DisplayOfSatellite(node)) RedrawDisplay(MainVMState, d, 2);
}

int ResizeSatelliteDisplay(void* node, int32_t width, int32_t height) {
    vlDisplay* d = DisplayOfSatellite(node);
    if (d == nullptr) return ERR_FINDDISPLAY;
    // The position is kept on both axes. The resize event is posted only after success; an error
    // goes back to the plug-in unchanged.
    if (const int err = ResizeDisplayCore(MainVMState, d, VL_KEEPPOSITION, VL_KEEPPOSITION, width, height, 0,
                                          d->smoothScale, 0, 1);
        err != 0)
        return err;
    PostEvent(d, VL_EVENT_RESIZED, 0, 0, 0, nullptr);
    return 0;
}

// Feeds input that a satellite received into the display's own state and event queue. A null node
// stands for the first display. Three values are read for every kind, so the array must hold at
// least three.
int PostSatelliteInput(void* node, int32_t kind, void* values) {
    vlDisplay* d = node == nullptr ? FirstDisplay() : DisplayOfSatellite(node);
    if (d == nullptr) return 0;
    const auto* v = static_cast<const int32_t*>(values);
    // Kinds 0 to 4 carry a pointer position in the first two values. Kind 5 has a key code there,
    // so it must not reach the mouse position.
    if (kind >= 0 && kind <= 4) SetDisplayMousePos(d, v[0], v[1]);
    const auto x = static_cast<uint32_t>(v[0]), y = static_cast<uint32_t>(v[1]), state = static_cast<uint32_t>(v[2]);
    switch (kind) {
    // A move posts no event here: it stamps the time and raises pointerMoved.
    case 0: {
        vlTimeVal now;
        TimerGetSysTime(&now);
        d->lastMoveSeconds = now.seconds;
        d->lastMoveMicros = now.microseconds;
        d->pointerMoved = 1;
        break;
    }
    case 1:
        // The button state is set before the event is posted, so the two agree when the event is
        // handled.
        SetDisplayButton(d, 0, v[2]);
        PostEvent(d, VL_EVENT_LEFTBUTTON, x, y, state, nullptr);
        break;
    case 2:
        SetDisplayButton(d, 1, v[2]);
        PostEvent(d, VL_EVENT_RIGHTBUTTON, x, y, state, nullptr);
        break;
    case 3:
        SetDisplayButton(d, 2, v[2]);
        PostEvent(d, VL_EVENT_MIDBUTTON, x, y, state, nullptr);
        break;
    case 4: PostEvent(d, v[2] != 0 ? VL_EVENT_WHEELDOWN : VL_EVENT_WHEELUP, x, y, 0, nullptr); break;
    case 5:
        // A key code beyond the key-state table is no key.
        if (v[0] < 0 || v[0] >= VL_DISPLAY_KEYSTATES) break;
        // The event takes the values in another order than they arrive: 30, 1, 0 sets key 30 to 1
        // and posts 1, 0, 30.
        SetDisplayKey(d, v[0], static_cast<uint8_t>(v[1]));
        PostEvent(d, VL_EVENT_KEY, static_cast<uint32_t>(v[1]), state, x, nullptr);
        break;
    default: break;
    }
    return 0;
}

const vlCommandEntry vlDisplayCommands[] = {
    {"SetTitle", SetTitleCmd},
    {"MoveDisplay", MoveDisplayCmd},
    {"HideDisplay", HideDisplayCmd},
    {"ShowDisplay", ShowDisplayCmd},
    {"CreateDisplay", CreateDisplayCmd},
    {"SetDisplayAttributes", SetDisplayAttributesCmd},
    {"ChangeDisplaySize", ChangeDisplaySizeCmd},
    {"FreeDisplay", FreeDisplayCmd},
    {"OpenDisplay", OpenDisplayCmd},
    {"CloseDisplay", CloseDisplayCmd},
    {"SelectDisplay", SelectDisplayCmd},
    {"ActivateDisplay", ActivateDisplayCmd},
    {"GetDisplayModes", GetDisplayModesCmd},
    {"GetPubScreens", GetPubScreensCmd},
    {"ShowScreen", ShowScreenCmd},
    {"ChangeDisplayMode", ChangeDisplayModeCmd},
    {nullptr, nullptr},
};

// The order of the rows does not give the values: ORIENTATION_PORTRAITREV is 2 but stands after
// ORIENTATION_LANDSCAPE, which is 3.
const vlConstantEntry vlDisplayConstants[] = {
    {"DISPSTATE_OPEN", nullptr, 1},
    {"DISPSTATE_CLOSED", nullptr, 0},
    {"DISPSTATE_MINIMIZED", nullptr, 2},
    {"DISPMODE_FULLSCREEN", nullptr, 2},
    {"DISPMODE_WINDOWED", nullptr, 1},
    {"SCALEMODE_NONE", nullptr, 0},
    {"SCALEMODE_AUTO", nullptr, 1},
    {"SCALEMODE_LAYER", nullptr, 2},
    {"KEEPPOSITION", nullptr, 100000},
    {"ORIENTATION_NONE", nullptr, 0},
    {"ORIENTATION_PORTRAIT", nullptr, 1},
    {"ORIENTATION_LANDSCAPE", nullptr, 3},
    {"ORIENTATION_PORTRAITREV", nullptr, 2},
    {"ORIENTATION_LANDSCAPEREV", nullptr, 4},
    {"DENSITY_NONE", nullptr, 0},
    {"DENSITY_LOW", nullptr, 1},
    {"DENSITY_MEDIUM", nullptr, 2},
    {"DENSITY_HIGH", nullptr, 3},
    {nullptr, nullptr, 0},
};

int InitDisplayLib(vlState* vm) {
    if (const int err = InitDisplayList(); err != 0) return err;
    // The flag keeps a repeated call from starting the video twice, and tells CleanupDisplayLib
    // whether there is something to stop.
    if (!gVideoStarted) {
        if (!vlhost::HostVideoInit(vlhost::HostVideoBackend::Auto)) {
            const std::string why = vlhost::HostVideoInitError();
            SetErrorString(why.empty() ? "video" : why.c_str());
            return ERR_OPENLIB;
        }
        gVideoStarted = true;
    }
    // The globals table is pushed as the target for the commands, which get no library name here,
    // and is popped again by vmSetTop.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlDisplayCommands, 0);
    vmSetTop(vm, -2);
    RegisterConstants(vm, vlDisplayConstants, 0);
    return RegisterLibraryName(vlDisplayCommands, "display");
}

// Fills the hooks through which other modules and plug-ins reach the display code, so it has to
// run before they are used.
void InstallDisplayLib() {
    DisplayServices.refreshAllDisplays = FlushAllVideoFrames;
    ComposeDisplaysHook = ComposeAllDisplays;
    DisplayServices.openDisplayCore = ResizeAfterUser;
    DisplayServices.iconifyDisplay = IconifyDisplayWindow;
    AddDisplayAppWindowHook = AddDisplayAppWindow;
    DisplayServices.switchDisplayMode = SwitchDisplayMode;
    ClearDisplayInputHook = ClearDisplayInputState;
    InstallScreenReader();
    SatelliteServices.attach = AttachDisplaySatellite;
    SatelliteServices.detach = DetachDisplaySatellite;
    SatelliteServices.refresh = RefreshSatelliteDisplay;
    SatelliteServices.resize = ResizeSatelliteDisplay;
    SatelliteServices.postInput = PostSatelliteInput;
    LayerServices.flushPendingFrees = FlushPendingFrees;
    InstallLayerSelection();
    InstallButtons();
}

int CleanupDisplayLib(vlState* vm) {
    FreeAllAsyncDraws(vm);
    while (vlDisplay* d = FirstDisplay()) {
        // The display is unlinked first, or FirstDisplay would return it again. Its memory goes
        // last, since the calls between still take the pointer.
        UnlinkDisplay(d);
        FreeDisplayData(vm, d, 1);
        ForgetDisplayEvents(d);
        FreeMemory(d);
    }
    // The AppIcon is a window too, and goes before the window system.
    RemoveAppIcon();
    ForgetIconifyState();
    // The own screen is closed only after the displays on it are gone.
    if (OwnScreenOpen) CloseOwnScreen();
    OwnScreenOpen = 0;
    ForgetDisplayModeState();
    if (ScreenGrab != nullptr) FreeVLBitMap(ScreenGrab);
    ScreenGrab = nullptr;
    FreeDisplayList();
    // The video stops after everything that could still use it. Clearing the flag lets a later
    // InitDisplayLib start it again.
    if (gVideoStarted) vlhost::HostVideoShutdown();
    gVideoStarted = false;
    return 0;
}
