// Calling one script callback of the event library: the caller fills a
// vlEventDetails record, CallEventHandler builds the event table from it,
// calls the function in a protected call and reports what happened.
//
// Main task only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/objects.h"

struct vlState;
struct vlDisplay;
struct vlBGPicButton;
struct vlPluginEvent;
struct vlHandlerSlot;

// What table a callback gets (and what it is for).
enum vlCallbackKind : int32_t {
    VL_CB_NONE = 0,
    VL_CB_BUTTON = 1,
    VL_CB_KEY = 2,
    VL_CB_WINDOW = 3,
    VL_CB_SIZE = 4,
    VL_CB_MOVE = 5,
    VL_CB_INTERVAL = 6,
    VL_CB_TIMEOUT = 7,
    VL_CB_MOUSEMOVE = 8,
    VL_CB_SOUND = 9,
    VL_CB_AREXX = 10,
    VL_CB_LABELJUMP = 11,  // marks a label jump; never called
    VL_CB_MODESWITCH = 12,
    VL_CB_DROP = 13,
    VL_CB_CONNECT = 14,
    VL_CB_DISCONNECT = 15,
    VL_CB_RECEIVEDATA = 16,
    VL_CB_UDPDATA = 17,
    VL_CB_USERMESSAGE = 18,
    VL_CB_ORIENTATION = 19,
    VL_CB_FILLMUSIC = 20,
    VL_CB_PLUGIN = 21,
    VL_CB_TOUCH = 22,
};

constexpr size_t VL_EVENTNAME_SIZE = 32;

// Everything one callback is made from.
struct vlEventDetails {
    vlDisplay* display;
    int32_t kind;  // vlCallbackKind; 0: no callback was made
    vlBGPicButton* button;
    int32_t function;  // registry references; userData -1 = none
    int32_t userData;
    const vlObjectId* objectId;  // interval, timeout, sound, music callbacks
    vlObjectId objectIdCopy;     // where the dispatcher keeps the id it points objectId at
    int32_t x, y;
    char name[VL_EVENTNAME_SIZE];     // becomes "action"
    char keyText[VL_EVENTNAME_SIZE];  // key callbacks
    int32_t time, starts;             // sound callbacks
    const char* message;              // ARexx and user-port messages
    char* resultText;                 // ARexx: set by the call, the caller's afterwards (FreeMemory)
    void* data;                       // the event's data; drops: names ended by an empty one
    int32_t savedTop;
    vlObjectHeader* server;
    vlObjectHeader* connection;
    vlObjectHeader* udpObject;
    int32_t samples, count;
    int32_t idSet;
    vlObjectId id;
    vlPluginEvent* pluginEvent;
    void* pluginData;
};

// Makes the call. discard 0: a copy of the event table stays on the stack
// at savedTop + 1, below the callback's results; otherwise only the results
// stay above savedTop. Returns 0, the callback's error code, ERR_MEM (a
// message could not be split; nothing was called) or ERR_USERABORT (an
// abort is pending).
int CallEventHandler(vlState* vm, vlEventDetails* details, int discard);

// Fills details from a handler slot and an event (display, x, y, data);
// 1 when the slot holds a function, else 0 (details untouched).
struct vlEventArgs {
    vlDisplay* display;
    int32_t x, y;
    void* data;
};
int FillEventRecord(const vlHandlerSlot* slot, int32_t kind, const char* name, const vlEventArgs& event,
                    vlEventDetails* details);

// Calls the global fillmusicbuffer handler for the music id. With details
// NULL a record of its own is used. With discard set the stack is left as
// it was.
int CallFillMusicBuffer(vlState* vm, vlEventDetails* details, const vlObjectId* musicId, int32_t samples,
                        int32_t count, int discard);

// Splits a message into its command and arguments: pushes nothing, fills
// the four outputs. command is the text before the first blank (or all of
// it); rawArgs the rest as is; args the rest with double quotes removed and
// every blank outside quotes turned into a NUL byte; argc 1 + the number of
// those blanks (0 without a blank).
struct vlSplitMessage {
    std::string_view command;
    std::string_view rawArgs;
    std::string args;
    int32_t argc;
};
vlSplitMessage SplitMessage(std::string_view text);

// Fills the button fields of a button callback's table (the buttons' code
// installs it; NULL: none).
// It also sets the details' id.
extern void (*ButtonTableHook)(vlState* vm, vlEventDetails* details);
// 1 while a FillMusicBuffer callback runs (the sound library reads it).
extern int32_t InFillMusicBuffer;
