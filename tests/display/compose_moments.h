// The moments the picture is seen through the event side, for the tests
// that compare composing every change at once with composing it later:
// VWait, CheckEvent, an event pump and the line hook's pump a display
// frame after the last composition, each giving what the window shows
// then.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "events/dispatch.h"
#include "host/timer.h"
#include "platform/displayrec.h"
#include "platform/wait.h"
#include "vm/vmapi.h"

struct SeenMoment {
    const char* name;
    std::function<std::string()> see;
};

// display: the display looked at (a test may open a new one for each
// run); vwait calls VWait as a script does; window gives the window's
// pixels.
inline std::vector<SeenMoment> EventSideMoments(vlState* vm, vlDisplay* const& display,
                                                const std::function<void()>& vwait,
                                                const std::function<std::string()>& window) {
    return {
        {"VWait", [=]() { vwait(); return window(); }},
        {"CheckEvent",
         [=]() {
             WaitEventCore(vm, 0);
             vmSetTop(vm, 0);
             return window();
         }},
        {"an event pump", [=]() { HandleOSMessages(vm); return window(); }},
        {"the line hook's pump a frame later",
         [=, &display]() {
             display->composedUs = vlhost::NowUs() - 100000;
             PumpEventsLineHook(vm, nullptr, nullptr);
             return window();
         }},
    };
}
