// The requester commands, answered from the platform's answer queue.

#include "libs/syslib_internal.h"
#include "platform/displayrec.h"
#include "platform/requester.h"
#include "platform/wait.h"
#include "support/standindialog.h"
#include "sys_fixture.h"
#include "vm/errcodes.h"

namespace {

using vltest::List;
using vltest::Table;
using vltest::Value;

// The message handler is a plain function that gets only the VM, so what it sees is collected in a
// global, which the test clears first.
std::vector<uint32_t> gFlagsSeen;
int RecordFlag(vlState*) {
    // 99 stands for "no current display" and cannot be confused with the 1 that the test expects.
    gFlagsSeen.push_back(CurrentDisplay != nullptr ? CurrentDisplay->requesterOpen : 99);
    return 0;
}

// Runs the requester commands without a user: Answer queues lines, and each requester takes its
// lines from the front, in order. The fixture's own display serves as the current one, so tests
// can watch its fields change.
class Requesters : public SysLibPlatform {
protected:
    void SetUp() override {
        SysLibPlatform::SetUp();
        SetDialogRoad(vlDialogRoad::Queue);
        // Answers left over from an earlier test would be taken before this test's own.
        ClearRequesterAnswers();
        CurrentDisplay = &display;
        DisplayList = &display;
    }
    void TearDown() override {
        // The globals must let go of the handler and of display, a member that dies with the
        // fixture, before the base class is torn down.
        OSMessageHandler = nullptr;
        CurrentDisplay = nullptr;
        DisplayList = nullptr;
        SetDialogRoad(vlDialogRoad::Auto);
        SysLibPlatform::TearDown();
    }
    void Answer(std::initializer_list<const char*> lines) {
        for (const char* l : lines) QueueRequesterAnswer(l);
    }
    vlDisplay display{};
};

// Each block queues just what its successful calls consume. Refused calls take no answer, which
// the final count of 0 confirms.
TEST_F(Requesters, EachCommandsResults) {
    // The first line serves the first call. The multiple selection reads up to the empty line, so
    // it takes the next three; "b.txt" has no directory and gets that of the file before it. Each
    // cancel serves one call.
    Answer({"/data/a.txt", "/data/a.txt", "b.txt", "", "<cancel>", "<cancel>"});
    EXPECT_EQ(h.Call("FileRequest", {"Open", "txt"})[0].str(), "/data/a.txt");
    EXPECT_EQ(h.Call("FileRequest", {"Open", "txt", 1})[0], (List{"/data/a.txt", "/data/b.txt", ""}));
    EXPECT_EQ(h.Call("FileRequest", {"Open", "txt"})[0].str(), "") << "cancelled";
    EXPECT_EQ(h.Call("FileRequest", {"Open", "txt", 1})[0], (List{""}));
    EXPECT_EQ(h.Call("FileRequest", {"Open", "txt", 3}).code, ERR_WRONGUSAGE);

    Answer({"/data/dir", "<cancel>"});
    EXPECT_EQ(h.Call("PathRequest", {"Where"})[0].str(), "/data/dir");
    EXPECT_EQ(h.Call("PathRequest", {"Where", 2})[0].str(), "");
    EXPECT_EQ(h.Call("PathRequest", {"Where", 1}).code, ERR_WRONGUSAGE);

    Answer({"hello", "<cancel>", "42"});
    // The second result tells an accepted text (1) from a cancelled requester (0), which also
    // drops the default "x".
    EXPECT_EQ(h.Call("StringRequest", {"T", "Name?"}).values, (std::vector<Value>{"hello", 1}));
    EXPECT_EQ(h.Call("StringRequest", {"T", "Name?", "x"}).values, (std::vector<Value>{"", 0}));
    // With type 3 the default text must be a number: "12" passes, "12a" is refused.
    EXPECT_EQ(h.Call("StringRequest", {"T", "Age?", "12", 3}).values, (std::vector<Value>{"42", 1}));
    EXPECT_EQ(h.Call("StringRequest", {"T", "Age?", "12a", 3}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("StringRequest", {"T", "x", "", 0, 1025}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("StringRequest", {"T", "x", "", 0, -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("StringRequest", {"T", "x", "", 2}).code, ERR_WRONGUSAGE);

    Answer({"2", "<cancel>", "0"});
    // Entries count from 0, so a cancelled list gives -1 instead of 0. A default beyond the list
    // is accepted.
    EXPECT_EQ(h.Call("ListRequest", {"T", "Pick", List{"a", "", 3}})[0].num(), 2);
    EXPECT_EQ(h.Call("ListRequest", {"T", "Pick", List{"a", "b", "c"}, 7})[0].num(), -1) << "cancelled";
    EXPECT_EQ(h.Call("ListRequest", {"T", "Pick", List{"a", "b", "c"}, 7})[0].num(), 0);
    EXPECT_EQ(h.Call("ListRequest", {"T", "Pick", List{}}).code, ERR_WRONGUSAGE);

    Answer({"No", "$FF8000", "<cancel>"});
    // The answer is matched against the button texts and the result counts from 1: "No" is the
    // second button, so 2.
    EXPECT_EQ(h.Call("SystemRequest", {"T", "Sure?", "Yes|No|Cancel"})[0].num(), 2);
    EXPECT_EQ(h.Call("ColorRequest", {"T", 0x123456})[0].num(), 0xFF8000);
    EXPECT_EQ(h.Call("ColorRequest", {"T"})[0].num(), -1);

    Answer({"Vera 14"});
    // The answer replaces both suggested values: "Vera 14" is split into name and size, and
    // "Other" and 9 are gone.
    const vltest::Result font = h.Call("FontRequest", {"T", "Other", 9});
    ASSERT_TRUE(font.ok()) << font.message;
    EXPECT_EQ(font[0]["name"].str(), "Vera");
    EXPECT_EQ(font[0]["family"].str(), "Vera");
    EXPECT_EQ(font[0]["size"].num(), 14);
    EXPECT_EQ(font[0]["weight"].num(), 80);
    EXPECT_EQ(RequesterAnswersLeft(), 0u);
}

TEST_F(Requesters, FlagIsSetDuringTheCallAndInputClearedAfter) {
    OSMessageHandler = RecordFlag;
    gFlagsSeen.clear();
    // Mouse button and key start as pressed, so the zeros at the end can only come from the
    // command.
    display.leftButton = 1;
    display.keyStates[65] = 1;
    Answer({"ok"});
    ASSERT_TRUE(h.Call("StringRequest", {"T", "x"}).ok());
    // Without this check the loop would pass even if the handler had never run.
    ASSERT_FALSE(gFlagsSeen.empty());
    for (uint32_t flag : gFlagsSeen) EXPECT_EQ(flag, 1u);
    EXPECT_EQ(display.requesterOpen, 0u);
    EXPECT_EQ(display.leftButton, 0u);
    EXPECT_EQ(display.keyStates[65], 0);
}

// Through the dialog (a stand-in on PATH): the default entry is the one
// checked, and a default that names no entry (7 of three) checks none.
TEST_F(Requesters, ListRequestPreselectsItsDefaultEntryOnly) {
    vltest::StandInDialog dialog;
    // Overrides the queue that SetUp chose; TearDown puts the setting back to Auto.
    SetDialogRoad(vlDialogRoad::Dialog);
    dialog.Answer(1, "1\n", 0);
    dialog.Answer(2, "0\n", 0);
    EXPECT_EQ(h.Call("ListRequest", {"T", "Pick", List{"a", "b", "c"}, 2})[0].num(), 1);
    EXPECT_EQ(h.Call("ListRequest", {"T", "Pick", List{"a", "b", "c"}, 7})[0].num(), 0);
    // Each entry is sent as three lines: checked or not, index, text. Default 2 counts from 0 and
    // so marks "c".
    EXPECT_EQ(dialog.Stdin(1), "FALSE\n0\na\nFALSE\n1\nb\nTRUE\n2\nc\n");
    EXPECT_EQ(dialog.Stdin(2), "FALSE\n0\na\nFALSE\n1\nb\nFALSE\n2\nc\n");
}

}  // namespace
