// Texts with zero bytes through the commands that format, copy or store a
// script's text (the table "Zero bytes in texts" in the architecture
// notes): data keeps every byte, whatever its length; the texts that the
// commands hand to the system as names, and WriteLine's line, end at the
// first zero byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "dos_fixture.h"
#include "libs/memblock.h"
#include "libs/strlib.h"
#include "libs/syslib.h"

namespace zerobytes {

class ZeroByteTest : public dostest::DosDataTest {
protected:
    void SetUp() override {
        DosDataTest::SetUp();
        ASSERT_EQ(h.Init(InitStringLib), 0);
        ASSERT_EQ(h.Init(InitMemBlockLib), 0);
        ASSERT_EQ(h.Init(InitSystemLib), 0);
    }
    void TearDown() override {
        FreeAllMemBlocks(h.vm());
        CleanupSystemLib(h.vm());
        DosDataTest::TearDown();
    }
    // The command's single text result.
    std::string Text(std::string_view command, std::initializer_list<vltest::Value> args) {
        const vltest::Result r = h.Call(command, args);
        EXPECT_TRUE(r.ok()) << command << ": " << r.message;
        return r.ok() ? r[0].str() : std::string("<failed>");
    }
};

// Each row gives the text back as the command kept it (widths and line
// ends taken off), and whether it keeps the whole text.
struct Row {
    const char* name;
    bool whole;
    std::function<std::string(const std::string&)> roundTrip;
};

std::string Trim(std::string s, char c) {
    while (!s.empty() && s.front() == c) s.erase(s.begin());
    while (!s.empty() && s.back() == c) s.pop_back();
    return s;
}

TEST_F(ZeroByteTest, DataKeepsEveryByteAndNamesEndAtTheFirst) {
    const Row rows[] = {
        {"FormatStr %s", true, [this](const std::string& s) { return Text("FormatStr", {"%s", s}); }},
        {"FormatStr with a width", true,
         [this](const std::string& s) { return Trim(Text("FormatStr", {"%99s", s}), ' '); }},
        {"FormatStr left-justified", true,
         [this](const std::string& s) { return Trim(Text("FormatStr", {"%-99s", s}), ' '); }},
        {"FormatStr with a precision", true,
         [this](const std::string& s) { return Text("FormatStr", {"%.99s", s}); }},
        {"Poke and Peek", true,
         [this](const std::string& s) {
             h.Call("AllocMem", {1, double(s.size() + 1)});
             h.Call("Poke", {1, 0, s, VL_MEMTYPE_STRING});
             return Text("Peek", {1, 0, VL_MEMTYPE_STRING, double(s.size())});
         }},
        {"StringToFile and FileToString", true,
         [this](const std::string& s) {
             h.Call("StringToFile", {s, Path("whole")});
             return Text("FileToString", {Path("whole")});
         }},
        {"WriteString and ReadString", true,
         [this](const std::string& s) {
             h.Call("OpenFile", {1, Path("written"), VL_DOS_MODE_WRITE});
             h.Call("WriteString", {1, s});
             h.Call("CloseFile", {1});
             h.Call("OpenFile", {1, Path("written")});
             const std::string back = Text("ReadString", {1, double(s.size())});
             h.Call("CloseFile", {1});
             return back;
         }},
        {"DefineVirtualFileFromString", true,
         [this](const std::string& s) {
             const std::string name = Text("DefineVirtualFileFromString", {s, "virtual"});
             return Text("FileToString", {name});
         }},
        {"GetCatalogString's default", true,
         [this](const std::string& s) { return Text("GetCatalogString", {1, s}); }},
        {"WriteLine", false,
         [this](const std::string& s) {
             h.Call("OpenFile", {1, Path("line"), VL_DOS_MODE_WRITE});
             h.Call("WriteLine", {1, s});
             h.Call("CloseFile", {1});
             return Trim(Contents("line"), '\n');
         }},
        {"a file name", false,
         [this](const std::string& s) {
             h.Call("StringToFile", {"data", Path(s)});
             std::string made;
             for (const auto& e : std::filesystem::directory_iterator(dir)) {
                 if (e.path().filename().string().find_first_of("ab") == 0) made = e.path().filename().string();
             }
             return made;
         }},
    };
    // Texts under 100 bytes once went through the C formatter.
    for (const std::string& text :
         {std::string("a\0b", 3), std::string("a\0\0b\0", 5), "a" + std::string(1, '\0') + std::string(97, 'b')}) {
        const std::string cut = text.substr(0, text.find('\0'));
        for (const Row& row : rows) {
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            EXPECT_EQ(row.roundTrip(text), row.whole ? text : cut) << row.name << ", " << text.size();
        }
    }
}

// The rows that give no text back: a number ends at a zero byte, a digest
// counts every byte, an environment variable's name ends at the first.
TEST_F(ZeroByteTest, NumbersEndDigestsCountAndEnvironmentNamesEnd) {
    const std::string ab("a\0b", 3);
    vltest::Result r = h.Call("Val", {std::string("12\0" "34", 5)});
    EXPECT_EQ(r[0].num(), 12);
    EXPECT_EQ(r[1].num(), 2);
    EXPECT_EQ(h.Call("ToNumber", {std::string("ff\0ff", 5), 16})[0].num(), 255);
    EXPECT_EQ(Text("MD5Str", {ab}), "70350f6027bce3713f6b76473084309b");
    EXPECT_EQ(h.Call("CRC32Str", {ab})[0].num(), 367556721.0);
    ASSERT_TRUE(h.Call("SetEnv", {std::string("VANTALOOM_ZERO\0X", 16), "v"}).ok());
    r = h.Call("GetEnv", {std::string("VANTALOOM_ZERO\0Y", 16)});
    EXPECT_EQ(r[0].str(), "v");
    EXPECT_EQ(r[1].num(), 1);
    ASSERT_TRUE(h.Call("UnsetEnv", {std::string("VANTALOOM_ZERO\0Z", 16)}).ok());
    EXPECT_EQ(h.Call("GetEnv", {"VANTALOOM_ZERO"})[1].num(), 0);
}

// The widths and precisions of "%s" count bytes, zero bytes among them.
TEST_F(ZeroByteTest, FormatStrWidthsCountEveryByte) {
    const std::string text("a\0b", 3);
    EXPECT_EQ(Text("FormatStr", {"%6s|", text}), "   " + text + "|");
    EXPECT_EQ(Text("FormatStr", {"%-6s|", text}), text + "   |");
    EXPECT_EQ(Text("FormatStr", {"%06s|", text}), "   " + text + "|");
    EXPECT_EQ(Text("FormatStr", {"%.2s|", text}), std::string("a\0|", 3));
    EXPECT_EQ(Text("FormatStr", {"%5.2s|", text}), std::string("   a\0|", 6));
    EXPECT_EQ(Text("FormatStr", {"%.0s|", text}), "|");
}

}  // namespace zerobytes
