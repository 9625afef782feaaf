/*
 * Builds, answers and frees command messages whose command and result texts are separate blocks
 * owned by the message. ReplyRexxMessage picks the way back by origin: with one, the answer is
 * sent through it and the message freed; without one, the message itself returns through ReplyMsg.
 */
#include "host/rexx.h"

#include <cstring>
#include <new>

#include "host/memory.h"
#include "host/sockport.h"

namespace vlhost {

namespace {

// A zero-terminated copy of length bytes; NULL when memory is short.
char* CopyText(const char* text, size_t length) {
    size_t size;
    // A length of SIZE_MAX would wrap to 0, for which Alloc still gives a 1-byte block.
    if (!AddSize(length, 1, &size)) return nullptr;
    auto* copy = static_cast<char*>(Alloc(size, false));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

RexxMessage* NewRexxMessage(const char* command, size_t length, uint32_t action) {
    auto* msg = static_cast<RexxMessage*>(Alloc(sizeof(RexxMessage), true));
    if (!msg) return nullptr;
    new (msg) RexxMessage();
    msg->command = CopyText(command, length);
    if (!msg->command) {
        Free(msg);
        return nullptr;
    }
    msg->commandLength = length;
    msg->action = action;
    msg->msg.kind = MSGKIND_REXX;
    msg->msg.length = sizeof(RexxMessage);
    return msg;
}

void FreeRexxMessage(RexxMessage* msg) {
    if (!msg) return;
    ReleaseRemoteOrigin(msg->origin);
    Free(msg->command);
    Free(msg->resultText);
    Free(msg);
}

// The cast relies on msg being the first member of RexxMessage.
void FreeRexxMessageOnReply(Message* msg) { FreeRexxMessage(reinterpret_cast<RexxMessage*>(msg)); }

bool SetRexxResultText(RexxMessage* msg, const char* text, size_t length) {
    // Copied before the old text is freed, so a failure leaves the previous result intact.
    char* copy = CopyText(text, length);
    if (!copy) return false;
    Free(msg->resultText);
    msg->resultText = copy;
    msg->resultLength = length;
    return true;
}

void ReplyRexxMessage(RexxMessage* msg) {
    if (msg->origin != nullptr) {
        AnswerRemoteCommand(msg->origin, msg->result1, msg->result2, msg->resultText, msg->resultLength);
        // Cleared so that FreeRexxMessage does not release the origin just answered.
        msg->origin = nullptr;
        FreeRexxMessage(msg);
        return;
    }
    ReplyMsg(&msg->msg);
}

}  // namespace vlhost
