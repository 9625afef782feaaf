// End to end: the table of automatic handles (docs/ARCHITECTURE.md,
// "Events"), row by row. Each row makes an object of its kind with an
// automatic id, frees it, makes another of the kind and then names the
// first one again: that must be refused (ERR_FINDARRAY, 1041) and leave the
// newer object alone. Handles were once the records' addresses, and the
// next record of a size takes the block of the last one freed, so the old
// handle named the new object. The built player runs each row headless with
// the sanitizer's quarantine off, so that its allocator hands the freed
// block out again at once; which rows that shows in which build is in the
// table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/cdxlfixture.h"
#include "statement_applet.h"
#include "support/tempdir.h"

namespace stalehandles {

struct Kind {
    const char* name;
    // Statements before the rows' own (objects the kind is made from).
    const char* setup;
    // Makes one with an automatic id: "%" stands for the variable.
    const char* make;
    // Frees or ends one.
    const char* free;
};

// The command that frees an object stands last in each row; the make
// statement's "%" becomes a or b.
const Kind kKinds[] = {
    {"timeout", "", "% = SetTimeout(Nil, debugprint, 100000)", "ClearTimeout"},
    {"interval", "", "% = SetInterval(Nil, debugprint, 100000)", "ClearInterval"},
    {"asyncdraw", "CreateBrush(1, 30, 20, 255)",
     "% = DisplayBrushFX(1, 0, 0, {type = 0, speed = 1000, parameter = 1, async = 1})", "CancelAsyncDraw"},
    {"brush", "", "% = CreateBrush(Nil, 8, 8)", "FreeBrush"},
    {"bgpic", "", "% = CreateBGPic(Nil, 8, 8)", "FreeBGPic"},
    {"textobject", "", "% = CreateTextObject(Nil, \"x\")", "FreeTextObject"},
    {"anim", "CreateBrush(9, 16, 8)", "% = CreateAnim(Nil, 9, 8, 8, 2, 2)", "FreeAnim"},
    {"sprite", "CreateBrush(9, 8, 8)", "% = CreateSprite(Nil, 3, 9)", "FreeSprite"},
    {"path", "", "% = StartPath(Nil)", "FreePath"},
    {"clipregion", "", "% = CreateClipRegion(Nil, 14, 0, 0, 8, 8)", "FreeClipRegion"},
    {"pointer", "", "% = CreatePointer(Nil, 36, 1)", "FreePointer"},
    {"display", "", "% = CreateDisplay(Nil, {width = 32, height = 32})", "FreeDisplay"},
    {"button", "", "% = MakeButton(Nil, 0, 0, 0, 8, 8, {onmouseup = debugprint})", "DeleteButton"},
    {"movelist", "EnableLayers()\nCreateBrush(9, 8, 8)", "% = AddMove(Nil, 24, 9, 0, 0)", "ClearMove"},
    {"sample", "", "% = CreateSample(Nil, {[0] = 100}, 48000)", "FreeSample"},
    {"music", "InstallEventHandler({fillmusicbuffer = gettype})", "% = CreateMusic(Nil, 48000, 1)", "CloseMusic"},
    {"memblock", "", "% = AllocMem(Nil, 16)", "FreeMem"},
    {"file", "", "% = OpenFile(Nil, \"f.txt\", 1006)", "CloseFile"},
    {"directory", "", "% = OpenDirectory(Nil, \".\")", "CloseDirectory"},
    {"timer", "", "% = StartTimer(Nil)", "StopTimer"},
    {"font", "", "% = OpenFont(Nil, \":::default_serif\", 10)", "CloseFont"},
    {"server", "", "% = CreateServer(Nil, 0, \"127.0.0.1\")", "CloseServer"},
    {"udp", "", "% = CreateUDPObject(Nil, 0, \"127.0.0.1\")", "CloseUDPObject"},
    {"video", "", "% = OpenVideo(Nil, \"clip.cdxl\")", "CloseVideo"},
    {"animstream", "", "% = BeginAnimStream(Nil, \"%.anim\", 8, 8)", "FinishAnimStream"},
};

std::string Make(const Kind& k, const char* var) {
    std::string s = k.make;
    for (size_t p; (p = s.find('%')) != std::string::npos;) s.replace(p, 1, var);
    return s;
}

// The sanitizer build's quarantine off for the players the rows start (the
// Release build ignores the variable).
class NoQuarantine {
public:
    NoQuarantine() {
        const char* old = std::getenv("ASAN_OPTIONS");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("ASAN_OPTIONS", (old_ + (old_.empty() ? "" : ":") + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
    }
    ~NoQuarantine() {
        if (had_) setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else unsetenv("ASAN_OPTIONS");
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(StaleHandlesRun, AGoneObjectsHandleNamesNoNewerOne) {
    vltest::TempDir temp("vlstalehandles");
    const std::string& dir = temp.path();
    vltest::CdxlSpec clip;
    clip.planes = 1;
    clip.frames = 2;
    clip.pen = [](int, int x, int) { return static_cast<uint8_t>(x & 1); };
    clip.framePalette = [](int) { return std::vector<uint16_t>{0x000, 0xFFF}; };
    vltest::WriteFile(dir + "/clip.cdxl", vltest::CdxlBytes(clip));
    NoQuarantine quarantine;
    // A few players at a time.
    constexpr size_t kAtOnce = 9;
    const size_t count = sizeof kKinds / sizeof kKinds[0];
    for (size_t first = 0; first < count; first += kAtOnce) {
        std::vector<std::unique_ptr<statementapplet::StatementApplet>> runs;
        for (size_t i = first; i < count && i < first + kAtOnce; i++) {
            const Kind& k = kKinds[i];
            const std::string free = k.free;
            std::string text = k.setup;
            if (!text.empty()) text += "\n";
            text += Make(k, "a") + "\n" + free + "(a)\n" + Make(k, "b") + "\n" + free + "(a)\n" + free + "(b)";
            runs.push_back(std::make_unique<statementapplet::StatementApplet>(dir, k.name, text));
        }
        for (size_t i = first; i < count && i < first + kAtOnce; i++) {
            const Kind& k = kKinds[i];
            SCOPED_TRACE(k.name);
            const statementapplet::Outcome run = runs[i - first]->Finish();
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, std::string(k.free) + "(a): error 1041");
        }
    }
}

}  // namespace stalehandles
