// Calling the player's commands from a test's own code, as a script line
// would: by their global names, in a protected call.

#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "applet_script.h"
#include "navy_display.h"
#include "player_run.h"
#include "vlasm.h"
#include "vm/vmapi.h"

namespace commandcalls {

// Calls the global command with the arguments the pusher pushes; the
// command's error code (0 when it ran cleanly).
inline int Command(vlState* L, const char* name, const std::function<void()>& args = {}) {
    const int top = vmGetTop(L);
    vmPushString(L, name);
    vmGetTable(L, VL_GLOBALSINDEX);
    const int base = vmGetTop(L);
    if (args) args();
    const int code = vmProtectedCall(L, vmGetTop(L) - base, 0, 0);
    vmSetTop(L, top);
    return code;
}

inline void Numbers(vlState* L, std::initializer_list<double> values) {
    for (double v : values) vmPushNumber(L, v);
}

// The body RunInPlayer runs, called by the applet's one statement.
inline std::function<void(vlState*)>& PlayerBody() {
    static std::function<void(vlState*)> body;
    return body;
}

inline int CallPlayerBody(vlState* L) {
    PlayerBody()(L);
    return 0;
}

// Runs body inside a headless player showing a 640 x 480 display, from the
// applet name written in dir.
inline void RunInPlayer(const std::string& dir, const std::string& name, const std::function<void(vlState*)>& body) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    const std::string program = ".line 1\n" + Call("testbody", {}) + "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, name);
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, name, chunk.bytes, {DisplayNode(640, 480, kNavy)});
    PlayerBody() = body;
    {
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", (dir + "/" + name).c_str()}), 0);
        vmPushString(run.vm, "testbody");
        vmPushNativeClosure(run.vm, CallPlayerBody, 0);
        vmSetTable(run.vm, VL_GLOBALSINDEX);
        EXPECT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    }
    PlayerBody() = nullptr;
    unsetenv("VANTALOOM_HEADLESS");
}

}  // namespace commandcalls
