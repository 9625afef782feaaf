// Freeing displays, the frames the video engine hands over, and the
// library's shut-down.

#include <thread>

#include "displaylib_fixture.h"

namespace {

using vltest::Table;

TEST_F(DisplayLibTest, FreeDisplay) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}}});
    Ok("CreateDisplay", {2, Table{{"width", 64}, {"height", 48}}});
    MakeBGPic(5, 32, 32, 0xFFFFFF);
    Ok("CreateDisplay", {3, Table{{"bgpic", 5}}});
    Ok("SelectDisplay", {1, 1});
    // The current display is refused, open or closed.
    vltest::Result r = h->Call("FreeDisplay", {1});
    EXPECT_EQ(r.code, ERR_FREEADISPLAY);
    EXPECT_EQ(r.message, "Cannot free the active display!");
    Ok("OpenDisplay", {1});
    EXPECT_EQ(h->Call("FreeDisplay", {1}).code, ERR_FREEADISPLAY);
    EXPECT_EQ(h->Call("FreeDisplay", {4}).code, ERR_FINDDISPLAY);

    // A playing video keeps its display, as CloseDisplay refuses too.
    static vlDisplay* playing = nullptr;
    playing = Display(2);
    VideoOnDisplayHook = [](vlDisplay* d) { return d == playing ? 1 : 0; };
    Ok("OpenDisplay", {2, 1});
    EXPECT_EQ(h->Call("FreeDisplay", {2}).code, ERR_VIDATTACHED);
    EXPECT_EQ(h->Call("CloseDisplay", {2}).code, ERR_VIDATTACHED);
    VideoOnDisplayHook = nullptr;

    // The display's own BGPic goes with it; events still queued for it
    // name no display any more.
    const vlBGPic* own = Display(2)->bgpic;
    PostEvent(Display(2), VL_EVENT_ACTIVE, 0, 0, 0, nullptr);
    Ok("FreeDisplay", {2});
    vlDisplay* gone = nullptr;
    EXPECT_EQ(FindDisplay({2, nullptr}, &gone), ERR_FINDDISPLAY);
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) EXPECT_NE(b, own);
    std::vector<vlDisplay*> of;
    TakeEvents(&of);
    ASSERT_FALSE(of.empty());
    EXPECT_EQ(of.back(), nullptr);

    // A BGPic it was given stays.
    Ok("FreeDisplay", {3});
    vlBGPic* kept = nullptr;
    EXPECT_EQ(FindBGPic(vm, {5, nullptr}, &kept, 0), 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->pendingFree, 0);
}

// A frame as the video engine hands it over: made on another task and
// appended under the display's frame lock.
void HandOverFrame(vlDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    std::thread video([=] {
        auto* node = static_cast<vlVideoFrameNode*>(AllocMemory(sizeof(vlVideoFrameNode), 1));
        node->bitmap = AllocVLBitMapPlain(w, h);
        RectFill(node->bitmap, 0, 0, w, h, colour);
        node->x = x;
        node->y = y;
        node->width = w;
        node->height = h;
        LockSemaphore(d->videoFrameLock);
        vlVideoFrameNode** link = &d->pendingVideoFrames;
        while (*link != nullptr) link = &(*link)->next;
        *link = node;
        UnlockSemaphore(d->videoFrameLock);
    });
    video.join();
}

TEST_F(DisplayLibTest, PendingVideoFramesAreShownClipped) {
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}, {"color", 0x000080}}});
    Ok("OpenDisplay", {1});
    vlDisplay* d = Display(1);
    HandOverFrame(d, 48, 32, 32, 32, 0xFF0000);  // 16 x 16 of it lie inside
    HandOverFrame(d, -8, -8, 16, 16, 0x00FF00);  // 8 x 8 inside
    // The message pass's refresh shows them.
    HandleOSMessages(vm);
    EXPECT_EQ(d->pendingVideoFrames, nullptr);
    EXPECT_EQ(WindowPixel(d, 48, 32), 0xFF0000u);
    EXPECT_EQ(WindowPixel(d, 63, 47), 0xFF0000u);
    EXPECT_EQ(WindowPixel(d, 47, 32), 0x000080u);
    EXPECT_EQ(WindowPixel(d, 0, 0), 0x00FF00u);
    EXPECT_EQ(WindowPixel(d, 7, 7), 0x00FF00u);
    EXPECT_EQ(WindowPixel(d, 8, 8), 0x000080u);

    // Discarded frames are not shown; frames still pending when the
    // display goes are freed with it.
    HandOverFrame(d, 0, 0, 8, 8, 0xFFFFFF);
    DiscardVideoFrames(d);
    FlushAllVideoFrames();
    EXPECT_EQ(WindowPixel(d, 0, 0), 0x00FF00u);
    HandOverFrame(d, 0, 0, 8, 8, 0xFFFFFF);
}

TEST_F(DisplayLibTest, ShutdownFreesEverything) {
    // What is left here is freed by CleanupDisplayLib and FreeAllBGPics in
    // the fixture's tear-down; the sanitizers' leak check sees the rest.
    Ok("CreateDisplay", {1, Table{{"width", 64}, {"height", 48}}});
    Ok("CreateDisplay", {2, Table{{"width", 32}, {"height", 32}, {"hidden", 1}}});
    Ok("CreateDisplay", {vltest::Nil});
    Ok("OpenDisplay", {1});
    Ok("HideDisplay");
    Ok("OpenDisplay", {2, 1});
    MakeBGPic(5, 8, 8, 0);
    Ok("CreateDisplay", {3, Table{{"bgpic", 5}}});
    Ok("FreeBGPic", {5});  // shown: only pending free
    HandOverFrame(Display(2), 0, 0, 4, 4, 0);
    vmPushNumber(vm, 1);
    Display(2)->handlers[VL_HANDLER_ONKEYDOWN].function = MakeReference(vm, VL_REGISTRYINDEX);
    CleanupDisplayLib(vm);
    EXPECT_EQ(FirstDisplay(), nullptr);
    EXPECT_EQ(CurrentDisplay, nullptr);
    EXPECT_TRUE(vlhost::HostWindows().empty());
    // The BGPics the displays made stay for the bgpic library's shut-down.
    int pictures = 0;
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) pictures++;
    EXPECT_EQ(pictures, 4);
}

}  // namespace
