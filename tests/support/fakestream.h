// A connection object whose stream interface delivers bytes from memory in
// pieces of a chosen size and then reports the peer closed, so the receive
// engine and the readers above it run without sockets. It is in no list.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "libs/netlib.h"
#include "platform/platform.h"

namespace vltest {

class FakeStream {
public:
    explicit FakeStream(std::string bytes, size_t piece = 8192) : bytes_(std::move(bytes)), piece_(piece ? piece : 1) {
        auto* c = static_cast<vlConnection*>(AllocMemory(sizeof(vlConnection), 1));
        c->socket = -1;
        c->stream = {reinterpret_cast<vlSocket*>(this), Send, Receive, ErrorText, nullptr};
        object_ = static_cast<vlNetObject*>(AllocMemory(sizeof(vlNetObject), 1));
        object_->stream = c;
    }
    ~FakeStream() {
        FreeMemory(object_->stream);
        FreeMemory(object_);
    }
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    vlNetObject* object() const { return object_; }
    // Bytes not yet taken from the stream.
    size_t left() const { return bytes_.size() - at_; }
    const std::string& sent() const { return sent_; }

private:
    static FakeStream* Self(vlSocket* context) { return reinterpret_cast<FakeStream*>(context); }
    static int Receive(vlSocket* context, void* buffer, size_t length, size_t* received, vlNetTimeouts*) {
        FakeStream* s = Self(context);
        const size_t n = std::min({length, s->piece_, s->bytes_.size() - s->at_});
        *received = n;
        if (n == 0) return VL_NET_CLOSED;
        std::memcpy(buffer, s->bytes_.data() + s->at_, n);
        s->at_ += n;
        return 0;
    }
    static int Send(vlSocket* context, const void* bytes, size_t length, size_t* sent, vlNetTimeouts*) {
        Self(context)->sent_.append(static_cast<const char*>(bytes), length);
        *sent = length;
        return 0;
    }
    static const char* ErrorText(vlSocket*, int) { return "fake"; }

    std::string bytes_;
    size_t piece_;
    size_t at_ = 0;
    std::string sent_;
    vlNetObject* object_ = nullptr;
};

}  // namespace vltest
