// Command messages between programs: a request carrying an action word and
// a command text, answered with two result words (a return code and a
// secondary code) and, when the sender asked for one, a result text.
//
// A command to a port of this process travels as the message itself and
// comes back on the sender's reply port. A command to another process's
// socket port (sockport.h) is one connection: the request, then the answer
// on the same connection; the receiving side gets a RexxMessage that holds
// the connection, and replying it writes the answer there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/port.h"

namespace vlhost {

struct RemoteOrigin;

constexpr uint8_t MSGKIND_REXX = 'R';

// Action words: the command code and its modifier flags.
constexpr uint32_t RXCOMM = 0x01000000;
constexpr uint32_t RXFF_RESULT = 0x00020000;  // the sender wants a result text
constexpr uint32_t RXFF_STRING = 0x00040000;  // the command is the text itself
constexpr uint32_t RXFF_NONRET = 0x00100000;  // the sender wants no answer at all

// The answer of a port that refuses another program's command (it holds
// too many, or has no room for its text): return code RC_PORTFULL and
// secondary code RC2_PORTFULL, the player's error number for memory that
// cannot be had.
constexpr int32_t RC_PORTFULL = 20;
constexpr int32_t RC2_PORTFULL = 1000;

struct RexxMessage {
    Message msg;
    uint32_t action;
    int32_t result1;     // return code; 0 success
    int32_t result2;     // secondary code (when result1 is not 0)
    char* command;       // zero-terminated, owned
    size_t commandLength;
    char* resultText;    // owned; NULL: no result text
    size_t resultLength;
    // Receiving side of a socket command: its connection and its part of
    // the port (sockport.h); NULL for a message of this process.
    RemoteOrigin* origin;
    // Sending side of a socket command: the receiver closed the connection
    // without answering.
    bool peerGone;
};

// A message holding a copy of the command (length bytes), with the action
// word and no reply port; NULL when memory is short.
RexxMessage* NewRexxMessage(const char* command, size_t length, uint32_t action);
// Frees the message, its texts and (on the receiving side) closes its
// connection without answering.
void FreeRexxMessage(RexxMessage* msg);
void FreeRexxMessageOnReply(Message* msg);
// Gives the message a copy of text as its result text (replacing one it
// has); false when memory is short.
bool SetRexxResultText(RexxMessage* msg, const char* text, size_t length);
// Answers a received message with its result fields: on its connection
// (which it then closes; the message is freed) or on its reply port.
void ReplyRexxMessage(RexxMessage* msg);

}  // namespace vlhost
