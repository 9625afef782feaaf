#include "libs/arexx.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/libnames.h"
#include "events/callbacks.h"
#include "events/dispatch.h"
#include "host/rexx.h"
#include "host/sockport.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

using vlhost::Message;
using vlhost::RexxMessage;

namespace {

constexpr size_t kMaxPortName = 127;
// The port of the ARexx server, which RunRexxScript talks to and whose
// presence every command needs.
constexpr char kServerPort[] = "REXX";
constexpr uint32_t kActionFile = vlhost::RXCOMM | vlhost::RXFF_RESULT;
constexpr uint32_t kActionText = vlhost::RXCOMM | vlhost::RXFF_RESULT | vlhost::RXFF_STRING;
// The return code of a command whose handler failed; the secondary code
// is the handler's error.
constexpr int32_t kHandlerFailed = 10;
// A port that refuses a command answers with the player's error number.
static_assert(vlhost::RC2_PORTFULL == ERR_MEM);

// Replies to the script's own commands arrive here.
vlhost::MsgPort* gReplyPort = nullptr;
vlPublicPort gPublic;

const vlCommandEntry vlArexxCommands[] = {
    {"SendRexxCommand", SendRexxCommandCmd},
    {"RunRexxScript", RunRexxScriptCmd},
    {"CreateRexxPort", CreateRexxPortCmd},
    {nullptr, nullptr},
};

int SharedSetup() {
    if (gReplyPort == nullptr) gReplyPort = vlhost::MsgPort::Create();
    return gReplyPort != nullptr ? 0 : ERR_CREATEPORT;
}

bool PortExists(const std::string& name) { return vlhost::PublicPortExists(name) || vlhost::RemotePortExists(name); }

RexxMessage* AsRexx(Message* m) { return m->kind == vlhost::MSGKIND_REXX ? reinterpret_cast<RexxMessage*>(m) : nullptr; }

// A message at the public port that no handler answered: a command goes
// back as it came.
void ReplyUnchanged(Message* m) {
    if (RexxMessage* rexx = AsRexx(m)) {
        if (rexx->action & vlhost::RXFF_NONRET) vlhost::FreeRexxMessage(rexx);
        else vlhost::ReplyRexxMessage(rexx);
        return;
    }
    ReleasePortMessage(m);
}

// The dispatcher's side of the public port.
void* GetRexxMsg() { return gPublic.port != nullptr ? gPublic.port->Get() : nullptr; }

const char* GetRexxCommandString(void* message) { return PortMessageText(static_cast<Message*>(message)); }

void ReplyRexxMsg(void* message, const char* result, int status) {
    RexxMessage* rexx = AsRexx(static_cast<Message*>(message));
    if (rexx == nullptr) {
        ReleasePortMessage(static_cast<Message*>(message));
        return;
    }
    if (rexx->action & vlhost::RXFF_NONRET) {
        vlhost::FreeRexxMessage(rexx);
        return;
    }
    rexx->result1 = rexx->result2 = 0;
    // A handler that failed does not answer with success.
    if (status > 0) {
        rexx->result1 = kHandlerFailed;
        rexx->result2 = status;
    } else if ((rexx->action & vlhost::RXFF_RESULT) && !vlhost::SetRexxResultText(rexx, result, std::strlen(result))) {
        rexx->result1 = kHandlerFailed;
        rexx->result2 = ERR_MEM;
    }
    vlhost::ReplyRexxMessage(rexx);
}

// Takes the reply of msg off the reply port; true when it was there.
bool TakeReply(RexxMessage* msg) { return gReplyPort->Remove(&msg->msg); }

// How long the main task reads a command's answer itself before the host's
// reading thread takes over (and the windows' events are served again).
constexpr int kDirectAnswerMs = 2;

// Another program mostly answers within moments: the main task waits on the
// connection itself, which spares two thread hand-offs (the reading
// thread's wake-up and its signal to the main task). Anything else the main
// wait serves (the script's own port, the windows' ports, a break) ends
// this wait and leaves the call to the reading thread. True when the answer
// came (the reply is on the reply port, its signal taken).
bool ReadAnswerDirectly(vlState* vm, vlhost::RemoteRexxCall* call) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kDirectAnswerMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || !WaitReadable(vm, call->fd(), gReplyPort->sigMask(), int(left))) {
            call->Follow();
            return false;
        }
        if (call->Read()) {
            gReplyPort->owner()->SetSignal(0, gReplyPort->sigMask());
            return true;
        }
    }
}

// Waits for the answer of msg, serving the script's own port meanwhile.
// The first error met is kept; a break ends the wait with ERR_USERABORT.
int AwaitReply(vlState* vm, RexxMessage* msg) {
    int kept = 0;
    while (!TakeReply(msg)) {
        const uint32_t replyMask = gReplyPort->sigMask();
        const uint32_t got = WaitSignals(vm, replyMask);
        if (AbortRequested.load() != 0) return ERR_USERABORT;
        if (gPublic.port != nullptr && (got & gPublic.port->sigMask())) {
            // The handlers' results and event tables stay off the stack.
            const int top = vmGetTop(vm);
            vlEventDetails details{};
            const int status = HandleARexxMessages(vm, kept == 0 ? 1 : 0, 0, &details);
            vmSetTop(vm, top);
            if (kept == 0 && status > 0) kept = status;
        }
        if (!(got & replyMask) && HandleOSMessages(vm) != 0) return ERR_USERABORT;
    }
    return kept;
}

int SendRexxMsg(vlState* vm, const char* portName, const char* text, size_t length, bool asText) {
    if (const int err = SharedSetup(); err != 0) return err;
    const std::string name(portName);
    if (!PortExists(kServerPort)) return ERR_NOREXX;
    RexxMessage* msg = vlhost::NewRexxMessage(text, length, asText ? kActionText : kActionFile);
    if (msg == nullptr) return ERR_MEM;
    msg->msg.replyPort = gReplyPort;
    std::unique_ptr<vlhost::RemoteRexxCall> remote;
    if (!vlhost::PutToPublicPort(name, &msg->msg)) {
        vlhost::RemoteSendResult sent;
        remote = vlhost::RemoteRexxCall::Start(name, msg, &sent, false);
        if (!remote) {
            vlhost::FreeRexxMessage(msg);
            if (sent == vlhost::RemoteSendResult::Broken) {
                TakeBreakSignals();
                return ERR_USERABORT;
            }
            // No port of that name here or in another process (a port of
            // another process is found by sending to it), or one that did
            // not take the command in time.
            SetErrorString(portName);
            return ERR_FINDPORT;
        }
    }
    if (remote) ReadAnswerDirectly(vm, remote.get());
    const int kept = AwaitReply(vm, msg);
    if (kept == ERR_USERABORT) {
        // Abandoned: a connection is closed (its answer is lost); a message
        // of this process is freed by its late reply.
        if (remote) {
            remote->Cancel();
            remote.reset();
            TakeReply(msg);
            vlhost::FreeRexxMessage(msg);
        } else if (!vlhost::AbandonReply(&msg->msg, vlhost::FreeRexxMessageOnReply)) {
            TakeReply(msg);
            vlhost::FreeRexxMessage(msg);
        }
        return ERR_USERABORT;
    }
    remote.reset();
    int result = kept;
    if (result == 0 && msg->peerGone) {
        SetErrorString(portName);
        result = ERR_FINDPORT;
    } else if (result == 0 && msg->result1 != 0) {
        char codes[32];
        std::snprintf(codes, sizeof codes, "%ld/%ld", long(msg->result1), long(msg->result2));
        SetErrorString(codes);
        result = ERR_REXXERR;
    }
    if (result == 0) {
        if (msg->resultText != nullptr) vmPushLString(vm, msg->resultText, msg->resultLength);
        else vmPushString(vm, "");
    }
    vlhost::FreeRexxMessage(msg);
    return result != 0 ? result : 1;
}

}  // namespace

int InitArexxLib(vlState* vm) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlArexxCommands, 0);
    vmSetTop(vm, -2);
    return RegisterLibraryName(vlArexxCommands, "arexx");
}

void InstallArexxLib() {
    RexxGetMessageHook = GetRexxMsg;
    RexxCommandHook = GetRexxCommandString;
    RexxReplyHook = ReplyRexxMsg;
}

void CloseArexx() {
    vlhost::MsgPort::Delete(gReplyPort);
    gReplyPort = nullptr;
    ClosePublicPort(&gPublic, ReplyUnchanged);
    vlPlatform.arexxPort = nullptr;
}

int CreateRexxPortCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    size_t length = 0;
    const char* name = CheckString(vm, 1, &length);
    if (length > kMaxPortName) return ERR_WRONGUSAGE;
    if (const int err = SharedSetup(); err != 0) return err;
    // One public port per run.
    if (gPublic.port != nullptr) return ERR_WRONGUSAGE;
    if (const int err = OpenPublicPort(name, &gPublic); err != 0) return err;
    vlPlatform.arexxPort = gPublic.port;
    return 0;
}

int SendRexxCommandCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const char* port = CheckString(vm, 1, nullptr);
    size_t length = 0;
    const char* command = CheckString(vm, 2, &length);
    return SendRexxMsg(vm, port, command, length, true);
}

int RunRexxScriptCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    size_t length = 0;
    const char* script = CheckString(vm, 1, &length);
    const bool asText = OptInteger(vm, 2, 0) != 0;
    return SendRexxMsg(vm, kServerPort, script, length, asText);
}
