// Serialised tables and functions: the player's files byte for byte against
// fixtures written with Python, those fixtures read back, function records
// in both forms, damaged and crafted files, and failed writes.

#include <gtest/gtest.h>

#include <string>

#include "dos_fixture.h"
#include "libs/serialize.h"

namespace {

using dostest::Fixture;
using dostest::Global;
using vltest::List;
using vltest::Nil;
using vltest::Table;

constexpr int kRead = VL_DOS_MODE_READ;
constexpr int kWrite = VL_DOS_MODE_WRITE;

// f(a) = a * 2 + 1
const char kDouble[] = R"(
.params 1
        MUL    r1 r0 #2
        ADD    r1 r1 #1
        RETURN r1 2
)";

class SerializeTest : public dostest::DosDataTest {
protected:
    void SetUp() override {
        DosDataTest::SetUp();
        DefineFunction("double", kDouble);
    }

    // Writes with `command` into a new file and gives its bytes.
    std::string Written(const char* command, std::initializer_list<dostest::Arg> args, int* code = nullptr) {
        EXPECT_TRUE(h.Call("OpenFile", {9, Path("out"), kWrite}).ok());
        std::vector<dostest::Arg> all{9};
        all.insert(all.end(), args.begin(), args.end());
        vltest::Result r = Run(command, all);
        if (code != nullptr) *code = r.code;
        else EXPECT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(h.Call("CloseFile", {9}).ok());
        return Contents("out");
    }

    // Reads with `command` from a file holding bytes.
    vltest::Result Read(const char* command, const std::string& bytes) {
        Put("in", bytes);
        EXPECT_TRUE(h.Call("OpenFile", {8, Path("in"), kRead}).ok());
        return h.Call(command, {8});
    }

    // Reads a function (ReadFunction) or a table holding one under "f"
    // (ReadTable) from bytes and calls it with 20.
    vltest::Result ReadAndCall(bool inTable, const std::string& bytes) {
        Put("in", bytes);
        EXPECT_TRUE(h.Call("OpenFile", {8, Path("in"), kRead}).ok());
        DefineFunction("readandcall", inTable ? R"(
        GETGLOBAL r0 "readtable"
        LOADK     r1 #8
        CALL      r0 2 2
        GETTABLE  r0 r0 "f"
        LOADK     r1 #20
        CALL      r0 2 2
        RETURN    r0 2
)"
                                              : R"(
        GETGLOBAL r0 "readfunction"
        LOADK     r1 #8
        CALL      r0 2 2
        LOADK     r1 #20
        CALL      r0 2 2
        RETURN    r0 2
)");
        return h.Call("readandcall");
    }

    // The function the fixtures carry (RETURN r0 1), as the global "ret".
    void LoadFixtureFunction() {
        Put("fn", Fixture("function.vlf0"));
        ASSERT_TRUE(h.Call("OpenFile", {7, Path("fn"), kRead}).ok());
        DefineFunction("loadret", R"(
        GETGLOBAL r0 "readfunction"
        LOADK     r1 #7
        CALL      r0 2 2
        SETGLOBAL r0 "ret"
        RETURN    r0 1
)");
        ASSERT_TRUE(h.Call("loadret").ok());
    }
};

TEST_F(SerializeTest, TablesMatchTheFixturesBothWays) {
    int userdata = 0;
    const std::string key300 = Fixture("long.vlt").substr(9, 300);
    const std::string value300 = Fixture("long.vlt").substr(314, 300);
    ASSERT_EQ(key300.size(), 300u);
    const struct {
        const char* fixture;
        vltest::Value table;
        vltest::Value readBack;
    } cases[] = {
        {"empty.vlt", Table{}, Table{}},
        {"list.vlt", List{"a", 2.5}, List{"a", 2.5}},
        {"nested.vlt", Table{{"inner", List{"x"}}}, Table{{"inner", List{"x"}}}},
        // Userdata is kept as the number 0.
        {"userdata.vlt", List{static_cast<void*>(&userdata)}, List{0}},
        // A boolean value leaves its entry out.
        {"empty.vlt", Table{{"flag", true}}, Table{}},
        // Keys of any length that lie inside the file read back.
        {"long.vlt", Table{{key300, value300}}, Table{{key300, value300}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(Written("WriteTable", {c.table}), Fixture(c.fixture));
        const vltest::Result r = Read("ReadTable", Fixture(c.fixture));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], c.readBack);
        // The position follows what was read.
        EXPECT_EQ(h.Call("Eof", {8})[0], 1);
    }
}

// A text's zero bytes are characters like any other, in keys and values,
// in the binary form and in the text form.
TEST_F(SerializeTest, ZeroBytesInKeysAndValuesReadBack) {
    const std::string key("k\0ey", 4), value("a\0b\0", 4);
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string bytes = Written("WriteTable", {Table{{key, value}}, mode});
        const vltest::Result r = Read("ReadTable", bytes);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], (Table{{key, value}}));
        EXPECT_TRUE(h.Call("CloseFile", {8}).ok());
    }
}

TEST_F(SerializeTest, TableErrors) {
    // A key that is neither number nor string ends the write; what was
    // written stays.
    int code = 0;
    EXPECT_EQ(Written("WriteTable", {Table{{Table{}, 1}}}, &code), "VLT0");
    EXPECT_EQ(code, ERR_WRONGUSAGE);

    const struct {
        const char* fixture;
        int code;
    } reads[] = {
        {"notvlt.vlt", ERR_READTABLE},
        {"cut.vlt", ERR_READRANGE},     // no 0 before the end
        {"keytype.vlt", ERR_READTABLE},  // unknown type bytes
        {"valuetype.vlt", ERR_READTABLE},
        {"deep201.vlt", ERR_READTABLE},  // nested deeper than the limit
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(Read("ReadTable", Fixture(c.fixture)).code, c.code);
    }
    EXPECT_TRUE(Read("ReadTable", Fixture("deep200.vlt")).ok());
    EXPECT_EQ(Read("ReadTable", "VL").code, ERR_READRANGE);

    // A string that claims more bytes than the file holds.
    EXPECT_EQ(Read("ReadTable", std::string("VLT0\x03\xFF\xFF\xFF\xF0", 9)).code, ERR_READRANGE);
    // A NaN key, which no table takes.
    EXPECT_EQ(Read("ReadTable", std::string("VLT0\x02\x7F\xF8\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\0\0", 23)).code,
              ERR_READTABLE);

    // Access modes.
    ASSERT_TRUE(h.Call("OpenFile", {1, Path("in"), kRead}).ok());
    EXPECT_EQ(Run("WriteTable", {1, Table{}}).code, ERR_READONLY);
    ASSERT_TRUE(h.Call("OpenFile", {2, Path("x"), kWrite}).ok());
    EXPECT_EQ(h.Call("ReadTable", {2}).code, ERR_WRITEONLY);
    EXPECT_EQ(h.Call("ReadTable", {3}).code, ERR_FINDFILE);
}

// A table that contains itself, or nests deeper than a reader accepts, is
// refused instead of being written without end.
TEST_F(SerializeTest, CyclesAndDeepNestingAreRefused) {
    vlState* L = h.vm();
    // cycle = {inner = {back = cycle}}
    vmPushString(L, "cycle");
    vmNewTable(L);
    vmPushString(L, "inner");
    vmNewTable(L);
    vmPushString(L, "back");
    vmPushValue(L, -4);
    vmRawSet(L, -3);
    vmRawSet(L, -3);
    vmSetTable(L, VL_GLOBALSINDEX);
    int code = 0;
    Written("WriteTable", {Global{"cycle"}}, &code);
    EXPECT_EQ(code, ERR_WRONGUSAGE);

    // A table met twice, but not inside itself, is written twice.
    vmPushString(L, "shared");
    vmNewTable(L);
    vmNewTable(L);
    vmPushString(L, "a");
    vmPushValue(L, -2);
    vmRawSet(L, -4);
    vmPushString(L, "b");
    vmPushValue(L, -2);
    vmRawSet(L, -4);
    vmSetTop(L, -2);
    vmSetTable(L, VL_GLOBALSINDEX);
    EXPECT_EQ(Read("ReadTable", Written("WriteTable", {Global{"shared"}}))[0],
              (Table{{"a", Table{}}, {"b", Table{}}}));

    // Nesting of exactly the limit is written and read back; one more is
    // refused.
    for (int depth : {VL_TABLE_MAX_NESTING, VL_TABLE_MAX_NESTING + 1}) {
        SCOPED_TRACE(depth);
        vmPushString(L, "deep");
        vmNewTable(L);
        for (int i = 1; i < depth; i++) {
            vmNewTable(L);
            vmPushString(L, "n");
            vmPushValue(L, -3);
            vmRawSet(L, -3);
            vmRemove(L, -2);
        }
        vmSetTable(L, VL_GLOBALSINDEX);
        const std::string bytes = Written("WriteTable", {Global{"deep"}}, &code);
        if (depth == VL_TABLE_MAX_NESTING) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(bytes, Fixture("deep200.vlt"));
        } else {
            EXPECT_EQ(code, ERR_WRONGUSAGE);
        }
    }
}

TEST_F(SerializeTest, FunctionsMatchTheFixturesBothWays) {
    LoadFixtureFunction();
    EXPECT_EQ(Written("WriteFunction", {Global{"ret"}}), Fixture("function.vlf0"));
    EXPECT_EQ(Written("WriteFunction", {Global{"ret"}, 0}), Fixture("function.vlf0"));
    EXPECT_EQ(Written("WriteFunction", {Global{"ret"}, 1}), Fixture("function.vlf1"));

    // Function values inside tables, in either form by WriteTable's flag.
    vlState* L = h.vm();
    vmPushString(L, "holder");
    vmNewTable(L);
    vmPushString(L, "f");
    vmPushString(L, "ret");
    vmGetTable(L, VL_GLOBALSINDEX);
    vmRawSet(L, -3);
    vmSetTable(L, VL_GLOBALSINDEX);
    EXPECT_EQ(Written("WriteTable", {Global{"holder"}}), Fixture("function.vlt"));
    EXPECT_EQ(Written("WriteTable", {Global{"holder"}, 1}), Fixture("function_text.vlt"));

    // Every form reads back; blanks and line breaks inside the Base64 do
    // not matter.
    for (const char* fixture : {"function.vlf0", "function.vlf1", "blanks.vlf1"}) {
        SCOPED_TRACE(fixture);
        const vltest::Result r = Read("ReadFunction", Fixture(fixture));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0].kind, vltest::Value::Kind::Function);
        EXPECT_EQ(h.Call("Eof", {8})[0], 1);
    }
    for (const char* fixture : {"function.vlt", "function_text.vlt"}) {
        SCOPED_TRACE(fixture);
        const vltest::Result r = Read("ReadTable", Fixture(fixture));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0]["f"].kind, vltest::Value::Kind::Function);
    }
}

// Functions written in either form, alone or in a table, run the same when
// read back.
TEST_F(SerializeTest, FunctionsRoundTripAndRun) {
    for (int text : {0, 1}) {
        SCOPED_TRACE(text);
        vltest::Result r = ReadAndCall(false, Written("WriteFunction", {Global{"double"}, text}));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], 41);

        vlState* L = h.vm();
        vmPushString(L, "holder");
        vmNewTable(L);
        vmPushString(L, "f");
        vmPushString(L, "double");
        vmGetTable(L, VL_GLOBALSINDEX);
        vmRawSet(L, -3);
        vmSetTable(L, VL_GLOBALSINDEX);
        r = ReadAndCall(true, Written("WriteTable", {Global{"holder"}, text}));
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], 41);
    }
}

// 60 bytes in the text form: "00000051" (80 Base64 characters and a line
// feed after the 72nd), as Python writes it.
TEST_F(SerializeTest, TextRecordOfSixtyBytes) {
    ASSERT_TRUE(h.Call("OpenFile", {1, Path("out"), kWrite}).ok());
    vlFileRecord* record = nullptr;
    const vlObjectId id{1, nullptr};
    ASSERT_EQ(FindFile(&id, &record), 0);
    ASSERT_EQ(h.Call("WriteString", {1, "VLF1"}).code, 0);
    uint8_t chunk[60];
    for (int i = 0; i < 60; i++) chunk[i] = uint8_t(i);
    ASSERT_EQ(WriteTextChunkRecord(record, chunk, sizeof chunk), 0);
    EXPECT_EQ(h.Call("FilePos", {1})[0], 4 + 8 + 81);
    ASSERT_TRUE(h.Call("CloseFile", {1}).ok());
    EXPECT_EQ(Contents("out"), Fixture("sixty.vlf1"));
}

TEST_F(SerializeTest, FunctionErrors) {
    // A native command has no chunk; the magic and the placeholder stay.
    int code = 0;
    EXPECT_EQ(Written("WriteFunction", {Global{"openfile"}}, &code), std::string("VLF0\0\0\0\0", 8));
    EXPECT_EQ(code, ERR_NOVLFUNC);
    EXPECT_EQ(Run("WriteFunction", {9, 1}).code, ERR_FUNCEXPECTED);

    const struct {
        const char* what;
        std::string bytes;
        int code;
    } reads[] = {
        {"not a function file", "VLF2abcd", ERR_READFUNC},
        {"a '*' in the Base64", Fixture("star.vlf1"), ERR_BADBASE64},
        // Counts are checked against the file before anything is allocated.
        {"forged binary count", std::string("VLF0\xFF\xFF\xFF\xFF", 8) + Fixture("function.vlf0").substr(8), ERR_READRANGE},
        {"forged text count", "VLF1ffffffff" + Fixture("function.vlf1").substr(12), ERR_READRANGE},
        {"count that is no number", "VLF1zzzzzzzz" + Fixture("function.vlf1").substr(12), ERR_READFUNC},
        {"text ending inside a group", "VLF100000003QUJ", ERR_BADBASE64},
        // The chunk goes through the loader: its codes come back.
        {"no chunk signature", std::string("VLF0\0\0\0\4abcd", 12), ERR_BADSIGNATURE},
        {"chunk cut short", std::string("VLF0\0\0\0\x20", 8) + Fixture("function.vlf0").substr(8, 32),
         ERR_UNEXPECTEDEOF},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read("ReadFunction", c.bytes).code, c.code);
    }
}

// A short write during WriteFunction ends it with ERR_WRITE, never success
// with a cut chunk. Unbuffered, the first write fails; buffered, the binary
// form fails when it seeks back to its count, and the text form (written
// straight through) when the file is closed.
TEST_F(SerializeTest, ShortWritesFailTheWrite) {
    const struct {
        int mode, text, write, close;
    } cases[] = {
        {VL_IO_UNBUFFERED, 0, ERR_WRITE, 0},
        {VL_IO_UNBUFFERED, 1, ERR_WRITE, 0},
        {VL_IO_BUFFERED, 0, ERR_WRITE, ERR_WRITE},
        {VL_IO_BUFFERED, 1, 0, ERR_WRITE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " text " << c.text);
        ASSERT_TRUE(h.Call("SetIOMode", {c.mode}).ok());
        ASSERT_TRUE(h.Call("OpenFile", {1, Path("out"), kWrite}).ok());
        vlhost::SetSysIO(&dostest::kLimitedIO);
        dostest::gWriteLimit = 0;
        EXPECT_EQ(Run("WriteFunction", {1, Global{"double"}, c.text}).code, c.write);
        EXPECT_EQ(h.Call("CloseFile", {1}).code, c.close);
        vlhost::SetSysIO(nullptr);
        dostest::gWriteLimit = -1;
    }
}

TEST(Base64, DecodesGroupsPaddingAndBlanks) {
    const struct {
        const char* text;
        int code;
        const char* bytes;
    } cases[] = {
        {"QUJD", 0, "ABC"},
        {" Q U\r\nJ\tD ", 0, "ABC"},
        {"QUI=", 0, "AB"},
        {"QQ==", 0, "A"},
        {"QQ==*anything after the padding", 0, "A"},
        {"", 0, ""},
        {"QUJDQUJD", 0, "ABCABC"},
        {"QUJ", ERR_BADBASE64, ""},
        {"Q===", ERR_BADBASE64, ""},
        {"QU*D", ERR_BADBASE64, ""},
        {"QUJ\xC4", ERR_BADBASE64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        uint8_t out[64];
        size_t size = 99;
        ASSERT_EQ(DecodeBase64(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out, &size), c.code);
        if (c.code == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), c.bytes);
        }
    }
}

}  // namespace
