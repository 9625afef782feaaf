// The HTTP/1.1 client of DownloadFile: the request, the response readers
// (status line, headers, chunked bodies), redirects and the body.

#include <cstring>
#include <memory>

#include "libs/urltransfer.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A line into the area (CRs dropped, the LF taken), its bytes taken off the
// budget: 0 with the line, or the engine's code (ERR_MEM when it does not
// fit with its terminating zero, or takes more than the budget holds).
int ReadLine(vlState* vm, vlNetObject* object, uint8_t* area, size_t size, uint64_t* budget, std::string_view* line) {
    size_t capacity = size;
    int64_t total = 0;
    const int code = ReceiveNetData(vm, object, VL_RECEIVELINE, 0, 1, {&area, &capacity, nullptr, &total, budget});
    *line = std::string_view(reinterpret_cast<const char*>(area), size_t(total));
    return code;
}

// The header's value when the line holds that name (any case) before its
// colon; blanks after the colon and at the end are skipped.
bool HeaderValue(std::string_view line, std::string_view name, std::string_view* value) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); i++) {
        if (AsciiLower(line[i]) != name[i]) return false;
    }
    std::string_view v = line.substr(name.size() + 1);
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    *value = v;
    return true;
}

// A decimal or hexadecimal number at the start of text, in 64 bits: the
// digits read (0 for none or an overflow beyond INT64_MAX) and the value.
size_t ParseNumber(std::string_view text, int base, int64_t* value) {
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size(); i++) {
        const char c = AsciiLower(text[i]);
        int digit = 0;
        if (IsDigit(c)) digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else break;
        if (v > (uint64_t(INT64_MAX) - uint64_t(digit)) / uint64_t(base)) return 0;
        v = v * uint64_t(base) + uint64_t(digit);
    }
    *value = int64_t(v);
    return i;
}

int HTTPError(int32_t argument) {
    SetErrorArg(argument);
    return ERR_HTTPERROR;
}

int SendText(vlTransfer* t, vlNetObject* c, const std::string& text) {
    return SendAllData(t->vm, c, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Sends the request of the current pass.
int SendRequest(vlTransfer* t, vlNetObject* c) {
    const std::string target = t->proxy.empty() ? t->path : t->url;
    if (const int code = SendText(t, c, (t->hasPost ? "POST " : "GET ") + target + " HTTP/1.1\r\n"); code != 0) {
        return code;
    }
    std::string head = "TE: trailers\r\nConnection: close, TE\r\nHost: " + (t->proxy.empty() ? t->host : t->hostPart) +
                       "\r\nUser-Agent: " + t->userAgent + "\r\n";
    if (t->hasPost) {
        head += "Content-Type: " + t->postType + "\r\nContent-Length: " + std::to_string(t->post.size()) + "\r\n";
    }
    head += "\r\n";
    if (const int code = SendText(t, c, head); code != 0) return code;
    // The data alone: nothing follows it beyond its Content-Length, so a
    // server that closes after reading it never finds bytes left unread.
    return t->hasPost ? SendText(t, c, t->post) : 0;
}

// Only these are followed, and always with a GET without data: a POST's
// data goes to no other place than the one the script named.
bool IsRedirect(int32_t status) { return status == 301 || status == 302; }

}  // namespace

int ReadHTTPStatus(vlState* vm, vlNetObject* object, uint64_t* budget, int32_t* status) {
    uint8_t area[VL_REPLY_LINE_SIZE];
    std::string_view line;
    if (const int code = ReadLine(vm, object, area, sizeof area, budget, &line); code != 0) return code;
    if (!line.starts_with("HTTP/")) return HTTPError(VL_HTTP_NOT_HTTP);
    size_t i = 5;
    const size_t major = i;
    while (i < line.size() && IsDigit(line[i])) i++;
    if (i == major) return HTTPError(VL_HTTP_NO_VERSION);
    if (i < line.size() && line[i] == '.') {
        i++;
        while (i < line.size() && IsDigit(line[i])) i++;
    }
    if (i >= line.size() || line[i] != ' ') return HTTPError(VL_HTTP_NO_SPACE);
    i++;
    while (i < line.size() && IsBlank(line[i])) i++;
    int32_t value = 0;
    for (int digits = 0; i < line.size() && IsDigit(line[i]) && digits < 9; i++, digits++) {
        value = value * 10 + (line[i] - '0');
    }
    *status = value;
    return 0;
}

int ReadHTTPHeaders(vlState* vm, vlNetObject* object, uint64_t* budget, vlHTTPHead* head) {
    head->contentLength = 0;
    head->lengthGiven = false;
    head->chunked = false;
    head->location.clear();
    if (head->area == nullptr) head->area.reset(new uint8_t[VL_HEADER_LINE_SIZE]);
    for (;;) {
        std::string_view line;
        if (const int code = ReadLine(vm, object, head->area.get(), VL_HEADER_LINE_SIZE, budget, &line); code != 0) {
            return code;
        }
        if (line.empty()) return 0;
        std::string_view value;
        if (HeaderValue(line, "content-length", &value)) {
            int64_t length = 0;
            if (value.empty() || ParseNumber(value, 10, &length) != value.size()) return HTTPError(VL_HTTP_BAD_LENGTH);
            head->contentLength = length;
            head->lengthGiven = true;
        } else if (HeaderValue(line, "transfer-encoding", &value)) {
            if (StartsWithNoCase(value, "chunked")) head->chunked = true;
            else if (!StartsWithNoCase(value, "identity")) return ERR_HTTPTE;
        } else if (HeaderValue(line, "location", &value)) {
            head->location = value;
        }
    }
}

int ReadChunkedBody(vlState* vm, vlNetObject* object, vlBody* body, bool progress) {
    uint8_t area[VL_REPLY_LINE_SIZE];
    for (;;) {
        object->progressOn = 0;
        std::string_view line;
        uint64_t budget = VL_CHUNK_LINE_BYTES;
        if (const int code = ReadLine(vm, object, area, sizeof area, &budget, &line); code != 0) return code;
        int64_t size = 0;
        const size_t digits = ParseNumber(line, 16, &size);
        // After the size only blanks and chunk extensions (";name=value").
        std::string_view rest = line.substr(digits);
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) return HTTPError(VL_HTTP_BAD_CHUNK);
        if (size == 0) return 0;
        object->progressOn = progress ? 1 : 0;
        if (const int code = ReceiveBodyBytes(vm, object, body, uint64_t(size), false); code != 0) return code;
        object->progressOn = 0;
        uint8_t* end = area;
        size_t capacity = sizeof area;
        if (const int code =
                ReceiveNetData(vm, object, VL_RECEIVEBYTES, 2, 1, {&end, &capacity, nullptr, nullptr, nullptr});
            code != 0) {
            return code;
        }
    }
}

int HTTPTransfer(vlTransfer* t, int* redirects, bool* redirected) {
    *redirected = false;
    vlNetObject* c = nullptr;
    if (const int code = TransferConnect(t, t->host.c_str(), t->port, &t->control, &c); code != 0) return code;
    if (const int code = SendRequest(t, c); code != 0) return code;
    int32_t status = 0;
    vlHTTPHead head;
    // The whole head, 100 responses included, has one budget, so a server
    // that never ends it cannot keep the transfer.
    uint64_t budget = VL_HTTP_HEAD_BYTES;
    if (const int code = ReadHTTPStatus(t->vm, c, &budget, &status); code != 0) return code;
    while (status == 100) {
        if (const int code = ReadHTTPHeaders(t->vm, c, &budget, &head); code != 0) return code;
        if (const int code = ReadHTTPStatus(t->vm, c, &budget, &status); code != 0) return code;
    }
    if (status == 404 && t->fail404) {
        SetErrorString(t->path.c_str());
        return ERR_FILENOTFOUND;
    }
    if (const int code = ReadHTTPHeaders(t->vm, c, &budget, &head); code != 0) return code;
    if (!head.location.empty() && IsRedirect(status) && t->redirect != 0 && *redirects < 5) {
        TransferRelease(t, &t->control);
        ++*redirects;
        t->url = ResolveURL(t->url, PercentEncodeURL(head.location, true));
        t->hasPost = false;
        t->post.clear();
        *redirected = true;
        return 0;
    }
    if (status == 204 || status == 304 || (status > 100 && status < 200)) return HTTPError(status);

    if (!t->file.empty()) {
        t->body.file = FileOpen(t->file.c_str(), VL_MODE_WRITE);
        if (t->body.file == nullptr) {
            SetErrorString(t->file.c_str());
            return ERR_WRITEFILE;
        }
    }
    StartProgress(t, c, head.chunked || !head.lengthGiven ? 0 : uint64_t(head.contentLength));
    int code = 0;
    if (head.chunked) code = ReadChunkedBody(t->vm, c, &t->body, t->callback);
    else if (head.lengthGiven) code = ReceiveBodyBytes(t->vm, c, &t->body, uint64_t(head.contentLength), true);
    else code = ReceiveBodyUntilClosed(t->vm, c, &t->body);
    c->progressOn = 0;
    return code;
}
