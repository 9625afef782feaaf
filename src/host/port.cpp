/*
 * Moves messages between tasks by pairing a mutex-guarded queue with one signal bit of the port's
 * owner: Put queues and signals, WaitMsg sleeps on that bit until the queue has something. A reply
 * takes the same path, as a Put on the message's replyPort. Two file-wide locks cover what a
 * single port cannot: the table of public names, and the race between replying and giving up.
 * Where both are needed, the file-wide lock is taken before the port's own. Queues hold bare
 * pointers, so a message must stay allocated while queued.
 */
#include "host/port.h"

#include <cstring>
#include <map>
#include <new>

#include "host/memory.h"
#include "host/sockport.h"
#include "host/task.h"

namespace vlhost {

namespace {

// Guards the public names and every hand-over between a port's lookup and
// the put, so that a port cannot vanish in between.
std::mutex gPublicMutex;
std::map<std::string, MsgPort*>& PublicPorts() {
    static std::map<std::string, MsgPort*> ports;
    return ports;
}

// Serialises replies against AbandonReply.
std::mutex gReplyMutex;

}  // namespace

MsgPort::MsgPort(Task* owner, int sigBit, std::string name)
    : owner_(owner), sigBit_(sigBit), name_(std::move(name)) {}

MsgPort::~MsgPort() = default;

MsgPort* MsgPort::Create() {
    Task* me = CurrentTask();
    int bit = me->AllocSignal();
    if (bit < 0) return nullptr;
    auto* port = new (std::nothrow) MsgPort(me, bit, "");
    if (!port) me->FreeSignal(bit);
    return port;
}

void MsgPort::Delete(MsgPort* port) {
    if (!port) return;
    // The name goes first: once this returns, a PutToPublicPort has either finished its Put or can
    // no longer find the port.
    RemovePublicPort(port);
    port->owner_->FreeSignal(port->sigBit_);
    delete port;
}

void MsgPort::Put(Message* msg) {
    // The owner is signalled before the message can be seen: a receiver
    // that takes it and ends cannot leave the sender signalling a task
    // that is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    // A reused message must have its type reset before it is sent again, or it still counts as a
    // reply here and in AbandonReply.
    if (msg->type != NT_REPLYMSG) msg->type = NT_MESSAGE;
    queue_.push_back(msg);
    owner_->Signal(sigMask());
}

Message* MsgPort::Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return nullptr;
    Message* m = queue_.front();
    queue_.pop_front();
    return m;
}

bool MsgPort::Remove(Message* msg) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (*it == msg) {
            queue_.erase(it);
            return true;
        }
    }
    return false;
}

bool MsgPort::Empty() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
}

Message* MsgPort::WaitMsg() {
    // A wake-up says only that something was put at some time; Get or Remove may have emptied the
    // queue since, so it is tested again. The lock is dropped before sleeping because Put needs
    // it.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!queue_.empty()) return queue_.front();
        }
        owner_->Wait(sigMask());
    }
}

void ReplyMsg(Message* msg) {
    MsgPort* port;
    void (*freeFn)(Message*);
    {
        std::lock_guard<std::mutex> lock(gReplyMutex);
        port = msg->replyPort;
        freeFn = msg->freeOnReply;
        msg->type = NT_REPLYMSG;
        // Under the lock: once the reply is on its way the sender can no
        // longer abandon it.
        if (port) port->Put(msg);
    }
    // Works from the copies taken under the lock: after a Put the message may already be gone.
    if (!port && freeFn) freeFn(msg);
}

bool AbandonReply(Message* msg, void (*freeFn)(Message*)) {
    std::lock_guard<std::mutex> lock(gReplyMutex);
    if (msg->type == NT_REPLYMSG) return false;
    msg->replyPort = nullptr;
    msg->freeOnReply = freeFn;
    return true;
}

bool AddPublicPort(MsgPort* port, const std::string& name) {
    std::lock_guard<std::mutex> lock(gPublicMutex);
    auto& ports = PublicPorts();
    if (ports.count(name)) return false;
    ports[name] = port;
    port->name_ = name;
    return true;
}

void RemovePublicPort(MsgPort* port) {
    std::lock_guard<std::mutex> lock(gPublicMutex);
    auto& ports = PublicPorts();
    auto it = ports.find(port->name());
    // The pointer is compared too, so that a port merely constructed with this name cannot
    // unregister the one that holds it.
    if (it != ports.end() && it->second == port) ports.erase(it);
}

bool PublicPortExists(const std::string& name) {
    std::lock_guard<std::mutex> lock(gPublicMutex);
    return PublicPorts().count(name) != 0;
}

bool PutToPublicPort(const std::string& name, Message* msg) {
    std::lock_guard<std::mutex> lock(gPublicMutex);
    auto& ports = PublicPorts();
    auto it = ports.find(name);
    if (it == ports.end()) return false;
    it->second->Put(msg);
    return true;
}

TextMessage* NewTextMessage(const char* text, size_t length) {
    size_t size;
    if (!AddSize(offsetof(TextMessage, data), length, &size) || !AddSize(size, 1, &size)) return nullptr;
    // Short texts would fit in the struct's tail padding, but the construction below writes a
    // whole TextMessage. With data at offset 56 and a struct of 64 bytes, 3 characters need 60 and
    // are raised to 64; 10 need 67.
    if (size < sizeof(TextMessage)) size = sizeof(TextMessage);
    auto* m = static_cast<TextMessage*>(Alloc(size, true));
    if (!m) return nullptr;
    new (m) TextMessage();
    m->msg.kind = MSGKIND_TEXT;
    m->msg.length = size;
    m->text = m->data;
    m->textLength = length;
    if (length) std::memcpy(m->data, text, length);
    m->data[length] = '\0';
    return m;
}

void FreeTextMessage(TextMessage* msg) {
    if (!msg) return;
    ReleaseRemoteOrigin(msg->origin);
    Free(msg);
}

}  // namespace vlhost
