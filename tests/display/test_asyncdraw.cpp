// Asynchronous drawing jobs driven by a test client: stepping to the end,
// seeking, finishing and cancelling, the client's callbacks (each context
// freed exactly once), the output guards and the displays that jobs keep.

#include <deque>
#include <map>
#include <vector>

#include "display/asyncdraw.h"
#include "image/brush_fixture.h"

namespace {

// A client of n frames that logs every callback.
struct Client {
    int32_t frames = 3;
    int32_t current = 0;
    int frameCalls = 0;
    int shows = 0;
    int frameError = 0;  // returned by the frame callback when set
    int seekError = 0;
    std::vector<int32_t> finishes;  // the done values
    std::vector<int32_t> frees;     // the how values
    std::vector<int32_t> seeks;
    std::vector<intptr_t> brackets;
    vlLayer* layer = nullptr;
    vlBGPic* incoming = nullptr;
    // Set: the finish callback removes the client's own job.
    vlState* removeIn = nullptr;
    vlAsyncDraw* job = nullptr;

    static Client* Of(void* user) { return static_cast<Client*>(user); }
    static int Frame(void* user, int32_t* done) {
        Client* c = Of(user);
        c->frameCalls++;
        if (c->frameError != 0) return c->frameError;
        if (++c->current == c->frames) *done = 1;
        return 0;
    }
    static void Finish(void* user, int32_t done) {
        Client* c = Of(user);
        c->finishes.push_back(done);
        if (c->removeIn != nullptr) RemoveAsyncDraw(c->removeIn, c->job, 7);
    }
    static void Free(void* user, int32_t how) { Of(user)->frees.push_back(how); }
    static int32_t Control(int32_t code, void* data, void* user) {
        Client* c = Of(user);
        switch (code) {
            case ADC_FRAMECOUNT: return c->frames;
            case ADC_CURRENTFRAME: return c->current;
            case ADC_SEEK:
                c->seeks.push_back(*static_cast<int32_t*>(data));
                if (c->seekError != 0) return c->seekError;
                c->current = *static_cast<int32_t*>(data);
                return 0;
            case ADC_SHOW: c->shows++; return 0;
            case ADC_LAYER: *static_cast<vlLayer**>(data) = c->layer; return 0;
            case ADC_INCOMINGBGPIC: *static_cast<vlBGPic**>(data) = c->incoming; return 0;
            case ADC_FRAMEBRACKET: c->brackets.push_back(reinterpret_cast<intptr_t>(data)); return 0;
            default: return 0;
        }
    }
};

class AsyncDrawTest : public BrushTest {
protected:
    // Jobs left at the end are freed by the display library's clean-up,
    // which still calls their clients.
    Client& NewClient() { return clients.emplace_back(); }
    std::deque<Client> clients;

    // A job of the client bound to the current display; its handle.
    vlAsyncDraw* Start(Client* c, int32_t kind = ADF_FX) {
        EXPECT_EQ(CreateAsyncDraw(kind, Client::Frame, nullptr, Client::Finish, Client::Free, Client::Control, c,
                                  &c->job),
                  0);
        handles_[c->job] = c->job->handle;
        return c->job;
    }
    // The handle of a job started here, also once it has gone.
    void* Handle(vlAsyncDraw* job) { return handles_.at(job); }
    vltest::Result Frame(vlAsyncDraw* job, std::initializer_list<vltest::Value> seek = {}) {
        std::vector<vltest::Value> args{Handle(job)};
        args.insert(args.end(), seek.begin(), seek.end());
        return h->Call("AsyncDrawFrame", args);
    }
    static bool True(const vltest::Result& r) {
        return r.code == 0 && r[0].kind == vltest::Value::Kind::Boolean && r[0].boolean;
    }
    static bool False(const vltest::Result& r) {
        return r.code == 0 && r[0].kind == vltest::Value::Kind::Boolean && !r[0].boolean;
    }

private:
    std::map<vlAsyncDraw*, void*> handles_;
};

TEST_F(AsyncDrawTest, NFramesNeedNPlusOneCallsAndOnlyTheLastIsTrue) {
    OpenCurrent(16, 8, 0);
    Client& c = NewClient();
    vlAsyncDraw* job = Start(&c);
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_ASYNCDRAW), 1);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(False(Frame(job))) << i;
    EXPECT_EQ(c.frameCalls, 3);
    EXPECT_TRUE(c.frees.empty());
    EXPECT_TRUE(True(Frame(job)));
    EXPECT_EQ(c.frameCalls, 3);
    EXPECT_EQ(c.finishes, std::vector<int32_t>{1});
    EXPECT_EQ(c.frees, std::vector<int32_t>{1});
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_ASYNCDRAW), 0);

    EXPECT_EQ(Frame(job).code, ERR_FINDARRAY);
    const vltest::Result byNumber = h->Call("AsyncDrawFrame", {5});
    EXPECT_EQ(byNumber.code, ERR_FINDASYNCDRAW);
    EXPECT_EQ(byNumber.message, "Could not find async draw function 5!");
    EXPECT_EQ(h->Call("FinishAsyncDraw", {Handle(job)}).code, ERR_FINDARRAY);
    EXPECT_EQ(h->Call("CancelAsyncDraw", {5}).code, ERR_FINDASYNCDRAW);
}

TEST_F(AsyncDrawTest, AFrameErrorIsTheCommandsAndTheJobStays) {
    OpenCurrent(16, 8, 0);
    Client& c = NewClient();
    vlAsyncDraw* job = Start(&c);
    c.frameError = ERR_MEM;
    EXPECT_EQ(Frame(job).code, ERR_MEM);
    c.frameError = 0;
    EXPECT_TRUE(False(Frame(job)));
    EXPECT_EQ(c.current, 1);
}

TEST_F(AsyncDrawTest, FinishAndCancel) {
    OpenCurrent(16, 8, 0);
    // Finishing ends at once with the done value; cancelling never finishes.
    Client& finished = NewClient();
    Client& cancelled = NewClient();
    vlAsyncDraw* a = Start(&finished);
    vlAsyncDraw* b = Start(&cancelled);
    Ok("FinishAsyncDraw", {Handle(a)});
    EXPECT_EQ(finished.finishes, std::vector<int32_t>{0});
    EXPECT_EQ(finished.frees, std::vector<int32_t>{0});
    Ok("CancelAsyncDraw", {Handle(b)});
    EXPECT_TRUE(cancelled.finishes.empty());
    EXPECT_EQ(cancelled.frees, std::vector<int32_t>{0});
    EXPECT_EQ(cancelled.frameCalls, 0);
    EXPECT_EQ(Frame(b).code, ERR_FINDARRAY);

    // A finish callback that removes its own job: freed once, by it.
    for (const bool byCommand : {false, true}) {
        SCOPED_TRACE(byCommand ? "FinishAsyncDraw" : "the last AsyncDrawFrame");
        Client& c = NewClient();
        c.frames = 1;
        c.removeIn = vm;
        vlAsyncDraw* job = Start(&c);
        if (byCommand) {
            Ok("FinishAsyncDraw", {Handle(job)});
        } else {
            EXPECT_TRUE(False(Frame(job)));
            EXPECT_TRUE(True(Frame(job)));
        }
        EXPECT_EQ(c.frees, std::vector<int32_t>{7});
        EXPECT_EQ(CountObjectsOfType(VL_OBJ_ASYNCDRAW), 0);
    }

    // Every job left at the end is freed as cancelled.
    Client& left1 = NewClient();
    Client& left2 = NewClient();
    Start(&left1);
    Start(&left2);
    FreeAllAsyncDraws(vm);
    EXPECT_EQ(left1.frees, std::vector<int32_t>{0});
    EXPECT_EQ(left2.frees, std::vector<int32_t>{0});
    EXPECT_EQ(AsyncDrawList, nullptr);
}

TEST_F(AsyncDrawTest, Seeking) {
    vlDisplay* d = OpenCurrent(16, 8, 0);
    Client& c = NewClient();
    c.frames = 8;
    vlAsyncDraw* job = Start(&c);
    EXPECT_EQ(Frame(job, {2}).code, ERR_NOLAYERS);
    d->layersOn = 1;

    EXPECT_TRUE(False(Frame(job, {0})));  // frame 0 at frame 0: nothing
    EXPECT_EQ(c.frameCalls, 0);
    EXPECT_TRUE(False(Frame(job, {1})));  // the next frame: a plain step
    EXPECT_EQ(c.frameCalls, 1);
    EXPECT_TRUE(False(Frame(job, {1})));  // the current frame: nothing
    EXPECT_EQ(c.frameCalls, 1);
    EXPECT_TRUE(False(Frame(job, {0})));  // frame 0 after frame 1: a plain step
    EXPECT_EQ(c.frameCalls, 2);
    EXPECT_EQ(Frame(job, {9}).code, ERR_ANIMFRAME);

    // Another frame: the client seeks and shows it.
    EXPECT_TRUE(False(Frame(job, {4})));
    EXPECT_EQ(c.seeks, std::vector<int32_t>{4});
    EXPECT_EQ(c.shows, 1);
    c.seekError = ERR_ANIMFRAME;
    EXPECT_EQ(Frame(job, {1}).code, ERR_ANIMFRAME);
    c.seekError = 0;
    // Negative frames count as 0.
    EXPECT_TRUE(False(Frame(job, {-3})));
    EXPECT_EQ(c.frameCalls, 3);
    // Seeking to the last frame makes the job done; the job stays until
    // the next call ends it.
    EXPECT_TRUE(True(Frame(job, {8})));
    EXPECT_EQ(c.seeks, (std::vector<int32_t>{4, 1, 8}));
    EXPECT_TRUE(c.frees.empty());
    EXPECT_TRUE(True(Frame(job, {12})));
    EXPECT_EQ(c.frees, std::vector<int32_t>{1});

    // A BGPic selected with its layers: frames are bracketed, and the
    // layer's damage is recorded instead of the state being shown.
    Client& l = NewClient();
    l.frames = 5;
    vlAsyncDraw* layered = Start(&l);
    d->outputKind = VL_OUTPUT_BGPIC;
    EXPECT_TRUE(False(Frame(layered)));
    EXPECT_EQ(l.brackets, (std::vector<intptr_t>{1, 0}));
    EXPECT_TRUE(False(Frame(layered, {3})));
    EXPECT_EQ(l.shows, 0);
    d->outputKind = VL_OUTPUT_DISPLAY;
    d->layersOn = 0;
}

TEST_F(AsyncDrawTest, OutputGuards) {
    vlDisplay* d = OpenCurrent(16, 8, 0);
    Client& c = NewClient();
    vlAsyncDraw* job = Start(&c);
    vlBGPic selection{};
    struct Case {
        const char* name;
        int32_t kind;
        int32_t selectedType;
        int code;
    };
    const Case cases[] = {
        {"a brush selected", VL_OUTPUT_BRUSH, VL_OBJ_BRUSH, ERR_SELECTBRUSH},
        {"an anim selected", VL_OUTPUT_BRUSH, VL_OBJ_ANIM, ERR_SELECTANIM},
        {"a mask selected", VL_OUTPUT_MASK, VL_OBJ_BRUSH, ERR_SELECTMASK},
        {"an alpha channel selected", VL_OUTPUT_ALPHA, VL_OBJ_BRUSH, ERR_SELECTALPHACHANNEL},
        {"a BGPic selected with its layers", VL_OUTPUT_BGPIC, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        d->outputKind = k.kind;
        selection.selectedType = k.selectedType;
        d->selectionBGPic = &selection;
        EXPECT_EQ(Frame(job).code, k.code);
        d->outputKind = VL_OUTPUT_DISPLAY;
        d->selectionBGPic = nullptr;
    }
    Ok("BeginDoubleBuffer");
    EXPECT_EQ(Frame(job).code, ERR_ENDDOUBLEBUFFER);
    Ok("EndDoubleBuffer");
    EXPECT_EQ(c.frameCalls, 1);  // only the BGPic selection drew
}

TEST_F(AsyncDrawTest, AJobKeepsItsDisplay) {
    OpenCurrent(16, 8, 0, {}, 1);
    vlDisplay* two = OpenCurrent(16, 8, 0, {}, 2);
    Client& c = NewClient();
    vlAsyncDraw* job = Start(&c);
    EXPECT_EQ(job->display, two);
    EXPECT_EQ(CountAsyncDrawJobs(two), 1);
    SetCurrentDisplay(vm, Display(1), 1);
    EXPECT_EQ(Frame(job).code, ERR_ADFWRONGDISP);
    EXPECT_EQ(h->Call("FreeDisplay", {2}).code, ERR_ADFFREEDISP);
    EXPECT_EQ(h->Call("CreateDisplay", {2, vltest::Table{{"width", 8}, {"height", 8}}}).code, ERR_ADFFREEDISP);
    EXPECT_EQ(Display(2), two);
    Ok("CancelAsyncDraw", {Handle(job)});
    Ok("FreeDisplay", {2});
}

TEST_F(AsyncDrawTest, QueriesAndNotifications) {
    OpenCurrent(16, 8, 0);
    vlBGPic* incoming = MakeBGPic(7, 4, 4, 0);
    int layerMark = 0;
    vlLayer* const layer = reinterpret_cast<vlLayer*>(&layerMark);
    Client& move = NewClient();
    Client& effect = NewClient();
    Client& quiet = NewClient();
    move.layer = layer;
    move.incoming = incoming;  // only effects are asked for it
    effect.incoming = incoming;
    Start(&move, ADF_MOVEOBJECT);
    EXPECT_EQ(FindPendingAsyncDraw(), nullptr);
    Start(&effect, ADF_FX);
    EXPECT_EQ(FindPendingAsyncDraw(), incoming);
    EXPECT_EQ(IsAsyncDrawSource(layer), 1);
    EXPECT_EQ(IsAsyncDrawSource(nullptr), 0);
    // A job without a control callback hears nothing.
    ASSERT_EQ(CreateAsyncDraw(ADF_ANIM, Client::Frame, nullptr, nullptr, Client::Free, nullptr, &quiet, nullptr), 0);
    BroadcastAsyncDraw(ADC_SHOW, nullptr);
    EXPECT_EQ(move.shows, 1);
    EXPECT_EQ(effect.shows, 1);
    EXPECT_EQ(quiet.shows, 0);
}

}  // namespace
