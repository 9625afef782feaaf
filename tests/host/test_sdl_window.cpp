// The SDL path of the host windows, run on SDL's "dummy" video driver so
// that it needs no display: events are pushed into SDL's queue as a
// desktop would deliver them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/keymap.h"
#include "host/task.h"
#include "host/video.h"
#include "host/window.h"

namespace {

using namespace vlhost;

// Each test gets a fresh 40 x 30 window. The helpers push SDL events carrying that window's id,
// and Drain hands back the host events they were turned into.
class SdlWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads the variable when its video starts, so it must be set before HostVideoInit.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!HostVideoInit(HostVideoBackend::Sdl)) GTEST_SKIP() << "SDL's dummy video driver is not available";
        HostWindowSpec spec;
        spec.width = 40;
        spec.height = 30;
        spec.title = "sdl";
        win = HostOpenWindow(spec);
        ASSERT_NE(win, nullptr);
        ASSERT_NE(win->sdlWindow(), nullptr);
        id = SDL_GetWindowID(win->sdlWindow());
        Drain();  // whatever the driver reported about the new window
    }
    void TearDown() override {
        // TearDown also runs when SetUp skipped the test, and then there is no video to shut down.
        if (HostVideoActive()) HostVideoShutdown();
        unsetenv("SDL_VIDEODRIVER");
    }

    // Polls until the host has nothing left, which also takes in the SDL events pushed so far.
    // Tests look at the window's new size after this.
    std::vector<HostInputEvent> Drain() {
        std::vector<HostInputEvent> out;
        HostInputEvent ev;
        while (HostPollInput(&ev)) out.push_back(ev);
        return out;
    }

    // Sends the key alone. A desktop delivers the typed character as a separate text event, so a
    // test calls Text after the press of a key that yields one.
    void Key(bool down, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod, bool repeat = false) {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.windowID = id;
        ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        ev.key.repeat = repeat;
        ev.key.keysym.scancode = sc;
        ev.key.keysym.sym = sym;
        ev.key.keysym.mod = mod;
        SDL_PushEvent(&ev);
    }
    void Text(const char* utf8) {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = SDL_TEXTINPUT;
        ev.text.windowID = id;
        // The event holds its text in a fixed array; the copy is cut to fit and always terminated.
        SDL_strlcpy(ev.text.text, utf8, sizeof ev.text.text);
        SDL_PushEvent(&ev);
    }
    void WindowEvent(uint8_t what, int a = 0, int b = 0) {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = SDL_WINDOWEVENT;
        ev.window.windowID = id;
        ev.window.event = what;
        ev.window.data1 = a;
        ev.window.data2 = b;
        SDL_PushEvent(&ev);
    }
    void Drop(uint32_t type, const char* file) {
        SDL_Event ev;
        SDL_zero(ev);
        ev.type = type;
        ev.drop.windowID = id;
        // SDL leaves it to the receiver of a drop event to free the name, so it must come from
        // SDL's allocator. The begin and complete events carry none.
        ev.drop.file = file ? SDL_strdup(file) : nullptr;
        SDL_PushEvent(&ev);
    }

    HostWindow* win = nullptr;
    uint32_t id = 0;
};

TEST_F(SdlWindows, PresentUploadsOncePerFrame) {
    // Presents and forgets the window's first contents, so the log holds nothing but the two fills
    // below.
    HostPresentAll();
    HostClearPresentLog();
    win->FillRect(1, 1, 5, 5, 0xFFFF0000u);
    win->FillRect(20, 20, 2, 2, 0xFFFF0000u);
    HostPresentAll();
    std::vector<HostPresentRecord> log = HostPresentLog();
    ASSERT_EQ(log.size(), 1u);
    // The one upload covers both fills: from pixel 1 to pixel 20 + 2 - 1 = 21 on each axis.
    EXPECT_EQ(log[0].rect, (HostRect{1, 1, 21, 21}));
    EXPECT_EQ(win->ReadPixel(5, 5), 0xFFFF0000u);
}

TEST_F(SdlWindows, ShownPixelsIgnoreTheAlphaByte) {
    // The screen format leaves the alpha byte 0; it must not make the
    // picture transparent.
    win->FillRect(0, 0, 40, 30, 0x0000FF00u);
    HostPresentAll();
    // Reads back what the renderer shows. ReadPixel would look at the window's own pixels, which
    // hold the colour whether or not it gets drawn.
    SDL_Renderer* r = SDL_GetRenderer(win->sdlWindow());
    ASSERT_NE(r, nullptr);
    uint32_t px = 0;
    SDL_Rect one{3, 3, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(r, &one, SDL_PIXELFORMAT_ARGB8888, &px, 4), 0) << SDL_GetError();
    EXPECT_EQ(px & 0x00FFFFFFu, 0x0000FF00u);
}

TEST_F(SdlWindows, KeyTakesItsCharacterFromTextInputAndReleaseRepeatsIt) {
    Key(true, SDL_SCANCODE_A, 'a', KMOD_LSHIFT);
    Text("A");
    Key(false, SDL_SCANCODE_A, 'a', KMOD_NONE);          // shift already up
    Key(true, SDL_SCANCODE_C, 'c', KMOD_LCTRL);          // no text comes with control
    Key(false, SDL_SCANCODE_C, 'c', KMOD_LCTRL);
    Key(true, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE);  // no character: table key
    Key(true, SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_NONE, true);
    Key(true, SDL_SCANCODE_APOSTROPHE, 0xE4, KMOD_NONE);  // a German layout's key
    Text("\xC3\xA4");
    Text("\xC3\xA9");  // typed by an input method: no key of its own
    std::vector<HostInputEvent> evs = Drain();

    struct Want {
        HostInputKind kind;
        int raw, chr;
    };
    using K = HostInputKind;
    // Ten SDL events give nine host events: the texts for A and the apostrophe key merge into
    // their key presses, which saves two, and the input method's text becomes a press and a
    // release of its own, which adds one.
    std::vector<Want> want = {{K::KeyDown, 0x20, 'A'},         {K::KeyUp, 0x20, 'A'},
                              {K::KeyDown, 0x33, 3},           {K::KeyUp, 0x33, 3},
                              {K::KeyDown, 0x4F, KEYCHAR_CSI}, {K::KeyDown, 0x4F, KEYCHAR_CSI},
                              {K::KeyDown, 0x2A, 0xE4},        {K::KeyDown, RAWKEY_NONE, 0xE9},
                              {K::KeyUp, RAWKEY_NONE, 0xE9}};
    ASSERT_EQ(evs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(evs[i].kind, want[i].kind) << i;
        EXPECT_EQ(evs[i].rawKey, want[i].raw) << i;
        EXPECT_EQ(evs[i].chr, want[i].chr) << i;
        EXPECT_EQ(evs[i].window, win) << i;
    }
    // Event 0 is the shifted A, event 2 the control C and event 5 the second press of the left
    // arrow, the one flagged as a repeat.
    EXPECT_EQ(evs[0].qualifiers & QUAL_SHIFT, QUAL_LSHIFT);
    EXPECT_EQ(evs[2].qualifiers & QUAL_CONTROL, QUAL_CONTROL);
    EXPECT_EQ(evs[5].qualifiers & QUAL_REPEAT, QUAL_REPEAT);
}

TEST_F(SdlWindows, WindowEventsAndDropsBecomeHostEvents) {
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 50, 20);
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 50, 20);  // same size again: nothing new
    WindowEvent(SDL_WINDOWEVENT_MOVED, win->x(), win->y());  // the program's own move
    WindowEvent(SDL_WINDOWEVENT_CLOSE);
    Drop(SDL_DROPBEGIN, nullptr);
    Drop(SDL_DROPFILE, "/tmp/a b");
    Drop(SDL_DROPFILE, "/tmp/c");
    Drop(SDL_DROPCOMPLETE, nullptr);
    std::vector<HostInputEvent> evs = Drain();
    // Eight pushed events leave three: the repeated size and the unchanged position report
    // nothing, and the four drop events join into one that lists both files.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].kind, HostInputKind::Resized);
    EXPECT_EQ(evs[0].width, 50);
    EXPECT_EQ(win->width(), 50);
    EXPECT_EQ(win->height(), 20);
    EXPECT_EQ(evs[1].kind, HostInputKind::CloseRequest);
    EXPECT_EQ(evs[2].kind, HostInputKind::Drop);
    EXPECT_EQ(evs[2].files, (std::vector<std::string>{"/tmp/a b", "/tmp/c"}));
}

TEST_F(SdlWindows, TheProgramsOwnSizesReportedLateLeaveTheFramebufferAtTheLastOne) {
    // Two resizes before the next pass: SDL reports both sizes, and the
    // window system reports them once more when it has made them.
    HostSetWindowBox(win, win->x(), win->y(), 60, 30);
    // The second box is set before anything is drained, so the reports for width 60 are read when
    // the window is already 80 wide. Applying them would shrink it again.
    HostSetWindowBox(win, win->x(), win->y(), 80, 30);
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 60, 30);
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 80, 30);
    std::vector<HostInputEvent> evs = Drain();
    ASSERT_EQ(evs.size(), 2u);  // the program's own two reports
    EXPECT_EQ(evs[0].width, 60);
    EXPECT_EQ(evs[1].width, 80);
    EXPECT_EQ(win->width(), 80);
    // The user's size is taken, and so is one the program set before it.
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 50, 20);
    // 60 x 30 was swallowed above as a late echo. After the size from outside it counts as news
    // again, so a size must not be ignored for good.
    WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 60, 30);
    evs = Drain();
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].kind, HostInputKind::Resized);
    EXPECT_EQ(evs[1].width, 60);
    EXPECT_EQ(win->width(), 60);
}

TEST_F(SdlWindows, OwnScreenShowsItsWindowsAndRoutesClicksToTheOneUnderTheMouse) {
    std::vector<HostDisplayMode> modes = HostListDisplayModes();
    ASSERT_FALSE(modes.empty());
    HostScreen* s = HostOpenScreen(modes[0].width, modes[0].height, 32, "VANTALOOM.1");
    ASSERT_NE(s, nullptr) << SDL_GetError();
    HostWindowSpec spec;
    spec.screen = s;
    spec.x = 10;
    spec.y = 10;
    spec.width = 20;
    spec.height = 20;
    spec.activate = true;
    HostWindow* a = HostOpenWindow(spec);
    spec.x = 100;
    spec.activate = false;
    HostWindow* b = HostOpenWindow(spec);
    ASSERT_NE(b, nullptr);
    // A window on a screen of its own has no SDL window; the screen's single SDL window shows all
    // of them.
    EXPECT_EQ(b->sdlWindow(), nullptr);
    a->FillRect(0, 0, 20, 20, 0x00FF0000u);
    b->FillRect(0, 0, 20, 20, 0x000000FFu);
    HostPresentAll();

    SDL_Window* sw = nullptr;
    // SDL numbers its windows from 1, so trying the ids finds the screen's window as the one that
    // is not the fixture's.
    for (uint32_t sdlId = 1; sdlId < 64 && !sw; ++sdlId) {
        SDL_Window* cand = SDL_GetWindowFromID(sdlId);
        if (cand && cand != win->sdlWindow()) sw = cand;
    }
    ASSERT_NE(sw, nullptr);
    SDL_Renderer* r = SDL_GetRenderer(sw);
    uint32_t px[2] = {};
    // Window a covers columns 10 to 29 and b columns 100 to 119, both in rows 10 to 29, so each
    // point lies inside one of them.
    SDL_Rect at{15, 15, 1, 1}, at2{105, 15, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(r, &at, SDL_PIXELFORMAT_ARGB8888, &px[0], 4), 0);
    ASSERT_EQ(SDL_RenderReadPixels(r, &at2, SDL_PIXELFORMAT_ARGB8888, &px[1], 4), 0);
    EXPECT_EQ(px[0] & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(px[1] & 0xFFFFFFu, 0x0000FFu);

    // Discards what opening the screen and its windows queued, so the events counted below come
    // from the click alone.
    Drain();
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_MOUSEBUTTONDOWN;
    ev.button.windowID = SDL_GetWindowID(sw);
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.x = 103;
    ev.button.y = 12;
    SDL_PushEvent(&ev);
    std::vector<HostInputEvent> evs = Drain();
    // A click on the inactive window first moves the activation from a to b and then arrives as a
    // button event. Its position is relative to b: 103 - 100 = 3 and 12 - 10 = 2.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].kind, HostInputKind::Deactivate);
    EXPECT_EQ(evs[0].window, a);
    EXPECT_EQ(evs[1].kind, HostInputKind::Activate);
    EXPECT_EQ(evs[1].window, b);
    EXPECT_EQ(evs[2].kind, HostInputKind::ButtonDown);
    EXPECT_EQ(evs[2].window, b);
    EXPECT_EQ(evs[2].x, 3);
    EXPECT_EQ(evs[2].y, 2);

    // The screen refuses to close while windows are open on it, so both have to go first.
    EXPECT_FALSE(HostCloseScreen(s));
    HostCloseWindow(a);
    HostCloseWindow(b);
    EXPECT_TRUE(HostCloseScreen(s));
}

TEST_F(SdlWindows, MainTaskSleepsInSdlAndWakesForSignalsAndInput) {
    Task* main = CurrentTask();
    int bit = main->AllocSignal();
    int inputBit = main->AllocSignal();
    ASSERT_GE(inputBit, 0);
    // From here on arriving input raises this bit for the main task, which the second wait relies
    // on.
    HostSetInputSignal(main, 1u << inputBit);

    std::thread other([&] {
        // The delay gives the main task time to fall asleep, so that the signal has to wake it
        // from another thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        main->Signal(1u << bit);
    });
    EXPECT_EQ(main->Wait(1u << bit), 1u << bit);
    other.join();

    // An SDL event that arrives while the main task sleeps is turned into
    // input, whose signal ends the wait.
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WindowEvent(SDL_WINDOWEVENT_CLOSE);
    });
    EXPECT_EQ(main->Wait(1u << inputBit), 1u << inputBit);
    pusher.join();
    // The wait reports the signal without taking the event, so the close request is still queued.
    EXPECT_EQ(HostPendingInput(), 1u);

    // The input signal is withdrawn before its bit is freed; otherwise later input would raise a
    // bit that may belong to someone else.
    HostSetInputSignal(nullptr, 0);
    main->FreeSignal(bit);
    main->FreeSignal(inputBit);
}

}  // namespace
