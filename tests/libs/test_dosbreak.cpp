// The dos library's long operations and the break: each one, asked for
// with a break or quit request waiting for the main task (an ending
// signal, say), stops at once and leaves no more than it had done, instead
// of running to its end while the run waits for the forced end. Each row
// runs once without the request (it works) and once with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dostree_fixture.h"
#include "host/task.h"
#include "libs/compress.h"

namespace {

namespace fs = std::filesystem;
using vltest::Table;

class DosBreakTest : public dostest::DosTreeTest {
protected:
    void TearDown() override {
        Unsent();
        DosTreeTest::TearDown();
    }
    static void Send() { vlhost::CurrentTask()->Signal(vlhost::SIGF_QUIT); }
    static void Unsent() { vlhost::CurrentTask()->SetSignal(0, vlhost::SIGF_QUIT | vlhost::SIGF_CTRL_C); }
    // Names of the new files of saves ("." names) in a folder.
    size_t Temporaries(const std::string& folder) const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(Path(folder))) n += e.path().filename().string()[0] == '.';
        return n;
    }
};

struct BreakRow {
    const char* what;
    // The call; broken: whether the request is to wait for it.
    std::function<vltest::Result(bool broken)> run;
    int code;  // the code with the request (the walks end as a callback's "stop" does)
    // What is left afterwards, with the request and without.
    std::function<void(bool broken)> check;
    // The call sends the request itself (after opening its file object).
    bool sendsItself = false;
};

TEST_F(DosBreakTest, EveryLongOperationStopsAtABreak) {
    constexpr size_t kPieces = (size_t(16) << 20) + 4096;  // more than one piece of a transfer
    const std::string big = dostest::LcgBytes(5, kPieces);
    Put("big.bin", big);
    ASSERT_EQ(DeflateFile("VLPK", Path("big.bin").c_str(), Path("big.vlpk").c_str(), nullptr), 0);
    Put("line.txt", std::string(5000, 'l') + "\n");
    for (const char* sub : {"a", "b", "c"}) PutTree(std::string("tree/") + sub + "/f.txt", sub);
    MakeDir("out");
    const auto fresh = [&](const std::string& name) {
        fs::remove_all(Path(name));
        return Path(name);
    };
    const std::vector<BreakRow> rows = {
        {"CopyFile of a tree",
         [&](bool) {
             fresh("copy");
             MakeDir("copy");
             return h.Call("CopyFile", {Path("tree"), Path("copy")});
         },
         0, [&](bool broken) { EXPECT_EQ(Listing("copy").size(), broken ? 0u : 6u); }},
        {"CopyFile of a file",
         [&](bool) {
             fresh("out/big.bin");
             return h.Call("CopyFile", {Path("big.bin"), Path("out")});
         },
         0,
         [&](bool broken) {
             EXPECT_EQ(Exists("out/big.bin"), !broken);
             EXPECT_EQ(Temporaries("out"), 0u);
         }},
        {"DeleteFile of a tree",
         [&](bool) {
             fresh("gone");
             fs::copy(Path("tree"), Path("gone"), fs::copy_options::recursive);
             return h.Call("DeleteFile", {Path("gone")});
         },
         0, [&](bool broken) { EXPECT_EQ(Exists("gone/a/f.txt"), broken); }},
        {"MakeDirectory of a path",
         [&](bool) {
             fresh("made");
             return h.Call("MakeDirectory", {Path("made/x/y")});
         },
         ERR_USERABORT, [&](bool broken) { EXPECT_EQ(Exists("made/x/y"), !broken); }},
        {"ReadDirectory", [&](bool) { return h.Call("ReadDirectory", {Path("tree"), Table{}, Table{}}); },
         ERR_USERABORT, nullptr},
        {"FileToString", [&](bool) { return h.Call("FileToString", {Path("big.bin")}); }, ERR_USERABORT, nullptr},
        {"CRC32", [&](bool) { return h.Call("CRC32", {Path("big.bin")}); }, ERR_USERABORT, nullptr},
        {"MD5", [&](bool) { return h.Call("MD5", {Path("big.bin")}); }, ERR_USERABORT, nullptr},
        {"CompressFile",
         [&](bool) { return h.Call("CompressFile", {Path("big.bin"), fresh("out/packed")}); }, ERR_USERABORT,
         [&](bool broken) {
             EXPECT_EQ(Exists("out/packed"), !broken);
             EXPECT_EQ(Temporaries("out"), 0u);
         }},
        {"DecompressFile",
         [&](bool) { return h.Call("DecompressFile", {Path("big.vlpk"), fresh("out/unpacked")}); }, ERR_USERABORT,
         [&](bool broken) {
             EXPECT_EQ(Exists("out/unpacked"), !broken);
             EXPECT_EQ(Temporaries("out"), 0u);
         }},
        {"StringToFile", [&](bool) { return h.Call("StringToFile", {big, fresh("out/string")}); }, ERR_USERABORT,
         [&](bool broken) {
             EXPECT_EQ(Exists("out/string"), !broken);
             EXPECT_EQ(Temporaries("out"), 0u);
         }},
        {"ReadString",
         [&](bool broken) {
             EXPECT_TRUE(h.Call("OpenFile", {1, Path("big.bin")}).ok());
             if (broken) Send();
             vltest::Result r = h.Call("ReadString", {1, double(kPieces)});
             Unsent();
             EXPECT_TRUE(h.Call("CloseFile", {1}).ok());
             return r;
         },
         ERR_USERABORT, nullptr, true},
        {"WriteString",
         [&](bool broken) {
             EXPECT_TRUE(h.Call("OpenFile", {1, fresh("out/written"), 1006}).ok());
             if (broken) Send();
             vltest::Result r = h.Call("WriteString", {1, big});
             Unsent();
             EXPECT_TRUE(h.Call("CloseFile", {1}).ok());
             return r;
         },
         ERR_USERABORT, nullptr, true},
        {"ReadLine",
         [&](bool broken) {
             EXPECT_TRUE(h.Call("OpenFile", {1, Path("line.txt")}).ok());
             if (broken) Send();
             vltest::Result r = h.Call("ReadLine", {1});
             Unsent();
             EXPECT_TRUE(h.Call("CloseFile", {1}).ok());
             return r;
         },
         ERR_USERABORT, nullptr, true},
    };
    for (const BreakRow& row : rows) {
        for (const bool broken : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (broken ? ", with a break waiting" : ""));
            if (broken && !row.sendsItself) Send();
            const vltest::Result r = row.run(broken);
            Unsent();
            EXPECT_EQ(r.code, broken ? row.code : 0) << r.message;
            if (row.check) row.check(broken);
        }
    }
}

}  // namespace
