// The dos library's file objects: opening and replacing, lookups,
// positioning, size accounting, the IO mode, failed writes and clean-up.
// Every test works in a private directory.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/linkedfiles.h"
#include "core/project.h"
#include "host/sysio.h"
#include "libs/doslib.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/tempdir.h"

namespace {

using vltest::Nil;

// Exercises the dos library's file objects through script calls and compares what the calls report
// with the bytes on disk. A file is opened under a number chosen by the test or, with Nil, under a
// pointer the library returns, and later calls find it by that id. Position, size and error codes
// are read back through further calls; Contents reads the disk separately and so shows what has
// left the buffer. The IO mode and the system IO table are global, and the write-failure test
// swaps the table for one that limits writes, which TearDown undoes.
constexpr int kRead = VL_DOS_MODE_READ;
constexpr int kWrite = VL_DOS_MODE_WRITE;
constexpr int kReadWrite = VL_DOS_MODE_READWRITE;

// Writes that the system takes only partly (writeLimit bytes a call) or not
// at all.
long gWriteLimit = -1;
// Below zero the limit is off and the call goes straight through. Zero makes every write fail; a
// positive limit cuts the request, so with 1 a four-byte write stores one byte and returns 1.
ssize_t LimitedWrite(int fd, const void* b, size_t n) {
    if (gWriteLimit == 0) return -1;
    if (gWriteLimit > 0 && n > size_t(gWriteLimit)) n = size_t(gWriteLimit);
    return vlhost::RealSysIO.write(fd, b, n);
}
// Reading and seeking stay real, so positions remain true while writes are being cut short.
const vlhost::SysIO kLimitedIO = {vlhost::RealSysIO.read, LimitedWrite, vlhost::RealSysIO.seek};

class DosTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(h.Init(InitDosLib), 0);
    }
    void TearDown() override {
        // The real IO table must be back before CleanupDosLib, which closes files still open and
        // writes out their buffers. The failed-write test ends with the limit at 0 and file 1
        // open.
        vlhost::SetSysIO(nullptr);
        gWriteLimit = -1;
        CleanupDosLib(h.vm());
    }
    std::string Path(const char* name) const { return dir + "/" + name; }
    void Put(const char* name, const std::string& bytes) const {
        // The stream is a temporary and closes at the end of the statement, so the bytes are on
        // disk before the next call opens the file.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Contents(const char* name) const {
        // A missing file gives an empty string just like an empty one; tests that care about the
        // difference ask std::filesystem::exists.
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    vltest::Result Open(const vltest::Value& id, const char* name, int mode) {
        return h.Call("OpenFile", {id, Path(name), mode});
    }

    vltest::Harness h;
    vltest::TempDir tempDir{"vldostest"};
    // Refers to the string held by tempDir and must stay declared after it, since members are
    // initialised in order of declaration.
    const std::string& dir = tempDir.path();
};

TEST_F(DosTest, RegistersConstantsAndFileList) {
    const struct {
        const char* name;
        double value;
    } cases[] = {{"EOF", -1},           {"MODE_READWRITE", 1004},  {"MODE_WRITE", 1006}, {"MODE_READ", 1005},
                 {"IO_UNBUFFERED", 1},  {"FILEATTR_NORMAL", 65536}, {"FILEATTR_READONLY", 32768},
                 {"DOSTYPE_DIRECTORY", 1}};
    for (const auto& c : cases) {
        // Both outputs start with values the lookup must overwrite: for a numeric constant the
        // text has to become null, not stay "x".
        double number = 0;
        const char* text = "x";
        ASSERT_EQ(LookupConstant(h.vm(), c.name, &text, &number), 1) << c.name;
        EXPECT_EQ(number, c.value) << c.name;
        EXPECT_EQ(text, nullptr) << c.name;
    }
    Put("a", "abc");
    ASSERT_TRUE(Open(5, "a", kRead).ok());
    // The generic object queries find file objects through the registered list.
    EXPECT_NE(FindObjectById(VL_OBJ_FILE, {5, nullptr}), nullptr);
}

TEST_F(DosTest, ExplicitIdReplacesTheOpenFile) {
    auto r = Open(1, "first", kWrite);
    ASSERT_TRUE(r.ok()) << r.message;
    // An explicit id is already known to the script, so nothing is returned; the handle comes back
    // for automatic ids alone.
    EXPECT_TRUE(r.values.empty());
    ASSERT_TRUE(h.Call("WriteLine", {1, "pending"}).ok());
    // The empty contents prove that the line is still buffered, which makes the later check on
    // "first" a test of the close and not of the write.
    EXPECT_EQ(Contents("first"), "");   // still in the buffer

    r = Open(1, "second", kWrite);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(r.values.empty());
    // The first file was closed, its buffer written out, and id 1 is the
    // new file.
    EXPECT_EQ(Contents("first"), "pending\n");
    // One object, not two: the second open took over the number instead of adding another entry
    // with the same id.
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_FILE), 1);
    EXPECT_EQ(h.Call("FileLength", {1})[0], 0);

    // A failing open has already closed the file that held the id.
    ASSERT_TRUE(h.Call("WriteLine", {1, "x"}).ok());
    r = Open(1, "missing", kRead);
    EXPECT_EQ(r.code, ERR_READFILE);
    // The read error gives just the file part of the name, whereas the write error checked in
    // OpenRefusesBadModesAndNames gives the full path.
    EXPECT_EQ(r.message, "Cannot read file missing !");
    EXPECT_EQ(Contents("second"), "x\n");
    EXPECT_EQ(h.Call("FilePos", {1}).code, ERR_FINDFILE);
}

TEST_F(DosTest, AutomaticIdsAndLookups) {
    Put("a", "abcd");
    auto r = Open(Nil, "a", kRead);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r[0].kind, vltest::Value::Kind::Pointer);
    void* handle = r[0].ptr();
    ASSERT_TRUE(h.Call("Seek", {handle, 3}).ok());
    EXPECT_EQ(h.Call("FilePos", {handle})[0], 3);

    // The same lookup from the C++ side, to see the record behind the handle: a size of 4 for
    // "abcd" and the access that belongs to the read mode.
    vlObjectId id{0, handle};
    vlFileRecord* record = nullptr;
    ASSERT_EQ(FindFile(&id, &record), 0);
    EXPECT_EQ(record->size, 4);
    EXPECT_EQ(record->mode, kRead);
    EXPECT_EQ(record->access, VL_ACCESS_READ);

    // A second automatic file never replaces the first.
    ASSERT_TRUE(Open(Nil, "a", kRead).ok());
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_FILE), 2);

    // The address of a local variable cannot belong to an open file, so it serves as a handle that
    // is certain to be unknown.
    int unused = 0;
    id = {0, &unused};
    EXPECT_EQ(FindFile(&id, &record), ERR_FINDARRAY);
    // The variable still held the record found above; a failed lookup must clear it so that no
    // caller goes on with the old one.
    EXPECT_EQ(record, nullptr);
    r = h.Call("FileLength", {&unused});
    EXPECT_EQ(r.code, ERR_FINDARRAY);
    r = h.Call("Eof", {7});
    EXPECT_EQ(r.code, ERR_FINDFILE);
    EXPECT_EQ(r.message, "Could not find file handle 7!");

    ASSERT_TRUE(h.Call("CloseFile", {handle}).ok());
    EXPECT_EQ(h.Call("FilePos", {handle}).code, ERR_FINDARRAY);
}

TEST_F(DosTest, OpenRefusesBadModesAndNames) {
    // The valid modes are 1004 to 1006, so 1003 and 1007 lie just outside at either end.
    for (int mode : {0, 1003, 1007, -1}) {
        auto r = Open(1, "new", mode);
        EXPECT_EQ(r.code, ERR_WRONGUSAGE) << mode;
    }
    EXPECT_EQ(h.Call("OpenFile", {1, "", kWrite}).code, ERR_WRONGUSAGE);
    // A refused mode must be noticed before anything is created on disk or entered in the list.
    EXPECT_FALSE(std::filesystem::exists(Path("new")));
    EXPECT_EQ(CountObjectsOfType(VL_OBJ_FILE), 0);

    auto r = h.Call("OpenFile", {1, Path("no/such/dir"), kWrite});
    EXPECT_EQ(r.code, ERR_WRITEFILE);
    EXPECT_EQ(r.message, "Cannot write to file " + Path("no/such/dir") + " !");
    EXPECT_EQ(h.Call("OpenFile", {1}).code, ERR_MISSINGPARAMTR);
}

TEST_F(DosTest, ReadWriteOpensExistingAndMissingFiles) {
    Put("old", "1234");
    ASSERT_TRUE(Open(1, "old", kReadWrite).ok());
    EXPECT_EQ(h.Call("FileLength", {1})[0], 4);
    ASSERT_TRUE(Open(2, "fresh", kReadWrite).ok());
    EXPECT_EQ(h.Call("FileLength", {2})[0], 0);
    // A new file has position 0 and size 0, so it is at its end from the start, while the
    // four-byte file is not.
    EXPECT_EQ(h.Call("Eof", {2})[0], 1);
    EXPECT_EQ(h.Call("Eof", {1})[0], 0);
}

TEST_F(DosTest, SeekBoundaries) {
    Put("f", "0123456789");
    ASSERT_TRUE(Open(1, "f", kRead).ok());
    // The rows run in order on one open file, so each refused seek must leave the position of the
    // row before. -1 means the end, and 4.9 is cut to 4. 9.3e18 is beyond a signed 64-bit integer
    // and must be refused before conversion. 4294967299 would become 3, a valid position, if it
    // were squeezed into 32 bits.
    const struct {
        double target;
        int code;
        double position;   // after the call
    } cases[] = {
        {-1, 0, 10}, {10, 0, 10}, {0, 0, 0}, {4.9, 0, 4}, {11, ERR_SEEK, 4}, {-2, ERR_SEEK, 4},
        {9.3e18, ERR_SEEK, 4}, {-9.3e18, ERR_SEEK, 4}, {4294967296.0 + 3, ERR_SEEK, 4},
    };
    for (const auto& c : cases) {
        auto r = h.Call("Seek", {1, c.target});
        EXPECT_EQ(r.code, c.code) << c.target;
        if (c.code != 0) {
            EXPECT_EQ(r.message, "Invalid seek position specified!");
        }
        EXPECT_EQ(h.Call("FilePos", {1})[0], c.position) << c.target;
    }
    ASSERT_TRUE(h.Call("Seek", {1, 7}).ok());
    // Each byte of the file is the digit of its own offset, so the character read names the
    // position it came from.
    EXPECT_EQ(h.Call("ReadChr", {1})[0], '7');
    // The file is looked up before the position is read.
    EXPECT_EQ(h.Call("Seek", {9, "x"}).code, ERR_FINDFILE);
    EXPECT_EQ(h.Call("Seek", {1}).code, ERR_MISSINGPARAMTR);
}

TEST_F(DosTest, WritesRaiseTheSizeOnlyPastTheEnd) {
    Put("f", "abcd");
    ASSERT_TRUE(Open(1, "f", kReadWrite).ok());
    ASSERT_TRUE(h.Call("WriteString", {1, "0123456789"}).ok());
    // Ten bytes written from offset 0 over a four-byte file raise the size to 10. The two bytes
    // written later at the start end at 2, well inside, and must leave it alone.
    EXPECT_EQ(h.Call("FileLength", {1})[0], 10);
    EXPECT_EQ(h.Call("Eof", {1})[0], 1);
    ASSERT_TRUE(h.Call("Seek", {1, 0}).ok());
    ASSERT_TRUE(h.Call("WriteString", {1, "xy"}).ok());
    EXPECT_EQ(h.Call("FileLength", {1})[0], 10);
    EXPECT_EQ(h.Call("FilePos", {1})[0], 2);
    // Reads straight after a write on the same file with no seek or flush by the script; the read
    // must go on at offset 2 and see the earlier bytes.
    EXPECT_EQ(h.Call("ReadString", {1, 3})[0], "234");
    // Contents opens the file separately, so the buffer has to be written out first.
    ASSERT_TRUE(h.Call("FlushFile", {1}).ok());
    EXPECT_EQ(Contents("f"), "xy23456789");
}

TEST_F(DosTest, SetIOModeAcceptsOnlyTheTwoModes) {
    ASSERT_TRUE(h.Call("SetIOMode", {1}).ok());
    // 4294967296 would turn into 0, the buffered mode, if cut to 32 bits. The mode was set to 1
    // beforehand so that such a slip would show in DosIOMode.
    for (double bad : {2.0, -1.0, 4294967296.0}) {
        EXPECT_EQ(h.Call("SetIOMode", {bad}).code, ERR_WRONGUSAGE) << bad;
        EXPECT_EQ(DosIOMode, VL_IO_UNBUFFERED);
    }
    ASSERT_TRUE(h.Call("SetIOMode", {0}).ok());
    EXPECT_EQ(DosIOMode, VL_IO_BUFFERED);
}

// Switching the mode while a file is open keeps every byte where the
// script put it: buffered writes pending before an unbuffered write, and
// bytes read ahead before an unbuffered read or write.
TEST_F(DosTest, SwitchingIOModeKeepsBytesInOrder) {
    ASSERT_TRUE(Open(1, "w", kReadWrite).ok());
    const char* pieces[] = {"one ", "two ", "three ", "four ", "five"};
    for (int i = 0; i < 5; i++) {
        // Even pieces are written buffered and odd ones unbuffered. "one " is still pending when
        // "two " goes directly to the system, so it must be written out first or the order is
        // lost.
        ASSERT_TRUE(h.Call("SetIOMode", {i % 2}).ok());
        ASSERT_TRUE(h.Call("WriteString", {1, pieces[i]}).ok());
    }
    ASSERT_TRUE(h.Call("SetIOMode", {0}).ok());
    ASSERT_TRUE(h.Call("Seek", {1, 0}).ok());
    EXPECT_EQ(h.Call("ReadString", {1, 4})[0], "one ");   // reads ahead into the buffer
    ASSERT_TRUE(h.Call("SetIOMode", {1}).ok());
    // The buffer has already taken bytes beyond offset 4 from the system. The unbuffered read must
    // resume where the script stands, not where the read-ahead stopped.
    EXPECT_EQ(h.Call("ReadString", {1, 4})[0], "two ");
    // "THREE " is as long as "three ", so it replaces offsets 8 to 13 exactly and the next read
    // must begin at "four ".
    ASSERT_TRUE(h.Call("WriteString", {1, "THREE "}).ok());
    ASSERT_TRUE(h.Call("SetIOMode", {0}).ok());
    EXPECT_EQ(h.Call("ReadString", {1, 5})[0], "four ");
    ASSERT_TRUE(h.Call("CloseFile", {1}).ok());
    EXPECT_EQ(Contents("w"), "one two THREE four five");
}

TEST_F(DosTest, ShortAndFailedWritesAreErrors) {
    // Unbuffered: the system takes one byte of each write.
    ASSERT_TRUE(Open(1, "short", kWrite).ok());
    ASSERT_TRUE(h.Call("SetIOMode", {1}).ok());
    vlhost::SetSysIO(&kLimitedIO);
    gWriteLimit = 1;
    // The line is four bytes with its newline, of which one is taken, so the call must fail even
    // though the system reported no error.
    auto r = h.Call("WriteLine", {1, "abc"});
    EXPECT_EQ(r.code, ERR_WRITE);
    EXPECT_EQ(r.message, "Could not write all characters to file!\nCheck if there is enough free space!");
    // The position counts what was written.
    EXPECT_EQ(h.Call("FilePos", {1})[0], 1);
    EXPECT_EQ(h.Call("WriteInt", {1, 5}).code, ERR_WRITE);

    // Buffered: the bytes wait in the buffer; the failure shows when they
    // are written out, and closing reports it too.
    gWriteLimit = 0;
    ASSERT_TRUE(h.Call("SetIOMode", {0}).ok());
    ASSERT_TRUE(Open(2, "failed", kWrite).ok());
    // Succeeds although the system refuses all writes, because the line fits in the buffer; the
    // error can appear no earlier than the flush.
    ASSERT_TRUE(h.Call("WriteLine", {2, "lost"}).ok());
    EXPECT_EQ(h.Call("FlushFile", {2}).code, ERR_WRITE);
    EXPECT_EQ(h.Call("CloseFile", {2}).code, ERR_WRITE);
    // The object is gone even though closing it failed, so a script cannot be left with a file it
    // is unable to close.
    EXPECT_EQ(h.Call("FilePos", {2}).code, ERR_FINDFILE);
}

// The applet loader reads numbers without a file object: no range check
// and no accounting.
TEST_F(DosTest, DataPrimitivesWithoutRecord) {
    // The length is given explicitly and is nine: one full read of eight and a single byte over
    // for the failing read.
    Put("n", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
    vlFile* file = FileOpen(Path("n").c_str(), VL_MODE_READ);
    ASSERT_NE(file, nullptr);
    uint8_t bytes[8] = {};
    EXPECT_EQ(ReadFileData(nullptr, file, bytes, 0, 8), 0);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[7], 8);
    // Without a record there is no known size to compare with, so the shortage shows as ERR_READ
    // from the read itself and not as ERR_READRANGE.
    EXPECT_EQ(ReadFileData(nullptr, file, bytes, 0, 2), ERR_READ);   // one byte left
    FileClose(file);

    file = FileOpen(Path("out").c_str(), VL_MODE_WRITE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteFileData(nullptr, file, "xyz", 3), 0);
    FileClose(file);
    EXPECT_EQ(Contents("out"), "xyz");
}

TEST_F(DosTest, CleanupClosesFilesAndDeletesTemporaryFiles) {
    ASSERT_TRUE(Open(1, "kept", kWrite).ok());
    ASSERT_TRUE(h.Call("WriteString", {1, "data"}).ok());
    ASSERT_TRUE(Open(Nil, "other", kWrite).ok());

    Put("temp", "t");
    // The node and its name are handed over to the library's list, and the test does not release
    // them itself.
    auto* node = static_cast<vlTempFileNode*>(AllocMemory(sizeof(vlTempFileNode), 1));
    ASSERT_NE(node, nullptr);
    const std::string temp = Path("temp");
    node->name = static_cast<char*>(AllocMemory(temp.size() + 1, 0));
    std::memcpy(node->name, temp.c_str(), temp.size() + 1);
    DosTempFileList = node;

    // TearDown calls the clean-up a second time, so it must also cope with lists that are already
    // empty.
    EXPECT_EQ(CleanupDosLib(h.vm()), 0);
    EXPECT_EQ(DosFileList, nullptr);
    EXPECT_EQ(DosTempFileList, nullptr);
    EXPECT_EQ(Contents("kept"), "data");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(DosTest, ChunkNamesOpenAsWindows) {
    Put("container", "headerPAYLOADtrailer");
    // The name holds offset, size, shown name and container path. "header" is six bytes long, so
    // 6:7 covers exactly "PAYLOAD".
    const std::string name = ":::chunk6:7*payload.txt/" + Path("container");
    // With the mode left out the file is opened for reading.
    ASSERT_TRUE(h.Call("OpenFile", {1, name}).ok());
    EXPECT_EQ(h.Call("FileLength", {1})[0], 7);
    EXPECT_EQ(h.Call("ReadString", {1, 7})[0], "PAYLOAD");
    // The container goes on with "trailer", but the file object ends with its window, so the
    // eighth byte is out of range.
    EXPECT_EQ(h.Call("ReadChr", {1}).code, ERR_READRANGE);
}

// Reading goes through the applet's linked files; writing takes the name
// as it is.
TEST_F(DosTest, LinkedFilesAreReadNotWritten) {
    Put("container", "headerPAYLOADtrailer");
    auto* project = new vlProjectSettings{};
    const std::string name = Path("data.txt");
    // The entry is added under the script's name and then pointed by hand at seven bytes from
    // offset 6 of the container.
    ASSERT_EQ(AddLinkedFileName(project, name.c_str(), 0, nullptr), 0);
    project->linkedFiles->offset = 6;
    project->linkedFiles->size = 7;
    std::snprintf(project->linkedFiles->containerPath, VL_PROJECT_PATH_SIZE, "%s", Path("container").c_str());
    // The library finds the applet's linked files through this registry entry, so the project must
    // be complete before it is set.
    SetRegistryPointer(h.vm(), "applet", project);

    ASSERT_TRUE(h.Call("OpenFile", {1, name}).ok());
    EXPECT_EQ(h.Call("ReadString", {1, 7})[0], "PAYLOAD");
    // No file of that name exists yet, which shows that the seven bytes came from the container.
    EXPECT_FALSE(std::filesystem::exists(name));
    ASSERT_TRUE(h.Call("OpenFile", {2, name, kWrite}).ok());
    ASSERT_TRUE(h.Call("WriteLine", {2, "real"}).ok());
    ASSERT_TRUE(h.Call("CloseFile", {2}).ok());
    EXPECT_EQ(Contents("data.txt"), "real\n");

    // The entry must be cleared before the project is deleted, since TearDown still runs the
    // library's clean-up afterwards.
    SetRegistryPointer(h.vm(), "applet", nullptr);
    FreeLinkedFiles(project);
    delete project;
}

}  // namespace
