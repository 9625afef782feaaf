/*
 * Keeps one clip in memory as an IFF form and passes text between it and the host's system
 * clipboard. Writers fill gClipWrite at gClipOffset, and ClipboardUpdate swaps it into gClip, so
 * readers meet only finished clips. Peek, read and copy first call TakeForeign, which lets newer
 * foreign text replace gClip before they use it. A change from either side is announced through
 * PostChange to the displays with a hook.
 */
#include "platform/clipboard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/clipboard.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/eventpost.h"
#include "platform/file.h"
#include "platform/ilbm.h"
#include "platform/pblit.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "vm/errcodes.h"

namespace {

std::vector<uint8_t> gClip;       // the stored clip
std::vector<uint8_t> gClipWrite;  // the clip being written
uint64_t gClipOffset = 0;

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The FTXT form of a text: FORM, length, FTXT, CHRS, length, the text and a
// pad byte after an odd length.
std::vector<uint8_t> TextClip(const char* text, size_t n) {
    // For "abc" n is 3: the clip has 20 + 3 + 1 = 24 bytes, the FORM length is 3 + 12 + 1 = 16,
    // and the CHRS length stays 3 because IFF does not count the pad byte.
    std::vector<uint8_t> clip(20 + n + (n & 1), 0);
    uint8_t* p = clip.data();
    std::memcpy(p, "FORM", 4);
    PutBE32(p + 4, uint32_t(n + 12 + (n & 1)));
    std::memcpy(p + 8, "FTXTCHRS", 8);
    PutBE32(p + 16, uint32_t(n));
    if (n != 0) std::memcpy(p + 20, text, n);
    return clip;
}

// The form's bytes as far as the clip holds them: the form length says how
// far it reaches, but never beyond what was really stored.
size_t FormEnd(const std::vector<uint8_t>& clip) {
    // The 8 covers the FORM tag and the length field. The sum is taken in 64 bits so that a length
    // near 2^32 cannot wrap. The clip must hold at least 8 bytes; callers get that from KindOf's
    // minimum of 12.
    const uint64_t announced = uint64_t(BE32(clip.data() + 4)) + 8;
    return announced < clip.size() ? size_t(announced) : clip.size();
}

// The bytes of the first CHRS chunk of an FTXT form; found false when there
// is none inside the form.
std::string FindChars(const std::vector<uint8_t>& clip, bool* found) {
    *found = false;
    const size_t end = FormEnd(clip);
    size_t pos = 12;
    while (pos + 8 <= end) {
        const uint64_t length = BE32(clip.data() + pos + 4);
        const size_t data = pos + 8;
        if (std::memcmp(clip.data() + pos, "CHRS", 4) == 0) {
            *found = true;
            // A chunk that announces more than the form holds is cut at the form's end.
            const size_t n = size_t(std::min<uint64_t>(length, end - data));
            const auto* bytes = reinterpret_cast<const char*>(clip.data() + data);
            return std::string(bytes, strnlen(bytes, n));
        }
        // Steps over the pad byte of an odd chunk: data at 20 with length 5 leads to 26. The cap
        // at end keeps a huge length from carrying pos outside the form.
        pos = size_t(std::min<uint64_t>(uint64_t(data) + length + (length & 1), end));
        if (pos == end) break;
    }
    return std::string();
}

// Judges by the first 12 bytes alone, so a form with a damaged body still counts as text or image;
// anything shorter counts as empty, not unknown.
int32_t KindOf(const std::vector<uint8_t>& clip) {
    if (clip.size() < 12) return VL_CLIPBOARD_EMPTY;
    if (std::memcmp(clip.data(), "FORM", 4) != 0) return VL_CLIPBOARD_UNKNOWN;
    if (std::memcmp(clip.data() + 8, "FTXT", 4) == 0) return VL_CLIPBOARD_TEXT;
    if (std::memcmp(clip.data() + 8, "ILBM", 4) == 0) return VL_CLIPBOARD_IMAGE;
    return VL_CLIPBOARD_UNKNOWN;
}

void PostChange() {
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = static_cast<vlDisplay*>(d->next)) {
        if (d->window != nullptr && d->window->clipboardHookInstalled) {
            PostPlatformEvent(d, VL_EVENT_CLIPBOARD, 0, 0, 0, nullptr);
        }
    }
}

// Makes a text another program put on the system clipboard the clip.
void TakeForeign(bool check) {
    std::string text;
    if (!vlhost::HostClipboardTakeForeignText(&text, check)) return;
    // Only gClip is replaced; a write in progress in gClipWrite goes on and may replace the
    // foreign text later.
    gClip = TextClip(text.data(), text.size());
    PostChange();
}

// The loader takes a file name, so the clip's bytes are registered as a memory window and opened
// through a generated name. The window is given gClip's raw pointer, so gClip must not change
// until it is unregistered.
int ReadPicture(vlClipboardData* data) {
    const uint64_t token = RegisterMemoryWindow(gClip.data(), gClip.size());
    char name[64];
    MakeMemoryName(token, name, sizeof name);
    vlPictureData* picture = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int code = LoadPicture(name, nullptr, -1, 0, &picture, nullptr, nullptr, &width, &height, nullptr);
    UnregisterMemoryWindow(token);
    if (code != 0) return code;
    vlBitMap* bitmap = nullptr;
    code = CreateVLBitMapFromSpentRGB(picture->pixels, -1, width, height, width, 0, &bitmap, nullptr);
    FreeImageData(picture);
    if (code != 0) return code;
    data->bitmap = bitmap;
    data->width = width;
    data->height = height;
    return 0;
}

}  // namespace

int OpenClipboardDevice() { return 0; }

int ClipboardPeek(void*, int32_t* type) {
    TakeForeign(true);
    *type = KindOf(gClip);
    return 0;
}

int ClipboardRead(void*, vlClipboardData* data, int32_t* type) {
    TakeForeign(true);
    *type = KindOf(gClip);
    if (*type == VL_CLIPBOARD_TEXT) {
        bool found = false;
        const std::string text = FindChars(gClip, &found);
        auto* copy = static_cast<char*>(AllocMemory(text.size() + 1, 1));
        if (copy == nullptr) return ERR_MEM;
        std::memcpy(copy, text.data(), text.size());
        data->text = copy;
        return 0;
    }
    if (*type == VL_CLIPBOARD_IMAGE) return ReadPicture(data);
    if (*type != VL_CLIPBOARD_EMPTY) *type = VL_CLIPBOARD_UNKNOWN;
    return 0;
}

int ClipboardWrite(int32_t kind, const vlClipboardData* data) {
    if (kind == 2) {
        uint32_t* argb = ReadBitMapARGB(data->bitmap, data->width, data->height);
        if (argb == nullptr) return ERR_MEM;
        const int code = WriteILBM(":::clipboard", argb, data->width, data->height);
        FreeMemory(argb);
        return code;
    }
    if (kind != 1) return 0;
    const size_t n = std::strlen(data->text);
    // The limit is even and gives a form length of UINT32_MAX - 1; a text one byte longer is odd,
    // gains a pad byte and would come to 2^32.
    if (n > UINT32_MAX - 13) return ERR_MEM;  // the form length would not fit
    ClipboardBeginWrite();
    try {
        gClipWrite = TextClip(data->text, n);
    } catch (...) {
        return ERR_MEM;
    }
    ClipboardUpdate();
    return 0;
}

// The clip becomes a 20-byte text form without characters, so a peek afterwards reports
// VL_CLIPBOARD_TEXT, not VL_CLIPBOARD_EMPTY.
int ClipboardClear() {
    vlClipboardData empty{const_cast<char*>(""), 0, 0, nullptr};
    return ClipboardWrite(1, &empty);
}

int SetClipboardHook(vlDisplay* display) {
    if (display == nullptr || display->window == nullptr) return 0;
    const bool wanted = display->handlers[VL_HANDLER_CLIPBOARDCHANGE].function != -1;
    display->window->clipboardHookInstalled = wanted ? 1 : 0;
    return 0;
}

void PollClipboardChange() { TakeForeign(false); }

void ClipboardBeginWrite() {
    gClipWrite.clear();
    gClipOffset = 0;
}

int32_t ClipboardWriteBytes(const void* data, int32_t length) {
    if (length <= 0) return 0;
    const uint64_t end = gClipOffset + uint64_t(length);
    try {
        // Grows only when the write passes the end, and a gap left by ClipboardSetOffset is filled
        // with zeros. Writing 4 bytes at offset 4 of a 24-byte clip overwrites in place and leaves
        // the offset at 8, so a length can be filled in afterwards.
        if (end > gClipWrite.size()) gClipWrite.resize(end);
    } catch (...) {
        return 0;
    }
    std::memcpy(gClipWrite.data() + gClipOffset, data, size_t(length));
    gClipOffset = end;
    return length;
}

void ClipboardSetOffset(uint64_t offset) { gClipOffset = offset; }

void ClipboardUpdate() {
    // After the swap gClipWrite holds the old clip, which is dropped. A second call without a
    // write in between would therefore make the clip empty.
    gClip.swap(gClipWrite);
    gClipWrite.clear();
    if (KindOf(gClip) == VL_CLIPBOARD_TEXT) {
        bool found = false;
        vlhost::HostClipboardSetText(FindChars(gClip, &found));
    }
    PostChange();
}

// The result is the whole clip's length even when fewer bytes were copied, so a null out or a size
// of 0 asks for the length needed.
size_t CopyClipboardClip(void* out, size_t size) {
    TakeForeign(true);
    if (out && size) std::memcpy(out, gClip.data(), std::min(size, gClip.size()));
    return gClip.size();
}

void ShutdownClipboard() {
    // Swapping with a temporary gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(gClip);
    std::vector<uint8_t>().swap(gClipWrite);
    vlhost::HostClipboardReset();
}
