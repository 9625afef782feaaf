// URL transfers: DownloadFile and UploadFile over HTTP/1.1 and FTP.
//
// One engine (TransferURL, libs/urltransfer.cpp) reads the options,
// percent-encodes and splits the URL and opens its own connection objects;
// the HTTP client (libs/httpclient.cpp) and the FTP client
// (libs/ftpclient.cpp) speak their protocols over them. Every object, file
// and buffer a transfer makes lives only during its command.
//
// Servers are untrusted. The response readers below read through the
// receive engine, so through the connection's vlStreamInterface only:
// tests and the fuzz target feed them bytes without sockets. Lines go into
// fixed areas (a longer line is ERR_MEM), numbers are parsed strictly in 64
// bits, and a body in memory grows with the bytes that actually arrive,
// never from an announced length.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "libs/netlib.h"

struct vlState;

int DownloadFileCmd(vlState* vm);
int UploadFileCmd(vlState* vm);

// The environment variable that holds the FTP password sent when the URL
// names no user, and its default.
constexpr char kFTPPasswordVariable[] = "VANTALOOM_FTP_PASSWORD";
constexpr char kDefaultFTPPassword[] = "guest@vantaloom.invalid";

// The sizes of the reply areas: status and FTP reply lines, header lines.
constexpr size_t VL_REPLY_LINE_SIZE = 1024;
constexpr size_t VL_HEADER_LINE_SIZE = 32768;
// The most bytes, line ends and CRs included, that a response head (its
// status lines, 100 responses included, and header lines), a whole FTP
// reply and one chunk-size line may take from the stream; more is ERR_MEM.
// A server that sends without end, or a line of CRs, ends there.
constexpr uint64_t VL_HTTP_HEAD_BYTES = 262144;
constexpr uint64_t VL_FTP_REPLY_BYTES = 65536;
constexpr uint64_t VL_CHUNK_LINE_BYTES = VL_HEADER_LINE_SIZE;

// Error arguments of ERR_HTTPERROR for malformed responses.
constexpr int32_t VL_HTTP_NOT_HTTP = 1001;     // the status line lacks "HTTP/"
constexpr int32_t VL_HTTP_NO_VERSION = 1002;   // no version number follows
constexpr int32_t VL_HTTP_NO_SPACE = 1003;     // no space after the version
constexpr int32_t VL_HTTP_BAD_LENGTH = 1004;   // a Content-Length that is no number
constexpr int32_t VL_HTTP_BAD_CHUNK = 3000;    // a chunk size that is no number
// Error arguments of ERR_FTPERROR.
constexpr int32_t VL_FTP_UNEXPECTED = 0;    // a reply code the step does not allow
constexpr int32_t VL_FTP_INCONSISTENT = 1;  // a multi-line reply's line without its code
constexpr int32_t VL_FTP_PASSIVE = 2;       // a passive reply without six numbers

// ASCII case folding for the protocols' texts.
char AsciiLower(char c);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Percent-encodes a URL: bytes from '!' to 'z' pass, except the double
// quote, <, >, %, backslash, ^, [, ], backquote, +, $ and comma; every other
// byte becomes '%' and two lower-case hexadecimal digits. With keepEscapes
// (a Location from a server, which is already encoded) a '%' followed by two
// hexadecimal digits passes too.
std::string PercentEncodeURL(std::string_view url, bool keepEscapes);
// Resolves a reference (an encoded Location) against an absolute base URL
// as RFC 3986 does; the fragment is dropped.
std::string ResolveURL(std::string_view base, std::string_view reference);

// Where a body goes: a block in memory (malloc) that grows geometrically
// with what arrives, or an open file.
struct vlBody {
    uint8_t* block = nullptr;
    size_t capacity = 0;
    size_t fill = 0;  // bytes in the block, or written to the file
    vlFile* file = nullptr;

    vlBody() = default;
    vlBody(const vlBody&) = delete;
    vlBody& operator=(const vlBody&) = delete;
    ~vlBody();
};
// Receives exactly count bytes onto the body, the body's last when last is
// set (a chunk is not): 0 or the engine's code; the bytes that came before
// a failure are kept.
int ReceiveBodyBytes(vlState* vm, vlNetObject* object, vlBody* body, uint64_t count, bool last);
// Receives onto the body until the peer closes: 0, ERR_RECVCLOSED when
// nothing came, or the engine's code.
int ReceiveBodyUntilClosed(vlState* vm, vlNetObject* object, vlBody* body);

// The head of an HTTP response.
struct vlHTTPHead {
    int64_t contentLength = 0;
    bool lengthGiven = false;
    bool chunked = false;
    std::string location;
    // The header line area (VL_HEADER_LINE_SIZE), made for the first head
    // read into this record and kept for the next ones.
    std::unique_ptr<uint8_t[]> area;
};
// Reads the status line, its bytes taken off the head's budget (which
// starts at VL_HTTP_HEAD_BYTES): 0 with the status, ERR_HTTPERROR (1001,
// 1002, 1003), ERR_MEM for a line of 1024 bytes or more or beyond the
// budget, or the engine's code.
int ReadHTTPStatus(vlState* vm, vlNetObject* object, uint64_t* budget, int32_t* status);
// Reads header lines up to the empty line, off the same budget: 0,
// ERR_HTTPERROR (1004), ERR_HTTPTE, ERR_MEM for a line of 32768 bytes or
// more or beyond the budget, or the engine's code.
int ReadHTTPHeaders(vlState* vm, vlNetObject* object, uint64_t* budget, vlHTTPHead* head);
// Reads a chunked body onto body, progress on while the chunks' bytes come:
// 0, ERR_HTTPERROR (3000), ERR_MEM or the engine's code.
int ReadChunkedBody(vlState* vm, vlNetObject* object, vlBody* body, bool progress);

// Reads an FTP reply: one line, or a multi-line reply (its first line has
// '-' after its code; every later line starts with the same number, and the
// first whose fourth character is no '-' ends it). 0 with its code and its
// last line; ERR_FTPERROR (1) for a later line without the code; ERR_MEM
// for a line of 1024 bytes or more, or a reply beyond VL_FTP_REPLY_BYTES;
// or the engine's code.
int ReadFTPReply(vlState* vm, vlNetObject* object, int32_t* code, std::string* text);
// The six numbers of a passive-mode reply's text (read from its fifth
// character, each number's low 8 bits): 0, or ERR_FTPERROR (2).
int ParsePassiveReply(std::string_view text, uint8_t numbers[6]);
// The size a 150 reply announces: the last number after the code when
// " bytes" follows it, else 0.
uint64_t AnnouncedSize(std::string_view text);

// The state of one transfer command, shared by the engine and the two
// clients. Its destructor closes the files and frees the connection
// objects, which are found again in the connection list by their handles.
struct vlTransfer {
    vlState* vm = nullptr;
    bool upload = false;
    // Options.
    int32_t mode = 'i';  // FTP transfer type: 'i' or 'a'
    std::string file;
    std::string proxy;
    int32_t silentFail = 0;
    int32_t fail404 = 0;
    int32_t redirect = 1;
    bool hasPost = false;
    std::string post;
    std::string postType = "application/x-www-form-urlencoded";
    std::string userAgent = "Vantaloom 5.3";
    bool hasData = false;
    std::string data;
    bool callback = false;
    bool userData = false;
    // The upload's input file and its size.
    vlFile* input = nullptr;
    int64_t inputSize = 0;
    // The current pass: the encoded URL, the host to connect to and its
    // port, the path (with its leading slash), the URL's own host part
    // (the Host header behind a proxy), the FTP login.
    std::string url;
    std::string host;
    uint16_t port = 0;
    std::string path;
    std::string hostPart;
    bool ftp = false;
    std::string user;
    std::string password;
    // The connection objects' handles (NULL: none).
    void* control = nullptr;
    void* dataConnection = nullptr;
    vlBody body;

    vlTransfer() = default;
    vlTransfer(const vlTransfer&) = delete;
    vlTransfer& operator=(const vlTransfer&) = delete;
    ~vlTransfer();
};

// Connects a new connection object of the transfer, which raises no
// events: 0 with the object and its handle stored, or ConnectToHost's code.
int TransferConnect(vlTransfer* t, const char* host, uint16_t port, void** handle, vlNetObject** object);
// Frees the connection object of the handle, if it still exists.
void TransferRelease(vlTransfer* t, void** handle);
// Puts the progress fields on the object: on when a callback was given,
// count 0, the total.
void StartProgress(const vlTransfer* t, vlNetObject* object, uint64_t total);

// One HTTP pass over the URL of t: 0 with *redirected set when t->url now
// holds the Location to follow, else the body in t->body; or the code.
int HTTPTransfer(vlTransfer* t, int* redirects, bool* redirected);
// The FTP dialogue of t: 0 or the code.
int FTPTransfer(vlTransfer* t);
