// The FTP client of DownloadFile and UploadFile: login, one passive data
// connection, the transfer type, retrieving or storing one file, and
// goodbye.

#include <arpa/inet.h>

#include <cstring>

#include "libs/urltransfer.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int FTPError(int32_t argument) {
    SetErrorArg(argument);
    return ERR_FTPERROR;
}

bool Positive(int32_t code) { return code >= 200 && code <= 299; }

// A line of a reply, its bytes taken off the reply's budget.
int ReadLine(vlState* vm, vlNetObject* object, uint64_t* budget, std::string* line) {
    uint8_t area[VL_REPLY_LINE_SIZE];
    uint8_t* p = area;
    size_t capacity = sizeof area;
    int64_t total = 0;
    const int code = ReceiveNetData(vm, object, VL_RECEIVELINE, 0, 1, {&p, &capacity, nullptr, &total, budget});
    line->assign(reinterpret_cast<const char*>(area), size_t(total));
    return code;
}

// The number a reply line starts with (at most 9 digits; 0 for none).
int32_t LeadingNumber(std::string_view line) {
    int32_t value = 0;
    for (size_t i = 0; i < line.size() && i < 9 && IsDigit(line[i]); i++) value = value * 10 + (line[i] - '0');
    return value;
}

bool Continues(std::string_view line) { return line.size() >= 4 && line[3] == '-'; }

int Command(vlTransfer* t, vlNetObject* c, const std::string& text) {
    return SendAllData(t->vm, c, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Sends a command and reads the reply: 0 with its code (and last line), or
// the code of the failure.
int Exchange(vlTransfer* t, vlNetObject* c, const std::string& text, int32_t* reply, std::string* line) {
    if (const int code = Command(t, c, text); code != 0) return code;
    return ReadFTPReply(t->vm, c, reply, line);
}

// The address of the control connection's peer, where the data connection
// goes whatever address the passive reply names.
int PeerAddress(vlNetObject* c, std::string* text) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getpeername(c->stream->socket, reinterpret_cast<sockaddr*>(&a), &length) != 0) return ERR_PEERNAME;
    *text = SocketAddrToString(ntohl(a.sin_addr.s_addr));
    return 0;
}

// Sends the input file in pieces of 8192 bytes: 0, ERR_SENDDATA when the
// bytes read differ from its size, or the send's code.
int SendInputFile(vlTransfer* t, vlNetObject* d) {
    uint8_t piece[8192];
    int64_t sent = 0;
    for (;;) {
        const int32_t n = FileRead(t->input, piece, int32_t(sizeof piece));
        if (n > 0) {
            if (const int code = SendAllData(t->vm, d, piece, size_t(n)); code != 0) return code;
            sent += n;
        }
        if (n < int32_t(sizeof piece)) break;
    }
    return sent == t->inputSize ? 0 : ERR_SENDDATA;
}

}  // namespace

int ReadFTPReply(vlState* vm, vlNetObject* object, int32_t* code, std::string* text) {
    // One budget for the whole reply: a server that continues it without
    // end cannot keep the transfer.
    uint64_t budget = VL_FTP_REPLY_BYTES;
    std::string line;
    if (const int status = ReadLine(vm, object, &budget, &line); status != 0) return status;
    *code = LeadingNumber(line);
    while (Continues(line)) {
        if (const int status = ReadLine(vm, object, &budget, &line); status != 0) return status;
        // Every line of a multi-line reply carries its code: a line
        // without it is no reply this client knows how to end.
        if (LeadingNumber(line) != *code) return FTPError(VL_FTP_INCONSISTENT);
    }
    *text = std::move(line);
    return 0;
}

int ParsePassiveReply(std::string_view text, uint8_t numbers[6]) {
    int count = 0;
    size_t i = 4;
    while (i < text.size()) {
        if (!IsDigit(text[i])) {
            i++;
            continue;
        }
        uint32_t value = 0;
        while (i < text.size() && IsDigit(text[i])) value = (value * 10 + uint32_t(text[i++] - '0')) & 0xFF;
        if (count == 6) return FTPError(VL_FTP_PASSIVE);
        numbers[count++] = uint8_t(value);
        const size_t comma = text.find(',', i);
        i = comma == std::string_view::npos ? text.size() : comma + 1;
    }
    return count == 6 ? 0 : FTPError(VL_FTP_PASSIVE);
}

uint64_t AnnouncedSize(std::string_view text) {
    size_t end = text.size();
    while (end > 4 && !IsDigit(text[end - 1])) end--;
    if (end <= 4) return 0;
    size_t start = end - 1;
    while (start > 4 && IsDigit(text[start - 1])) start--;
    uint64_t value = 0;
    for (size_t i = start; i < end; i++) {
        if (value > (UINT64_MAX - 9) / 10) return 0;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    constexpr std::string_view kBytes = " bytes";
    if (text.size() - end < kBytes.size()) return 0;
    for (size_t i = 0; i < kBytes.size(); i++) {
        if (AsciiLower(text[end + i]) != kBytes[i]) return 0;
    }
    return value;
}

int FTPTransfer(vlTransfer* t) {
    vlState* vm = t->vm;
    vlNetObject* c = nullptr;
    if (const int code = TransferConnect(t, t->host.c_str(), t->port, &t->control, &c); code != 0) return code;
    int32_t reply = 0;
    std::string text;
    if (const int code = ReadFTPReply(vm, c, &reply, &text); code != 0) return code;
    if (reply >= 100 && reply <= 199) {
        if (const int code = ReadFTPReply(vm, c, &reply, &text); code != 0) return code;
    }
    if (!Positive(reply)) return FTPError(VL_FTP_UNEXPECTED);

    if (const int code = Exchange(t, c, "user " + t->user + "\r\n", &reply, &text); code != 0) return code;
    if (reply == 331) {
        if (const int code = Exchange(t, c, "pass " + t->password + "\r\n", &reply, &text); code != 0) return code;
        if (reply == 530) return ERR_FTPAUTH;
    }
    if (!Positive(reply)) return FTPError(VL_FTP_UNEXPECTED);

    if (const int code = Exchange(t, c, "pasv\r\n", &reply, &text); code != 0) return code;
    if (!Positive(reply)) return FTPError(VL_FTP_UNEXPECTED);
    uint8_t numbers[6];
    if (const int code = ParsePassiveReply(text, numbers); code != 0) return code;
    std::string peer;
    if (const int code = PeerAddress(c, &peer); code != 0) return code;
    vlNetObject* d = nullptr;
    const auto dataPort = uint16_t(numbers[4] * 256 + numbers[5]);
    if (const int code = TransferConnect(t, peer.c_str(), dataPort, &t->dataConnection, &d); code != 0) return code;

    if (const int code = Exchange(t, c, std::string("type ") + char(t->mode) + "\r\n", &reply, &text); code != 0) {
        return code;
    }
    if (reply != 200) return FTPError(VL_FTP_UNEXPECTED);
    if (const int code = Exchange(t, c, (t->upload ? "stor " : "retr ") + t->path + "\r\n", &reply, &text);
        code != 0) {
        return code;
    }
    if (reply == 550) {
        SetErrorString(t->path.c_str());
        return t->upload ? ERR_UPLOADFORBIDDEN : ERR_FILENOTFOUND;
    }
    if (reply < 100 || reply > 299) return FTPError(VL_FTP_UNEXPECTED);
    const int32_t transferReply = reply;

    int code = 0;
    if (!t->upload) {
        if (!t->file.empty()) {
            t->body.file = FileOpen(t->file.c_str(), VL_MODE_WRITE);
            if (t->body.file == nullptr) {
                SetErrorString(t->file.c_str());
                return ERR_WRITEFILE;
            }
        }
        StartProgress(t, d, reply == 150 ? AnnouncedSize(text) : 0);
        code = ReceiveBodyUntilClosed(vm, d, &t->body);
        if (code == ERR_RECVCLOSED) code = 0;
    } else {
        StartProgress(t, d, t->input != nullptr ? uint64_t(t->inputSize) : 0);
        if (t->hasData) code = SendAllData(vm, d, reinterpret_cast<const uint8_t*>(t->data.data()), t->data.size());
        else if (t->input != nullptr) code = SendInputFile(t, d);
    }
    d->progressOn = 0;
    TransferRelease(t, &t->dataConnection);
    if (code != 0) return code;
    if (transferReply >= 100 && transferReply <= 199) {
        if (const int status = ReadFTPReply(vm, c, &reply, &text); status != 0) return status;
        if (!Positive(reply)) return FTPError(VL_FTP_UNEXPECTED);
    }
    Command(t, c, "quit\r\n");
    return 0;
}
