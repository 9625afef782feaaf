// The event queue: capacity, age purge, removal, taking data over, posting
// from several threads.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/fields.h"
#include "events/eventqueue.h"
#include "host/timer.h"
#include "platform/platform.h"

namespace {

// Drives the event queue through its global functions and reads EventQueue and EventCount directly
// to see what is left. Each test starts with a fresh queue and lock, and with a virtual clock, so
// events age only when a test advances it. A posted block belongs to the queue until GetEvent
// hands it over.
class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlhost::VirtualClockOn();
        ASSERT_EQ(AllocEventQueue(), 0);
        ASSERT_EQ(CreateEventQueueLock(), 0);
        MaxEventAge = 1500;
    }
    void TearDown() override {
        FreeEventQueue();  // frees the data still queued: the leak checker sees any other loss
        DeleteEventQueueLock();
        vlhost::VirtualClockOff();
        MaxEventAge = 1500;
    }
    static void* Block() { return AllocMemory(16, 1); }
    // Makes distinct non-null addresses, 64 for n = 1 and 128 for n = 2, with no object behind
    // them; the queue may compare them but must not read through them.
    static vlDisplay* Display(uintptr_t n) { return reinterpret_cast<vlDisplay*>(n * 64); }
};

TEST_F(EventQueueTest, AFullQueueDropsNewEventsAndFreesTheirData) {
    // Posts 0 to 255 fill the queue. Number 256 is dropped, and its block must be freed on the way
    // out because no slot refers to it.
    for (uint32_t i = 0; i < 257; i++) PostEvent(Display(1), VL_EVENT_KEY, 1, 0, i, Block());
    EXPECT_EQ(EventCount, 256);
    EXPECT_EQ(EventQueue[255].args[2], 255u);
    // A plug-in kind's data is never the queue's: the poster keeps it.
    static char pluginBlock[4];
    PostEvent(nullptr, 23, 0, 0, 0, pluginBlock);
    EXPECT_EQ(EventCount, 256);
}

TEST_F(EventQueueTest, PurgeDropsTheNewestTooOldEventAndEverythingBefore) {
    PostEvent(Display(1), VL_EVENT_CLOSE, 0, 0, 0, Block());
    vlhost::VirtualClockAdvance(1000);
    PostEvent(Display(1), VL_EVENT_ACTIVE, 0, 0, 0, nullptr);
    vlhost::VirtualClockAdvance(1500000);  // first 1501 ms old, second exactly 1500 ms
    PurgeOldEvents();
    ASSERT_EQ(EventCount, 1);
    EXPECT_EQ(EventQueue[0].kind, uint32_t(VL_EVENT_ACTIVE));
    // One more millisecond makes the second event 1501 ms old: exactly 1500 ms still counts as
    // fresh.
    vlhost::VirtualClockAdvance(1000);
    PurgeOldEvents();
    EXPECT_EQ(EventCount, 0);
}

TEST_F(EventQueueTest, RemoveEventsCounts) {
    struct Case {
        int queued;
        // An index, not a count: events up to and including it go, so 3 queued with n = 1 leaves
        // 1. -1 clears the queue, while -2 and 300 remove nothing.
        int32_t n;
        int left;
    } cases[] = {{0, -1, 0}, {1, 0, 0}, {3, 300, 3}, {3, -2, 3}, {3, 1, 1}, {3, 5, 0}, {5, -1, 0}};
    for (const Case& c : cases) {
        for (int i = 0; i < c.queued; i++) PostEvent(Display(1), VL_EVENT_KEY, 1, 0, uint32_t(i), Block());
        RemoveEvents(nullptr, c.n, 1);
        EXPECT_EQ(EventCount, c.left) << c.queued << " queued, n = " << c.n;
        if (c.left > 0) {
            EXPECT_EQ(EventQueue[0].args[2], uint32_t(c.queued - c.left));
        }
        RemoveEvents(nullptr, -1, 1);
    }
}

TEST_F(EventQueueTest, GetEventCopiesByKindAndTakeHandsTheDataOver) {
    void* data = Block();
    PostEvent(Display(2), VL_EVENT_LEFTBUTTON, 10, 20, 1, data);
    PostEvent(Display(2), VL_EVENT_KEY, 1, 0x80010000u, 'a', nullptr);
    vlCurrentEvent e{};
    // Held over both calls so that index 0 still means the same event when it is removed.
    LockEventQueue();
    EXPECT_EQ(GetEvent(nullptr, 0, &e, 1), 1);
    EXPECT_EQ(e.display, Display(2));
    EXPECT_EQ(e.x, 10);
    EXPECT_EQ(e.y, 20);
    EXPECT_EQ(e.pressed, 1);
    EXPECT_EQ(e.data, data);
    EXPECT_EQ(EventQueue[0].data, nullptr);
    RemoveEvents(nullptr, 0, 0);  // must not free the block the record owns now
    UnlockEventQueue();
    EXPECT_EQ(GetEvent(nullptr, 0, &e, 0), 1);
    EXPECT_EQ(e.keyCode, uint32_t('a'));
    EXPECT_EQ(e.qualifier, 0x80010000u);
    vlCurrentEvent untouched{};
    untouched.x = 77;
    // One event is left, so index 1 is already past the end.
    EXPECT_EQ(GetEvent(nullptr, 1, &untouched, 0), 0);
    EXPECT_EQ(GetEvent(nullptr, -1, &untouched, 0), 0);
    EXPECT_EQ(untouched.x, 77);
    FreeEventData(VL_EVENT_LEFTBUTTON, data);
}

TEST_F(EventQueueTest, ForgetDisplayEventsLeavesThemOwnerless) {
    PostEvent(Display(1), VL_EVENT_CLOSE, 0, 0, 0, nullptr);
    PostEvent(Display(2), VL_EVENT_CLOSE, 0, 0, 0, nullptr);
    ForgetDisplayEvents(Display(1));
    EXPECT_EQ(EventQueue[0].display, nullptr);
    EXPECT_EQ(EventQueue[1].display, Display(2));
}

TEST_F(EventQueueTest, PostingFromSeveralThreadsLosesNothing) {
    std::vector<std::thread> threads;
    // 4 times 50 is 200, below the 256 slots, so a lower count cannot come from a full queue.
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; i++) PostEvent(Display(1), VL_EVENT_KEY, 1, 0, 0, Block());
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(EventCount, 200);
}

}  // namespace
