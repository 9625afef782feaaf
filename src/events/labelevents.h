// Label events: the older event model in which a click on a rectangle, a
// key, the mouse resting on a rectangle or a window event makes the script
// jump to a label (ONBUTTONCLICK1, ONKEYDOWN2, CLOSEWINDOW, ...) whose code
// ends with Return; the script then goes on after the WaitEvent (or
// WhileMouseOn) that jumped. The jump is the VM's handler result -1 (go on
// after the command) or -2 (run the command again).
//
// The dispatcher reaches the records through LabelScanHook,
// MouseOverLabelHook and LabelEventCleanupHook, which InstallEventSystem
// fills.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;

// Record kinds (the event library's constants).
enum vlLabelEventKind : uint32_t {
    VL_LABEL_BUTTONOVER = 1,
    VL_LABEL_BUTTONCLICK = 2,
    VL_LABEL_KEYDOWN = 3,
    VL_LABEL_BUTTONRIGHTCLICK = 5,
    VL_LABEL_MOVEWINDOW = 6,
    VL_LABEL_SIZEWINDOW = 7,
    VL_LABEL_INACTIVEWINDOW = 8,
    VL_LABEL_ACTIVEWINDOW = 9,
    VL_LABEL_CLOSEWINDOW = 10,
    VL_LABEL_BUTTONCLICKALL = 11,
    VL_LABEL_BUTTONRIGHTCLICKALL = 12,
    VL_LABEL_BUTTONOVERALL = 13,
    VL_LABEL_KEYDOWNALL = 14,
};

struct vlLabelEvent {
    vlLabelEvent* next;
    uint32_t kind;
    int32_t id;
    int32_t x1, y1, x2, y2;  // picture pixels, both corners inside
    char* key;               // key-down records: owned copy, or NULL (matches nothing)
    uint32_t enabled;        // only exactly 1 takes part
};

// In creation order.
extern vlLabelEvent* LabelEventList;
// GetEventCode: the id whose event went to a catch-all label.
extern int32_t LastEventCode;
// WhileKeyDown: the key of the last key event that jumped to a label.
extern uint32_t LastLabelKey;
// WhileMouseOn: the record whose mouse-over label was jumped to last.
extern vlLabelEvent* CurrentOverRecord;

// A record for one of the nine window and catch-all label names (any
// case); other names do nothing. 0 or ERR_MEM.
int AddLabelEventRecord(const char* name);

// The dispatcher's hooks: the scan over the queued events (queue lock
// held; -1 after a jump), the mouse-over labels (-1 after a jump) and the
// clean-up at shutdown (the records, the switches and codes).
int ScanLabelEvents(vlState* vm);
int MouseOverLabels(vlState* vm);
void CleanupLabelEvents(vlState* vm);
// Every record (ClearEvents).
void FreeLabelEvents(vlState* vm);
// Fills the three hooks (InstallEventSystem).
void InstallLabelEvents();

int CreateButtonCmd(vlState* vm);
int CreateKeyDownCmd(vlState* vm);
int RemoveButtonCmd(vlState* vm);
int RemoveKeyDownCmd(vlState* vm);
int ModifyButtonCmd(vlState* vm);
int ModifyKeyDownCmd(vlState* vm);
int EnableEventCmd(vlState* vm);
int DisableEventCmd(vlState* vm);
int ClearEventsCmd(vlState* vm);
int GetEventCodeCmd(vlState* vm);
int WhileMouseOnCmd(vlState* vm);
int BreakWhileMouseOnCmd(vlState* vm);
int WhileKeyDownCmd(vlState* vm);
