/*
 * Exchanges text between the program, which works in Latin-1, and SDL's clipboard, which holds
 * UTF-8. Setting a text also records it as seen, and taking one compares the clipboard with that
 * record, so the program's own text does not come back as another program's. An SDL event watch
 * raises a flag that lets the frequent poll return without asking the clipboard. Headless, an
 * injected text takes the clipboard's place.
 */
#include "host/clipboard.h"

#include <SDL.h>

#include <atomic>

#include "host/video.h"

namespace vlhost {

namespace {

std::string gLastSet;        // the text this program put there last (UTF-8 on SDL)
std::string gLastSeen;       // the last text seen there (UTF-8)
std::string gInjected;       // headless: another program's text
bool gInjectedPending = false;
std::atomic<bool> gAnnounced{false};  // SDL announced a change
bool gWatching = false;

std::string ToUtf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // The upper half of Latin-1 takes two bytes: 0xE9 becomes 0xC0 | 3 = 0xC3, then 0x80 |
            // 0x29 = 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ToLatin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        int length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + size_t(length) > n) {
            out += '?';
            i++;
            continue;
        }
        // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        bool ok = true;
        for (int k = 1; k < length; k++) {
            const auto t = static_cast<unsigned char>(utf8[i + size_t(k)]);
            if ((t & 0xC0) != 0x80) ok = false;
            code = code << 6 | (t & 0x3F);
        }
        // A broken sequence costs one '?' and one byte, so a valid character starting at the very
        // next byte is still decoded.
        if (!ok) {
            out += '?';
            i++;
            continue;
        }
        out += code <= 0xFF ? char(code) : '?';
        i += size_t(length);
    }
    return out;
}

bool UseSdl() { return HostVideoActive() && !HostVideoHeadless(); }

// SDL may run an event watch on the thread that adds the event, so this only raises an atomic
// flag. SDL ignores a watch's return value.
int WatchClipboard(void*, SDL_Event* event) {
    if (event->type == SDL_CLIPBOARDUPDATE) gAnnounced.store(true);
    return 1;
}

void StartWatching() {
    if (gWatching) return;
    SDL_AddEventWatch(WatchClipboard, nullptr);
    gWatching = true;
}

}  // namespace

void HostClipboardSetText(const std::string& latin1) {
    const std::string utf8 = ToUtf8(latin1);
    gLastSet = utf8;
    gLastSeen = utf8;
    if (UseSdl()) {
        StartWatching();
        SDL_SetClipboardText(utf8.c_str());
    }
}

bool HostClipboardTakeForeignText(std::string* latin1, bool check) {
    if (!UseSdl()) {
        if (!gInjectedPending) return false;
        gInjectedPending = false;
        gLastSeen = ToUtf8(gInjected);
        *latin1 = gInjected;
        return true;
    }
    StartWatching();
    // The exchange stands first so that the flag is cleared even when check is true; the next
    // cheap poll then does not look at the same change again.
    if (!gAnnounced.exchange(false) && !check) return false;
    if (!SDL_HasClipboardText()) return false;
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return false;
    const std::string utf8(text);
    SDL_free(text);
    if (utf8 == gLastSeen) return false;
    gLastSeen = utf8;
    *latin1 = ToLatin1(utf8);
    return true;
}

void HostClipboardInjectForeignText(const std::string& latin1) {
    gInjected = latin1;
    gInjectedPending = true;
}

std::string HostClipboardLastSetText() { return ToLatin1(gLastSet); }

void HostClipboardReset() {
    gLastSet.clear();
    gLastSeen.clear();
    gInjected.clear();
    gInjectedPending = false;
    gAnnounced.store(false);
    if (gWatching) {
        SDL_DelEventWatch(WatchClipboard, nullptr);
        gWatching = false;
    }
}

}  // namespace vlhost
