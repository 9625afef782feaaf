// The URL transfer engine of DownloadFile and UploadFile: arguments and
// options, percent-encoding, splitting and resolving URLs, the bodies that
// grow as bytes arrive, results, silent failure and clean-up.

#include "libs/urltransfer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "libs/collect.h"
#include "platform/file.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// The longest option texts and URL user names and passwords; longer ones
// are refused, never cut.
constexpr size_t kMaxFileName = 1023;
constexpr size_t kMaxText = 255;
// A body block starts at this size and at least doubles.
constexpr size_t kFirstBlock = 16384;

// True when the text holds a control character (below 32, or 127), which
// would end or split a protocol line.
bool HasControl(std::string_view text) {
    for (char c : text) {
        if (uint8_t(c) < 32 || uint8_t(c) == 127) return true;
    }
    return false;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f'); }

// ---------------------------------------------------------------------------
// URLs

// The parts of a URL reference (RFC 3986, section 3).
struct URLParts {
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    std::string_view scheme, authority, path, query;
};

URLParts SplitReference(std::string_view r) {
    URLParts p;
    if (const size_t hash = r.find('#'); hash != std::string_view::npos) r = r.substr(0, hash);
    size_t i = 0;
    if (!r.empty() && ((r[0] >= 'a' && r[0] <= 'z') || (r[0] >= 'A' && r[0] <= 'Z'))) {
        size_t j = 1;
        while (j < r.size() && (std::isalnum(uint8_t(r[j])) || r[j] == '+' || r[j] == '-' || r[j] == '.')) j++;
        if (j < r.size() && r[j] == ':') {
            p.hasScheme = true;
            p.scheme = r.substr(0, j);
            i = j + 1;
        }
    }
    if (r.substr(i, 2) == "//") {
        const size_t end = r.find_first_of("/?", i + 2);
        p.hasAuthority = true;
        p.authority = r.substr(i + 2, (end == std::string_view::npos ? r.size() : end) - i - 2);
        i = end == std::string_view::npos ? r.size() : end;
    }
    const size_t q = r.find('?', i);
    p.path = r.substr(i, (q == std::string_view::npos ? r.size() : q) - i);
    if (q != std::string_view::npos) {
        p.hasQuery = true;
        p.query = r.substr(q + 1);
    }
    return p;
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const size_t slash = out.rfind('/');
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const size_t next = in.find('/', 1);
            const size_t n = next == std::string_view::npos ? in.size() : next;
            out.append(in.substr(0, n));
            in.remove_prefix(n);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Options

// A string field of the options table (argument 2): true when present.
bool TextField(vlState* vm, const char* key, std::string* out) {
    vmPushString(vm, key);
    vmGetTable(vm, 2);
    if (vmType(vm, -1) == VL_TNIL) {
        vmSetTop(vm, -2);
        return false;
    }
    size_t length = 0;
    const char* text = CheckTableString(vm, -1, &length, key);
    out->assign(text, length);
    vmSetTop(vm, -2);
    return true;
}

void ReadOptions(vlState* vm, vlTransfer* t) {
    int32_t mode = 105;
    GetTableIntField(vm, 2, "transfermode", &mode, nullptr);
    t->mode = mode;
    TextField(vm, "file", &t->file);
    TextField(vm, "proxy", &t->proxy);
    GetTableIntField(vm, 2, "silentfail", &t->silentFail, nullptr);
    if (!t->upload) {
        GetTableIntField(vm, 2, "fail404", &t->fail404, nullptr);
        GetTableIntField(vm, 2, "redirect", &t->redirect, nullptr);
        t->hasPost = TextField(vm, "post", &t->post);
        TextField(vm, "posttype", &t->postType);
        TextField(vm, "useragent", &t->userAgent);
    } else {
        t->hasData = TextField(vm, "data", &t->data);
    }
}

// The checks of the options once read: 0, ERR_WRONGUSAGE or ERR_READFILE.
int CheckOptions(vlTransfer* t) {
    if (t->file.size() > kMaxFileName || t->proxy.size() > kMaxText || t->postType.size() > kMaxText ||
        t->userAgent.size() > kMaxText || HasControl(t->postType) || HasControl(t->userAgent) ||
        HasControl(t->proxy)) {
        return ERR_WRONGUSAGE;
    }
    if (t->upload && t->hasData && !t->file.empty()) return ERR_WRONGUSAGE;
    if (t->upload && !t->hasData && !t->file.empty()) {
        t->input = FileOpen(t->file.c_str(), VL_MODE_READ);
        if (t->input == nullptr) {
            SetErrorString(t->file.c_str());
            return ERR_READFILE;
        }
        FileSeek(t->input, 0, VL_SEEK_END);
        t->inputSize = FileSeek(t->input, 0, VL_SEEK_START);
    }
    if ((t->hasPost && t->post.empty()) || (t->hasData && t->data.empty())) return ERR_WRONGUSAGE;
    if (t->mode != 'a' && t->mode != 'i') return ERR_WRONGUSAGE;
    return 0;
}

// The FTP password of URLs without user information: the setting, or the
// default when it is unset or empty.
int AnonymousPassword(std::string* out) {
    const char* setting = std::getenv(kFTPPasswordVariable);
    *out = setting != nullptr && *setting != '\0' ? setting : kDefaultFTPPassword;
    return out->size() > kMaxText || HasControl(*out) ? ERR_WRONGUSAGE : 0;
}

// Splits the current URL of t into scheme, host, port, path and login:
// 0, ERR_UNKPROTOCOL, ERR_WRONGUSAGE or ERR_BADURL.
int SplitURL(vlTransfer* t) {
    size_t scheme = 0;
    if (StartsWithNoCase(t->url, "http://")) {
        t->ftp = false;
        t->port = 80;
        scheme = 7;
    } else if (StartsWithNoCase(t->url, "ftp://")) {
        t->ftp = true;
        t->port = 21;
        scheme = 6;
    } else {
        return ERR_UNKPROTOCOL;
    }
    if (t->upload && !t->ftp) return ERR_WRONGUSAGE;
    // An HTTP URL's fragment names a place in the resource and is never
    // sent, and its host part ends at the path or the query
    // ("http://host:8080?q=1" asks for "/?q=1"). An FTP URL has neither:
    // its user information may hold '?' and '#', and its path is sent as
    // written.
    if (!t->ftp) t->url.resize(std::min(t->url.find('#'), t->url.size()));
    const std::string_view rest = std::string_view(t->url).substr(scheme);
    const size_t end = rest.find_first_of(t->ftp ? "/" : "/?");
    t->hostPart = rest.substr(0, end);
    const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    t->path = tail.starts_with('/') ? std::string() : std::string(1, '/');
    t->path += tail;
    std::string_view host = t->hostPart;
    if (!t->proxy.empty()) {
        if (t->ftp || !StartsWithNoCase(t->proxy, "http://")) return ERR_WRONGUSAGE;
        if (t->hostPart.find('@') != std::string::npos) return ERR_BADURL;
        host = std::string_view(t->proxy).substr(7);
        host = host.substr(0, host.find('/'));
    }
    const std::string_view suffix = t->path.size() > 7 ? std::string_view(t->path).substr(t->path.size() - 7) : "";
    if (t->ftp && StartsWithNoCase(suffix, ";type=")) {
        const char letter = AsciiLower(t->path.back());
        if (letter != 'a' && letter != 'i') return ERR_BADURL;
        t->mode = letter;
        t->path.resize(t->path.size() - 7);
    }
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) {
        if (!t->ftp) return ERR_BADURL;
        const size_t colon = host.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon > at || host[colon + 1] == '@') return ERR_BADURL;
        t->user = host.substr(0, colon);
        t->password = host.substr(colon + 1, at - colon - 1);
        host.remove_prefix(at + 1);
        if (t->user.size() > kMaxText || t->password.size() > kMaxText) return ERR_BADURL;
    } else if (t->ftp) {
        t->user = "anonymous";
        if (const int code = AnonymousPassword(&t->password); code != 0) return code;
    }
    if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        if (colon + 1 >= host.size() || host[colon + 1] < '0' || host[colon + 1] > '9') return ERR_BADURL;
        uint32_t port = 0;
        for (size_t i = colon + 1; i < host.size() && host[i] >= '0' && host[i] <= '9'; i++) {
            port = (port * 10 + uint32_t(host[i] - '0')) & 0xFFFF;
        }
        t->port = uint16_t(port);
        host = host.substr(0, colon);
    }
    t->host = host;
    if (HasControl(t->host) || HasControl(t->hostPart) || HasControl(t->path) || HasControl(t->user) ||
        HasControl(t->password)) {
        return ERR_BADURL;
    }
    return 0;
}

// Both commands after their argument-count checks.
int TransferURL(vlState* vm, bool upload) {
    const int nargs = vmGetTop(vm);
    size_t urlLength = 0;
    const char* url = CheckString(vm, 1, &urlLength);
    if (const int code = OpenNetwork(); code != 0) return code;
    vlTransfer t;
    t.vm = vm;
    t.upload = upload;
    if (nargs >= 2) {
        CheckTable(vm, 2);
        ReadOptions(vm, &t);
    }
    if (nargs >= 3) {
        CheckFunction(vm, 3);
        t.callback = true;
    }
    t.userData = nargs >= 4;

    int code = CheckOptions(&t);
    t.url = PercentEncodeURL(std::string_view(url, urlLength), false);
    int redirects = 0;
    while (code == 0) {
        code = SplitURL(&t);
        if (code != 0) break;
        if (t.ftp) {
            code = FTPTransfer(&t);
            break;
        }
        bool redirected = false;
        code = HTTPTransfer(&t, &redirects, &redirected);
        if (!redirected) break;
    }
    // A progress callback that answered 1 ends the transfer as a success.
    if (code == ERR_USERABORT && AbortRequested.load() == 0) code = 0;
    if (code == 0 && t.body.file != nullptr) {
        const int closed = FileClose(t.body.file);
        t.body.file = nullptr;
        if (!closed) {
            SetErrorString(t.file.c_str());
            code = ERR_WRITEFILE;
        }
    }
    if (code != 0) {
        if (!t.silentFail) return code;
        char text[VL_ERRORTEXT_SIZE];
        vmPushString(vm, GetErrorText(code, text, sizeof text));
        vmPushNumber(vm, -1);
        return 2;
    }
    if (upload) return 0;
    if (t.file.empty() && t.body.fill > 0) {
        vmPushLString(vm, reinterpret_cast<const char*>(t.body.block), t.body.fill);
    } else {
        vmPushString(vm, "");
    }
    vmPushNumber(vm, double(t.body.fill));
    return 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// URL text

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
    }
    return true;
}

std::string PercentEncodeURL(std::string_view url, bool keepEscapes) {
    static constexpr char kEncoded[] = "\"<>%\\^[]`+$,";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(url.size());
    for (size_t i = 0; i < url.size(); i++) {
        const auto c = uint8_t(url[i]);
        const bool escape = keepEscapes && c == '%' && i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]);
        if (escape || (c >= 0x21 && c <= 0x7A && std::strchr(kEncoded, c) == nullptr)) {
            out += char(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

std::string ResolveURL(std::string_view base, std::string_view reference) {
    const URLParts b = SplitReference(base);
    const URLParts r = SplitReference(reference);
    std::string scheme(r.hasScheme ? r.scheme : b.scheme);
    bool hasAuthority = b.hasAuthority;
    std::string authority(b.authority);
    std::string path;
    bool hasQuery = r.hasQuery;
    std::string query(r.query);
    if (r.hasScheme || r.hasAuthority) {
        hasAuthority = r.hasAuthority;
        authority = r.authority;
        path = RemoveDotSegments(r.path);
    } else if (r.path.empty()) {
        path = b.path;
        if (!r.hasQuery) {
            hasQuery = b.hasQuery;
            query = b.query;
        }
    } else if (r.path[0] == '/') {
        path = RemoveDotSegments(r.path);
    } else {
        std::string merged;
        if (b.hasAuthority && b.path.empty()) {
            merged = "/";
        } else {
            const size_t slash = b.path.rfind('/');
            if (slash != std::string_view::npos) merged = b.path.substr(0, slash + 1);
        }
        merged += r.path;
        path = RemoveDotSegments(merged);
    }
    std::string out = scheme + ":";
    if (hasAuthority) out += "//" + authority;
    out += path;
    if (hasQuery) out += "?" + query;
    return out;
}

// ---------------------------------------------------------------------------
// Bodies

vlBody::~vlBody() {
    std::free(block);
    if (file != nullptr) FileClose(file);
}

namespace {

// Room for more bytes at the end of the block: it doubles (from the first
// block's size), so it is never more than twice the bytes that came, but
// grows no further than limit bytes beyond the fill, so that the rest of a
// body of known length ends in a block of exactly its size. realloc moves
// large blocks without copying them.
int GrowBody(vlBody* body, uint64_t limit) {
    // A body in memory becomes one script string: one beyond the collect
    // limit fails before it takes more memory.
    const auto most = size_t(CollectLimit);
    if (body->capacity >= most) return ERR_MEM;
    size_t wanted = body->capacity < kFirstBlock ? kFirstBlock : body->capacity * 2;
    if (wanted > most) wanted = most;
    if (wanted - body->fill > limit) wanted = body->fill + size_t(limit);
    void* grown = std::realloc(body->block, wanted);
    if (grown == nullptr) return ERR_MEM;
    body->block = static_cast<uint8_t*>(grown);
    body->capacity = wanted;
    return 0;
}

// Receives up to count bytes onto the body in pieces that fill the block
// (the block grows to hold exactly count more only when they are the
// body's last): 0 when all came, else the engine's code with what came
// kept.
int ReceiveOntoBody(vlState* vm, vlNetObject* object, vlBody* body, uint64_t count, bool last) {
    if (body->file != nullptr) {
        int64_t total = 0;
        const int code = ReceiveNetData(vm, object, VL_RECEIVEBYTES, int64_t(count), 1,
                                        {nullptr, nullptr, body->file, &total, nullptr});
        body->fill += size_t(total);
        return code;
    }
    while (count > 0) {
        if (body->fill == body->capacity) {
            if (const int code = GrowBody(body, last ? count : UINT64_MAX); code != 0) return code;
        }
        size_t room = body->capacity - body->fill;
        const size_t piece = room < count ? room : size_t(count);
        uint8_t* at = body->block + body->fill;
        int64_t total = 0;
        const int code =
            ReceiveNetData(vm, object, VL_RECEIVEBYTES, int64_t(piece), 1, {&at, &room, nullptr, &total, nullptr});
        body->fill += size_t(total);
        count -= uint64_t(total);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace

int ReceiveBodyBytes(vlState* vm, vlNetObject* object, vlBody* body, uint64_t count, bool last) {
    return count == 0 ? 0 : ReceiveOntoBody(vm, object, body, count, last);
}

int ReceiveBodyUntilClosed(vlState* vm, vlNetObject* object, vlBody* body) {
    const size_t before = body->fill;
    const int code = ReceiveOntoBody(vm, object, body, uint64_t(INT64_MAX), true);
    // The peer's close ends the body; a body of nothing stays an error.
    return code == ERR_RECVCLOSED && body->fill > before ? 0 : code;
}

// ---------------------------------------------------------------------------
// The transfer's objects

vlTransfer::~vlTransfer() {
    TransferRelease(this, &dataConnection);
    TransferRelease(this, &control);
    if (input != nullptr) FileClose(input);
}

int TransferConnect(vlTransfer* t, const char* host, uint16_t port, void** handle, vlNetObject** object) {
    if (const int code = ConnectToHost(t->vm, vlNewObjectId{0, 1}, host, port, object); code != 0) return code;
    (*object)->dataReported = 1;
    (*object)->closedReported = 1;
    *handle = (*object)->handle;
    return 0;
}

void TransferRelease(vlTransfer* t, void** handle) {
    if (*handle == nullptr) return;
    vlNetObject* object = nullptr;
    if (FindNetObject(&NetConnectionList, vlObjectId{0, *handle}, &object) == 0) FreeNetObject(t->vm, object);
    *handle = nullptr;
}

void StartProgress(const vlTransfer* t, vlNetObject* object, uint64_t total) {
    object->progressOn = t->callback ? 1 : 0;
    object->userDataPresent = t->userData ? 1 : 0;
    object->progressCount = 0;
    object->progressTotal = total;
}

// ---------------------------------------------------------------------------
// Commands

int DownloadFileCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    return TransferURL(vm, false);
}

int UploadFileCmd(vlState* vm) {
    CheckArgs(vm, 2, 4);
    return TransferURL(vm, true);
}
