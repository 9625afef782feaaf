#include "platform/output.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/memory.h"
#include "host/rexx.h"
#include "host/sockport.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

using vlhost::Message;
using vlhost::MsgPort;

// ---------------------------------------------------------------------------
// The script's public port

namespace {

vlPublicPort gScript;

}  // namespace

int OpenPublicPort(const char* name, vlPublicPort* out) {
    std::string n(name);
    if (vlhost::PublicPortExists(n) || vlhost::RemotePortExists(n)) {
        SetErrorString(name);
        return ERR_PORTNOTAVAIL;
    }
    MsgPort* port = MsgPort::Create();
    if (!port) return ERR_CREATEPORT;
    if (!vlhost::AddPublicPort(port, n)) {
        MsgPort::Delete(port);
        SetErrorString(name);
        return ERR_PORTNOTAVAIL;
    }
    vlhost::PortListener::Status status;
    auto listener = vlhost::PortListener::Start(n, port, &status);
    if (!listener) {
        vlhost::RemovePublicPort(port);
        MsgPort::Delete(port);
        if (status == vlhost::PortListener::Status::NameInUse) {
            SetErrorString(name);
            return ERR_PORTNOTAVAIL;
        }
        return ERR_CREATEPORT;
    }
    out->port = port;
    out->listener = std::move(listener);
    return 0;
}

void ClosePublicPort(vlPublicPort* p, void (*release)(Message*)) {
    if (!p->port) return;
    // Stop receiving first, so nothing arrives while the queue is drained.
    p->listener.reset();
    vlhost::RemovePublicPort(p->port);
    while (Message* m = p->port->Get()) release(m);
    MsgPort::Delete(p->port);
    p->port = nullptr;
}

void DeleteNamedPort() { ClosePublicPort(&gScript, ReleasePortMessage); }

int CreateNamedPort(const char* name) {
    DeleteNamedPort();
    return OpenPublicPort(name, &gScript);
}

int SendPortMessage(const char* name, const char* text) {
    if (gScript.port && gScript.port->name() == name) return ERR_WRONGUSAGE;
    size_t length = std::strlen(text);
    vlhost::TextMessage* msg = vlhost::NewTextMessage(text, length);
    if (!msg) return ERR_MEM;
    // Nobody replies: the receiver frees the message.
    if (vlhost::PutToPublicPort(name, &msg->msg)) return 0;
    vlhost::FreeTextMessage(msg);
    // The receiver answers whether it took the text: a port that holds as
    // many bytes as it may refuses it, and the message is not there.
    int fd = -1;
    vlhost::RemoteSendResult sent = vlhost::RemoteSend(name, vlhost::MSGKIND_TEXT, text, length, &fd);
    if (sent == vlhost::RemoteSendResult::Sent) sent = vlhost::AwaitRemoteTaken(fd);
    switch (sent) {
    case vlhost::RemoteSendResult::Sent: return 0;
    case vlhost::RemoteSendResult::Broken: TakeBreakSignals(); return ERR_USERABORT;
    default: SetErrorString(name); return ERR_FINDPORT;
    }
}

char* GetUserPortMessage(char** buffer, size_t* length) {
    *buffer = nullptr;
    *length = 0;
    if (!gScript.port) return nullptr;
    Message* msg = gScript.port->Get();
    if (!msg) return nullptr;
    // The text stops at its first zero byte, as every text of the program.
    const char* text = PortMessageText(msg);
    size_t textLength = std::strlen(text);
    size_t size;
    char* out = nullptr;
    if (vlhost::AddSize(textLength, 3, &size)) out = static_cast<char*>(AllocMemory(size, 0));
    if (out) {
        out[0] = 'x';
        out[1] = '\0';
        std::memcpy(out + 2, text, textLength + 1);
        *buffer = out;
        *length = size;
    }
    ReleasePortMessage(msg);
    return out;
}

const char* PortMessageText(Message* msg) {
    switch (msg->kind) {
    case vlhost::MSGKIND_REXX: return reinterpret_cast<vlhost::RexxMessage*>(msg)->command;
    case vlhost::MSGKIND_DEBUG: return reinterpret_cast<vlDebugMessage*>(msg)->text;
    case vlhost::MSGKIND_TEXT: return reinterpret_cast<vlhost::TextMessage*>(msg)->text;
    default: return "";
    }
}

void ReleasePortMessage(Message* msg) {
    switch (msg->kind) {
    case vlhost::MSGKIND_REXX: {
        auto* rexx = reinterpret_cast<vlhost::RexxMessage*>(msg);
        if (rexx->action & vlhost::RXFF_NONRET) {
            vlhost::FreeRexxMessage(rexx);
        } else {
            rexx->result1 = rexx->result2 = 0;
            vlhost::ReplyRexxMessage(rexx);
        }
        break;
    }
    case vlhost::MSGKIND_TEXT: vlhost::FreeTextMessage(reinterpret_cast<vlhost::TextMessage*>(msg)); break;
    default: vlhost::ReplyMsg(msg); break;
    }
}

uint32_t ScriptPortWaitMask() { return gScript.port ? gScript.port->sigMask() : 0; }

// ---------------------------------------------------------------------------
// Output target

namespace {

// How long a debugger may take to answer a message before it is given up.
constexpr uint64_t kDebugReplyTimeoutUs = 2000000;

struct OutputTarget {
    std::string debugPort;  // name of the debugger's port; empty: none
    MsgPort* replyPort = nullptr;
    std::vector<vlDebugMessage*> outstanding;  // sent to an in-process port
    int remoteAckFd = -1;                      // sent to another process
    bool toStdout = false;
    bool toSerial = false;
    bool consoleOpen = false;
    bool lastLineFeed = true;
};
OutputTarget gOut;

void FreeDebugMessage(Message* m) {
    auto* d = reinterpret_cast<vlDebugMessage*>(m);
    FreeMemory(d->text);
    FreeMemory(d);
}

// Frees the replies that arrived and answers anything else sent here.
// Returns true when the timer request t came back.
bool DrainReplyPort(vlhost::TimerRequest* t) {
    bool timedOut = false;
    while (Message* m = gOut.replyPort->Get()) {
        if (t && m == &t->msg) {
            timedOut = true;
            continue;
        }
        bool ours = false;
        for (size_t i = 0; i < gOut.outstanding.size(); ++i) {
            if (&gOut.outstanding[i]->msg == m) {
                gOut.outstanding.erase(gOut.outstanding.begin() + static_cast<ptrdiff_t>(i));
                ours = true;
                break;
            }
        }
        if (ours) FreeDebugMessage(m);
        else if (m->type == vlhost::NT_MESSAGE) vlhost::ReplyMsg(m);
    }
    return timedOut;
}

// Waits until every debug message sent has come back, at most the reply
// timeout. A debugger that does not answer in time is given up: messages
// it still holds are freed by its late replies, and no more output goes to
// it. False when it was given up.
bool AwaitDebugReplies() {
    if (gOut.remoteAckFd >= 0) {
        bool ok = vlhost::AwaitRemoteAck(gOut.remoteAckFd, static_cast<int>(kDebugReplyTimeoutUs / 1000));
        gOut.remoteAckFd = -1;
        if (!ok) {
            gOut.debugPort.clear();
            // A break or quit ends the wait early: the run is to stop.
            TakeBreakSignals();
        }
        return ok;
    }
    if (!gOut.replyPort) return true;
    DrainReplyPort(nullptr);
    if (gOut.outstanding.empty()) return true;

    bool device = vlhost::TimerDeviceOpen();
    vlhost::TimerRequest t;
    vlhost::TimerInit(&t, gOut.replyPort);
    if (device) vlhost::TimerSend(&t, kDebugReplyTimeoutUs);
    bool timedOut = !device;
    while (!gOut.outstanding.empty() && !timedOut) {
        gOut.replyPort->owner()->Wait(gOut.replyPort->sigMask());
        timedOut = DrainReplyPort(&t);
    }
    if (device) {
        vlhost::TimerAbort(&t);
        vlhost::TimerWait(&t);
        vlhost::TimerDeviceClose();
    }
    if (gOut.outstanding.empty()) return true;
    // Messages the debugger has not replied yet are left to its replies,
    // which now free them; those it replied meanwhile are on the port.
    std::vector<vlDebugMessage*> replied;
    for (vlDebugMessage* d : gOut.outstanding)
        if (!vlhost::AbandonReply(&d->msg, FreeDebugMessage)) replied.push_back(d);
    gOut.outstanding = replied;
    DrainReplyPort(nullptr);
    gOut.outstanding.clear();
    gOut.debugPort.clear();
    return false;
}

void SendToDebugPort(const char* text, size_t length) {
    if (!AwaitDebugReplies() || gOut.debugPort.empty()) return;
    auto* d = static_cast<vlDebugMessage*>(AllocMemory(sizeof(vlDebugMessage), 1));
    size_t copySize;
    char* copy = vlhost::AddSize(length, 1, &copySize) ? static_cast<char*>(AllocMemory(copySize, 0)) : nullptr;
    if (!d || !copy) {
        FreeMemory(d);
        FreeMemory(copy);
        return;
    }
    new (d) vlDebugMessage();
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    std::strcpy(d->sender, "Vantaloom");
    d->text = copy;
    d->length = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
    d->msg.replyPort = gOut.replyPort;
    d->msg.kind = vlhost::MSGKIND_DEBUG;
    d->msg.length = sizeof(vlDebugMessage);
    if (vlhost::PutToPublicPort(gOut.debugPort, &d->msg)) {
        gOut.outstanding.push_back(d);
        return;
    }
    FreeDebugMessage(&d->msg);
    // Not a port of this process: another process's socket port. A port
    // that has gone loses the text.
    int fd = -1;
    const vlhost::RemoteSendResult sent = vlhost::RemoteSend(gOut.debugPort, vlhost::MSGKIND_DEBUG, text, length, &fd);
    if (sent == vlhost::RemoteSendResult::Sent) gOut.remoteAckFd = fd;
    else if (sent == vlhost::RemoteSendResult::Broken) TakeBreakSignals();
}

void EmitText(const char* text, size_t length) {
    gOut.lastLineFeed = length > 0 && text[length - 1] == '\n';
    if (!gOut.debugPort.empty()) SendToDebugPort(text, length);
    // The text is written as it is: it was formatted once, and a percent
    // sign in it is an ordinary character.
    std::FILE* stream = nullptr;
    if (gOut.toStdout) stream = stdout;
    else if (gOut.toSerial || gOut.consoleOpen) stream = stderr;
    if (stream) {
        std::fwrite(text, 1, length, stream);
        std::fflush(stream);
    }
}

}  // namespace

void SetOutputTarget(const char* value) {
    if (std::strncmp(value, "@rexx:", 6) == 0) {
        if (!gOut.replyPort) gOut.replyPort = MsgPort::Create();
        if (!gOut.replyPort) return;
        std::string name(value + 6);
        if (vlhost::PublicPortExists(name) || vlhost::RemotePortExists(name)) gOut.debugPort = name;
    } else if (std::strcmp(value, "@stdout") == 0) {
        gOut.toStdout = true;
    } else if (std::strcmp(value, "@serial") == 0) {
        gOut.toSerial = true;
    }
}

int OpenOutputConsole() {
    if (!gOut.debugPort.empty() || gOut.toStdout || gOut.toSerial) return 0;
    // No console window is opened: the terminal's error stream is the
    // console.
    gOut.consoleOpen = true;
    return 0;
}

void CloseOutputConsole() {
    gOut.consoleOpen = false;
    if (gOut.debugPort.empty() && !gOut.toSerial) gOut.toStdout = true;
}

void ShowMessageV(const char* format, va_list args) {
    char local[1024];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(local, sizeof local, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    char* text = local;
    size_t size = static_cast<size_t>(n) + 1;
    if (size > sizeof local) {
        text = static_cast<char*>(AllocMemory(size, 0));
        if (text) std::vsnprintf(text, size, format, again);
    }
    va_end(again);
    if (!text) return;
    EmitText(text, static_cast<size_t>(n));
    if (text != local) FreeMemory(text);
}

void ShowMessage(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    ShowMessageV(format, ap);
    va_end(ap);
}

void ShowMessageText(const char* text) { EmitText(text, std::strlen(text)); }

void SerialPrintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fflush(stderr);
}

int ReadConsoleChar() { return std::fgetc(stdin); }

int OutputGoesToConsole() { return !gOut.toStdout && !gOut.toSerial ? 1 : 0; }

int LastOutputEndedWithLineFeed() { return gOut.lastLineFeed ? 1 : 0; }

void CloseOutputTarget() {
    AwaitDebugReplies();
    MsgPort::Delete(gOut.replyPort);
    gOut = OutputTarget{};
}
