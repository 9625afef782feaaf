// Host windows without a display: framebuffers, presenting, input, frame
// pacing, screens and pointers.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "host/cursor.h"
#include "host/keymap.h"
#include "host/task.h"
#include "host/timer.h"
#include "host/video.h"
#include "host/window.h"

namespace {

using namespace vlhost;

// A pixel is a 32-bit word with alpha in the top byte, then red, green and blue; both colours are
// opaque, so they differ from the 0 of cleared pixels.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;

// Runs each test between a start and a shutdown of the headless backend, so tests may leave their
// windows open at the end and still begin with a fresh video state.
class HeadlessWindows : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(HostVideoInit(HostVideoBackend::Headless)); }
    void TearDown() override {
        HostVideoShutdown();
        // The no-wait switch is reset here because the test that sets it does not clear it; left
        // on, it would make the frame pacing tests that follow see no waits.
        HostSetFrameSyncNoWait(false);
    }

    // Opens at a fixed place, and inactive unless asked, so that activation is something a test
    // chooses.
    static HostWindow* Open(int w, int h, bool activate = false) {
        HostWindowSpec spec;
        spec.x = 100;
        spec.y = 50;
        spec.width = w;
        spec.height = h;
        spec.title = "test";
        spec.activate = activate;
        return HostOpenWindow(spec);
    }

    // Empties the input queue. Tests use the result to check what arrived since the last drain, or
    // drop it to get rid of events they caused while setting up.
    static std::vector<HostInputEvent> Drain() {
        std::vector<HostInputEvent> out;
        HostInputEvent ev;
        while (HostPollInput(&ev)) out.push_back(ev);
        return out;
    }
};

TEST_F(HeadlessWindows, FillAndBlitLandInTheFramebufferClipped) {
    HostWindow* w = Open(32, 24);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->width(), 32);
    EXPECT_EQ(w->height(), 24);

    // Columns and rows 4 to 11 are covered: 4 + 8 = 12 is the first one outside.
    w->FillRect(4, 4, 8, 8, kRed);
    EXPECT_EQ(w->ReadPixel(4, 4), kRed);
    EXPECT_EQ(w->ReadPixel(11, 11), kRed);
    EXPECT_EQ(w->ReadPixel(12, 11), 0u);
    EXPECT_EQ(w->ReadPixel(3, 4), 0u);

    // A 4x4 source whose pixels tell their position, blitted half off the
    // right and bottom edges: only the top-left 2x2 lands.
    uint32_t src[16];
    // Each source pixel holds row * 4 + column. Window pixel (31, 23) therefore gets source (1,
    // 1), value 5, and the blit at (-1, -2) loses one column and two rows, so (0, 0) gets 2 * 4 +
    // 1 = 9.
    for (uint32_t i = 0; i < 16; ++i) src[i] = 0xFF000000u | i;
    w->Blit(src, 4, 0, 0, 30, 22, 4, 4);
    EXPECT_EQ(w->ReadPixel(30, 22), 0xFF000000u);
    EXPECT_EQ(w->ReadPixel(31, 23), 0xFF000005u);
    // Off the left/top edge: the source moves with the cut.
    w->Blit(src, 4, 0, 0, -1, -2, 4, 4);
    EXPECT_EQ(w->ReadPixel(0, 0), 0xFF000009u);  // source (1, 2)

    // Fills entirely outside, or with an overflowing extent, change nothing.
    w->FillRect(40, 0, 5, 5, kGreen);
    // 2147483600 + 100 does not fit in an int, so the clipping must not rely on a plain x + width.
    w->FillRect(2147483600, 2147483600, 100, 100, kGreen);
    // A width of 0 is empty, although the rows -5 to 4 do reach into the window.
    w->FillRect(-5, -5, 0, 10, kGreen);
    EXPECT_EQ(w->ReadPixel(31, 0), 0u);
    // Reading outside the window is allowed and gives 0.
    EXPECT_EQ(w->ReadPixel(-1, 0), 0u);
}

// Random rectangles and colours (alpha bytes with the top bit set among
// them) against a plain fill of a copy of the framebuffer.
TEST_F(HeadlessWindows, FillsMatchAPlainFill) {
    constexpr int kW = 101, kH = 37;
    HostWindow* w = Open(kW, kH);
    ASSERT_NE(w, nullptr);
    std::vector<uint32_t> expected(static_cast<size_t>(kW) * kH, 0);
    // A fixed seed, so that a failing round comes back on the next run.
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        // The multiplication wraps modulo 2^32, as unsigned arithmetic does. The low 8 bits of
        // such a generator repeat quickly, so they are dropped; 24 bits remain, just enough for
        // the largest n used below, 0x1000000.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 200; ++round) {
        // x runs from -5 to 105 and y from -5 to 41 in a window of 101 by 37, so rectangles start
        // before, inside and past both edges. Widths go up to 105 and heights up to 18, and both
        // may be 0.
        const int x = static_cast<int>(next(kW + 10)) - 5, y = static_cast<int>(next(kH + 10)) - 5;
        const int rw = static_cast<int>(next(kW + 5)), rh = static_cast<int>(next(kH / 2 + 1));
        // The expected picture stores this word unchanged whatever its alpha byte is, so a fill
        // has to copy the colour and not blend it.
        const uint32_t colour = next(0x1000000) << 8 | next(0x100);
        w->FillRect(x, y, rw, rh, colour);
        for (int py = std::max(y, 0); py < std::min(y + rh, kH); ++py)
            for (int px = std::max(x, 0); px < std::min(x + rw, kW); ++px)
                expected[static_cast<size_t>(py) * kW + px] = colour;
    }
    // Compared once after all the rounds: the order of overlapping fills counts too, but a wrong
    // pixel that a later fill covers is not seen.
    for (int py = 0; py < kH; ++py)
        for (int px = 0; px < kW; ++px)
            ASSERT_EQ(w->ReadPixel(px, py), expected[static_cast<size_t>(py) * kW + px]) << px << ", " << py;
}

TEST_F(HeadlessWindows, PresentUploadsTheUnionOfDrawingsOncePerFrame) {
    HostWindow* a = Open(64, 64);
    HostWindow* b = Open(16, 16);
    HostPresentAll();  // the fresh windows' first full upload
    HostClearPresentLog();

    // The three drawings cover columns 2 to 20 and rows 3 to 31, which makes the union 19 wide and
    // 29 high. The pixel at (20, 10) sets the right edge and the last fill the bottom one.
    a->FillRect(2, 3, 4, 4, kRed);
    a->WritePixel(20, 10, kGreen);
    a->FillRect(10, 30, 2, 2, kRed);
    HostPresentAll();
    std::vector<HostPresentRecord> log = HostPresentLog();
    ASSERT_EQ(log.size(), 1u) << "three drawings, one upload";
    EXPECT_EQ(log[0].windowId, a->id());
    EXPECT_EQ(log[0].rect, (HostRect{2, 3, 19, 29}));

    HostPresentAll();
    EXPECT_EQ(HostPresentLog().size(), 1u) << "nothing drawn, nothing uploaded";

    a->WritePixel(0, 0, kRed);
    b->WritePixel(15, 15, kRed);
    HostPresentAll();
    log = HostPresentLog();
    // The log was not cleared, so the first record is still there and the two new ones follow it.
    // Both windows went up in one HostPresentAll and share its frame number.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].windowId, a->id());
    EXPECT_EQ(log[2].windowId, b->id());
    EXPECT_EQ(log[2].rect, (HostRect{15, 15, 1, 1}));
    EXPECT_EQ(log[1].frame, log[2].frame);
    EXPECT_GT(log[1].frame, log[0].frame);
}

// Widths whose rows would lie a multiple of 1 KB apart get a longer row;
// drawing, reading, the screen's picture and a resize see the same pixels
// as in a window of another width.
TEST_F(HeadlessWindows, PaddedRowsShowTheSamePixels) {
    // Gives each position its own colour: x takes the low 12 bits, enough for the widest window's
    // 2047, and y the bits above. A row or column shift then shows up as a wrong value.
    auto colour = [](int x, int y) { return 0xFF000000u | uint32_t(y) << 12 | uint32_t(x); };
    // At 4 bytes a pixel, rows of 256, 1024 and 2048 pixels are multiples of 1 KB and need
    // padding. 1000 pixels make 4000 bytes, which is none, and stand for the plain case.
    for (const int width : {1000, 256, 1024, 2048}) {
        SCOPED_TRACE(width);
        constexpr int kRows = 5;
        HostWindowSpec spec;
        spec.width = width;
        spec.height = kRows;
        HostWindow* w = HostOpenWindow(spec);
        ASSERT_NE(w, nullptr);
        EXPECT_GE(w->stride(), size_t(width));
        // The stride counts pixels, so it is multiplied by 4 to get the distance in bytes.
        EXPECT_NE(w->stride() * 4 % 1024, 0u) << "rows a multiple of 1 KB apart";
        std::vector<uint32_t> picture;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < width; ++x) picture.push_back(colour(x, y));
        w->Blit(picture.data(), size_t(width), 0, 0, 0, 0, width, kRows);
        // The drawing lock is held while pixels() is read directly. Rows are found by the stride
        // and not by the width, because a padded row is longer than what it shows.
        w->drawLock().Lock();
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < width; ++x) ASSERT_EQ(w->pixels()[size_t(y) * w->stride() + x], colour(x, y));
        w->drawLock().Unlock();
        // The screen read is limited to 1024 columns, since the widest window is wider than the
        // virtual screen. It starts at (0, 0), where a window lies whose spec sets no position.
        const int shown = std::min(width, 1024);
        std::vector<uint32_t> screen(size_t(shown) * kRows);
        ASSERT_TRUE(HostReadScreen(nullptr, 0, 0, shown, kRows, screen.data(), size_t(shown)));
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < shown; ++x) ASSERT_EQ(screen[size_t(y) * shown + x], colour(x, y));
        // Across a change of the row length both ways.
        for (const int next : {width + 24, width}) {
            // Adding 24 pixels turns 1000 into 1024, a padded width, while 256, 1024 and 2048
            // become widths that need no padding. Each window thus crosses between the two layouts
            // and comes back, and the rows must be copied one by one with both strides.
            HostSetWindowBox(w, 0, 0, next, kRows + 1);
            ASSERT_EQ(w->width(), next);
            for (int y = 0; y < kRows; ++y)
                for (int x = 0; x < width; x += 7) ASSERT_EQ(w->ReadPixel(x, y), colour(x, y)) << x << "," << y;
            // Row kRows was added by the resize and nothing draws there, so its last pixel must be
            // clear and not hold leftovers of a moved row.
            EXPECT_EQ(w->ReadPixel(next - 1, kRows), 0u);
        }
        // The fill ends exactly at the right edge, in rows 1 and 2. A fill that took the wrong row
        // length would spill into the start of row 2 or miss its last pixel, which the three reads
        // below tell apart.
        w->FillRect(width - 3, 1, 3, 2, kRed);
        EXPECT_EQ(w->ReadPixel(width - 1, 2), kRed);
        EXPECT_EQ(w->ReadPixel(0, 2), colour(0, 2)) << "a fill that ran past its row";
        EXPECT_EQ(w->ReadPixel(width - 4, 2), colour(width - 4, 2));
        // Closed so that the next width's window is the only one in the picture read from the
        // screen.
        HostCloseWindow(w);
    }
}

TEST_F(HeadlessWindows, DrawingFromAnotherThreadIsPresentedAtTheMainWait) {
    HostWindow* w = Open(20, 20);
    HostPresentAll();
    HostClearPresentLog();
    Task* main = CurrentTask();
    // This bit only ends the main task's wait. The upload itself has to happen inside that wait,
    // since the main thread does not call HostPresentAll after the worker has drawn.
    int bit = main->AllocSignal();
    ASSERT_GE(bit, 0);

    std::thread worker([&] {
        w->drawLock().Lock();
        w->pixels()[5 * w->stride() + 6] = kRed;
        // Writing through pixels() tells the window nothing, so the changed area has to be marked
        // by hand. Both steps stay under one lock, so that an upload cannot come between the pixel
        // and its mark.
        w->MarkDirty(6, 5, 1, 1);
        w->drawLock().Unlock();
        HostRequestPresent();
        // Ends the main wait once the upload was made (or after a while,
        // so that a failure cannot hang the test).
        for (int i = 0; i < 500 && HostPresentLog().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Sent whether or not the upload was seen: the loop gives up after 500 rounds of 10 ms,
        // about 5 seconds, and the check of the log then fails instead of the test hanging.
        main->Signal(1u << bit);
    });
    main->Wait(1u << bit);
    worker.join();
    main->FreeSignal(bit);

    std::vector<HostPresentRecord> log = HostPresentLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rect, (HostRect{6, 5, 1, 1}));
}

TEST_F(HeadlessWindows, ProgramBoxChangeKeepsPixelsAndIsReportedOnce) {
    HostWindow* w = Open(10, 10);
    w->FillRect(0, 0, 10, 10, kRed);
    // Grows the width from 10 to 20 and cuts the height from 10 to 5 in one call. The old pixels
    // stay where both sizes overlap, columns 0 to 9 and rows 0 to 4.
    HostSetWindowBox(w, 7, 8, 20, 5);
    EXPECT_EQ(w->width(), 20);
    EXPECT_EQ(w->height(), 5);
    EXPECT_EQ(w->x(), 7);
    EXPECT_EQ(w->ReadPixel(9, 4), kRed);
    EXPECT_EQ(w->ReadPixel(10, 4), 0u) << "new area starts cleared";
    w->drawLock().Lock();
    // A new size marks the whole window for upload, not just the added columns. The area is read
    // under the drawing lock because drawing changes it.
    EXPECT_EQ(w->dirty(), (HostRect{0, 0, 20, 5}));
    w->drawLock().Unlock();

    HostInjectUserResize(w, 30, 30);
    EXPECT_EQ(w->width(), 30);
    HostSetWindowBox(w, 7, 8, 0, 30);  // refused
    EXPECT_EQ(w->width(), 30);

    std::vector<HostInputEvent> evs = Drain();
    // The first box change gives a Moved and a Resized event, in that order, and the user's resize
    // one Resized. The refused call, with a width of 0, adds none and leaves the size alone.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].kind, HostInputKind::Moved);
    EXPECT_EQ(evs[0].x, 7);
    EXPECT_EQ(evs[1].kind, HostInputKind::Resized);
    EXPECT_EQ(evs[1].width, 20);
    EXPECT_EQ(evs[2].kind, HostInputKind::Resized);
    EXPECT_EQ(evs[2].height, 30);
}

TEST_F(HeadlessWindows, InjectedInputComesOutInOrderWithWindowAndTime) {
    HostWindow* a = Open(50, 50);
    HostWindow* b = Open(50, 50);
    Task* main = CurrentTask();
    int bit = main->AllocSignal();
    // From here on, queued input sets this bit of the main task; SetSignal(0, 0) below reads the
    // bits without changing them.
    HostSetInputSignal(main, 1u << bit);

    HostInjectMouseMove(a, 3, 4);
    HostInjectButton(a, HOST_BUTTON_LEFT, true, 5, 6);
    HostInjectKey(a, SDL_SCANCODE_Q, true);
    HostInjectButton(a, HOST_BUTTON_LEFT, false, 5, 6);
    // Two wheel steps at once become two events of -1 each, so the seven calls here give eight
    // events.
    HostInjectWheel(b, -2, 1, 1);
    HostInjectDrop(b, {"/tmp/one", "/tmp/two"}, 9, 9);
    HostInjectWindowEvent(b, HostInputKind::CloseRequest);
    EXPECT_EQ(main->SetSignal(0, 0) & (1u << bit), 1u << bit) << "queued input signals the task";

    std::vector<HostInputEvent> evs = Drain();
    std::vector<HostInputKind> kinds;
    for (auto& e : evs) kinds.push_back(e.kind);
    using K = HostInputKind;
    EXPECT_EQ(kinds, (std::vector<K>{K::MouseMove, K::ButtonDown, K::KeyDown, K::ButtonUp, K::Wheel, K::Wheel,
                                     K::Drop, K::CloseRequest}));
    EXPECT_EQ(evs[0].window, a);
    EXPECT_EQ(evs[1].button, HOST_BUTTON_LEFT);
    EXPECT_EQ(evs[2].qualifiers & QUAL_LBUTTON, QUAL_LBUTTON) << "key while the button is held";
    // The qualifiers of a release already lack the button let go, while the key press before it
    // still carries it.
    EXPECT_EQ(evs[3].qualifiers & QUAL_LBUTTON, 0u);
    EXPECT_EQ(evs[4].wheel, -1);
    EXPECT_EQ(evs[6].files, (std::vector<std::string>{"/tmp/one", "/tmp/two"}));
    EXPECT_EQ(evs[7].window, b);
    for (size_t i = 1; i < evs.size(); ++i) EXPECT_GE(evs[i].timeUs, evs[i - 1].timeUs);
    int x = 0, y = 0;
    // The position comes from the button events at (5, 6), which came after the move to (3, 4), so
    // clicks update the pointer position as well.
    HostGetMousePos(a, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);

    // Input is detached from the task before the bit is freed; otherwise later input would set a
    // bit that may by then serve another purpose.
    HostSetInputSignal(nullptr, 0);
    main->FreeSignal(bit);
}

TEST_F(HeadlessWindows, KeyReleaseRepeatsItsPressAcrossKeymapAndShiftChanges) {
    HostWindow* w = Open(10, 10);
    // The key is pressed under the first keymap and released under the German one, where Z and Y
    // change places. The release must still say 'z', or a program would see 'z' go down and 'y'
    // come up.
    HostInjectKey(w, SDL_SCANCODE_Z, true);
    ASSERT_TRUE(HostSetKeymap("de"));
    HostInjectKey(w, SDL_SCANCODE_Z, false);
    HostInjectKey(w, SDL_SCANCODE_Z, true);
    HostInjectKey(w, SDL_SCANCODE_LSHIFT, true);
    HostInjectKey(w, SDL_SCANCODE_Z, false);  // shift now held: still 'y'
    HostInjectKey(w, SDL_SCANCODE_A, true);
    HostInjectKey(w, SDL_SCANCODE_LSHIFT, false);
    HostInjectKey(w, SDL_SCANCODE_A, false);  // shift gone: still 'A'
    EXPECT_FALSE(HostSetKeymap("xx"));

    std::vector<HostInputEvent> evs = Drain();
    struct Want {
        HostInputKind kind;
        int raw, chr;
    };
    using K = HostInputKind;
    // The raw key stays 0x31 for the same physical key under both keymaps; only the character
    // differs. The shift key has a raw key but no character, given as -1.
    std::vector<Want> want = {{K::KeyDown, 0x31, 'z'}, {K::KeyUp, 0x31, 'z'},    {K::KeyDown, 0x31, 'y'},
                              {K::KeyDown, 0x60, -1},  {K::KeyUp, 0x31, 'y'},    {K::KeyDown, 0x20, 'A'},
                              {K::KeyUp, 0x60, -1},    {K::KeyUp, 0x20, 'A'}};
    ASSERT_EQ(evs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(evs[i].kind, want[i].kind) << i;
        EXPECT_EQ(evs[i].rawKey, want[i].raw) << i;
        EXPECT_EQ(evs[i].chr, want[i].chr) << i;
    }
    // Unlike the character, the qualifiers are not remembered from the press: they tell the state
    // at the event, so A goes down with the left shift and comes up without it.
    EXPECT_EQ(evs[5].qualifiers & QUAL_SHIFT, QUAL_LSHIFT);
    EXPECT_EQ(evs[7].qualifiers & QUAL_SHIFT, 0u);
}

TEST_F(HeadlessWindows, KeysTypeThroughTheKeymapAndItsRules) {
    HostWindow* w = Open(10, 10);
    struct Case {
        std::vector<int> hold;  // modifiers pressed first
        int scancode;
        int raw, chr;
        uint32_t quals;  // expected qualifier bits (among those checked)
    };
    // Control turns a letter into its control code, here 'c' (0x63) into 3, while the command key
    // leaves the letter alone and shows only in the qualifiers. F13 has neither a raw key nor a
    // character and still gives an event.
    const Case cases[] = {
        {{}, SDL_SCANCODE_A, 0x20, 'a', 0},
        {{SDL_SCANCODE_LCTRL}, SDL_SCANCODE_C, 0x33, 3, QUAL_CONTROL},   // Ctrl-C
        {{SDL_SCANCODE_RGUI}, SDL_SCANCODE_H, 0x25, 'h', QUAL_RCOMMAND}, // Amiga-H still types h
        {{}, SDL_SCANCODE_ESCAPE, 0x45, 27, 0},
        {{}, SDL_SCANCODE_RETURN, 0x44, '\r', 0},
        {{}, SDL_SCANCODE_SPACE, 0x40, ' ', 0},
        {{}, SDL_SCANCODE_UP, 0x4C, KEYCHAR_CSI, 0},
        {{}, SDL_SCANCODE_F12, 0x6F, KEYCHAR_CSI, 0},
        {{}, SDL_SCANCODE_KP_7, 0x3D, '7', QUAL_NUMERICPAD},
        {{SDL_SCANCODE_CAPSLOCK}, SDL_SCANCODE_B, 0x35, 'B', QUAL_CAPSLOCK},
        {{}, SDL_SCANCODE_F13, RAWKEY_NONE, KEYCHAR_NONE, 0},
    };
    for (const Case& c : cases) {
        for (int m : c.hold) HostInjectKey(w, m, true);
        // Drops the events of the modifier presses, so that just the key under test remains to be
        // counted.
        Drain();
        HostInjectKey(w, c.scancode, true);
        std::vector<HostInputEvent> evs = Drain();
        ASSERT_EQ(evs.size(), 1u);
        EXPECT_EQ(evs[0].rawKey, c.raw) << c.scancode;
        EXPECT_EQ(evs[0].chr, c.chr) << c.scancode;
        // Only the expected bits are compared; an additional qualifier would pass here. One left
        // over at the end is caught by the check after the loop.
        EXPECT_EQ(evs[0].qualifiers & c.quals, c.quals) << c.scancode;
        HostInjectKey(w, c.scancode, false);
        for (int m : c.hold) HostInjectKey(w, m, false);
        // B is the one case that uses Caps Lock. Its release above does not undo the toggle, so a
        // second press and release is needed, or the qualifier would stay set for the cases that
        // follow.
        if (c.scancode == SDL_SCANCODE_B) {  // Caps Lock toggles: switch it off again
            HostInjectKey(w, SDL_SCANCODE_CAPSLOCK, true);
            HostInjectKey(w, SDL_SCANCODE_CAPSLOCK, false);
        }
        Drain();
    }
    EXPECT_EQ(HostCurrentQualifiers(), 0u);

    // A held key pressed again is a repeat.
    HostInjectKey(w, SDL_SCANCODE_X, true);
    HostInjectKey(w, SDL_SCANCODE_X, true);
    std::vector<HostInputEvent> evs = Drain();
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].qualifiers & QUAL_REPEAT, 0u);
    EXPECT_EQ(evs[1].qualifiers & QUAL_REPEAT, QUAL_REPEAT);
}

TEST_F(HeadlessWindows, TextInputBecomesLatin1KeyPairs) {
    HostWindow* w = Open(10, 10);
    // The escape \xAC ends before the x because x is no hexadecimal digit. E acute is U+00E9 and
    // fits in one Latin-1 byte; the euro sign, U+20AC, does not and is dropped whole, which leaves
    // two characters with two events each.
    HostInjectText(w, "\xC3\xA9\xE2\x82\xACx");  // e acute, euro sign, x
    std::vector<HostInputEvent> evs = Drain();
    ASSERT_EQ(evs.size(), 4u) << "the euro sign has no Latin-1 form";
    EXPECT_EQ(evs[0].kind, HostInputKind::KeyDown);
    EXPECT_EQ(evs[0].chr, 0xE9);
    // Text does not come from a particular key, so these pairs carry a character and no raw key.
    EXPECT_EQ(evs[0].rawKey, RAWKEY_NONE);
    EXPECT_EQ(evs[1].kind, HostInputKind::KeyUp);
    EXPECT_EQ(evs[1].chr, 0xE9);
    EXPECT_EQ(evs[2].chr, 'x');
}

TEST_F(HeadlessWindows, ClosingAWindowDropsOnlyItsQueuedEvents) {
    HostWindow* a = Open(10, 10);
    HostWindow* b = Open(10, 10);
    HostInjectMouseMove(a, 1, 1);
    HostInjectMouseMove(b, 2, 2);
    HostInjectMouseMove(a, 3, 3);
    // The closed window's events lie on both sides of the other window's, so they must be picked
    // out one by one. If they stayed, a poll would hand out a pointer to a window that is closed.
    HostCloseWindow(a);
    std::vector<HostInputEvent> evs = Drain();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].window, b);
    EXPECT_EQ(HostWindows(), std::vector<HostWindow*>{b});
}

TEST_F(HeadlessWindows, ActivationTellsTheOldWindowFirstAndOpeningActiveIsSilent) {
    HostWindow* a = Open(10, 10, true);
    EXPECT_TRUE(a->active());
    // The window reports itself active but queues no Activate event, since the caller asked for it
    // when opening.
    EXPECT_TRUE(Drain().empty());
    HostWindow* b = Open(10, 10);
    HostActivateWindow(b, true);
    std::vector<HostInputEvent> evs = Drain();
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].kind, HostInputKind::Deactivate);
    EXPECT_EQ(evs[0].window, a);
    EXPECT_EQ(evs[1].kind, HostInputKind::Activate);
    EXPECT_EQ(evs[1].window, b);
    EXPECT_FALSE(a->active());
    EXPECT_TRUE(b->active());
}

// ---------------------------------------------------------------------------
// Frame pacing on the virtual clock. The wait callback moves the clock, so
// each wait takes exactly the time asked for.

struct Waits {
    // The length of each wait in microseconds, in order, so that a test can check how many waits a
    // frame took and how long they were.
    std::vector<uint64_t> us;
    static void Wait(uint64_t us, void* ctx) {
        // The function is static to fit a plain callback pointer, so the object comes back through
        // ctx; the tests pass the address of their Waits along with the callback.
        static_cast<Waits*>(ctx)->us.push_back(us);
        VirtualClockAdvance(us);
    }
};

class FrameSync : public HeadlessWindows {
protected:
    void SetUp() override {
        HeadlessWindows::SetUp();
        VirtualClockOn();
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the real clock is back before the video part shuts
        // down.
        VirtualClockOff();
        HeadlessWindows::TearDown();
    }
    // True in the first whole microsecond at or after a tick of an hz display. At 60 Hz the first
    // tick falls at 16666.67 us: 16667 * 60 = 1000020 leaves 20, below 60, while 16666 leaves
    // 999960 and 16668 leaves 80.
    static bool OnVblank(uint64_t t, uint64_t hz) { return (t * hz) % 1000000u < hz; }
};

TEST_F(FrameSync, LimitBelowMonitorWaitsForVblankThenTheRestOfTheFrame) {
    const uint64_t start = NowUs();
    uint64_t last = start;
    // A quarter of the 40 ms frame is already spent. If the vertical blank then comes after 6667
    // us, 16 whole milliseconds have passed, the second wait takes 24, and the frame ends at 40667
    // us.
    VirtualClockAdvance(10000);
    Waits w;
    HostWaitFrameSync({25, 60, true}, &last, &Waits::Wait, &w);
    ASSERT_EQ(w.us.size(), 2u);
    // One period at 60 Hz is 16666.67 us, so the wait for the next tick is at most 16667.
    EXPECT_LE(w.us[0], 16667u);
    EXPECT_GE(w.us[0], 1u);
    // Whole milliseconds: the frame ends 40 ms after the last one, plus
    // at most the fraction of a millisecond that the count dropped.
    EXPECT_GE(last - start, 40000u);
    EXPECT_LT(last - start, 41000u);
    EXPECT_EQ(last, NowUs());
    EXPECT_EQ(w.us[1] % 1000, 0u);
}

TEST_F(FrameSync, VblankWaitEndsOnAMonitorTick) {
    uint64_t last = NowUs();
    Waits w;
    HostWaitFrameSync({60, 60, false}, &last, &Waits::Wait, &w);
    ASSERT_EQ(w.us.size(), 1u) << "limit off: only the vertical blank";
    EXPECT_TRUE(OnVblank(NowUs(), 60));
    EXPECT_NE(last, NowUs()) << "the frame time is kept only with the limit on";
}

TEST_F(FrameSync, LimitAboveMonitorSkipsTheVblankAndPacesAtItsRate) {
    Waits w;
    uint64_t last = NowUs();
    // At 100 frames a second a frame takes 10000 us, shorter than the monitor's period, so waiting
    // for the vertical blank as well would make the limit unreachable. Each round starts where the
    // last one ended, which gives one full wait a frame.
    for (int frame = 0; frame < 5; ++frame) HostWaitFrameSync({100, 60, true}, &last, &Waits::Wait, &w);
    ASSERT_EQ(w.us.size(), 5u);
    for (uint64_t us : w.us) EXPECT_EQ(us, 10000u);
}

TEST_F(FrameSync, AWholeSecondLateGetsNoLimitWait) {
    uint64_t last = NowUs();
    VirtualClockAdvance(1000000);
    Waits w;
    HostWaitFrameSync({100, 60, true}, &last, &Waits::Wait, &w);
    EXPECT_TRUE(w.us.empty());
    // The frame time jumps to the present instead of moving on by 10 ms, so the lost second is not
    // made up by a burst of frames without waits.
    EXPECT_EQ(last, NowUs());
}

TEST_F(FrameSync, NoWaitModePresentsButNeverWaits) {
    HostWindow* win = Open(8, 8);
    HostPresentAll();
    HostClearPresentLog();
    HostSetFrameSyncNoWait(true);
    uint64_t last = NowUs();
    // Moves the clock away from the old frame time, so that the check of last below proves it was
    // updated and not just left alone.
    VirtualClockAdvance(3000);
    Waits w;
    win->FillRect(0, 0, 2, 2, kRed);
    HostWaitFrameSync({25, 60, true}, &last, &Waits::Wait, &w);
    EXPECT_TRUE(w.us.empty());
    EXPECT_EQ(last, NowUs());
    EXPECT_EQ(HostPresentLog().size(), 1u);
}

TEST_F(FrameSync, DefaultWaitSleepsOnTheTimerDevice) {
    uint64_t start = NowUs();
    uint64_t last = start;
    std::thread clock([] {
        // Holds the clock until the frame wait has queued its request on the timer device. The
        // step of 10000 us is then one full frame at 100 a second and ends the wait.
        TimerWaitPending(1);
        VirtualClockAdvance(10000);
    });
    HostWaitFrameSync({100, 60, true}, &last);
    clock.join();
    EXPECT_EQ(last, start + 10000);
}

// ---------------------------------------------------------------------------

TEST_F(HeadlessWindows, VirtualScreenAndItsDisplayModes) {
    HostScreenInfo si = HostGetScreenInfo(nullptr);
    EXPECT_EQ(si.width, 1920);
    EXPECT_EQ(si.height, 1080);
    EXPECT_EQ(si.depth, 32);
    EXPECT_EQ(si.refreshHz, 60);

    std::vector<HostDisplayMode> modes = HostListDisplayModes();
    ASSERT_FALSE(modes.empty());
    // The screen's own size, depth and rate come first; the others are not larger in either
    // direction and do not repeat it.
    EXPECT_EQ(modes[0], (HostDisplayMode{1920, 1080, 32, 60}));
    for (size_t i = 1; i < modes.size(); ++i) {
        EXPECT_LE(modes[i].width, 1920);
        EXPECT_LE(modes[i].height, 1080);
        EXPECT_NE(modes[i], modes[0]);
        EXPECT_LE(modes[i].width * modes[i].height, modes[i - 1].width * modes[i - 1].height) << "largest first";
    }

    HostHeadlessConfig c = HostHeadlessSettings();
    c.screenWidth = 800;
    c.screenHeight = 600;
    c.depth = 24;
    HostHeadlessConfigure(c);
    modes = HostListDisplayModes();
    // The list follows the configured screen: of the smaller sizes only 640 by 480 is left, and
    // both entries take the depth of 24.
    EXPECT_EQ(modes, (std::vector<HostDisplayMode>{{800, 600, 24, 60}, {640, 480, 24, 60}}));
    // 640 by 1024 is taller than the screen and larger in area than the entry before it, so
    // neither the size filter nor the sorting may touch a list set by hand.
    c.modes = {{800, 600, 32, 60}, {640, 1024, 32, 60}, {800, 600, 16, 60}};
    HostHeadlessConfigure(c);
    EXPECT_EQ(HostListDisplayModes(), c.modes) << "a configured list is given as it is";
}

TEST(HeadlessScreenSize, ComesFromTheEnvironment) {
    // The variable must be set before the video part starts, which is why this test starts it
    // itself and does not use the fixture.
    setenv("VANTALOOM_SCREEN", "1024x768", 1);
    ASSERT_TRUE(HostVideoInit(HostVideoBackend::Headless));
    HostScreenInfo si = HostGetScreenInfo(nullptr);
    HostVideoShutdown();
    // A value that is no size is an error that names it, not the default.
    setenv("VANTALOOM_SCREEN", "1024x", 1);
    EXPECT_FALSE(HostVideoInit(HostVideoBackend::Headless));
    EXPECT_FALSE(HostVideoActive());
    EXPECT_EQ(HostVideoInitError(), "VANTALOOM_SCREEN=1024x (not WIDTHxHEIGHT, each 1 to 32767)");
    unsetenv("VANTALOOM_SCREEN");
    ASSERT_TRUE(HostVideoInit(HostVideoBackend::Headless));
    HostScreenInfo def = HostGetScreenInfo(nullptr);
    HostVideoShutdown();
    // A start that succeeds clears the message of the one that failed before it.
    EXPECT_EQ(HostVideoInitError(), "");
    EXPECT_EQ(si.width, 1024);
    EXPECT_EQ(si.height, 768);
    EXPECT_EQ(def.width, 1920);
    EXPECT_EQ(def.height, 1080);
}

TEST(VideoBackend, ChosenByTheEnvironment) {
    const char* names[] = {"VANTALOOM_HEADLESS", "SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    // An optional keeps a variable that was not set apart from one set to an empty text. The
    // values are copied because the pointer from getenv may not outlive the setenv calls below.
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    struct Case {
        const char* headless;
        const char* driver;
        const char* display;
        const char* wayland;
        HostVideoBackend want;
    };
    // A headless value of "1" wins over a display, while "0" counts as not asked for. A display or
    // a driver name is enough for SDL, and empty values count as not set.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, HostVideoBackend::Headless},
        {nullptr, nullptr, ":0", nullptr, HostVideoBackend::Sdl},
        {nullptr, nullptr, nullptr, "wayland-0", HostVideoBackend::Sdl},
        {nullptr, "dummy", nullptr, nullptr, HostVideoBackend::Sdl},
        {"1", nullptr, ":0", nullptr, HostVideoBackend::Headless},
        {"0", nullptr, ":0", nullptr, HostVideoBackend::Sdl},
        {nullptr, "", "", nullptr, HostVideoBackend::Headless},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.headless, c.driver, c.display, c.wayland};
        // Each case sets or removes all four variables, so nothing of the case before it remains.
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(HostVideoBackendFromEnvironment(), c.want)
            << (c.headless ? c.headless : "-") << " " << (c.driver ? c.driver : "-") << " "
            << (c.display ? c.display : "-");
    }
    // Later tests in the same process read the same environment, so it is put back, and variables
    // that were not there are removed again.
    for (int i = 0; i < 4; ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST_F(HeadlessWindows, OwnScreenHoldsWindowsAndStaysWhileOneIsOpen) {
    HostScreen* s = HostOpenScreen(800, 600, 32, "VANTALOOM.1");
    ASSERT_NE(s, nullptr);
    HostScreenInfo si = HostGetScreenInfo(s);
    EXPECT_EQ(si.width, 800);
    EXPECT_EQ(si.height, 600);
    HostWindowSpec spec;
    spec.width = 100;
    spec.height = 80;
    spec.screen = s;
    HostWindow* w = HostOpenWindow(spec);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->screen(), s);
    EXPECT_EQ(HostScreenWindows(s), std::vector<HostWindow*>{w});
    // The refused call leaves the screen and its window usable; the same call succeeds once the
    // window is closed.
    EXPECT_FALSE(HostCloseScreen(s)) << "a window is still on it";
    HostCloseWindow(w);
    EXPECT_TRUE(HostCloseScreen(s));
}

TEST_F(HeadlessWindows, BordersAreConfigurableAndAbsentWhenBorderless) {
    HostHeadlessConfig c = HostHeadlessSettings();
    // Set before any window is opened, as the framed window below is expected to get these
    // borders.
    c.borders = {2, 30, 3, 5};
    HostHeadlessConfigure(c);
    EXPECT_EQ(HostDefaultBorders(), (HostBorders{2, 30, 3, 5}));
    HostWindow* framed = Open(10, 10);
    EXPECT_EQ(framed->borders(), (HostBorders{2, 30, 3, 5}));
    HostWindowSpec spec;
    spec.borderless = true;
    HostWindow* bare = HostOpenWindow(spec);
    EXPECT_EQ(bare->borders(), HostBorders{});
    spec.width = 0;
    EXPECT_EQ(HostOpenWindow(spec), nullptr);
}

TEST_F(HeadlessWindows, DragAreasComeBeforeSizeAreas) {
    HostWindowSpec spec;
    spec.width = 100;
    spec.height = 100;
    spec.borderless = true;
    HostWindow* w = HostOpenWindow(spec);
    // The areas are x, y, width and height. The drag strip takes rows 0 to 9 and the size strip
    // columns 90 to 99, so they share the corner that (95, 5) lies in.
    HostSetWindowRegions(w, {{0, 0, 100, 10}}, {{90, 0, 10, 100}});
    EXPECT_EQ(HostHitTest(w, 95, 5), HostHit::Drag) << "in both: drag";
    EXPECT_EQ(HostHitTest(w, 95, 50), HostHit::Size);
    EXPECT_EQ(HostHitTest(w, 100, 50), HostHit::None) << "right edge is outside";
    EXPECT_EQ(HostHitTest(w, 50, 50), HostHit::None);
    // Empty lists take the earlier areas away.
    HostSetWindowRegions(w, {}, {});
    EXPECT_EQ(HostHitTest(w, 95, 5), HostHit::None);
}

TEST_F(HeadlessWindows, ReadScreenComposesTheWindowsBackToFront) {
    HostWindowSpec spec;
    spec.x = 10;
    spec.y = 10;
    spec.width = 4;
    spec.height = 4;
    HostWindow* back = HostOpenWindow(spec);
    spec.x = 12;
    HostWindow* front = HostOpenWindow(spec);
    back->FillRect(0, 0, 4, 4, kRed);
    front->FillRect(0, 0, 4, 4, kGreen);

    uint32_t out[3 * 8];
    ASSERT_TRUE(HostReadScreen(nullptr, 9, 10, 8, 3, out, 8));
    // The back window covers columns 10 to 13 and the front one, opened later, 12 to 15. The area
    // starts at column 9, so it shows one empty column, two red ones, four green ones where the
    // front window hides the back, and an empty one.
    const uint32_t want[8] = {0, kRed, kRed, kGreen, kGreen, kGreen, kGreen, 0};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 8; ++col) EXPECT_EQ(out[row * 8 + col], want[col]) << row << "," << col;

    EXPECT_FALSE(HostReadScreen(nullptr, 0, 0, 8, 1, out, 4)) << "rows shorter than the area";
    EXPECT_FALSE(HostReadScreen(nullptr, 0, 0, 0, 1, out, 8)) << "an empty area";
}

// A window that reaches past the screen's edges still shows its pixels
// there: an area around it reads them, and nothing beside it.
TEST_F(HeadlessWindows, ReadScreenReadsPastTheScreensEdges) {
    const HostScreenInfo screen = HostGetScreenInfo(nullptr);
    const struct {
        const char* edge;
        int x, y;
    } edges[] = {{"right", screen.width - 2, 10}, {"bottom", 10, screen.height - 2}, {"left", -2, 10}, {"top", 10, -2}};
    for (const auto& e : edges) {
        SCOPED_TRACE(e.edge);
        HostWindowSpec spec;
        spec.x = e.x;
        spec.y = e.y;
        spec.width = spec.height = 4;
        HostWindow* w = HostOpenWindow(spec);
        ASSERT_NE(w, nullptr);
        w->FillRect(0, 0, 4, 4, kGreen);
        uint32_t out[6 * 6];
        // A value that neither the window nor the empty screen gives, so that a pixel the call
        // fails to write is noticed.
        std::fill(std::begin(out), std::end(out), 0xDEADu);
        // The area is one pixel larger than the window on each side. For the right edge it runs
        // from column 1917 to 1922 while the screen ends at 1919, so part of the window and of the
        // empty ring lies off the screen.
        ASSERT_TRUE(HostReadScreen(nullptr, w->x() - 1, w->y() - 1, 6, 6, out, 6));
        for (int row = 0; row < 6; ++row) {
            for (int col = 0; col < 6; ++col) {
                const bool inside = row >= 1 && row <= 4 && col >= 1 && col <= 4;
                EXPECT_EQ(out[row * 6 + col], inside ? kGreen : 0u) << row << "," << col;
            }
        }
        HostCloseWindow(w);
    }
}

// Windows around the area that share no pixel with it (beside it on the
// same rows, above or below on the same columns, or neither) read as
// nothing; one that meets it reads where it meets it.
TEST_F(HeadlessWindows, ReadScreenLeavesOutWindowsBesideTheArea) {
    const struct {
        const char* where;
        int x, y;
    } around[] = {{"left", 5, 21}, {"right", 40, 21}, {"above", 21, 5}, {"below", 21, 40}, {"apart", 40, 40}};
    for (const auto& a : around) {
        HostWindowSpec spec;
        spec.x = a.x;
        spec.y = a.y;
        spec.width = spec.height = 4;
        HostOpenWindow(spec)->FillRect(0, 0, 4, 4, kRed);
    }
    HostWindowSpec spec;
    // Covers columns 26 to 29 and rows 22 to 25. The area read is columns 20 to 27 and rows 20 to
    // 23, so they share a 2 by 2 corner, columns 6 and 7 of rows 2 and 3 in the output.
    spec.x = 26;
    spec.y = 22;
    spec.width = spec.height = 4;
    HostOpenWindow(spec)->FillRect(0, 0, 4, 4, kGreen);
    uint32_t out[8 * 4];
    std::fill(std::begin(out), std::end(out), 0xDEADu);
    ASSERT_TRUE(HostReadScreen(nullptr, 20, 20, 8, 4, out, 8));
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 8; ++col)
            EXPECT_EQ(out[row * 8 + col], row >= 2 && col >= 6 ? kGreen : 0u) << row << "," << col;
    }
}

TEST_F(HeadlessWindows, PointersAreCheckedAndFreedSafely) {
    HostWindow* w = Open(10, 10);
    uint32_t px[4] = {0xFFFFFFFFu, 0, 0, 0xFF000000u};
    EXPECT_EQ(HostCreateCursor(px, 0, 2, 0, 0), nullptr);
    // The array holds four pixels only, so the size has to be refused before any pixel is read.
    EXPECT_EQ(HostCreateCursor(px, HOST_POINTER_MAX + 1, 1, 0, 0), nullptr);
    // A width of 2 allows a hot spot at column 0 or 1.
    EXPECT_EQ(HostCreateCursor(px, 2, 2, 2, 0), nullptr) << "hot spot outside";
    EXPECT_EQ(HostCreateCursor(nullptr, 2, 2, 0, 0), nullptr);
    HostCursor* c = HostCreateCursor(px, 2, 2, 1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pixels[3], 0xFF000000u);

    HostSetWindowPointer(w, HostPointerKind::Image, c);
    EXPECT_EQ(w->pointerKind(), HostPointerKind::Image);
    EXPECT_EQ(w->pointerImage(), c);
    // Freeing also takes the pointer away from the window that uses it, which falls back to the
    // default kind instead of keeping a pointer to freed memory.
    HostFreeCursor(c);
    EXPECT_EQ(w->pointerKind(), HostPointerKind::Default) << "no window keeps a freed pointer";
    EXPECT_EQ(w->pointerImage(), nullptr);
    // Asking for an image without giving one means the default pointer, so the Image kind does not
    // stand with a null image.
    HostSetWindowPointer(w, HostPointerKind::Image, nullptr);
    EXPECT_EQ(w->pointerKind(), HostPointerKind::Default);
    HostSetWindowPointer(w, HostPointerKind::Busy);
    EXPECT_EQ(w->pointerKind(), HostPointerKind::Busy);

    // Row 20 lies below the window's 10 rows. The position is reported as given and not clipped to
    // the window, and the warp arrives as an ordinary mouse move.
    HostWarpPointer(w, 4, 20);
    HostInputEvent ev;
    ASSERT_TRUE(HostPollInput(&ev));
    EXPECT_EQ(ev.kind, HostInputKind::MouseMove);
    EXPECT_EQ(ev.x, 4);
    EXPECT_EQ(ev.y, 20);
}

}  // namespace
