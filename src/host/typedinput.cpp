// Headless typed input: the file VANTALOOM_TYPED_INPUT names, typed one
// line at a time and no faster than the program's event queue takes it.
//
// The whole file at once overflowed the queue (keys past its room were
// dropped, a line's Return among them), and a reader of lines found every
// line in one batch. So a line is begun only when the program waits for
// input with the line before it typed out (HostWantTypedInput), and its
// keys go into the input queue a batch at a time, as many as the event
// queue has room for (HostFeedTypedInput, at the start of each pass over
// the input).

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "host/video.h"
#include "host/video_internal.h"

namespace vlhost {

namespace {

// The longest line typed: InKeyStr's own limit. Keys beyond it are left
// out, the line's Return is typed.
constexpr size_t kMaxTypedLineKeys = 1024;

// The length of the UTF-8 sequence that begins at text[at] (a stray byte
// counts as one).
size_t SequenceLength(const std::string& text, size_t at) {
    size_t n = 1;
    while (at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// Splits the text into lines as they are typed: each with its line feed
// (a carriage return before it is dropped, so that a file with CR LF line
// ends types one Return a line), cut to kMaxTypedLineKeys keys.
std::deque<std::string> TypedLines(const std::string& text) {
    std::deque<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool hasFeed = end != std::string::npos;
        if (!hasFeed) end = text.size();
        size_t stop = end;
        if (hasFeed && stop > start && text[stop - 1] == '\r') --stop;
        std::string line;
        size_t keys = 0;
        for (size_t at = start; at < stop && keys < kMaxTypedLineKeys; ++keys) {
            const size_t n = SequenceLength(text, at);
            line.append(text, at, n);
            at += n;
        }
        if (hasFeed) line += '\n';
        lines.push_back(std::move(line));
        start = hasFeed ? end + 1 : end;
    }
    return lines;
}

bool LineUnderWay(const VideoState& v) { return v.typedAt < v.typedLine.size(); }

}  // namespace

void ReadTypedInput(VideoState& v) {
    v.typedLines.clear();
    v.typedLine.clear();
    v.typedAt = 0;
    v.typedWindow = nullptr;
    const char* path = std::getenv("VANTALOOM_TYPED_INPUT");
    if (!v.headless || path == nullptr || *path == '\0') return;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return;
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, got);
    std::fclose(f);
    v.typedLines = TypedLines(text);
}

void HostWantTypedInput() {
    VideoState& v = Video();
    if (v.typedWindow == nullptr || !OnMainThread()) return;
    if (!LineUnderWay(v)) {
        if (v.typedLines.empty()) return;
        v.typedLine = std::move(v.typedLines.front());
        v.typedLines.pop_front();
        v.typedAt = 0;
        if (v.typedLine.empty()) return;
    }
    // The next pass over the input feeds it.
    Task* task;
    uint32_t bits;
    {
        std::lock_guard<std::mutex> lock(v.queueMutex);
        task = v.notifyTask;
        bits = v.notifyBits;
    }
    if (task != nullptr && bits != 0) task->Signal(bits);
}

void HostFeedTypedInput(int room) {
    VideoState& v = Video();
    if (v.typedWindow == nullptr || !LineUnderWay(v) || !OnMainThread()) return;
    // Each key is a press and a release.
    size_t keys = room > 0 ? static_cast<size_t>(room) / 2 : 0;
    const size_t from = v.typedAt;
    while (keys > 0 && v.typedAt < v.typedLine.size()) {
        v.typedAt += SequenceLength(v.typedLine, v.typedAt);
        --keys;
    }
    if (v.typedAt > from) HostInjectTyping(v.typedWindow, v.typedLine.substr(from, v.typedAt - from));
}

}  // namespace vlhost
