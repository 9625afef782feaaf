// Intervals and timeouts on the virtual clock: cadence without drift,
// catch-up after a late call, ChangeInterval, replacing and clearing, and
// the errors of bad periods and handles.

#include "test_events_fixture.h"

#include "events/intervals.h"

#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "vm/state.h"

namespace {

using vltest::Nil;

// Script text: result = name(id, function f, ms), stored in global "h".
std::string SetTimer(const char* command, const char* id, const char* fn, const char* ms) {
    return std::string("GETGLOBAL r0 \"") + command + "\"\nLOADK r1 " + id + "\nGETGLOBAL r2 \"" + fn +
           "\"\nLOADK r3 " + ms + "\nCALL r0 4 2\nSETGLOBAL r0 \"h\"\n";
}

class IntervalTest : public EventTest {
protected:
    void Advance(uint64_t ms) { vlhost::VirtualClockAdvance(ms * 1000); }
    // Runs CheckEvent once; the action, or "" when nothing ran.
    std::string Check() {
        auto r = h.Call("CheckEvent");
        EXPECT_EQ(r.code, 0) << r.message;
        return r[0]["action"].str();
    }
};

TEST_F(IntervalTest, CadenceAndCatchUpWithoutDrift) {
    ASSERT_EQ(Run(Function("tick", kCountBody) + SetTimer("setinterval", "#1", "tick", "#100")), 0);
    Advance(99);
    EXPECT_EQ(Check(), "");
    Advance(1);
    EXPECT_EQ(Check(), "Interval");
    EXPECT_EQ(h.Global("last")["id"], 1);
    // Served 30 ms late: the next wait is 70 ms, so the rhythm holds.
    Advance(130);
    EXPECT_EQ(Check(), "Interval");
    Advance(69);
    EXPECT_EQ(Check(), "");
    Advance(1);
    EXPECT_EQ(Check(), "Interval");
    // More than a period late: one call, then a full period from now.
    Advance(250);
    EXPECT_EQ(Check(), "Interval");
    EXPECT_EQ(Check(), "");
    Advance(99);
    EXPECT_EQ(Check(), "");
    Advance(1);
    EXPECT_EQ(Check(), "Interval");
    EXPECT_EQ(Number("count"), 5);
}

TEST_F(IntervalTest, WaitEventSleepsUntilTheIntervalIsDue) {
    ASSERT_EQ(Run(Function("tick", kCountBody) + SetTimer("setinterval", "#1", "tick", "#100")), 0);
    // The clock moves while the main task sleeps in the main wait; a bit
    // sent before the wait begins is kept, so the order does not matter.
    std::thread clock([] { vlhost::VirtualClockAdvance(100000); });
    auto r = h.Call("WaitEvent");
    clock.join();
    ASSERT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r[0]["action"], "Interval");
    EXPECT_EQ(r[0]["id"], 1);
}

TEST_F(IntervalTest, ChangeIntervalTakesEffectAfterThePendingWait) {
    ASSERT_EQ(Run(Function("tick", kCountBody) + SetTimer("setinterval", "#1", "tick", "#1000")), 0);
    EXPECT_EQ(h.Call("ChangeInterval", {1, 50}).code, 0);
    Advance(999);
    EXPECT_EQ(Check(), "");
    Advance(1);
    EXPECT_EQ(Check(), "Interval");
    Advance(50);
    EXPECT_EQ(Check(), "Interval");
    vlIntervalRecord* record = nullptr;
    ASSERT_EQ(FindInterval({1, nullptr}, &record), 0);
    EXPECT_EQ(record->period, 1000);
}

TEST_F(IntervalTest, ReplacingAndClearing) {
    ASSERT_EQ(Run(Function("f", kCountBody) + Function("g", "LOADK r1 #1\nSETGLOBAL r1 \"gran\"\nRETURN r0 1") +
                  SetTimer("setinterval", "#1", "f", "#100") + SetTimer("setinterval", "#1", "g", "#200")),
              0);
    Advance(200);
    EXPECT_EQ(Check(), "Interval");
    EXPECT_EQ(h.Global("count"), Nil);
    EXPECT_EQ(Number("gran"), 1);
    EXPECT_EQ(h.Call("ClearInterval", {1}).code, 0);
    Advance(1000);
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(TimerNodeList, nullptr);
}

TEST_F(IntervalTest, TimeoutRunsOnceAndItsHandleIsGoneAfterwards) {
    ASSERT_EQ(Run(Function("f", kCountBody) + SetTimer("settimeout", "nil", "f", "#500")), 0);
    const vltest::Value handle = h.Global("h");
    ASSERT_EQ(handle.kind, vltest::Value::Kind::Pointer);
    Advance(500);
    EXPECT_EQ(Check(), "Timeout");
    EXPECT_EQ(h.Global("last")["id"], handle);
    Advance(5000);
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Number("count"), 1);
    EXPECT_EQ(h.Call("ClearTimeout", {handle}).code, ERR_FINDARRAY);
}

TEST_F(IntervalTest, ATimeoutMaySetItselfAgain) {
    const std::string again = std::string(kCountBody).substr(0, std::string(kCountBody).rfind("RETURN")) +
                              SetTimer("settimeout", "#3", "f", "#10") + "RETURN r0 1";
    ASSERT_EQ(Run(Function("f", again) + SetTimer("settimeout", "#3", "f", "#10")), 0);
    for (int i = 1; i <= 3; i++) {
        Advance(10);
        EXPECT_EQ(Check(), "Timeout");
        EXPECT_EQ(Number("count"), i);
    }
}

TEST_F(IntervalTest, AnIntervalMayClearItselfAndTheNextOne) {
    const std::string clear = "GETGLOBAL r1 \"clearinterval\"\nLOADK r2 #1\nCALL r1 2 1\n"
                              "GETGLOBAL r1 \"clearinterval\"\nLOADK r2 #2\nCALL r1 2 1\n" +
                              std::string(kCountBody);
    ASSERT_EQ(Run(Function("f", clear) + SetTimer("setinterval", "#1", "f", "#10") +
                  SetTimer("setinterval", "#2", "f", "#10")),
              0);
    Advance(10);
    EXPECT_EQ(Check(), "Interval");
    EXPECT_EQ(Check(), "");
    EXPECT_EQ(Number("count"), 1);
}

// While it lives, the records of the VM's allocation path are handed out
// again, the last one freed first, as the system's allocator does in an
// optimised build (a sanitizer build keeps freed blocks out of use for a
// while): so a record made after another one went takes its block.
class ReusingAllocator {
public:
    ReusingAllocator() { SetAllocFunction(Alloc, nullptr); }
    ~ReusingAllocator() {
        SetAllocFunction(nullptr, nullptr);
        for (auto& [block, size] : Kept()) std::free(block);
        Kept().clear();
    }
    ReusingAllocator(const ReusingAllocator&) = delete;
    ReusingAllocator& operator=(const ReusingAllocator&) = delete;

private:
    static std::vector<std::pair<void*, size_t>>& Kept() {
        static std::vector<std::pair<void*, size_t>> kept;
        return kept;
    }
    static void* Alloc(void*, void* block, size_t oldSize, size_t newSize) {
        auto& kept = Kept();
        if (newSize == 0) {
            kept.emplace_back(block, oldSize);
            return nullptr;
        }
        if (block != nullptr) return std::realloc(block, newSize);
        for (size_t i = kept.size(); i-- > 0;) {
            if (kept[i].second != newSize) continue;
            void* again = kept[i].first;
            kept.erase(kept.begin() + std::ptrdiff_t(i));
            return again;
        }
        return std::malloc(newSize);
    }
};

// The handle of a timer that has gone names no newer one, also when the
// newer record has the old one's block.
TEST_F(IntervalTest, AStaleHandleNamesNoNewerTimer) {
    ReusingAllocator reuse;
    ASSERT_EQ(Run(Function("f", kCountBody) + SetTimer("settimeout", "nil", "f", "#10")), 0);
    const vltest::Value fired = h.Global("h");
    Advance(10);
    EXPECT_EQ(Check(), "Timeout");
    ASSERT_EQ(Run(SetTimer("settimeout", "nil", "f", "#10")), 0);
    EXPECT_NE(h.Global("h"), fired);
    EXPECT_EQ(h.Call("ClearTimeout", {fired}).code, ERR_FINDARRAY);
    Advance(10);
    EXPECT_EQ(Check(), "Timeout") << "the newer timeout is still there";

    ASSERT_EQ(Run(SetTimer("setinterval", "nil", "f", "#10")), 0);
    const vltest::Value cleared = h.Global("h");
    EXPECT_EQ(h.Call("ClearInterval", {cleared}).code, 0);
    ASSERT_EQ(Run(SetTimer("setinterval", "nil", "f", "#10")), 0);
    EXPECT_NE(h.Global("h"), cleared);
    EXPECT_EQ(h.Call("ChangeInterval", {cleared, 5}).code, ERR_FINDARRAY);
    EXPECT_EQ(h.Call("ClearInterval", {cleared}).code, ERR_FINDARRAY);
    Advance(10);
    EXPECT_EQ(Check(), "Interval") << "the newer interval is still there";
    EXPECT_EQ(Number("count"), 3);
}

TEST_F(IntervalTest, BadPeriodsAndHandlesAreRefused) {
    ASSERT_EQ(Run(Function("f", kCountBody) + SetTimer("setinterval", "#1", "f", "#100")), 0);
    for (const char* command : {"setinterval", "settimeout"}) {
        for (const char* ms : {"#0", "#-5", "#0.5"}) {
            EXPECT_EQ(Run(SetTimer(command, "#9", "f", ms)), ERR_WRONGUSAGE) << command << " " << ms;
        }
    }
    EXPECT_EQ(h.Call("ChangeInterval", {1, 0}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("ChangeInterval", {1, -1}).code, ERR_WRONGUSAGE);
    auto r = h.Call("ClearInterval", {7});
    EXPECT_EQ(r.code, ERR_FINDINTERVAL);
    EXPECT_EQ(r.message, "Could not find interval function 7!");
    EXPECT_EQ(h.Call("ClearTimeout", {7}).code, ERR_FINDTIMEOUT);
    EXPECT_EQ(h.Call("ChangeInterval", {8, 10}).code, ERR_FINDINTERVAL);
    static int somewhere;
    EXPECT_EQ(h.Call("ClearInterval", {static_cast<void*>(&somewhere)}).code, ERR_FINDARRAY);
    EXPECT_EQ(Run(SetTimer("setinterval", "#2", "nothing", "#10")), ERR_FUNCEXPECTED);
}

}  // namespace
