// The buffered file layer: system calls counted on a recording layer where
// the buffer's behaviour matters, round trips on real files in a private
// directory per test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/textutil.h"
#include "host/sysio.h"
#include "platform/clipboard.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "support/tempdir.h"
#include "support/unprivileged.h"

namespace {

// Records every system call of the file layer as text ("read 8192",
// "write 1", "seek 100 set") and can shorten or fail writes.
struct Recorder {
    std::vector<std::string> calls;
    long writeLimit = -1;   // at most this many bytes per write; -1 no limit
    bool failWrites = false;
};
// The hooks below are plain functions without a context argument, so they find the running test's
// recorder here. It is null outside a FileTest.
Recorder* gRec = nullptr;

// Logs what the real read returned, not what was asked for, so the end of a file shows as "read
// 0".
ssize_t RecRead(int fd, void* b, size_t n) {
    const ssize_t r = vlhost::RealSysIO.read(fd, b, n);
    gRec->calls.push_back("read " + std::to_string(r));
    return r;
}
// A failing write returns -1 without touching the file. With a limit the count is cut before the
// real call: 8192 bytes under a limit of 1000 write and log 1000, and the caller has to send the
// rest itself.
ssize_t RecWrite(int fd, const void* b, size_t n) {
    if (gRec->failWrites) {
        gRec->calls.push_back("write fail");
        return -1;
    }
    if (gRec->writeLimit >= 0 && n > size_t(gRec->writeLimit)) n = size_t(gRec->writeLimit);
    const ssize_t r = vlhost::RealSysIO.write(fd, b, n);
    gRec->calls.push_back("write " + std::to_string(r));
    return r;
}
// Logs the requested offset and origin, not the result. The table is indexed by w directly, which
// works because SEEK_SET, SEEK_CUR and SEEK_END are 0, 1 and 2 on Linux.
off_t RecSeek(int fd, off_t o, int w) {
    static const char* const kWhence[] = {"set", "cur", "end"};
    gRec->calls.push_back("seek " + std::to_string(o) + " " + kWhence[w]);
    return vlhost::RealSysIO.seek(fd, o, w);
}
const vlhost::SysIO kRecordingIO = {RecRead, RecWrite, RecSeek};

// Gives each test a private directory and its own recorder. Nothing is recorded until the test
// calls Record.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        gRec = &rec;
    }
    // Runs even when an ASSERT ends a test early, so the recording layer never outlives its
    // recorder. The layer goes first because its hooks dereference gRec.
    void TearDown() override {
        vlhost::SetSysIO(nullptr);
        gRec = nullptr;
    }
    std::string Path(const char* name) const { return dir + "/" + name; }
    // A file of n bytes, byte i being i mod 251.
    std::string MakeFile(const char* name, size_t n) {
        std::string data(n, '\0');
        // The pattern does not line up with the 8192-byte buffer: byte 8192 is 160, not 0, so a
        // repeated or misplaced buffer changes what is read.
        for (size_t i = 0; i < n; i++) data[i] = char(i % 251);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before its path is returned.
        std::ofstream(Path(name), std::ios::binary) << data;
        return Path(name);
    }
    std::string Contents(const char* name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Starts from an empty list. Calling it after FileOpen leaves the open's own calls out;
    // calling it before counts them.
    void Record() {
        rec.calls.clear();
        vlhost::SetSysIO(&kRecordingIO);
    }
    // Has to stay above dir, which refers to a string inside it; members are initialised in the
    // order of declaration.
    vltest::TempDir tempDir{"vlfiletest"};
    const std::string& dir = tempDir.path();
    Recorder rec;
};

using Calls = std::vector<std::string>;

// ---------------------------------------------------------------------------
// The buffer's system calls, one row per case: what the calls are after the
// open (the open's own calls are not counted) and what the caller sees.

struct BufferCase {
    const char* name;
    size_t fileSize;   // the file that is opened (mode 0), or 0 for a new one
    int32_t mode;
    std::function<void(vlFile*)> body;  // checks what the caller sees
    Calls expected;
};

TEST_F(FileTest, BufferSystemCalls) {
    const BufferCase cases[] = {
        {"10000 bytes by FileGetC: 8192 + 1808, then one empty read", 10000, VL_MODE_READ,
         [](vlFile* f) {
             for (int i = 0; i < 10000; i++) {
                 ASSERT_EQ(FileGetC(f), i % 251) << i;
                 // End of file is reported as soon as the last byte, number 9999, has been taken,
                 // without a failed read first. The extra FileGetC afterwards is what causes "read
                 // 0".
                 ASSERT_EQ(FileEOF(f), i == 9999 ? 1 : 0) << i;
             }
             EXPECT_EQ(FileGetC(f), -1);
             EXPECT_EQ(f->position, 10000);
         },
         {"read 8192", "read 1808", "read 0"}},
        {"one FileWrite of 8192 is lazy; FilePutC writes it; close the rest", 0, VL_MODE_WRITE,
         [](vlFile* f) {
             std::vector<uint8_t> data(8192, 7);
             // 8192 bytes fill the buffer exactly and stay there. The next byte needs room, so
             // FilePutC sends them out and leaves one byte pending, which the close writes as
             // "write 1".
             EXPECT_EQ(FileWrite(f, data.data(), 8192), 8192);
             EXPECT_TRUE(gRec->calls.empty());
             EXPECT_EQ(FilePutC(f, 9), 9);
             EXPECT_EQ(gRec->calls, Calls{"write 8192"});
         },
         {"write 8192", "write 1"}},
        {"seeks inside the read buffer make no system call", 100, VL_MODE_READ,
         [](vlFile* f) {
             EXPECT_EQ(FileGetC(f), 0);
             // FileSeek returns the position before the move: 1 here, and 12 on the next seek,
             // once byte 11 has been read. The first FileGetC fetched all 100 bytes, so these
             // moves stay within the buffer.
             EXPECT_EQ(FileSeek(f, 10, VL_SEEK_CURRENT), 1);
             EXPECT_EQ(FileGetC(f), 11);
             EXPECT_EQ(FileSeek(f, 0, VL_SEEK_START), 12);
             EXPECT_EQ(FileGetC(f), 0);
             EXPECT_EQ(FileSeek(f, 98, VL_SEEK_CURRENT), 1);  // to the buffer's end
             EXPECT_EQ(FileGetC(f), 99);
         },
         {"read 100"}},
        {"a seek past the buffer empties it and seeks the file", 100, VL_MODE_READ,
         [](vlFile* f) {
             FileGetC(f);
             // A plain file accepts a position beyond its 100 bytes and the next read finds
             // nothing. A window, tested further down, stops at its end instead.
             EXPECT_EQ(FileSeek(f, 200, VL_SEEK_START), 1);
             EXPECT_EQ(FileGetC(f), -1);
         },
         {"read 100", "seek 200 set", "read 0"}},
        {"a seek by 0 keeps pending writes pending", 0, VL_MODE_WRITE,
         [](vlFile* f) {
             FileWrite(f, "abc", 3);
             // The position already counts the three pending bytes, although none of them is in
             // the file yet.
             EXPECT_EQ(FileSeek(f, 0, VL_SEEK_CURRENT), 3);
             EXPECT_TRUE(gRec->calls.empty());
             // The pending bytes have to go out before the file offset moves, or "abc" would land
             // at offset 1. The X then replaces the b.
             EXPECT_EQ(FileSeek(f, 1, VL_SEEK_START), 3);  // a move writes them out
             EXPECT_EQ(FileWrite(f, "X", 1), 1);
         },
         {"write 3", "seek 1 set", "write 1"}},
        {"mode 1: at the end from the start; SEEK_END writes out and asks the file", 0, VL_MODE_WRITE,
         [](vlFile* f) {
             EXPECT_EQ(FileEOF(f), 1);
             FileWrite(f, "hello", 5);
             // The system can only measure from the end once the five pending bytes are in the
             // file, hence the write before the seek. The new position is 5 - 2 = 3.
             EXPECT_EQ(FileSeek(f, -2, VL_SEEK_END), 5);
             EXPECT_EQ(f->position, 3);
             EXPECT_EQ(FileEOF(f), 0);
         },
         {"write 5", "seek -2 end"}},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.fileSize ? MakeFile("case", c.fileSize) : Path("case");
        // The rows share one file name, so a row that wants a new file removes what an earlier row
        // left.
        if (!c.fileSize) std::filesystem::remove(path);
        vlFile* f = FileOpen(path.c_str(), c.mode);
        ASSERT_NE(f, nullptr);
        Record();
        c.body(f);
        // The close happens while recording is still on, so its final write-out is part of a row's
        // expected calls.
        EXPECT_EQ(FileClose(f), 1);
        vlhost::SetSysIO(nullptr);
        EXPECT_EQ(rec.calls, c.expected);
    }
}

// The name gives a start of 100 and a length of 50, then a title, and after the "/" the file that
// holds the window. Positions count from the window's start, so position 0 is byte 100 of the
// container and 50 is the end.
TEST_F(FileTest, FileWindowIsBoundedAndPositionedOnce) {
    const std::string container = MakeFile("container", 400);
    const std::string name = ":::chunk100:50*title.png/" + container;
    // Recording starts before the open here, because the single seek to the window's start is made
    // by the open itself.
    Record();
    vlFile* f = FileOpen(name.c_str(), VL_MODE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(rec.calls, Calls{"seek 100 set"});
    uint8_t buf[80];
    // The container has 400 bytes, but the read stops at the window's end and returns 50 of the 80
    // asked for.
    EXPECT_EQ(FileRead(f, buf, 80), 50);
    EXPECT_EQ(buf[0], 100);
    EXPECT_EQ(buf[49], 149);
    EXPECT_EQ(FileEOF(f), 1);
    EXPECT_EQ(FileGetC(f), -1);
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_END), 50);
    EXPECT_EQ(f->position, 50);
    // A target beyond the window is cut back to its end and still counts as success. The result is
    // the old position, which is also 50.
    EXPECT_EQ(FileSeek(f, 1000, VL_SEEK_START), 50);
    EXPECT_EQ(f->position, 50);
    // Before the window's start: refused, nothing moves.
    EXPECT_EQ(FileSeek(f, -1, VL_SEEK_START), 0);
    EXPECT_EQ(FileSeek(f, -51, VL_SEEK_CURRENT), 0);
    EXPECT_EQ(f->position, 50);
    // Position 10 in the window is byte 110 of the container, as the next read shows.
    EXPECT_EQ(FileSeek(f, 10, VL_SEEK_START), 50);
    EXPECT_EQ(FileGetC(f), 110);
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_START), 11);
    // The raw read bypasses nothing here: it too is held to the window's 50 bytes.
    EXPECT_EQ(FileReadRaw(f, buf, 80), 50);
    EXPECT_EQ(buf[0], 100);
    EXPECT_EQ(FileWrite(f, "x", 1), 0);
    EXPECT_EQ(FilePutC(f, 'x'), -1);
    EXPECT_EQ(FileClose(f), 1);
}

TEST_F(FileTest, MemoryWindowReadsOnlyRegisteredBlocks) {
    uint8_t block[32];
    for (int i = 0; i < 32; i++) block[i] = uint8_t(200 + i);
    // The name carries this token in hexadecimal after the "/", so a block can be opened only
    // while it is registered.
    const uint64_t token = RegisterMemoryWindow(block, sizeof block);
    ASSERT_NE(token, 0u);
    char name[128];
    // The number after "S" plays no part.
    std::snprintf(name, sizeof name, ":::chunkS999:16*pic.iff/%llx", static_cast<unsigned long long>(token));
    vlFile* f = FileOpen(name, VL_MODE_READ);
    ASSERT_NE(f, nullptr);
    uint8_t out[40];
    // The window covers 16 of the block's 32 bytes, so a read of 40 stops there.
    EXPECT_EQ(FileRead(f, out, 40), 16);
    EXPECT_EQ(0, std::memcmp(out, block, 16));
    EXPECT_EQ(FileEOF(f), 1);
    EXPECT_EQ(FileSeek(f, -17, VL_SEEK_CURRENT), 0);  // before the block
    // One before the end is position 15, and block[15] is 200 + 15 = 215.
    EXPECT_EQ(FileSeek(f, -1, VL_SEEK_END), 16);
    EXPECT_EQ(FileGetC(f), 215);
    EXPECT_EQ(FileClose(f), 1);

    char memName[64];
    ASSERT_EQ(MakeMemoryName(token, memName, sizeof memName), 1);
    const void* data = nullptr;
    uint64_t size = 0;
    // Resolving the name yields the whole block of 32 bytes, not the 16 of the window above, and
    // the same address rather than a copy.
    EXPECT_EQ(ResolveMemoryName(memName, &data, &size), 1);
    EXPECT_EQ(data, block);
    EXPECT_EQ(size, 32u);

    UnregisterMemoryWindow(token);
    EXPECT_EQ(FileOpen(name, VL_MODE_READ), nullptr);  // stale
    EXPECT_EQ(ResolveMemoryName(memName, &data, &size), 0);
}

TEST_F(FileTest, NamesThatDoNotOpen) {
    const std::string container = MakeFile("c", 100);
    uint8_t block[8] = {};
    const uint64_t token = RegisterMemoryWindow(block, sizeof block);
    char tooLong[128], forged[128], addressLike[128];
    // Asks for 9 bytes of a block that has 8.
    std::snprintf(tooLong, sizeof tooLong, ":::chunkS0:9*x/%llx", static_cast<unsigned long long>(token));
    std::snprintf(forged, sizeof forged, ":::chunkS0:4*x/%llx", static_cast<unsigned long long>(token + 1000));
    std::snprintf(addressLike, sizeof addressLike, ":::chunkS0:4*x/%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
    std::filesystem::create_directory(Path("adir"));
    const struct {
        std::string name;
        int32_t mode;
    } cases[] = {
        {":::chunk0:10*x/" + container, VL_MODE_WRITE},
        {":::chunk0:10*x/" + container, VL_MODE_READWRITE},
        {":::clipboard", VL_MODE_READ},
        {":::clipboard", VL_MODE_READWRITE},
        {":::chunk0:10*x" + container, VL_MODE_READ},    // no "/"
        {":::chunk0*x/" + container, VL_MODE_READ},      // no ":"
        {":::chunk-5:10*x/" + container, VL_MODE_READ},  // no number
        {":::chunk0:10*x/" + Path("missing"), VL_MODE_READ},
        {tooLong, VL_MODE_READ},      // longer than its block
        {forged, VL_MODE_READ},       // not a registered token
        {addressLike, VL_MODE_READ},  // an address is not a token
        {":::memory", VL_MODE_READ},
        {Path("missing"), VL_MODE_READ},
        {Path("adir"), VL_MODE_READ},  // a directory is not a file
        {Path("adir"), VL_MODE_READWRITE},
    };
    for (const auto& c : cases) EXPECT_EQ(FileOpen(c.name.c_str(), c.mode), nullptr) << c.name << " " << c.mode;
    // The token stays registered until the loop is over. Otherwise the name that is too long would
    // be refused for a stale token, and its length would not be tested.
    UnregisterMemoryWindow(token);
}

// ---------------------------------------------------------------------------
// Real files

TEST_F(FileTest, RoundTripOfEveryOperation) {
    const std::string path = Path("round");
    vlFile* w = FileOpen(path.c_str(), VL_MODE_WRITE);
    ASSERT_NE(w, nullptr);
    WriteBE32(w, 0x01020304u);
    WriteLE16(w, 0xFFFEu);
    std::vector<uint8_t> big(20000);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
    EXPECT_EQ(FileWrite(w, big.data(), int32_t(big.size())), 20000);
    EXPECT_EQ(FilePutC(w, 0x80), 0x80);
    // Empties the buffer first, so the raw bytes follow the 0x80 in the file.
    EXPECT_EQ(FileFlush(w), 1);
    EXPECT_EQ(FileWriteRaw(w, "raw", 3), 3);
    EXPECT_EQ(w->position, 4 + 2 + 20000 + 1 + 3);
    EXPECT_EQ(FileClose(w), 1);

    vlFile* r = FileOpen(path.c_str(), VL_MODE_READ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 20010);
    EXPECT_EQ(ReadBE32(r), 0x01020304u);
    // The value is read back as signed: 0xFFFE becomes -2.
    EXPECT_EQ(ReadLE16(r), -2);
    std::vector<uint8_t> back(20000);
    EXPECT_EQ(FileRead(r, back.data(), 20000), 20000);
    EXPECT_EQ(back, big);
    EXPECT_EQ(FileGetC(r), 0x80);
    char raw[8] = {};
    // The result is the old position, 4 + 2 + 20000 + 1 = 20007. It equals the target, 20010 - 3,
    // because reading had stopped just before "raw".
    EXPECT_EQ(FileSeek(r, -3, VL_SEEK_END), 20007);
    // Asks for more than is left and gets three bytes. The array was zeroed, so the text is
    // terminated for the comparison below.
    EXPECT_EQ(FileReadRaw(r, raw, 8), 3);
    EXPECT_STREQ(raw, "raw");
    EXPECT_EQ(FileEOF(r), 1);
    EXPECT_EQ(FileWrite(r, "x", 1), 0);
    EXPECT_EQ(FilePutC(r, 'x'), -1);
    EXPECT_EQ(FileClose(r), 1);
}

TEST_F(FileTest, ReadWriteHandleKeepsBytesInPlace) {
    MakeFile("rw", 300);
    vlFile* f = FileOpen(Path("rw").c_str(), VL_MODE_READWRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileEOF(f), 0);  // the file has bytes after the start
    EXPECT_EQ(FileGetC(f), 0);
    EXPECT_EQ(FileGetC(f), 1);
    // A write after reading lands at the position, not after the read-ahead.
    EXPECT_EQ(FileWrite(f, "AB", 2), 2);
    EXPECT_EQ(FileGetC(f), 4);  // reading after writing sees the next byte
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_END), 5);
    EXPECT_EQ(f->position, 300);
    EXPECT_EQ(FileEOF(f), 1);
    // Writing at position 300 makes the file one byte longer, so the handle is at the end again.
    EXPECT_EQ(FileWrite(f, "Z", 1), 1);
    EXPECT_EQ(FileEOF(f), 1);
    EXPECT_EQ(FileSeek(f, -1, VL_SEEK_START), 0);  // before the start: refused
    EXPECT_EQ(f->position, 301);
    EXPECT_EQ(FileClose(f), 1);
    const std::string data = Contents("rw");
    ASSERT_EQ(data.size(), 301u);
    // The length is given because the text begins with a zero byte. The literal is split so that A
    // and B are not read as further digits of \x01.
    EXPECT_EQ(data.substr(0, 5), std::string("\x00\x01" "AB\x04", 5));
    EXPECT_EQ(data[300], 'Z');
}

TEST_F(FileTest, ShortWritesNeitherDuplicateNorDropBytes) {
    vlFile* f = FileOpen(Path("short").c_str(), VL_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    Record();
    // Each system write now takes at most 1000 bytes. Sending a whole buffer again after a short
    // write would duplicate bytes, and ignoring the returned count would drop some.
    rec.writeLimit = 1000;
    std::vector<uint8_t> data(30000);
    // 1000 is not a multiple of 253, so a lost or repeated piece of 1000 bytes shifts the pattern
    // and fails the comparison.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i % 253);
    EXPECT_EQ(FileWrite(f, data.data(), 30000), 30000);
    EXPECT_EQ(FileClose(f), 1);
    vlhost::SetSysIO(nullptr);
    const std::string back = Contents("short");
    ASSERT_EQ(back.size(), data.size());
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
}

TEST_F(FileTest, WriteErrorsAreReported) {
    vlFile* f = FileOpen(Path("fail").c_str(), VL_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> data(8192, 1);
    // Fills the buffer exactly and leaves it pending, so the next byte forces a write-out.
    EXPECT_EQ(FileWrite(f, data.data(), 8192), 8192);
    Record();
    rec.failWrites = true;
    // A failed write-out gives 0, while a handle that is not open for writing gives -1. The byte
    // is not taken, so the position stays at 8192.
    EXPECT_EQ(FilePutC(f, 5), 0);  // the full buffer could not go out
    EXPECT_EQ(f->position, 8192);
    EXPECT_EQ(FileWrite(f, "abc", 3), 0);
    EXPECT_EQ(FileFlush(f), 0);
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_START), 0);  // pending bytes would land elsewhere
    EXPECT_EQ(f->position, 8192);
    // Writing works again: what was pending goes out once, in order.
    rec.failWrites = false;
    EXPECT_EQ(FilePutC(f, 5), 5);
    EXPECT_EQ(FileFlush(f), 1);
    // The close reports the earlier failure even though all bytes accepted did reach the file in
    // the end.
    EXPECT_EQ(FileClose(f), 0);  // an earlier write-out failed
    vlhost::SetSysIO(nullptr);
    const std::string back = Contents("fail");
    // The 8192 pending bytes and the one 5 accepted after recovery. The refused 5 and "abc" left
    // nothing behind.
    ASSERT_EQ(back.size(), 8193u);
    EXPECT_EQ(back[8191], 1);
    EXPECT_EQ(back[8192], 5);

    vlFile* g = FileOpen(Path("fail2").c_str(), VL_MODE_WRITE);
    ASSERT_NE(g, nullptr);
    FileWrite(g, "abc", 3);
    Record();
    rec.failWrites = true;
    // The three bytes are still pending here, so the close is the first call to meet the failure
    // and its result is the only sign of it.
    EXPECT_EQ(FileClose(g), 0);
}

TEST_F(FileTest, ClipboardTakesWritesAndRefusesSeekToEnd) {
    vlFile* f = FileOpen(":::clipboard", VL_MODE_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileOpen(":::clipboard", VL_MODE_WRITE), nullptr);  // one writer at a time
    EXPECT_EQ(FileWrite(f, "FORMxxxx", 8), 8);
    // The result is 0 here although the byte is stored: the position is 9 afterwards and the clip
    // ends with "!".
    EXPECT_EQ(FilePutC(f, '!'), 0);
    EXPECT_EQ(FileSeek(f, 4, VL_SEEK_START), 9);
    // Overwrites the four x with 0, 0, 0, 1 and leaves the position at 8.
    WriteBE32(f, 1);
    // The refused seek returns 0 and moves nothing.
    EXPECT_EQ(FileSeek(f, 0, VL_SEEK_END), 0);
    EXPECT_EQ(f->position, 8);
    EXPECT_EQ(FileClose(f), 1);
    char clip[16] = {};
    // The clip keeps all nine bytes, although the last write ended at position 8.
    ASSERT_EQ(CopyClipboardClip(clip, sizeof clip), 9u);
    EXPECT_EQ(std::string(clip, 9), std::string("FORM\0\0\0\1!", 9));
}

// ---------------------------------------------------------------------------
// Replacing whole files: one row per kind of target, each in a directory of
// its own; what the directory holds afterwards, links and all.

struct ReplaceCase {
    const char* name;
    std::function<void(const std::string& d)> make;  // the target before
    // 1 puts the new contents in place, 0 throws them away.
    int keep;
    // Applies to the writes made inside FileCommit.
    bool failWrites;
    int committed;  // FileCommit's result
    // One sorted line for each entry: files with mode and contents, links with their target. A
    // stray helper file would appear as an extra line.
    std::vector<std::string> after;
};

TEST_F(FileTest, ReplacingAFileLosesNothing) {
    namespace fs = std::filesystem;
    // Makes a new file's mode predictable: 0666 without 022 is 0644. The mask belongs to the whole
    // process, so it is put back after the loop.
    const mode_t umaskBefore = umask(022);
    const auto file = [](const std::string& path, const char* bytes, mode_t mode) {
        std::ofstream(path, std::ios::binary) << bytes;
        // The mode is set explicitly because the umask applies when the stream creates the file.
        chmod(path.c_str(), mode);
    };
    const auto old = [&](const std::string& d) { file(d + "/t", "OLD", 0640); };
    const std::vector<ReplaceCase> cases = {
        {"a new file", [](const std::string&) {}, 1, false, 1, {"t file 644 NEW"}},
        {"an old file keeps its mode", old, 1, false, 1, {"t file 640 NEW"}},
        {"discarded", old, 0, false, 0, {"t file 640 OLD"}},
        {"a write that fails", old, 1, true, 0, {"t file 640 OLD"}},
        {"a new file whose write fails", [](const std::string&) {}, 1, true, 0, {}},
        {"through a link",
         [&](const std::string& d) {
             fs::create_directory(d + "/sub");
             // 0604 differs from the 0644 of a new file, so the row shows that the mode came from
             // the link's target.
             file(d + "/sub/real", "OLD", 0604);
             fs::create_symlink("sub/real", d + "/t");
         },
         1, false, 1, {"sub dir", "sub/real file 604 NEW", "t link sub/real"}},
        {"through a link that leads nowhere", [](const std::string& d) { fs::create_symlink("real", d + "/t"); }, 1,
         false, 1, {"real file 644 NEW", "t link real"}},
    };
    int n = 0;
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = Path(("case" + std::to_string(++n)).c_str());
        fs::create_directory(d);
        c.make(d);
        vlFile* f = FileOpenReplace((d + "/t").c_str());
        ASSERT_NE(f, nullptr);
        // The three bytes stay in the buffer, so a failure switched on afterwards strikes during
        // FileCommit.
        EXPECT_EQ(FileWrite(f, "NEW", 3), 3);
        Record();
        rec.failWrites = c.failWrites;
        EXPECT_EQ(FileCommit(f, c.keep), c.committed);
        vlhost::SetSysIO(nullptr);
        std::vector<std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(d)) {
            const std::string rel = e.path().lexically_relative(d).string();
            struct stat st;
            // lstat describes the link itself; stat would follow it and report the target's type
            // and mode.
            lstat(e.path().c_str(), &st);
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
            if (S_ISLNK(st.st_mode)) after.push_back(rel + " link " + fs::read_symlink(e.path()).string());
            else if (S_ISDIR(st.st_mode)) after.push_back(rel + " dir");
            else after.push_back(rel + " file " + mode + " " + Contents(e.path().lexically_relative(dir).c_str()));
        }
        // A directory is walked in no fixed order.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after);
    }
    umask(umaskBefore);

    // The protection and the comment stay with the name (where the file
    // system keeps them at all).
    MakeFile("kept", 10);
    ASSERT_TRUE(SetProtectionBits(Path("kept").c_str(), FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_PURE));
    ASSERT_TRUE(SetFileComment(Path("kept").c_str(), "a comment"));
    vlFileInfo before, replaced;
    vlLock lock = LockPath(Path("kept").c_str(), 0);
    // The later comparison uses what the file system gives back here, not what was set, so it also
    // holds where protection or comments are not kept.
    ASSERT_EQ(ExaminePath(lock, &before), 0);
    UnLockPath(lock);
    vlFile* f = FileOpenReplace(Path("kept").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileCommit(f, 1), 1);
    lock = LockPath(Path("kept").c_str(), 0);
    ASSERT_EQ(ExaminePath(lock, &replaced), 0);
    UnLockPath(lock);
    EXPECT_EQ(replaced.attributes, before.attributes);
    EXPECT_STREQ(replaced.comment, before.comment);
    // Nothing was written before the commit, so the ten old bytes give way to an empty file.
    EXPECT_EQ(replaced.size, 0);
}

TEST_F(FileTest, TargetsThatAreNotReplaced) {
    namespace fs = std::filesystem;
    // A device is written in place; the clipboard directly.
    vlFile* f = FileOpenReplace("/dev/null");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileWrite(f, "x", 1), 1);
    EXPECT_EQ(FileCommit(f, 1), 1);
    f = FileOpenReplace(":::clipboard");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileWrite(f, "clip", 4), 4);
    EXPECT_EQ(FileCommit(f, 1), 1);
    char clip[8] = {};
    EXPECT_EQ(CopyClipboardClip(clip, sizeof clip), 4u);
    EXPECT_EQ(FileOpenReplace(":::memory1"), nullptr);

    // The entry of a walk is never reached through a link.
    MakeFile("entry", 5);
    fs::create_symlink("entry", Path("entrylink"));
    const vlLock here = LockPath(dir.c_str(), 0);
    // Refused although the link leads to an ordinary file in the same directory.
    EXPECT_EQ(FileOpenEntryReplace(here, "entrylink"), nullptr);
    f = FileOpenEntryReplace(here, "entry");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FileWrite(f, "e", 1), 1);
    EXPECT_EQ(FileCommit(f, 1), 1);
    UnLockPath(here);
    EXPECT_EQ(Contents("entry"), "e");
    EXPECT_TRUE(fs::is_symlink(Path("entrylink")));

    // A saver that writes by name gets the new file's full name beside the
    // target; a pseudo name is handed on as it is.
    MakeFile("saved", 5);
    char name[VL_PATH_SIZE];
    ASSERT_EQ(FileOpenForSaver(Path("saved").c_str(), &f, name, sizeof name), 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs::path(name).parent_path(), dir);
    // Writes through a stream of its own, which closes at the end of the statement, before the
    // commit.
    std::ofstream(name) << "by name";
    EXPECT_EQ(FileCommit(f, 1), 1);
    EXPECT_EQ(Contents("saved"), "by name");
    // The helper name is gone once its file has taken the target's place.
    EXPECT_FALSE(fs::exists(name));
    ASSERT_EQ(FileOpenForSaver(":::clipboard", &f, name, sizeof name), 1);
    // Without a handle there is nothing to commit; the caller writes to the pseudo name itself.
    EXPECT_EQ(f, nullptr);
    EXPECT_STREQ(name, ":::clipboard");

    // A file the user may not write stays refused; in a directory that
    // takes no new files a writable one is written in place. Permissions
    // do not bind root: as root these run as an unprivileged user.
    vltest::AsUnprivilegedUser(dir, [&] {
        MakeFile("readonly", 5);
        ASSERT_EQ(chmod(Path("readonly").c_str(), 0444), 0);
        // The directory would allow a new file to take this one's place, so the refusal has to
        // come from the file's own mode.
        EXPECT_EQ(FileOpenReplace(Path("readonly").c_str()), nullptr);
        EXPECT_EQ(Contents("readonly"), std::string("\0\1\2\3\4", 5));
        fs::create_directory(Path("closed"));
        std::ofstream(Path("closed/t")) << "old";
        // Without write permission on the directory no new file can be made beside the target,
        // though the target itself stays writable.
        ASSERT_EQ(chmod(Path("closed").c_str(), 0555), 0);
        vlFile* g = FileOpenReplace(Path("closed/t").c_str());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(FileWrite(g, "new", 3), 3);
        EXPECT_EQ(FileCommit(g, 1), 1);
        EXPECT_EQ(Contents("closed/t"), "new");
        // Makes the directory writable again so that its entries can be removed.
        chmod(Path("closed").c_str(), 0755);
    });
}

TEST(FilePaths, Conversion) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"../pics/a.png", "../pics/a.png"},   // the parent step is already Linux's
        {"..\\pics\\a.png", "../pics/a.png"},
        {"./a.png", "a.png"},
        {"dir/./a", "dir/a"},
        {"file./x", "file./x"},  // only a whole "." component is dropped
        {"a\\b\\c", "a/b/c"},
        {"up/../", "up/../"},
        {"", ""},
    };
    char out[1024];
    for (const auto& c : cases) EXPECT_EQ(FixIconPath(c.in.c_str(), out), c.out) << c.in;
    // 1024 characters and their terminator do not fit in out, so the name comes back as it was,
    // backslashes included.
    const std::string longName(1024, '\\');
    EXPECT_EQ(FixIconPath(longName.c_str(), out), longName.c_str());
}

}  // namespace
