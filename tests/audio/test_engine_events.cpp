// Sample events reach the script's handlers through the event dispatcher,
// which takes them from the engine's finished-sound queue.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/engine.h"
#include "events/dispatch.h"
#include "events/test_events_fixture.h"

namespace {

class SampleEventTest : public EventTest {
protected:
    void SetUp() override {
        EventTest::SetUp();
        // The sound library installs the queue as the dispatcher's source.
        TakeSoundEventHook = TakeSoundEvent;
        ASSERT_EQ(0, StartAudioTasks());
        ASSERT_EQ(0, EnsureAudioOpen(30));
    }
    void TearDown() override {
        SetSoundEventHandler("onsampleloop", 0);
        SetSoundEventHandler("onsampleend", 0);
        // The tasks end first, so no channel still plays the sample when its data is freed.
        StopAudioTasks();
        FreeSampleData(sample);
        TakeSoundEventHook = nullptr;
        EventTest::TearDown();
    }
    // Made by the test and freed by TearDown.
    vlSampleData* sample = nullptr;
};

TEST_F(SampleEventTest, TimesTwoGivesTwoLoopsThenTheEnd) {
    ASSERT_EQ(Run(Function("onsample", kCountBody) +
                  Install({{"onsampleloop", "onsample"}, {"onsampleend", "onsample"}})),
              0);
    SetSoundEventHandler("onsampleloop", 1);
    SetSoundEventHandler("onsampleend", 1);
    // Silence will do, since only the events count; once CreateSampleObject succeeds the buffer
    // belongs to the sample and is not freed here.
    auto* pcm = static_cast<int16_t*>(std::calloc(4410, 2));
    ASSERT_EQ(0, CreateSampleObject(pcm, 4410, 44100, 4, &sample, nullptr));  // 100 ms a pass
    ASSERT_EQ(0, PlaySampleOnChannel(sample, vlObjectId{12, nullptr}, 4, 8820, 44100, 64, 128, -1, 2));
    StartPreparedChannels();
    // Two passes of 100 ms end at 200 ms, so all three events are queued before the first
    // CheckEvent.
    AdvanceAudioForTesting(250);
    struct Expected {
        const char* action;
        int starts, time;
    } expected[] = {{"OnSampleLoop", 1, 0}, {"OnSampleLoop", 2, 100}, {"OnSampleEnd", 2, 200}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.action);
        auto r = h.Call("CheckEvent");
        ASSERT_EQ(r.code, 0) << r.message;
        EXPECT_EQ(r[0]["action"], e.action);
        EXPECT_EQ(r[0]["id"], 12);
        // e is a reference into expected, so the pointer difference is the row: counts 1, 2 and 3
        // show that one CheckEvent hands over one event and leaves the others queued.
        EXPECT_EQ(Number("count"), &e - expected + 1);
        EXPECT_EQ(h.Global("last")["starts"], e.starts);
        EXPECT_EQ(h.Global("last")["time"], e.time);
    }
    EXPECT_EQ(h.Call("CheckEvent")[0]["action"], "");
}

}  // namespace
