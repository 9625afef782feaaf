// The library's screen queries, SelectDisplay, its constants, and the
// satellites a plug-in attaches through the plug-in tables.

#include "displaylib_fixture.h"
#include "plugins/plugin.h"
#include "vm/auxlib.h"

namespace {

using vltest::List;
using vltest::Table;

TEST_F(DisplayLibTest, ScreenQueries) {
    vlhost::HostHeadlessConfig config = vlhost::HostHeadlessSettings();
    config.modes = {{800, 600, 32, 60}, {640, 480, 32, 60}, {640, 400, 32, 60}};
    vlhost::HostHeadlessConfigure(config);
    vltest::Result r = Ok("GetDisplayModes");
    const vltest::Value expected = List{Table{{"width", 640}, {"height", 400}}, Table{{"width", 640}, {"height", 480}},
                                        Table{{"width", 800}, {"height", 600}}};
    EXPECT_EQ(r[0], expected);

    r = Ok("GetPubScreens");
    EXPECT_EQ(r[0], (List{"Workbench"}));
    EXPECT_EQ(r[1], (List{Table{{"width", 1024}, {"height", 768}, {"depth", 32}}}));
    Ok("ShowScreen", {"Workbench"});
    EXPECT_EQ(h->Call("ShowScreen", {"Nope"}).code, ERR_PUBSCREEN);
    EXPECT_EQ(h->Call("ShowScreen", {"Nope"}).message, "Cannot find the specified public screen!");

    double value = 0;
    EXPECT_EQ(LookupConstant(vm, "dispstate_minimized", nullptr, &value), 1);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(LookupConstant(vm, "keepposition", nullptr, &value), 1);
    EXPECT_EQ(value, 100000);
}

TEST_F(DisplayLibTest, SelectDisplayActivatesUnlessAsked) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}}});
    Ok("CreateDisplay", {2, Table{{"width", 64}, {"height", 48}}});
    Ok("OpenDisplay", {1});
    Ok("OpenDisplay", {2, 1});
    EXPECT_EQ(CurrentDisplay, Display(1));
    Ok("SelectDisplay", {2, 1});
    EXPECT_EQ(CurrentDisplay, Display(2));
    EXPECT_FALSE(Display(2)->window->window->active());
    Ok("SelectDisplay", {1});
    EXPECT_TRUE(Display(1)->window->window->active());
    EXPECT_EQ(CurrentBGPic, Display(1)->bgpic);
}

// The test satellite plug-in, loaded for a test.
class Satellites : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        uint32_t caps = 0;
        ASSERT_EQ(LoadPlugin((std::string(VL_TEST_PLUGIN_DIR) + "/satellite/testsatellite.vlp").c_str(), &caps, &plugin),
                  0);
        attach = F<void* (*)(int32_t, int32_t*, int32_t*, void*)>("TestAttach");
        detach = F<void (*)(void*)>("TestDetach");
        refresh = F<void (*)(void*)>("TestRefresh");
        resize = F<int (*)(void*, int32_t, int32_t)>("TestResize");
        input = F<int (*)(void*, int32_t, int32_t, int32_t, int32_t)>("TestInput");
        count = F<int (*)()>("TestReceivedCount");
        received = F<int32_t (*)(int, int32_t*, int32_t*, void**)>("TestReceived");
        forget = F<void (*)()>("TestForget");
        detachOnReceipt = F<void (*)(void*, int32_t, void*)>("TestDetachOnReceipt");
        resizeOfDetached = F<int (*)(int)>("TestResizeOfDetached");
        forget();
    }
    void TearDown() override {
        UnloadPlugin(plugin);
        DisplayLibTest::TearDown();
    }
    template <typename Fn>
    Fn F(const char* name) {
        return reinterpret_cast<Fn>(GetPluginFunction(plugin, name));
    }
    // The kinds received, with the size pairs of kind 4.
    std::vector<std::vector<int32_t>> Received() {
        std::vector<std::vector<int32_t>> out;
        for (int i = 0; i < count(); i++) {
            int32_t a = 0, b = 0;
            void* user = nullptr;
            const int32_t kind = received(i, &a, &b, &user);
            EXPECT_EQ(user, reinterpret_cast<void*>(0x5A7));
            out.push_back(kind == 4 ? std::vector<int32_t>{kind, a, b} : std::vector<int32_t>{kind});
        }
        forget();
        return out;
    }

    vlPluginHandle* plugin = nullptr;
    void* (*attach)(int32_t, int32_t*, int32_t*, void*) = nullptr;
    void (*detach)(void*) = nullptr;
    void (*refresh)(void*) = nullptr;
    int (*resize)(void*, int32_t, int32_t) = nullptr;
    int (*input)(void*, int32_t, int32_t, int32_t, int32_t) = nullptr;
    int (*count)() = nullptr;
    int32_t (*received)(int, int32_t*, int32_t*, void**) = nullptr;
    void (*forget)() = nullptr;
    void (*detachOnReceipt)(void*, int32_t, void*) = nullptr;
    int (*resizeOfDetached)(int) = nullptr;
};

TEST_F(Satellites, AttachRefreshResizeDetach) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}, {"sizeable", 1}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    void* const user = reinterpret_cast<void*>(0x5A7);
    int32_t width = 0, height = 0;
    EXPECT_EQ(attach(9, &width, &height, user), nullptr);  // no display 9
    void* node = attach(1, &width, &height, user);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(d->satellites, node);
    // Attached satellites keep a display from being freed.
    Ok("CreateDisplay", {2, Table{{"width", 8}, {"height", 8}}});
    Ok("SelectDisplay", {2, 1});
    EXPECT_EQ(h->Call("FreeDisplay", {1}).code, ERR_SATFREEDISP);
    Ok("SelectDisplay", {1, 1});

    // A refresh draws the whole display, the satellite with it.
    refresh(node);
    EXPECT_EQ(Received(), (std::vector<std::vector<int32_t>>{{0}}));

    // A resize through the satellite posts a resize event and tells no
    // satellite of it.
    TakeEvents();
    EXPECT_EQ(resize(node, 80, 50), 0);
    EXPECT_EQ(d->width, 80);
    EXPECT_EQ(d->bgpic->secondWidth, 80);
    EXPECT_EQ(d->window->window->width(), 64);  // the plug-in sizes its own output
    EXPECT_EQ(TakeEvents(), (std::vector<SeenEvent>{{VL_EVENT_RESIZED, 0, 0, 0}}));
    for (const auto& r : Received()) EXPECT_NE(r[0], 4);

    // The user's resize of the window does.
    vlhost::HostInjectUserResize(d->window->window, 100, 60);
    HandleOSMessages(vm);
    EXPECT_EQ(d->width, 100);
    EXPECT_EQ(d->rightMargin, 99);
    std::vector<std::vector<int32_t>> got = Received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (std::vector<int32_t>{4, 100, 60}));

    detach(node);
    EXPECT_EQ(d->satellites, nullptr);
    detach(node);  // held by no display: nothing
    EXPECT_EQ(resize(node, 10, 10), ERR_FINDDISPLAY);
}

// A satellite detaches itself, and another the one after it, from within
// their output (a refresh's blit) and their size notice (the user's
// resize): the walk goes on to the nodes still attached, a detached one is
// no display's at once (a resize through it is refused), and the detached
// ones are gone afterwards.
TEST_F(Satellites, ASatelliteMayDetachItselfOrAnotherWhileItIsCalled) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}, {"sizeable", 1}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    void* const user = reinterpret_cast<void*>(0x5A7);
    for (const int32_t kind : {0, 4}) {
        SCOPED_TRACE(kind);
        int32_t w = 0, hh = 0;
        void* a = attach(1, &w, &hh, user);
        void* b = attach(1, &w, &hh, user);
        void* c = attach(1, &w, &hh, user);
        ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
        detachOnReceipt(a, kind, a);
        detachOnReceipt(b, kind, c);
        forget();
        if (kind == 0) {
            refresh(b);
        } else {
            vlhost::HostInjectUserResize(d->window->window, 100, 60);
            HandleOSMessages(vm);
        }
        EXPECT_EQ(resizeOfDetached(0), ERR_FINDDISPLAY);
        EXPECT_EQ(resizeOfDetached(1), ERR_FINDDISPLAY);
        int calls = 0;
        for (const auto& r : Received()) calls += r[0] == kind;
        EXPECT_EQ(calls, 2);  // a and b; c was gone before its turn
        EXPECT_EQ(d->satellites, b);
        EXPECT_EQ(d->satellites->next, nullptr);
        EXPECT_EQ(resize(a, 10, 10), ERR_FINDDISPLAY);
        EXPECT_EQ(resize(c, 10, 10), ERR_FINDDISPLAY);
        detach(b);
        EXPECT_EQ(d->satellites, nullptr);
    }
}

TEST_F(Satellites, ATransparentPictureTakesNoSatellite) {
    vlBGPic* b = MakeBGPic(5, 16, 16, 0);
    b->displayed.alpha = b->unscaled.alpha = b->second.alpha = AllocAlphaBitMap(16, 16, 1);
    Ok("CreateDisplay", {1, Table{{"bgpic", 5}}});
    int32_t w = 0, hh = 0;
    EXPECT_EQ(attach(1, &w, &hh, nullptr), nullptr);
}

TEST_F(Satellites, InputOfASatellite) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}}});
    vlDisplay* d = Display(1);
    int32_t w = 0, hh = 0;
    void* node = attach(1, &w, &hh, reinterpret_cast<void*>(0x5A7));
    ASSERT_NE(node, nullptr);
    struct Case {
        int32_t kind, a, b, c;
        std::vector<SeenEvent> events;
    } cases[] = {
        {0, 3, 4, 0, {}},
        {1, 5, 6, 1, {{VL_EVENT_LEFTBUTTON, 5, 6, 1}}},
        {2, 7, 8, 1, {{VL_EVENT_RIGHTBUTTON, 7, 8, 1}}},
        {3, 9, 10, 0, {{VL_EVENT_MIDBUTTON, 9, 10, 0}}},
        {4, 10, 20, 1, {{VL_EVENT_WHEELDOWN, 10, 20, 0}}},
        {4, 11, 21, 0, {{VL_EVENT_WHEELUP, 11, 21, 0}}},
        {5, 65, 1, 0x8000, {{VL_EVENT_KEY, 1, 0x8000, 65}}},
        // Key codes beyond the key-state table and unknown kinds are no input.
        {5, 300, 1, 0, {}},
        {5, -1, 1, 0, {}},
        {6, 1, 2, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << c.a);
        TakeEvents();
        EXPECT_EQ(input(node, c.kind, c.a, c.b, c.c), 0);
        EXPECT_EQ(TakeEvents(), c.events);
        if (c.kind <= 4) {
            EXPECT_EQ(d->window->mouseX, c.a);
            EXPECT_EQ(d->window->mouseY, c.b);
        }
    }
    EXPECT_EQ(d->pointerMoved, 1u);
    EXPECT_EQ(d->leftButton, 1);
    EXPECT_EQ(d->keyStates[65], 1);
    // A NULL node speaks for the first display.
    EXPECT_EQ(input(nullptr, 2, 1, 1, 0), 0);
    EXPECT_EQ(d->rightButton, 0);
    // Counted as the window's input is, for the waits for a press.
    EXPECT_EQ((std::vector<uint32_t>{d->buttonPresses[0], d->buttonPresses[1], d->buttonPresses[2]}),
              (std::vector<uint32_t>{1, 1, 0}));
    EXPECT_EQ((std::vector<uint32_t>{d->buttonReleases[0], d->buttonReleases[1], d->buttonReleases[2]}),
              (std::vector<uint32_t>{0, 1, 1}));
    EXPECT_EQ(d->keyPresses[65], 1u);
    detach(node);
}

}  // namespace
