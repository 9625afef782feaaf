// The dos library's long operations and the break: each one, with a break
// or quit request arriving for the main task in its middle (an ending
// signal, say), stops at its next ask and leaves no more than it had done,
// instead of running to its end while the run waits for the forced end.
// The request is sent at the second ask of the operation (BreakRequested,
// or the event pump of one that pumps), after it has done some of its
// work, so an operation that asked only at its start would run on. Each
// row runs once without the request (it works) and once with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dostree_fixture.h"
#include "host/task.h"
#include "libs/compress.h"
#include "libs/memblock.h"
#include "platform/platform.h"
#include "platform/wait.h"

namespace {

namespace fs = std::filesystem;
using dostest::Global;
using vltest::Table;

// The ask at which the quit request goes to the main task (0: none), and
// the asks counted since the operation began.
int gBreakAt = 0;
int gAsks = 0;

void CountAsk() {
    if (++gAsks == gBreakAt) vlhost::CurrentTask()->Signal(vlhost::SIGF_QUIT);
}

class DosBreakTest : public dostest::DosTreeTest {
protected:
    void SetUp() override {
        DosTreeTest::SetUp();
        // The event pump takes requests only for the player's main task.
        mainTask_ = vlPlatform.mainTask;
        vlPlatform.mainTask = vlhost::CurrentTask();
        BreakAskedForTesting = CountAsk;
        ASSERT_EQ(h.Init(InitMemBlockLib), 0);
    }
    void TearDown() override {
        BreakAskedForTesting = nullptr;
        vlPlatform.mainTask = mainTask_;
        Unsent();
        DosTreeTest::TearDown();
    }
    static void Unsent() { vlhost::CurrentTask()->SetSignal(0, vlhost::SIGF_QUIT | vlhost::SIGF_CTRL_C); }
    // Names of the new files of saves ("." names) in a folder.
    size_t Temporaries(const std::string& folder) const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(Path(folder))) n += e.path().filename().string()[0] == '.';
        return n;
    }
    void Open(int id, const std::string& path, int mode = 1005) {
        ASSERT_TRUE(h.Call("OpenFile", {id, path, mode}).ok());
    }
    void Close(int id) { EXPECT_TRUE(h.Call("CloseFile", {id}).ok()); }

private:
    vlhost::Task* mainTask_ = nullptr;
};

struct BreakRow {
    const char* what;
    std::function<void()> before;  // what the operation needs (open files), or nullptr
    std::function<vltest::Result()> run;
    int code;  // the code with the request (the walks end as a callback's "stop" does)
    // What is left afterwards, with the request and without (and the files
    // closed), or nullptr.
    std::function<void(bool broken)> after;
    // The request is sent from the script's callback, at its second call,
    // instead of at an ask.
    bool fromCallback = false;
};

TEST_F(DosBreakTest, EveryLongOperationStopsAtABreakInItsMiddle) {
    // More than one block of every blockwise operation, and more than two
    // 16 MiB pieces of a transfer, so that the second ask comes in the
    // middle of every one.
    const std::string big = dostest::LcgBytes(5, (size_t(16) << 20) + 4096);
    const std::string pieces = dostest::LcgBytes(6, (size_t(32) << 20) + 4096);
    Put("big.bin", big);
    Put("pieces.bin", pieces);
    ASSERT_EQ(DeflateFile("VLPK", Path("big.bin").c_str(), Path("big.vlpk").c_str(), nullptr), 0);
    // A compressed applet: the packed program after the player's own bytes.
    constexpr char kApplet[4] = {'V', 'L', 'Z', '\0'};
    ASSERT_EQ(DeflateFile(kApplet, Path("big.bin").c_str(), Path("big.vlz").c_str(), nullptr), 0);
    Put("applet", std::string(1000, 'p') + Contents("big.vlz"));
    Put("line.txt", std::string(5000, 'l') + "\n");
    Put("patch", std::string(4096, 'x'));
    for (const char* sub : {"a", "b", "c"}) PutTree(std::string("tree/") + sub + "/f.txt", sub);
    MakeDir("out");
    // A table file of one long text.
    Open(1, Path("table.bin"), 1006);
    ASSERT_TRUE(h.Call("WriteTable", {1, Table{{"text", pieces}}}).ok());
    Close(1);
    const auto fresh = [&](const std::string& name) {
        fs::remove_all(Path(name));
        return Path(name);
    };
    const auto call = [&](const char* command, std::vector<vltest::Value> args) {
        return [this, command, args] { return h.Call(command, args); };
    };
    // With the recorder "cb" as its callback, passed as a script passes it.
    const auto withCallback = [&](const char* command, std::vector<dostest::Arg> args) {
        args.push_back(Global{"cb"});
        return [this, command, args] { return Run(command, args); };
    };
    const auto noTemporaries = [&](const std::string& name) {
        return [&, name](bool broken) {
            EXPECT_EQ(Exists(name), !broken);
            EXPECT_EQ(Temporaries("out"), 0u);
        };
    };
    const std::vector<BreakRow> rows = {
        {"CopyFile of a tree", [&] { fresh("copy"), MakeDir("copy"); }, call("CopyFile", {Path("tree"), Path("copy")}),
         0, [&](bool broken) { EXPECT_EQ(Listing("copy").size() < 6u, broken); }},
        {"CopyFile of a file", [&] { fresh("out/big.bin"); }, call("CopyFile", {Path("big.bin"), Path("out")}), 0,
         noTemporaries("out/big.bin")},
        {"CopyFile of a file with a callback", [&] { fresh("out/big.bin"); },
         withCallback("CopyFile", {Path("big.bin"), Path("out"), vltest::Value()}), 0,
         noTemporaries("out/big.bin"), true},
        {"DeleteFile of a tree",
         [&] { fresh("gone"), fs::copy(Path("tree"), Path("gone"), fs::copy_options::recursive); },
         call("DeleteFile", {Path("gone")}), 0, [&](bool broken) { EXPECT_EQ(Exists("gone"), broken); }},
        {"DeleteFile of a tree with a callback",
         [&] { fresh("gone"), fs::copy(Path("tree"), Path("gone"), fs::copy_options::recursive); },
         withCallback("DeleteFile", {Path("gone")}), 0, [&](bool broken) { EXPECT_EQ(Exists("gone"), broken); },
         true},
        {"MakeDirectory of a path", [&] { fresh("made"); }, call("MakeDirectory", {Path("made/x/y/z")}), ERR_USERABORT,
         [&](bool broken) { EXPECT_EQ(Exists("made/x/y/z"), !broken); }},
        {"ReadDirectory", nullptr, call("ReadDirectory", {Path("tree"), Table{}, Table{}}), ERR_USERABORT, nullptr},
        {"FileToString", nullptr, call("FileToString", {Path("big.bin")}), ERR_USERABORT, nullptr},
        {"CRC32", nullptr, call("CRC32", {Path("big.bin")}), ERR_USERABORT, nullptr},
        {"MD5", nullptr, call("MD5", {Path("big.bin")}), ERR_USERABORT, nullptr},
        {"CompressFile", [&] { fresh("out/packed"); }, call("CompressFile", {Path("big.bin"), Path("out/packed")}),
         ERR_USERABORT,
         noTemporaries("out/packed")},
        {"DecompressFile", [&] { fresh("out/unpacked"); },
         call("DecompressFile", {Path("big.vlpk"), Path("out/unpacked")}), ERR_USERABORT,
         noTemporaries("out/unpacked")},
        {"a compressed applet at start-up (its program inflated from after the player's bytes)",
         [&] { fresh("out/program"); },
         [&] {
             vltest::Result r;
             r.code = InflateFile(kApplet, Path("applet").c_str(), Path("out/program").c_str(), 1000, nullptr);
             return r;
         },
         ERR_USERABORT, noTemporaries("out/program")},
        {"StringToFile", [&] { fresh("out/string"); }, call("StringToFile", {pieces, Path("out/string")}),
         ERR_USERABORT,
         noTemporaries("out/string")},
        {"ReadString", [&] { Open(1, Path("pieces.bin")); }, call("ReadString", {1, double(pieces.size())}),
         ERR_USERABORT, [&](bool) { Close(1); }},
        {"WriteString", [&] { Open(1, fresh("out/written"), 1006); }, call("WriteString", {1, pieces}),
         ERR_USERABORT, [&](bool) { Close(1); }},
        {"ReadMem",
         [&] {
             Open(1, Path("pieces.bin"));
             ASSERT_TRUE(h.Call("AllocMem", {9, double(pieces.size())}).ok());
         },
         call("ReadMem", {1, 9, double(pieces.size())}), ERR_USERABORT,
         [&](bool) {
             Close(1);
             EXPECT_TRUE(h.Call("FreeMem", {9}).ok());
         }},
        {"WriteMem",
         [&] {
             Open(1, fresh("out/block"), 1006);
             ASSERT_TRUE(h.Call("AllocMem", {9, double(pieces.size())}).ok());
         },
         call("WriteMem", {1, 9, double(pieces.size())}), ERR_USERABORT,
         [&](bool) {
             Close(1);
             EXPECT_TRUE(h.Call("FreeMem", {9}).ok());
         }},
        {"WriteTable", [&] { Open(1, fresh("out/table"), 1006); }, call("WriteTable", {1, Table{{"text", pieces}}}),
         ERR_USERABORT, [&](bool) { Close(1); }},
        {"ReadTable", [&] { Open(1, Path("table.bin")); }, call("ReadTable", {1}), ERR_USERABORT,
         [&](bool) { Close(1); }},
        {"ReadLine", [&] { Open(1, Path("line.txt")); }, call("ReadLine", {1}), ERR_USERABORT,
         [&](bool) { Close(1); }},
        {"ApplyPatch",
         [&] {
             Open(1, Path("patch"));
             Open(2, Path("big.bin"));
             Open(3, fresh("out/patched"), 1006);
         },
         call("ApplyPatch", {1, 2, 3}), 0,
         [&](bool broken) {
             // Stopped part-way: the run ends right after.
             EXPECT_EQ(h.Call("FilePos", {3})[0].number < 4096, broken);
             Close(1), Close(2), Close(3);
         }},
    };
    DefineRecorder("cb");
    for (const BreakRow& row : rows) {
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (broken ? ", with a break in its middle" : ""));
            if (row.before) row.before();
            gCalls.clear();
            gAsks = 0;
            AbortRequested.store(0);  // as a new run: a command's call resets it
            gBreakAt = broken && !row.fromCallback ? 2 : 0;
            gHook = [&](const dostest::CallRecord&) {
                if (broken && row.fromCallback && gCalls.size() == 2) vlhost::CurrentTask()->Signal(vlhost::SIGF_QUIT);
            };
            const vltest::Result r = row.run();
            const int asks = gAsks;
            const size_t calls = gCalls.size();
            gBreakAt = 0;
            gHook = nullptr;
            Unsent();
            EXPECT_EQ(r.code, broken ? row.code : 0) << r.message;
            if (broken && row.fromCallback) {
                EXPECT_EQ(calls, 2u) << "calls after the one that sent the request";
            } else if (broken) {
                EXPECT_GE(asks, 2) << "the request came before the operation's end";
            }
            if (row.after) row.after(broken);
        }
    }
}

}  // namespace
