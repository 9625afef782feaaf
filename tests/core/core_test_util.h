// Fixtures of the runtime-core tests: the process-wide error state back at
// its start values, a VM with the core's host interface, native commands,
// assembled scripts, and captured message output.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/scriptrange.h"
#include "vlasm.h"
#include "vm/vm_fixture.h"
#include "vm/auxlib.h"
#include "vm/chunk.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace coretest {

inline std::string gMessages;
inline void CaptureMessage(const char* text) { gMessages += text; }

inline void ResetCoreState() {
    vmtest::ResetVmProcessState();
    ResetErrorLocation();
    std::strcpy(ScriptNameBuffer, "?");
    ExitOnErrorFlag = 1;
    ErrorLocationFlag = 0;
    ConsoleOutputOff = 0;
    FreeCustomErrors();
    FreeLibraryNames();
    FreeScriptRanges();
    SetCatalogLookup(nullptr);
    gMessages.clear();
}

// The process-wide state reset around every test; message output captured
// into gMessages.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCoreState();
        InstallCoreHostInterface();
        vlHostInterface host = vlHost;
        host.ShowMessage = CaptureMessage;
        vmSetHostInterface(&host);
    }
    void TearDown() override { ResetCoreState(); }
};

// A VM as well.
class CoreVmTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        L = vmOpen();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L != nullptr) vmClose(L);
        L = nullptr;
        CoreTest::TearDown();
    }

    // Registers commands as globals, as a command library does.
    void RegisterCommands(const vlCommandEntry* commands) {
        vmPushValue(L, VL_GLOBALSINDEX);
        RegisterCommandTable(L, nullptr, commands, 0);
        vmSetTop(L, -2);
    }

    void SetGlobalNumber(const char* name, double value) {
        vmPushString(L, name);
        vmPushNumber(L, value);
        vmSetTable(L, VL_GLOBALSINDEX);
    }

    // The global's value as a number; -999 when it is nil.
    double GlobalNumber(const char* name) {
        vmPushString(L, name);
        vmGetTable(L, VL_GLOBALSINDEX);
        const double v = vmType(L, -1) == VL_TNIL ? -999 : vmToNumber(L, -1);
        vmSetTop(L, -2);
        return v;
    }

    // Assembles and runs a script in a protected call; the status.
    int Run(std::string_view text) {
        const vlasm::AsmResult r = vlasm::Assemble(std::string(text), "test");
        EXPECT_TRUE(r.ok) << r.error;
        if (!r.ok) return -1;
        vlChunkBlock reader{r.bytes.data(), r.bytes.size()};
        const int loaded = vmLoad(L, ::ChunkReader, &reader, "=test");
        EXPECT_EQ(loaded, 0);
        if (loaded != 0) return loaded;
        const int top = vmGetTop(L) - 1;
        const int status = vmProtectedCall(L, 0, 0, 0);
        vmSetTop(L, top);
        return status;
    }

    vlState* L = nullptr;
};

}  // namespace coretest
