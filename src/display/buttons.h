// Buttons: rectangles of a BGPic, or layers of it, that call the script
// back when the mouse enters or leaves them and when a mouse button is
// pressed or released on them. Each BGPic keeps its buttons in a list, the
// newest first. The event dispatcher reaches them through its button hooks
// (ButtonEventHook, ButtonHoverHook, ButtonTableHook), which
// InstallButtons fills; the five commands join the "event" library's
// table through EventExtraCommands.
//
// The dispatcher keeps pointers to buttons between its steps (the button
// cursor, the hit and the held button): every button goes through
// DeleteButtonRecord, which corrects them.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlDisplay;
struct vlBGPic;
struct vlLayer;
struct vlEventDetails;

constexpr uint32_t VL_SIMPLEBUTTON = 0;
constexpr uint32_t VL_LAYERBUTTON = 1;

// The callback slots, in the order of the callbacks table's keys.
enum vlButtonCallback : int {
    VL_BUTTON_ONMOUSEOVER = 0,
    VL_BUTTON_ONMOUSEOUT,
    VL_BUTTON_ONMOUSEDOWN,
    VL_BUTTON_ONMOUSEUP,
    VL_BUTTON_ONRIGHTMOUSEDOWN,
    VL_BUTTON_ONRIGHTMOUSEUP,
    VL_BUTTON_ONMIDMOUSEDOWN,
    VL_BUTTON_ONMIDMOUSEUP,
    VL_BUTTON_CALLBACK_COUNT,
};

struct vlBGPicButton {
    vlBGPicButton* next;
    vlObjectId id;  // handle from NewObjectHandle for an automatically numbered button
    uint32_t type;  // VL_SIMPLEBUTTON or VL_LAYERBUTTON
    int32_t x1, y1, x2, y2;  // picture pixels, both corners inside (simple buttons)
    uint32_t enabled;
    uint32_t down[3];  // left, right, middle mouse button pressed on it
    uint32_t over;     // the mouse is taken to be on it
    int32_t callbacks[VL_BUTTON_CALLBACK_COUNT];  // registry references, -1 = none
    vlLayer* layer;    // layer buttons
    uint32_t exact;    // layer buttons: only the layer's visible pixels
    uint32_t hiddenToo;  // layer buttons: also while the layer is hidden
    int32_t userData;  // registry reference, -1 = none
};

// 1 when the window position (inside the display's window) lies on the
// button. The display's picture offsets and scale factors map the
// position; a layer button's exact test brings the layer's images up to
// date first (no hit when that fails).
int ButtonHitTest(vlState* vm, vlDisplay* display, int32_t windowX, int32_t windowY, vlBGPicButton* button);
// Enabled, and for a layer button its layer shown or hiddenToo set.
bool ButtonEligible(const vlBGPicButton* button);

// Unlinks the button from the BGPic's list, releases its references,
// moves the dispatcher off it and frees it.
void DeleteButtonRecord(vlState* vm, vlBGPic* bgpic, vlBGPicButton* button);
// Every button of the BGPic, as DeleteButtonRecord (the BGPic is freed).
void FreeBGPicButtons(vlState* vm, vlBGPic* bgpic);
// The button bound to the layer (at most one), as DeleteButtonRecord.
void DeleteLayerButtons(vlState* vm, vlBGPic* bgpic, vlLayer* layer);
// The button bound to a replaced layer goes on with its successor.
void RebindLayerButton(vlBGPic* bgpic, vlLayer* from, vlLayer* to);
// Clears the three down flags of every button of the BGPic.
void ResetButtonStates(vlBGPic* bgpic);

// The dispatcher's hooks: the press or release of the current event, the
// enter and leave pass over a display's buttons (one callback per step),
// the button fields of a callback's table.
int ButtonPressHook(vlState* vm, vlEventDetails* details);
int ButtonHoverPass(vlState* vm, vlDisplay* display, vlEventDetails* details);
void ButtonTableFields(vlState* vm, vlEventDetails* details);

// Fills the event library's button hooks and adds the commands to its
// table.
void InstallButtons();

int MakeButtonCmd(vlState* vm);
int DeleteButtonCmd(vlState* vm);
int EnableButtonCmd(vlState* vm);
int DisableButtonCmd(vlState* vm);
int DumpButtonsCmd(vlState* vm);
