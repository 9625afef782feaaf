// Messages and message ports. A port belongs to one task and one of its
// signal bits; putting a message on it queues the message and signals the
// owner. Replying a message puts it on its reply port. Ports may carry a
// public name through which any task of the process finds them; the
// socket layer (sockport.h) makes named ports reachable from other
// processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vlhost {

class Task;
class MsgPort;
struct RemoteOrigin;

// Node types of a message.
constexpr uint8_t NT_MESSAGE = 5;
constexpr uint8_t NT_REPLYMSG = 7;

// The head of every message. Trivially constructible, so that a
// zero-filled block is a valid, empty message.
struct Message {
    MsgPort* replyPort;
    // Set instead of a reply port by a sender that gave up waiting for the
    // reply: the receiver's reply then frees the message through it.
    void (*freeOnReply)(Message*);
    uint8_t type;     // NT_MESSAGE while sent, NT_REPLYMSG once replied
    uint8_t kind;     // what the sender says the message is (see below)
    size_t length;    // size of the whole message record
};

// Message kinds carried in Message::kind.
constexpr uint8_t MSGKIND_NONE = 0;
constexpr uint8_t MSGKIND_TEXT = 'T';   // TextMessage
constexpr uint8_t MSGKIND_DEBUG = 'D';  // a debug-output message
constexpr uint8_t MSGKIND_TIMER = 'I';  // TimerRequest

class MsgPort {
public:
    // A port of task owner signalling bit sigBit (already allocated).
    MsgPort(Task* owner, int sigBit, std::string name);
    ~MsgPort();
    MsgPort(const MsgPort&) = delete;
    MsgPort& operator=(const MsgPort&) = delete;

    // A port of the calling task with a freshly allocated signal bit;
    // nullptr when the task has no free bit.
    static MsgPort* Create();
    // Deletes a port of Create (on its owner's task, which gets the bit
    // back). The port must not be public any more; queued messages are not
    // touched. nullptr does nothing.
    static void Delete(MsgPort* port);

    Task* owner() const { return owner_; }
    int sigBit() const { return sigBit_; }
    uint32_t sigMask() const { return 1u << sigBit_; }
    const std::string& name() const { return name_; }

    // Queues msg (type NT_MESSAGE unless it is a reply) and signals the
    // owner. Any thread.
    void Put(Message* msg);
    // Takes the first message; nullptr when none. Any thread.
    Message* Get();
    // Takes msg off the queue; false when it was not queued.
    bool Remove(Message* msg);
    bool Empty();
    // Sleeps (owner only) until a message is queued; returns the first
    // without taking it.
    Message* WaitMsg();

private:
    friend bool AddPublicPort(MsgPort*, const std::string&);
    Task* owner_;
    int sigBit_;
    std::string name_;
    std::mutex mutex_;
    std::deque<Message*> queue_;
};

// Replies msg: it becomes NT_REPLYMSG and goes to its reply port; without
// one it is freed through freeOnReply when set, else nothing happens.
void ReplyMsg(Message* msg);
// Gives up the reply of a sent message: when it has not been replied yet,
// its later reply frees it through freeFn and the call returns true; when
// it was already replied (it is on, or was taken from, the reply port) the
// call returns false and the sender keeps it.
bool AbandonReply(Message* msg, void (*freeFn)(Message*));

// Public names. AddPublicPort gives port the name; false when a port of
// that name exists in this process. RemovePublicPort takes the name away
// (nothing when the port is not public).
bool AddPublicPort(MsgPort* port, const std::string& name);
void RemovePublicPort(MsgPort* port);
bool PublicPortExists(const std::string& name);
// Finds the port of that name and, while it cannot go away, puts msg on it;
// false when no port of this process has that name.
bool PutToPublicPort(const std::string& name, Message* msg);

// A text message: the header, a pointer to the text and the text itself,
// zero-terminated, in one block.
struct TextMessage {
    Message msg;
    char* text;
    size_t textLength;  // bytes of text without the terminator
    // From another program: its part of the port it came to (sockport.h),
    // given back when the message is freed; NULL otherwise.
    RemoteOrigin* origin;
    char data[1];
};
// A text message holding a copy of the first length bytes of text, from
// Alloc; nullptr when the size does not fit or memory is short.
TextMessage* NewTextMessage(const char* text, size_t length);
// Frees it and gives its origin back.
void FreeTextMessage(TextMessage* msg);

}  // namespace vlhost
