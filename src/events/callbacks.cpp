/*
 * Makes one script callback from a filled record. CallEventHandler pushes the function from the
 * registry, lets FillTable build the event table for the record's kind, runs the call under
 * protection and leaves the results above savedTop for its caller. For the two message kinds
 * SplitMessage comes first, and the views it returns point into the record's message, which must
 * stay alive until the table is filled. FillEventRecord and CallFillMusicBuffer prepare records
 * from handler slots, where -1 means that no function is set.
 */
#include "events/callbacks.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "events/eventlib.h"
#include "events/inputwait.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

int32_t InFillMusicBuffer = 0;
void (*ButtonTableHook)(vlState* vm, vlEventDetails* details) = nullptr;

namespace {

// Field setters for the table on the stack top.
void SetNumber(vlState* vm, const char* key, double value) {
    vmPushString(vm, key);
    vmPushNumber(vm, value);
    vmRawSet(vm, -3);
}

// The length travels with the bytes, so the NUL bytes that SplitMessage puts between arguments
// reach the script.
void SetString(vlState* vm, const char* key, std::string_view value) {
    vmPushString(vm, key);
    // An empty view may have no bytes at all.
    vmPushLString(vm, value.empty() ? "" : value.data(), value.size());
    vmRawSet(vm, -3);
}

void SetId(vlState* vm, vlEventDetails* d, const char* key, vlObjectId id) {
    SetTableIdField(vm, key, id);
    // Only the key "id" is noted in the record. A connect callback sets "serverid" and "clientid"
    // instead, so idSet stays 0 and PushCallbackResult reports id 0 for it.
    if (std::strcmp(key, "id") == 0) {
        d->idSet = 1;
        d->id = id;
    }
}

void SetDisplayId(vlState* vm, vlEventDetails* d) {
    SetId(vm, d, "id", d->display != nullptr ? ObjectIdOf(d->display) : vlObjectId{0, nullptr});
}

void SetMessageFields(vlState* vm, const vlSplitMessage& m) {
    SetString(vm, "command", m.command);
    SetString(vm, "args", m.args);
    SetString(vm, "rawargs", m.rawArgs);
    SetNumber(vm, "argc", m.argc);
}

// Fills the table on the stack top for the details' kind.
void FillTable(vlState* vm, vlEventDetails* d, const vlSplitMessage* message) {
    const bool named = d->kind != VL_CB_TOUCH && d->kind != VL_CB_PLUGIN;
    if (d->kind == VL_CB_PLUGIN) {
        vlPluginEvent* node = d->pluginEvent;
        if (node != nullptr && node->foreignCode == 0 && node->fields != nullptr) {
            // The field function may leave values on the stack, but the setters below need the
            // table on top again.
            const int top = vmGetTop(vm);
            node->fields(vm, uint32_t(node->kind), d->pluginData);
            vmSetTop(vm, top);
        }
        // Set after the node's own fields, so the event's name wins over an "action" the field
        // function stored.
        SetString(vm, "action", d->name);
    }
    if (named) SetString(vm, "action", d->name);
    vlDisplay* display = d->display;
    switch (d->kind) {
    case VL_CB_BUTTON:
        if (ButtonTableHook != nullptr) ButtonTableHook(vm, d);
        break;
    case VL_CB_KEY:
        SetString(vm, "key", d->keyText);
        SetDisplayId(vm, d);
        break;
    case VL_CB_WINDOW:
        SetDisplayId(vm, d);
        break;
    case VL_CB_SIZE:
        // The size is the display's at the time of the call, not one kept with the event; the
        // position of a move callback is read the same way.
        SetNumber(vm, "width", display != nullptr ? display->width : 0);
        SetNumber(vm, "height", display != nullptr ? display->height : 0);
        SetDisplayId(vm, d);
        break;
    case VL_CB_MOVE:
        SetNumber(vm, "x", display != nullptr ? display->x : 0);
        SetNumber(vm, "y", display != nullptr ? display->y : 0);
        SetDisplayId(vm, d);
        break;
    case VL_CB_INTERVAL:
    case VL_CB_TIMEOUT:
    case VL_CB_FILLMUSIC:
    case VL_CB_SOUND:
        if (d->objectId != nullptr) SetId(vm, d, "id", *d->objectId);
        if (d->kind == VL_CB_FILLMUSIC) {
            SetNumber(vm, "samples", d->samples);
            SetNumber(vm, "count", d->count);
        }
        // All four sound handlers share this kind and are told apart by name: the two end handlers
        // named here get no time and starts.
        if (d->kind == VL_CB_SOUND && std::strcmp(d->name, "OnMusicEnd") != 0 &&
            std::strcmp(d->name, "OnVideoEnd") != 0) {
            SetNumber(vm, "time", d->time);
            SetNumber(vm, "starts", d->starts);
        }
        break;
    case VL_CB_MOUSEMOVE:
        SetNumber(vm, "x", CurrentMouseX());
        SetNumber(vm, "y", CurrentMouseY());
        SetDisplayId(vm, d);
        break;
    case VL_CB_AREXX:
    case VL_CB_USERMESSAGE:
        SetMessageFields(vm, *message);
        break;
    case VL_CB_MODESWITCH:
        SetNumber(vm, "mode", OwnScreenOpen ? 2 : 1);
        SetDisplayId(vm, d);
        break;
    case VL_CB_DROP: {
        SetDisplayId(vm, d);
        SetNumber(vm, "x", d->x);
        SetNumber(vm, "y", d->y);
        vmPushString(vm, "dropfiles");
        vmNewTable(vm);
        int32_t n = 0;
        // The names lie one behind the other and an empty one ends the list: "a", "bc", "" gives
        // dropfiles[0] = "a", dropfiles[1] = "bc" and numdropfiles 2. Null data gives an empty
        // table and 0.
        for (const char* name = static_cast<const char*>(d->data); name != nullptr && *name != '\0';
             name += std::strlen(name) + 1) {
            vmPushString(vm, name);
            vmRawSetI(vm, -2, n++);
        }
        vmRawSet(vm, -3);
        SetNumber(vm, "numdropfiles", n);
        break;
    }
    case VL_CB_CONNECT:
        if (d->server != nullptr) SetId(vm, d, "serverid", ObjectIdOf(d->server));
        if (d->connection != nullptr) SetId(vm, d, "clientid", ObjectIdOf(d->connection));
        break;
    case VL_CB_DISCONNECT:
    case VL_CB_RECEIVEDATA:
        if (d->connection != nullptr) SetId(vm, d, "id", ObjectIdOf(d->connection));
        break;
    case VL_CB_UDPDATA:
        if (d->udpObject != nullptr) SetId(vm, d, "id", ObjectIdOf(d->udpObject));
        break;
    case VL_CB_ORIENTATION:
        SetDisplayId(vm, d);
        SetNumber(vm, "orientation", display != nullptr ? display->orientation : 0);
        break;
    default:
        break;
    }
    if (d->userData != -1) {
        vmPushString(vm, "userdata");
        vmRawGetI(vm, VL_REGISTRYINDEX, d->userData);
        vmRawSet(vm, -3);
    }
}

}  // namespace

// For the text: add 1 "a b" the command is add, args holds 1, a NUL byte and a b, and argc is 2.
// Two blanks in a row outside quotes count twice, with an empty argument between them.
vlSplitMessage SplitMessage(std::string_view text) {
    vlSplitMessage m{text, {}, {}, 0};
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return m;
    m.command = text.substr(0, blank);
    m.rawArgs = text.substr(blank + 1);
    m.argc = 1;
    bool quoted = false;
    // Each character read adds at most one to args, so this one reservation is enough for the
    // loop.
    m.args.reserve(m.rawArgs.size());
    const std::string_view rest = m.rawArgs;
    for (size_t i = 0; i < rest.size(); i++) {
        const char c = rest[i];
        // Inside quotes "a""b" yields a"b. Outside them a pair of quotes just opens and closes and
        // adds nothing.
        if (c == '"' && quoted && i + 1 < rest.size() && rest[i + 1] == '"') {
            // Inside quotes a doubled quote stands for one quote character.
            m.args += '"';
            i++;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            m.args += '\0';
            m.argc++;
        } else {
            m.args += c;
        }
    }
    return m;
}

int CallEventHandler(vlState* vm, vlEventDetails* d, int discard) {
    d->idSet = 0;
    d->savedTop = vmGetTop(vm);
    vlSplitMessage message;
    if (d->kind == VL_CB_AREXX || d->kind == VL_CB_USERMESSAGE) {
        d->resultText = nullptr;
        try {
            // Done before anything is pushed, so running out of memory leaves the stack as it was.
            message = SplitMessage(d->message != nullptr ? d->message : "");
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
    }
    vmRawGetI(vm, VL_REGISTRYINDEX, d->function);
    vmNewTable(vm);
    FillTable(vm, d, &message);
    if (discard == 0) {
        vmPushValue(vm, -1);
        // From savedTop + 1 upwards the stack now holds the table for the caller, the function and
        // the table as its argument. The call takes the last two away, so the results begin at
        // savedTop + 2.
        vmInsert(vm, d->savedTop + 1);
    }
    const int base = d->savedTop + (discard == 0 ? 1 : 0);
    // While this is above zero WaitEventCore refuses to run.
    CallbackNesting++;
    int status = vmProtectedCall(vm, 1, VL_MULTRET, 0);
    if (CallbackNesting > 0) CallbackNesting--;
    // A failed call may leave its error value behind; cutting back to base means the caller finds
    // no results.
    if (status != 0 && vmGetTop(vm) > base) vmSetTop(vm, base);
    if (status == 0 && d->kind == VL_CB_AREXX && vmGetTop(vm) > base) {
        size_t len = 0;
        int err = 0;
        const char* text = ToStringCallback(vm, base + 1, &len, &err);
        if (err != 0) {
            status = err;
        } else if (text != nullptr) {
            // The reply gets memory of its own, because the string belongs to the script's value
            // on the stack. Only the first result is used.
            d->resultText = static_cast<char*>(AllocMemory(len + 1, 0));
            if (d->resultText == nullptr) {
                status = ERR_MEM;
            } else {
                std::memcpy(d->resultText, text, len);
                d->resultText[len] = '\0';
            }
        }
    }
    // A pending abort outranks the handler's own status. A reply text may already be set at this
    // point, and the caller still has to free it.
    if (AbortRequested.load() == 1) return ERR_USERABORT;
    return status;
}

int FillEventRecord(const vlHandlerSlot* slot, int32_t kind, const char* name, const vlEventArgs& event,
                    vlEventDetails* d) {
    if (slot == nullptr || slot->function == -1) return 0;
    d->kind = kind;
    d->display = event.display;
    d->x = event.x;
    d->y = event.y;
    d->data = event.data;
    // Names longer than 31 characters are cut to fit the record.
    std::snprintf(d->name, sizeof(d->name), "%s", name);
    d->function = slot->function;
    d->userData = slot->userData;
    return 1;
}

int CallFillMusicBuffer(vlState* vm, vlEventDetails* details, const vlObjectId* musicId, int32_t samples,
                        int32_t count, int discard) {
    vlEventDetails own{};
    vlEventDetails* d = details != nullptr ? details : &own;
    std::snprintf(d->name, sizeof(d->name), "%s", "FillMusicBuffer");
    d->kind = VL_CB_FILLMUSIC;
    d->objectId = musicId;
    // The slot is not tested here, so the caller has to know that a handler is set, as
    // DispatchEvents checks before it calls.
    d->function = GlobalHandlerSlots[VL_GHANDLER_FILLMUSICBUFFER].function;
    d->userData = GlobalHandlerSlots[VL_GHANDLER_FILLMUSICBUFFER].userData;
    d->samples = samples;
    d->count = count;
    InFillMusicBuffer = 1;
    const int status = CallEventHandler(vm, d, discard);
    // The call is protected, so a handler that fails still comes back here and the flag is
    // cleared.
    InFillMusicBuffer = 0;
    if (discard != 0) vmSetTop(vm, d->savedTop);
    return status;
}
