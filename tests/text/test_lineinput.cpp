// InKeyStr with keys typed into the display's headless window: one batch
// of keys per pass over the window input, injected at the start of the
// pass, so that the keys of a batch arrive together as a fast typist's do.

#include <atomic>
#include <deque>
#include <functional>
#include <thread>

#include "display/compose.h"
#include "display/layeradd.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "host/window.h"
#include "image/bgpic.h"
#include "platform/eventpost.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "textobject_fixture.h"

namespace {

constexpr int32_t kAll = 0, kAlphanumerical = 1, kAlphabetical = 2, kNumerical = 3, kHexNumerical = 4;
constexpr int32_t kStartX = 16, kStartY = 10;

class LineInputTest : public TextObjectTest {
protected:
    void SetUp() override {
        TextObjectTest::SetUp();
        d = OpenDisplay(320, 100);
        window = d->window->window;
        Ok("Locate", {kStartX, kStartY});
        current = this;
    }
    void TearDown() override {
        current = nullptr;
        TextObjectTest::TearDown();
    }

    // Types keys into the window: "\n" is Return, "\r" Enter, "\b"
    // Backspace, "\t" Tab and " " the space bar.
    void Type(const std::string& keys) { vlhost::HostInjectTyping(window, keys); }

    // InKeyStr with the batches typed one per pass. A pass after the last
    // batch means the input still waits: Return ends it, and the test
    // fails.
    vltest::Result InKeyStr(std::initializer_list<vltest::Value> args, std::deque<std::string> typed) {
        batches = std::move(typed);
        cursors.clear();
        overrun = false;
        void (*const plugins)() = InputPassHook;
        InputPassHook = [] { current->Pass(); };
        vltest::Result r = h->Call("InKeyStr", args);
        InputPassHook = plugins;
        EXPECT_FALSE(overrun) << "the input waited for more keys";
        return r;
    }

    void Pass() {
        cursors.push_back({d->cursorX, d->cursorY});
        if (batches.empty()) {
            overrun = true;
            Type("\n");
            return;
        }
        Type(batches.front());
        batches.pop_front();
    }

    // The pixels of a topaz text drawn in the colour.
    std::vector<uint32_t> Topaz(const std::string& text, uint32_t colour = 0xFFFFFF) {
        texttest::Bitmap b(int(text.size()) * 8, 8, 0);
        RenderText(DefaultFont(), b.get(), nullptr, 0, 0, text.data(), int32_t(text.size()), 1, 0, nullptr,
                   int32_t(colour));
        return Pixels(b.get(), 0, 0, int(text.size()) * 8, 8);
    }

    static inline LineInputTest* current = nullptr;
    vlDisplay* d = nullptr;
    vlhost::HostWindow* window = nullptr;
    std::deque<std::string> batches;
    std::vector<std::pair<int32_t, int32_t>> cursors;  // at the start of each pass
    bool overrun = false;
};

TEST_F(LineInputTest, EachFilterTakesItsCharacters) {
    const struct {
        int32_t filter;
        const char* want;
    } cases[] = {
        {kAll, "a1 F -!"},     {kAlphanumerical, "a1 F "}, {kAlphabetical, "a F "},
        {kNumerical, "1"},     {kHexNumerical, "a1F"},     {9, ""},
    };
    for (const auto& c : cases) {
        vltest::Result r = InKeyStr({c.filter}, {"a1 F\t-!\n"});
        ASSERT_EQ(r.code, 0) << r.message;
        EXPECT_EQ(r[0], c.want) << c.filter;
    }
}

TEST_F(LineInputTest, LengthLimitAndBackspace) {
    const struct {
        const char* what;
        int32_t maxLength;
        std::deque<std::string> batches;
        const char* want;
    } cases[] = {
        {"three at most", 3, {"abcd", "e", "\b", "fg\n"}, "abf"},
        {"Backspace on an empty line", 0, {"\b\b", "x\b\b", "y\n"}, "y"},
        {"Enter", 0, {"ok\r"}, "ok"},
    };
    for (const auto& c : cases) {
        Ok("Locate", {kStartX, kStartY});
        vltest::Result r = InKeyStr({kAll, c.maxLength}, c.batches);
        ASSERT_EQ(r.code, 0) << c.what;
        EXPECT_EQ(r[0], c.want) << c.what;
    }
}

TEST_F(LineInputTest, BackspacePutsTheCursorWhereItsCharacterWasDrawn) {
    Ok("SetFont", {":::default_sans", 14});
    vltest::Result r = InKeyStr({kAll}, {"\b", "Wi\b", "\n"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0], "W");
    ASSERT_EQ(cursors.size(), 3u);
    EXPECT_EQ(cursors[1], std::make_pair(kStartX, kStartY));  // Backspace on nothing
    vlTextExtent w{};
    MeasureText(GetCurrentFont(), "W", 1, 1, 0, &w);
    EXPECT_EQ(cursors[2], std::make_pair(kStartX + w.width, kStartY));  // where "i" was drawn
    EXPECT_EQ(CountLayers(d->bgpic), 0);  // every echo gone
}

TEST_F(LineInputTest, AHiddenInputShowsStarsAndReturnsTheText) {
    vltest::Result r = InKeyStr({kAll, 0, 1}, {"pw", "!\n"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0], "pw!");
    EXPECT_EQ(WindowPart(d, kStartX, kStartY, 24, 8), Topaz("***"));
    EXPECT_EQ(d->cursorX, kStartX + 24);
    EXPECT_EQ(Ink(Window(d)), Ink(Topaz("***")));
}

TEST_F(LineInputTest, ReturnOnAnEmptyLineGivesAnEmptyTextAndOneBlank) {
    vltest::Result r = InKeyStr({kAll}, {"\n"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(d->cursorX, kStartX + 8);
    EXPECT_EQ(d->cursorY, kStartY);
}

TEST_F(LineInputTest, BracketsAreTypedAsThemselves) {
    vltest::Result r = InKeyStr({kAll}, {"[b]x[/b]\n"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0], "[b]x[/b]");
    EXPECT_EQ(WindowPart(d, kStartX, kStartY, 64, 8), Topaz("[b]x[/b]"));
}

// Keys already queued are typed first; what follows Return in its batch
// is still taken; no key reaches the script's handlers.
TEST_F(LineInputTest, QueuedKeysCountAndKeysNeverReachTheHandlers) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    ASSERT_EQ(h->Init(InitEventLib), 0);
    vmSetTop(vm, 0);
    ASSERT_EQ(h->RunMain(".function onkey\n.params 1\nGETGLOBAL r1 \"count\"\nADD r1 r1 #1\nSETGLOBAL r1 \"count\"\n"
                         "RETURN r0 1\n.end\nCLOSURE r0 onkey\nSETGLOBAL r0 \"onkey\"\nLOADK r0 #0\n"
                         "SETGLOBAL r0 \"count\"\nGETGLOBAL r0 \"installeventhandler\"\nNEWTABLE r1\n"
                         "GETGLOBAL r2 \"onkey\"\nSETTABLE r1 \"onkeydown\" r2\nCALL r0 2 1\nRETURN r0 1\n"),
              0);
    PostEvent(d, VL_EVENT_KEY, 1, 0, 'z', nullptr);
    Type("ab");
    vltest::Result r = InKeyStr({kAll}, {"c\nd"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0], "zabcd");
    EXPECT_EQ(EventCount, 0);
    Type("q");
    HandleOSMessages(vm);
    EXPECT_EQ(h->Call("CheckEvent").code, 0);
    EXPECT_EQ(h->Global("count"), 1);  // the key typed afterwards only
    FreeEventHandlers(vm);
}

TEST_F(LineInputTest, TheCharacterAfterTheLongestLineEndsTheInput) {
    Ok("SetMargins", {0, 319});
    // (A batch stays within the 128 presses and releases the event queue
    // holds.)
    std::deque<std::string> batches(10, std::string(100, 'x'));
    batches.push_back(std::string(25, 'x') + "yz");
    vltest::Result r = InKeyStr({kAll}, batches);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0], std::string(1024, 'x'));
    EXPECT_EQ(CountLayers(d->bgpic), 0);
}

TEST_F(LineInputTest, TheLayersSwitchStaysAsItWas) {
    for (const uint32_t on : {0u, 1u}) {
        if (on) Ok("EnableLayers");
        Ok("Locate", {kStartX, kStartY});
        vltest::Result r = InKeyStr({kAll}, {"ab", "\n"});
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(d->layersOn, on);
        // The line as one Print: a layer with layers on, else pixels.
        ASSERT_EQ(CountLayers(d->bgpic), int32_t(on));
        if (on) {
            EXPECT_EQ(GetLayerByIndex(d->bgpic, 1)->type, VL_OBJ_PRINT);
        }
        EXPECT_EQ(WindowPart(d, kStartX, kStartY, 16, 8), Topaz("ab"));
    }
}

TEST_F(LineInputTest, RefusedOutputs) {
    const struct {
        const char* what;
        std::function<void()> set, reset;
        int code;
    } cases[] = {
        {"brush", [&] { Ok("SelectBrush", {1}); }, [&] { Ok("EndSelect"); }, ERR_SELECTBRUSH},
        {"anim",
         [&] {
             Ok("SelectBrush", {1});
             d->selectionBGPic->selectedType = VL_OBJ_ANIM;
         },
         [&] {
             d->selectionBGPic->selectedType = VL_OBJ_BRUSH;
             Ok("EndSelect");
         },
         ERR_SELECTANIM},
        {"mask", [&] { Ok("SelectMask", {1}); }, [&] { Ok("EndSelect"); }, ERR_SELECTMASK},
        {"alpha channel", [&] { Ok("SelectAlphaChannel", {1}); }, [&] { Ok("EndSelect"); }, ERR_SELECTALPHACHANNEL},
        {"double buffer", [&] { Ok("BeginDoubleBuffer"); }, [&] { Ok("EndDoubleBuffer"); }, ERR_ENDDOUBLEBUFFER},
        {"BGPic with layers",
         [&] {
             Ok("EnableLayers");
             Ok("SelectBGPic", {vltest::Nil});
         },
         [&] {
             Ok("EndSelect");
             Ok("DisableLayers");
         },
         ERR_SELECTBG},
        {"refresh", [&] { d->refreshSuspended = 1; }, [&] { d->refreshSuspended = 0; }, ERR_BEGINREFRESH},
    };
    Ok("CreateBrush", {1, 8, 8, 0});
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(InKeyStr({kAll}, {"\n"}).code, c.code) << c.what;
        c.reset();
    }
}

// The keys are taken under the event queue's semaphore and echoed after
// it is free again: a task that posts events meanwhile goes on.
TEST_F(LineInputTest, AnEchoDoesNotHoldTheEventQueue) {
    static std::atomic<int> drawn{0}, held{0};
    drawn = held = 0;
    auto* const sprites = RedrawSpritesHook;
    RedrawSpritesHook = [](vlState*, vlBGPic*, vlBitMap*, int32_t, int32_t, int32_t, int32_t) {
        drawn++;
        if (EventQueueLock->HeldByCurrentTask()) {
            held++;
            return;
        }
        std::thread poster([] { PostEvent(nullptr, VL_EVENT_ACTIVE, 0, 0, 0, nullptr); });
        poster.join();
    };
    vltest::Result r = InKeyStr({kAll}, {"ab", "c\n"});
    RedrawSpritesHook = sprites;
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r[0], "abc");
    // Each echo composed at once, or the echoes' touching areas composed
    // together when the picture is next seen (an event pump of the input).
    EXPECT_GE(drawn.load(), ImmediateComposition() ? 3 : 1);
    EXPECT_EQ(held.load(), 0);
}

// Every way out of the input, a failed allocation of an echo included,
// leaves the queue's semaphore free, no echo and the layers as they were.
TEST_F(LineInputTest, AnAllocationThatFailsLeavesEverythingAsItWas) {
    // The glyphs and the layer machinery once, so that the calls below
    // allocate only what an input does.
    ASSERT_EQ(InKeyStr({kAll}, {"ab\n"}).code, 0);
    static std::atomic<long> calls{0}, failAt{0};
    static std::thread::id mainThread;
    mainThread = std::this_thread::get_id();
    int failures = 0;
    for (long n = 0;; n++) {
        SCOPED_TRACE(n);
        Ok("Locate", {kStartX, kStartY});
        calls = 0;
        failAt = n;
        AllocMemoryFailsForTesting = [](size_t) { return std::this_thread::get_id() == mainThread && calls++ == failAt; };
        vltest::Result r = InKeyStr({kAll}, {"ab\n"});
        AllocMemoryFailsForTesting = nullptr;
        std::thread probe([] {
            EXPECT_TRUE(EventQueueLock->TryLock());
            EventQueueLock->Unlock();
        });
        probe.join();
        EXPECT_EQ(d->layersOn, 0u);
        EXPECT_EQ(CountLayers(d->bgpic), 0);
        if (r.code == 0) {
            EXPECT_EQ(r[0], "ab");
        } else {
            EXPECT_EQ(r.code, ERR_MEM);
            failures++;
        }
        if (calls <= n) break;  // nothing failed: every allocation has had its turn
    }
    EXPECT_GT(failures, 3);
}

}  // namespace
