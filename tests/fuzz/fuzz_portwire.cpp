// Fuzz target of the socket ports' message readers: the first byte picks
// the reader (bit 0: a command's answer, else a request) and the size of
// the pieces the rest arrives in. Whatever the bytes, a reader either takes
// a whole message within the limits or names what is wrong, and the pieces
// never change what it reads.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/rexx.h"
#include "host/sockport.h"

namespace {

template <typename Decoder>
bool Read(Decoder* d, const uint8_t* data, size_t size, size_t piece) {
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (!d->Feed(data + at, n)) {
            if (d->error() == vlhost::WireError::None) std::abort();
            return false;
        }
    }
    return d->Finish();
}

template <typename Decoder>
void Check(const Decoder& d, bool ok) {
    if (ok != (d.error() == vlhost::WireError::None)) std::abort();
    if (!ok && vlhost::WireErrorText(d.error())[0] == '\0') std::abort();
    if (d.text.size() > vlhost::kMaxPortTextBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool reply = data[0] & 1;
    const size_t piece = size_t(data[0] >> 1) % 13 + 1;
    data++;
    size--;
    if (reply) {
        vlhost::RexxReplyDecoder whole, pieces;
        const bool ok = Read(&whole, data, size, size + 1);
        if (Read(&pieces, data, size, piece) != ok || whole.error() != pieces.error()) std::abort();
        Check(whole, ok);
        if (ok && (whole.result1 != pieces.result1 || whole.result2 != pieces.result2 ||
                   whole.hasText != pieces.hasText || whole.text != pieces.text))
            std::abort();
        if (ok && !whole.hasText && !whole.text.empty()) std::abort();
    } else {
        vlhost::PortRequestDecoder whole, pieces;
        const bool ok = Read(&whole, data, size, size + 1);
        if (Read(&pieces, data, size, piece) != ok || whole.error() != pieces.error()) std::abort();
        Check(whole, ok);
        if (ok && (whole.kind != pieces.kind || whole.name != pieces.name || whole.action != pieces.action ||
                   whole.text != pieces.text))
            std::abort();
        if (ok && whole.kind != vlhost::MSGKIND_TEXT && whole.kind != vlhost::MSGKIND_DEBUG &&
            whole.kind != vlhost::MSGKIND_REXX)
            std::abort();
    }
    return 0;
}
