// Fuzz target of the URL transfers' response readers, fed through a
// connection's stream interface without sockets. The first byte chooses
// the size of the pieces the stream delivers; the rest is read three ways:
// as an HTTP response (status lines, header lines, then the body in the
// form the head names), as FTP replies (each also read as a passive-mode
// reply and as a 150 reply's size), and line by line as URLs that are
// percent-encoded and resolved against each other. No reader may read
// outside its areas, grow a body beyond the bytes that came, or loop
// after the stream has ended.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "libs/urltransfer.h"
#include "support/fakestream.h"
#include "vm/errcodes.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

vlState* Vm() {
    static vlState* vm = [] {
        InstallCoreHostInterface();
        if (InitRuntime() != 0) std::abort();
        ConsoleOutputOff = 1;
        vlState* L = vmOpen();
        if (L == nullptr) std::abort();
        return L;
    }();
    return vm;
}

void ReadHTTP(vlState* vm, const std::string& bytes, size_t piece) {
    vltest::FakeStream s(bytes, piece);
    int32_t status = 0;
    uint64_t budget = VL_HTTP_HEAD_BYTES;
    if (ReadHTTPStatus(vm, s.object(), &budget, &status) != 0) return;
    vlHTTPHead head;
    while (status == 100) {
        if (ReadHTTPHeaders(vm, s.object(), &budget, &head) != 0 ||
            ReadHTTPStatus(vm, s.object(), &budget, &status) != 0) {
            return;
        }
    }
    if (ReadHTTPHeaders(vm, s.object(), &budget, &head) != 0) return;
    // The head took what it read off its budget, and no more than that.
    Check(VL_HTTP_HEAD_BYTES - budget <= bytes.size() - s.left());
    Check(head.contentLength >= 0 && head.location.size() < VL_HEADER_LINE_SIZE);
    vlBody body;
    if (head.chunked) ReadChunkedBody(vm, s.object(), &body, false);
    else if (head.lengthGiven) ReceiveBodyBytes(vm, s.object(), &body, uint64_t(head.contentLength), true);
    else ReceiveBodyUntilClosed(vm, s.object(), &body);
    Check(body.fill <= bytes.size() && body.fill <= body.capacity);
    // A block that grows with what arrives is at most twice the bytes
    // delivered, or the first block.
    Check(body.capacity <= 16384 || body.capacity <= 2 * bytes.size());
    Check(s.left() == 0 || !head.lengthGiven || head.chunked || body.fill == uint64_t(head.contentLength) ||
          head.contentLength == 0);
}

void ReadFTP(vlState* vm, const std::string& bytes, size_t piece) {
    vltest::FakeStream s(bytes, piece);
    for (size_t replies = 1;; replies++) {
        int32_t code = 0;
        std::string text;
        if (ReadFTPReply(vm, s.object(), &code, &text) != 0) break;
        // Every reply takes at least its line end.
        Check(replies <= bytes.size() && text.size() < VL_REPLY_LINE_SIZE);
        uint8_t numbers[6];
        const int parsed = ParsePassiveReply(text, numbers);
        Check(parsed == 0 || parsed == ERR_FTPERROR);
        AnnouncedSize(text);
    }
}

void ReadURLs(const std::string& bytes) {
    std::string base = "http://host/a/b";
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        const std::string encoded = PercentEncodeURL(line, start % 2 == 0);
        for (char c : encoded) Check(uint8_t(c) > 32 && uint8_t(c) < 127);
        const std::string resolved = ResolveURL(base, encoded);
        if (resolved.size() < 4096) base = resolved;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    vlState* vm = Vm();
    const size_t piece = size_t(data[0] % 64) + 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    ReadHTTP(vm, bytes, piece);
    ReadFTP(vm, bytes, piece);
    ReadURLs(bytes);
    return 0;
}
