// A fixture for the dos library's whole-file commands: the library in a
// harness, a private directory, the committed format fixtures
// (tests/libs/fixtures/dos, written by make_fixtures.py) and calls whose
// arguments may be script functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/sysio.h"
#include "libs/doslib.h"
#include "support/harness.h"
#include "support/tempdir.h"
#include "vlasm.h"

namespace dostest {

// x = x * 1103515245 + 12345 modulo 2^31, each byte bits 16..23: the
// generator make_fixtures.py uses for its pseudo-random contents.
inline std::string LcgBytes(uint32_t seed, size_t n) {
    std::string out(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        out[i] = char((x >> 16) & 0xFF);
    }
    return out;
}

// A committed fixture's bytes.
inline std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(VL_TEST_DATA_DIR) + "/libs/fixtures/dos/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "no fixture " << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An argument that passes the global of that name (a function, say).
struct Global {
    const char* name;
};

struct Arg {
    template <typename T>
    Arg(T&& v) : value(std::forward<T>(v)) {}
    Arg(Global g) : global(g.name) {}
    vltest::Value value;
    const char* global = nullptr;
};

// Writes that the system takes only partly (gWriteLimit bytes a call) or,
// at 0, not at all; -1 passes everything.
inline long gWriteLimit = -1;
inline ssize_t LimitedWrite(int fd, const void* b, size_t n) {
    if (gWriteLimit == 0) return -1;
    if (gWriteLimit > 0 && n > size_t(gWriteLimit)) n = size_t(gWriteLimit);
    return vlhost::RealSysIO.write(fd, b, n);
}
inline const vlhost::SysIO kLimitedIO = {vlhost::RealSysIO.read, LimitedWrite, vlhost::RealSysIO.seek};

class DosDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(h.Init(InitDosLib), 0); }
    void TearDown() override {
        vlhost::SetSysIO(nullptr);
        gWriteLimit = -1;
        CleanupDosLib(h.vm());
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Contents(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Assembles source as a function and makes it the global `name`.
    void DefineFunction(const char* name, const std::string& source) {
        const vlasm::AsmResult chunk = vlasm::Assemble(source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        vlState* L = h.vm();
        vmPushString(L, name);
        vlChunkBlock block{chunk.bytes.data(), chunk.bytes.size()};
        ASSERT_EQ(vmLoad(L, ChunkReader, &block, name), 0);
        vmSetTable(L, VL_GLOBALSINDEX);
    }

    // Calls a command as a script line would, with arguments that may be
    // globals; every argument reaches it through a global.
    vltest::Result Run(std::string_view command, std::initializer_list<Arg> args) {
        return Run(command, std::vector<Arg>(args));
    }
    vltest::Result Run(std::string_view command, const std::vector<Arg>& args) {
        std::string lower(command);
        StrLower(lower.data());
        std::string source = ".line 1\nGETGLOBAL r0 \"" + lower + "\"\n";
        int n = 0;
        for (const Arg& a : args) {
            n++;
            std::string name = a.global != nullptr ? a.global : "__arg" + std::to_string(n);
            if (a.global == nullptr) h.SetGlobal(name.c_str(), a.value);
            source += "GETGLOBAL r" + std::to_string(n) + " \"" + name + "\"\n";
        }
        source += "CALL r0 " + std::to_string(n + 1) + " 0\nRETURN r0 0\n";
        DefineFunction("__run", source);
        return h.Call("__run");
    }

    vltest::Harness h;
    vltest::TempDir tempDir{"vldosdatatest"};
    const std::string& dir = tempDir.path();
};

}  // namespace dostest
