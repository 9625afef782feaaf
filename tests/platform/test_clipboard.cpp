// The clipboard: the IFF layouts, peeking and reading, the change hook and
// other programs' texts (headless; the X server test is
// test_clipboard_xvfb.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/clipboard.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/displayrec.h"
#include "platform/eventpost.h"
#include "platform/file.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "vm/errcodes.h"

namespace {

// Called with no buffer, CopyClipboardClip returns the size needed; the second call then fills a
// buffer of that size.
std::vector<uint8_t> Clip() {
    std::vector<uint8_t> clip(CopyClipboardClip(nullptr, 0));
    CopyClipboardClip(clip.data(), clip.size());
    return clip;
}

// Joins the parts byte for byte. A zero byte has to be passed as a std::string with a length,
// because a plain literal ends at its first zero.
std::vector<uint8_t> Bytes(std::initializer_list<std::string> parts) {
    std::vector<uint8_t> out;
    for (const std::string& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The four bytes of a length, high byte first, whatever the machine's own order: BE(16) is 00 00
// 00 10.
std::string BE(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// Stores raw bytes as the clip through ":::clipboard".
void PutRaw(const std::vector<uint8_t>& bytes) {
    // The ASSERT macros return from the function they are in, so this helper has to return void,
    // and a failure here does not by itself stop the calling test.
    vlFile* f = FileOpen(":::clipboard", VL_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
        ASSERT_EQ(FileWrite(f, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
    }
    FileClose(f);
}

std::string ReadText(int32_t* type) {
    vlClipboardData data{};
    EXPECT_EQ(ClipboardRead(nullptr, &data, type), 0);
    std::string text = data.text != nullptr ? data.text : "<none>";
    FreeMemory(data.text);
    return text;
}

int32_t Peek() {
    int32_t type = -1;
    EXPECT_EQ(ClipboardPeek(nullptr, &type), 0);
    return type;
}

class Clipboard : public ::testing::Test {
protected:
    void TearDown() override {
        // The display list and the event hook are globals that a test points at its own display
        // and capture function, so they are cleared for the next one.
        ShutdownClipboard();
        DisplayList = nullptr;
        PostEventHook = nullptr;
    }
};

TEST_F(Clipboard, TextsAreWrittenAsFTXTForms) {
    vlClipboardData abc{const_cast<char*>("abc"), 0, 0, nullptr};
    ASSERT_EQ(ClipboardWrite(1, &abc), 0);
    // The form length counts the type (4), the chunk header (8), the text (3) and its pad byte
    // (1), 16 in all. The chunk length stays 3, without the pad. With "FORM" and the length field
    // the clip is 24 bytes.
    EXPECT_EQ(Clip(), Bytes({"FORM", BE(16), "FTXT", "CHRS", BE(3), "abc", std::string(1, '\0')}));
    EXPECT_EQ(Clip().size(), 24u);
    vlClipboardData four{const_cast<char*>("abcd"), 0, 0, nullptr};
    ASSERT_EQ(ClipboardWrite(1, &four), 0);
    // Four characters are even already, so there is no pad and the form length is again 16.
    EXPECT_EQ(Clip(), Bytes({"FORM", BE(16), "FTXT", "CHRS", BE(4), "abcd"}));
    int32_t type = 0;
    EXPECT_EQ(ReadText(&type), "abcd");
    EXPECT_EQ(type, VL_CLIPBOARD_TEXT);
    ASSERT_EQ(ClipboardClear(), 0);
    // Clearing leaves a text form with an empty CHRS chunk, 4 + 8 = 12 bytes, so a later read
    // gives an empty text and not the empty kind.
    EXPECT_EQ(Clip(), Bytes({"FORM", BE(12), "FTXT", "CHRS", BE(0)}));
    EXPECT_EQ(ReadText(&type), "");
    EXPECT_EQ(ClipboardWrite(3, &abc), 0);
}

TEST_F(Clipboard, PicturesAreWrittenAsILBMFormsAndReadBack) {
    std::vector<uint32_t> argb(19 * 5);
    for (size_t i = 0; i < argb.size(); i++) argb[i] = uint32_t(i * 2654435761u);
    vlBitMap* bitmap = nullptr;
    ASSERT_EQ(CreateVLBitMapFromRGB(argb.data(), -1, 19, 5, 19, 0, &bitmap, nullptr), 0);
    vlClipboardData picture{nullptr, 19, 5, bitmap};
    ASSERT_EQ(ClipboardWrite(2, &picture), 0);
    // Freed before the clip is read, so the clip has to hold its own copy of the picture.
    FreeVLBitMap(bitmap);
    const std::vector<uint8_t> clip = Clip();
    ASSERT_GT(clip.size(), 48u);
    EXPECT_EQ(std::string(clip.begin(), clip.begin() + 4), "FORM");
    // Bytes 4 to 7 hold the form length and are skipped; the form type and the first chunk's name
    // follow directly.
    EXPECT_EQ(std::string(clip.begin() + 8, clip.begin() + 16), "ILBMBMHD");
    EXPECT_EQ(Peek(), VL_CLIPBOARD_IMAGE);

    vlClipboardData read{};
    int32_t type = -1;
    ASSERT_EQ(ClipboardRead(nullptr, &read, &type), 0);
    EXPECT_EQ(type, VL_CLIPBOARD_IMAGE);
    ASSERT_EQ(read.width, 19);
    ASSERT_EQ(read.height, 5);
    uint32_t* back = ReadBitMapARGB(read.bitmap, 19, 5);
    ASSERT_NE(back, nullptr);
    // The top byte of each pixel is left out of the comparison; red, green and blue must come back
    // unchanged.
    for (size_t i = 0; i < argb.size(); i++) EXPECT_EQ(back[i] & 0xFFFFFF, argb[i] & 0xFFFFFF) << i;
    // The ARGB block and the bitmap that was read are separate allocations, and the caller has to
    // free both.
    FreeMemory(back);
    FreeVLBitMap(read.bitmap);

    // No bitmap: nothing to read.
    vlClipboardData none{nullptr, 19, 5, nullptr};
    EXPECT_EQ(ClipboardWrite(2, &none), ERR_MEM);
}

TEST_F(Clipboard, PeekAndReadKnowTheKinds) {
    EXPECT_EQ(Peek(), VL_CLIPBOARD_EMPTY);
    int32_t type = -1;
    EXPECT_EQ(ReadText(&type), "<none>");
    EXPECT_EQ(type, VL_CLIPBOARD_EMPTY);
    struct Case {
        std::vector<uint8_t> clip;
        int32_t kind;
    };
    // The kind follows from the first 12 bytes alone: "FORM" plus a known type. A bare ILBM form
    // counts as a picture even with no chunk inside, a LIST is unknown whatever its type, and a
    // shorter clip is empty.
    const Case cases[] = {
        {Bytes({"FORM", BE(4), "8SVX"}), VL_CLIPBOARD_UNKNOWN},
        {Bytes({"FORM", BE(4), "ILBM"}), VL_CLIPBOARD_IMAGE},
        {Bytes({"LIST", BE(4), "FTXT"}), VL_CLIPBOARD_UNKNOWN},
        {Bytes({"FORM", BE(4)}), VL_CLIPBOARD_EMPTY},  // fewer than 12 bytes
        {Bytes({"FORM", BE(4), "FTXT"}), VL_CLIPBOARD_TEXT},
    };
    for (const Case& c : cases) {
        PutRaw(c.clip);
        EXPECT_EQ(Peek(), c.kind) << std::string(c.clip.begin(), c.clip.end());
    }
    PutRaw(Bytes({"FORM", BE(4), "8SVX"}));
    // A clip of unknown kind is not an error: the read returns 0, reports the kind and gives no
    // text.
    EXPECT_EQ(ReadText(&type), "<none>");
    EXPECT_EQ(type, VL_CLIPBOARD_UNKNOWN);
}

TEST_F(Clipboard, ReadingWalksTheChunksInsideTheForm) {
    struct Case {
        const char* what;
        std::vector<uint8_t> clip;
        std::string text;
    };
    // A chunk of odd length is followed by a pad byte: after the 1-byte FONS comes one zero, then
    // CHRS. Lengths are not taken at their word: 1000 is cut to the 3 bytes present, and
    // 0xFFFFFFF0 ends the walk with an empty text. A form length of 0xFFFFFFFC plus the 8 header
    // bytes wraps to 4 in 32 bits, yet the text must still be found.
    const Case cases[] = {
        {"odd chunk with pad before CHRS",
         Bytes({"FORM", BE(24), "FTXT", "FONS", BE(1), "x", std::string(1, '\0'), "CHRS", BE(2), "hi"}), "hi"},
        {"no CHRS: empty text", Bytes({"FORM", BE(14), "FTXT", "FONS", BE(2), "xy"}), ""},
        {"CHRS longer than the clip", Bytes({"FORM", BE(20), "FTXT", "CHRS", BE(1000), "abc"}), "abc"},
        {"CHRS beyond the form length", Bytes({"FORM", BE(4), "FTXT", "CHRS", BE(3), "abc"}), ""},
        {"form length wraps", Bytes({"FORM", BE(0xFFFFFFFC), "FTXT", "CHRS", BE(2), "ok"}), "ok"},
        {"a zero byte ends the text", Bytes({"FORM", BE(16), "FTXT", "CHRS", BE(4), std::string("a\0bc", 4)}), "a"},
        {"two CHRS: the first", Bytes({"FORM", BE(24), "FTXT", "CHRS", BE(2), "hi", "CHRS", BE(2), "yo"}), "hi"},
        {"chunk length runs past the end", Bytes({"FORM", BE(40), "FTXT", "XXXX", BE(0xFFFFFFF0), "CHRS"}), ""},
    };
    for (const Case& c : cases) {
        PutRaw(c.clip);
        int32_t type = -1;
        EXPECT_EQ(ReadText(&type), c.text) << c.what;
        EXPECT_EQ(type, VL_CLIPBOARD_TEXT) << c.what;
    }
}

struct Posted {
    vlDisplay* display;
    uint32_t kind;
};
// The hook is a plain function without a context pointer of the test's own, so the events are
// collected in a global, which the test empties before use.
std::vector<Posted> gPosted;
void Capture(vlDisplay* d, uint32_t kind, uint32_t, uint32_t, uint32_t, void*) { gPosted.push_back({d, kind}); }

TEST_F(Clipboard, ChangesArePostedToDisplaysWithAHook) {
    vlDisplay d{};
    vlPlatformWindow w{};
    d.window = &w;
    DisplayList = &d;
    gPosted.clear();
    PostEventHook = Capture;
    vlClipboardData text{const_cast<char*>("x"), 0, 0, nullptr};

    // A function of -1 means that the display has no handler; SetClipboardHook then still returns
    // 0 but installs nothing.
    d.handlers[VL_HANDLER_CLIPBOARDCHANGE].function = -1;
    ASSERT_EQ(SetClipboardHook(&d), 0);
    ASSERT_EQ(ClipboardWrite(1, &text), 0);
    EXPECT_TRUE(gPosted.empty()) << "no handler, no hook";

    d.handlers[VL_HANDLER_CLIPBOARDCHANGE].function = 7;
    ASSERT_EQ(SetClipboardHook(&d), 0);
    ASSERT_EQ(SetClipboardHook(&d), 0);  // installed twice: still one hook
    ASSERT_EQ(ClipboardWrite(1, &text), 0);
    ASSERT_EQ(gPosted.size(), 1u);
    EXPECT_EQ(gPosted[0].display, &d);
    EXPECT_EQ(gPosted[0].kind, uint32_t(VL_EVENT_CLIPBOARD));

    // Another program's text becomes the clip at the next pass, once.
    vlhost::HostClipboardInjectForeignText("from elsewhere");
    // The first pass takes over the foreign text and posts one event; the second finds nothing
    // new, so the count goes from 1 to 2.
    PollClipboardChange();
    PollClipboardChange();
    EXPECT_EQ(gPosted.size(), 2u);
    int32_t type = 0;
    EXPECT_EQ(ReadText(&type), "from elsewhere");
    // ... or at the next read.
    vlhost::HostClipboardInjectForeignText("again");
    // The read itself takes over the waiting text, with no pass in between, and posts the third
    // event.
    EXPECT_EQ(ReadText(&type), "again");
    EXPECT_EQ(gPosted.size(), 3u);
    // The player's own texts go to the system clipboard.
    EXPECT_EQ(vlhost::HostClipboardLastSetText(), "x");

    // Changing the handler is followed by another SetClipboardHook call, which now removes the
    // hook where before it installed it.
    d.handlers[VL_HANDLER_CLIPBOARDCHANGE].function = -1;
    ASSERT_EQ(SetClipboardHook(&d), 0);
    ASSERT_EQ(ClipboardClear(), 0);
    EXPECT_EQ(gPosted.size(), 3u) << "the handler is gone: no more events";
}

}  // namespace
