// The plug-in host with the test plug-ins of tests/plugins/testplugins:
// loading and its errors, rollback of what a failing plug-in registered,
// set-up of library and saver plug-ins, commands called from bytecode, the
// skip list and required plug-ins, and the information dump.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <cstdio>
#include <jpeglib.h>

#include "core/core_test_util.h"
#include "core/fields.h"
#include "core/objects.h"
#include "core/project.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "pixel/blit.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "plugins/imagehandle.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"
#include "support/install.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"

namespace {

// The event system and the plug-in host are installed as the player's
// start-up installs them.
const auto* const kLayersInstalled = vltest::InstallBeforeTests([] {
    InstallEventSystem();
    InstallPluginHost();
});

}  // namespace

namespace {

const std::string kGood = std::string(VL_TEST_PLUGIN_DIR) + "/good";
// All but one of these plug-ins are made to fail in LoadPlugin. The exception is oldhost.vlp, so a
// scan of this folder shows both outcomes side by side.
const std::string kBad = std::string(VL_TEST_PLUGIN_DIR) + "/bad";

// Each test gets its own VM state L from the base class, but the lists of plug-ins, hooks, object
// types and event kinds are globals of the process. TearDown empties them, so a test that
// registers something new in a global list has to see that it is released as well.
class PluginTest : public coretest::CoreVmTest {
protected:
    void SetUp() override {
        CoreVmTest::SetUp();
        // Keeps the loading messages quiet. A test that reads them from gMessages has to set this
        // back to 0 before it scans.
        ConsoleOutputOff = 1;
        // The environment is how the tests and the loaded modules talk to each other, and it
        // outlasts a single test. FailedLibrarySetUpLeavesNothingBehindButTheTextOfItsError sets
        // VL_TEST_LIBFAIL without clearing it, so the next test's set-up depends on these two
        // lines.
        unsetenv("VL_TEST_CLOSED");
        unsetenv("VL_TEST_LIBFAIL");
    }
    void TearDown() override {
        // The plug-ins go first, while L and the global lists still exist. The base class takes
        // its state down last.
        FreePlugins();
        // APassCallsTheHooksThereWhenItBegan leaves hooks in the list without loading any plug-in,
        // so the list is freed on its own as well.
        FreePluginHooks();
        FreeObjectListRegistry();
        while (PluginEventList != nullptr) {
            vlPluginEvent* e = PluginEventList;
            // The head moves on before the node is freed, because e->next may not be read
            // afterwards. The loop leaves the list null, which is what the next test's checks
            // start from.
            PluginEventList = e->next;
            FreeMemory(e);
        }
        CoreVmTest::TearDown();
    }

    // Finds a node by its exact file name, case and extension included, or returns null. A node
    // that is found can still have a null handle: a skipped plug-in and one whose set-up failed
    // both stay listed without one.
    vlPluginNode* Node(const char* fileName) {
        for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
            if (std::strcmp(n->fileName, fileName) == 0) return n;
        }
        return nullptr;
    }

    // Scanning loads the plug-ins, and this second step registers their commands and constants in
    // L. The walk passes over nodes that were recorded but not loaded. A failing ASSERT_EQ leaves
    // this helper only, so the calling test goes on with the failure recorded.
    void SetUpAll() {
        for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
            ASSERT_EQ(SetupPlugin(L, p), 0) << p->self.moduleName;
        }
    }

    // Fetches a function the plug-in exports, for calling straight from the test. The cast is
    // unchecked, so F must match the exported signature exactly. The node must have a loaded
    // module, and the pointer is good only until that module is unloaded.
    template <typename F>
    F Function(const char* fileName, const char* name) {
        vlPluginNode* n = Node(fileName);
        return n != nullptr ? reinterpret_cast<F>(GetPluginFunction(n->handle, name)) : nullptr;
    }
};

bool HasObjectType(const char* name) {
    for (const vlObjectListEntry* e = ObjectListRegistry; e != nullptr; e = e->next) {
        // An entry may have no type name, and strcmp must not be given null.
        if (e->typeName != nullptr && std::strcmp(e->typeName, name) == 0) return true;
    }
    return false;
}

// The table goes through failures at different depths: before InitPlugin runs, inside it, and
// after it succeeded. Whatever the depth, the caller must get the right code and error string, a
// null handle, and global lists as empty as before the call.
TEST_F(PluginTest, LoadErrorsAndRollback) {
    struct Case {
        const char* file;
        int code;
        const char* errorString;  // NULL: not checked
        // True only in rows where InitPlugin succeeded and a later step failed. The plug-in
        // initfail.vlp does run its InitPlugin but reports failure, and so it is not closed.
        bool closed;              // ClosePlugin was called
        bool initRan;
    };
    const Case cases[] = {
        {"badmagic.vlp", ERR_LOADPLUGIN, "badmagic.vlp", false, false},
        {"oldarch.vlp", ERR_PLUGINARCH, "Linux x86_64", false, false},
        {"missing.vlp", ERR_LOADPLUGIN, "missing.vlp", false, false},
        {"initfail.vlp", ERR_LOADPLUGIN, "initfail.vlp", false, true},
        {"noentry.vlp", ERR_LOADPLUGIN, "noentry.vlp", true, true},
        {"wrongname.vlp", ERR_LOADPLUGIN, "wrongname.vlp", true, true},
        {"newhost.vlp", ERR_NEWVLPLUGIN, "5.4", true, true},
        {"weirdcap.vlp", ERR_PLUGINTYPE, "400", true, true},
    };
    for (const Case& c : cases) {
        // A plug-in closed in an earlier round leaves the variable set, and its value would then
        // count as this case's close.
        unsetenv("VL_TEST_CLOSED");
        const std::string path = kBad + "/" + c.file;
        uint32_t caps = 0;
        vlPluginHandle* handle = nullptr;
        EXPECT_EQ(LoadPlugin(path.c_str(), &caps, &handle), c.code) << c.file;
        EXPECT_EQ(handle, nullptr) << c.file;
        if (c.errorString != nullptr) {
            EXPECT_STREQ(ErrorStringBuffer, c.errorString) << c.file;
        }
        const char* closed = std::getenv("VL_TEST_CLOSED");
        // Only whether the variable is set matters here. The text in it is compared further down,
        // for oldhost.vlp.
        EXPECT_EQ(closed != nullptr, c.closed) << c.file;
        // Everything InitPlugin registered is gone again.
        EXPECT_EQ(PluginHookList, nullptr) << c.file;
        EXPECT_EQ(CustomErrorList, nullptr) << c.file;
        EXPECT_FALSE(HasObjectType("variantobject")) << c.file;
        EXPECT_EQ(PluginEventList, nullptr) << c.file;
        EXPECT_EQ(CurrentLoadingPlugin, nullptr) << c.file;
    }
    char text[VL_ERRORTEXT_SIZE];
    // The message is made of two parts: the fixed text of the code and the current error string,
    // which ends up in the parentheses.
    SetErrorString("Linux x86_64");
    EXPECT_STREQ(GetErrorText(ERR_PLUGINARCH, text), "Plugin is incompatible with current platform! (Linux x86_64)");

    // A plug-in asking for host 4.9 loads; its registrations stay until it
    // is unloaded.
    unsetenv("VL_TEST_CLOSED");
    uint32_t caps = 0;
    vlPluginHandle* handle = nullptr;
    ASSERT_EQ(LoadPlugin((kBad + "/oldhost.vlp").c_str(), &caps, &handle), 0);
    EXPECT_EQ(caps, VL_PLUGCAP_IMAGE);
    EXPECT_NE(PluginHookList, nullptr);
    EXPECT_TRUE(HasObjectType("variantobject"));
    ASSERT_NE(handle->info->formats, nullptr);
    EXPECT_STREQ(handle->info->formats->name, "VAR");
    // A format record may come without an extension, so code that walks the records has to allow
    // for null here.
    EXPECT_EQ(handle->info->formats->extension, nullptr);
    UnloadPlugin(handle);
    // Unloading has to call ClosePlugin, and the exact text shows that it was this plug-in's.
    EXPECT_STREQ(std::getenv("VL_TEST_CLOSED"), "oldhost;");
    EXPECT_EQ(PluginHookList, nullptr);
    EXPECT_FALSE(HasObjectType("variantobject"));
}

TEST_F(PluginTest, ScanReportsFailuresAndSkipsThem) {
    // SetUp turned the output off, and the two messages looked up below would not reach gMessages
    // without it.
    ConsoleOutputOff = 0;
    ScanPluginDir(kBad.c_str(), nullptr);
    // Only the plug-in that loads is listed.
    ASSERT_NE(PluginList, nullptr);
    EXPECT_STREQ(PluginList->fileName, "oldhost.vlp");
    // A plug-in that fails to load gets no node at all. That differs from a skipped one, which is
    // listed with a null handle.
    EXPECT_EQ(PluginList->next, nullptr);
    EXPECT_NE(coretest::gMessages.find("Loading plugin newhost.vlp...failed\n"
                                       "(Reason: This plugin requires at least Vantaloom 5.4!)\n"),
              std::string::npos)
        << coretest::gMessages;
    EXPECT_NE(coretest::gMessages.find("Loading plugin oldhost.vlp...done\n"), std::string::npos);
}

// Only a plug-in nobody but the user or root can have put there is opened
// at all: its folder and its file belong to the user or to root and
// neither group nor others can write to them, and the file is no link.
// Anything else runs none of the plug-in's code and is said once on the
// debug output. The tests run as root (the user); uid 12345 is another.
TEST_F(PluginTest, OnlyPluginsNobodyElseCanHavePlantedAreOpened) {
    const uid_t me = geteuid(), other = 12345;
    // Tells which of the two paths the message must name, as well as whether there is a refusal at
    // all.
    enum Refused { kNone, kFolder, kFile };
    struct Case {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        mode_t fileMode;
        bool link;  // the file is a link to a copy in a folder of the user's
        Refused refused;
        const char* reason;
    };
    // Each refused row departs from the accepted ones in one respect, so the expected reason can
    // come from that respect alone. The row with mode 01777 shows that the sticky bit does not
    // make a shared folder acceptable.
    const Case cases[] = {
        {"the user's own", me, 0755, me, 0755, false, kNone, nullptr},
        {"read only", me, 0500, me, 0444, false, kNone, nullptr},
        {"root's", 0, 0755, 0, 0644, false, kNone, nullptr},
        {"another user's folder", other, 0755, me, 0755, false, kFolder, "it belongs to another user"},
        {"a shared folder (1777)", 0, 01777, me, 0755, false, kFolder, "its group or others can write to it"},
        {"a folder all can write", me, 0777, me, 0755, false, kFolder, "its group or others can write to it"},
        {"a folder the group can write", me, 0775, me, 0755, false, kFolder, "its group or others can write to it"},
        {"another user's file", me, 0755, other, 0755, false, kFile, "it belongs to another user"},
        {"a file all can write", me, 0755, me, 0777, false, kFile, "its group or others can write to it"},
        {"a file the group can write", me, 0755, me, 0775, false, kFile, "its group or others can write to it"},
        {"a link", me, 0755, me, 0755, true, kFile, "it is a symbolic link"},
    };
    const std::string source = std::string(VL_TEST_PLUGIN_DIR) + "/trust/planted.vlp";
    for (const Case& c : cases) {
        vltest::TempDir base("vlplugintrust");
        const std::string folder = base.path() + "/plugins", file = folder + "/planted.vlp";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string copy = file;
        // For the link case the real file lies beside the plug-in folder, with the user as owner
        // and mode 0755. Nothing but the link itself is then left to refuse. The link is made
        // first and points nowhere until the copy below creates its target.
        if (c.link) {
            copy = base.path() + "/planted.vlp";
            ASSERT_EQ(symlink(copy.c_str(), file.c_str()), 0);
        }
        std::filesystem::copy_file(source, copy);
        ASSERT_EQ(chown(copy.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(chmod(copy.c_str(), c.fileMode), 0);
        // The folder gets its final owner and mode after the file is in place. With a mode such as
        // 0500 set earlier, an ordinary user could no longer put a file into it.
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        // The mode is set with chmod because mkdir's is cut by the umask: with a umask of 022,
        // asking mkdir for 0777 would give 0755, and the case would no longer test a writable
        // folder.
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

        // The module's own code sets this variable, so it tells whether any of that code ran, even
        // if the plug-in was dropped again afterwards. It has to be cleared for each case.
        unsetenv("VL_TEST_PLANTED_RAN");
        testing::internal::CaptureStderr();
        ScanPluginDir(folder.c_str(), nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        const vlPluginNode* node = Node("planted.vlp");
        // A refused plug-in may be missing from the list or be listed without a handle. The check
        // accepts both.
        EXPECT_EQ(node != nullptr && node->handle != nullptr, c.refused == kNone) << c.what;
        EXPECT_EQ(std::getenv("VL_TEST_PLANTED_RAN") != nullptr, c.refused == kNone) << c.what;
        if (c.refused == kNone) {
            EXPECT_EQ(said, "") << c.what;
        } else {
            EXPECT_EQ(said, "Plug-in " + (c.refused == kFolder ? folder : file) + " not loaded: " + c.reason + "\n")
                << c.what;
            // Loading it by name (as a required plug-in is) fails the same
            // way, and the refusal is not said again.
            testing::internal::CaptureStderr();
            uint32_t caps = 0;
            vlPluginHandle* handle = nullptr;
            EXPECT_EQ(LoadPlugin(file.c_str(), &caps, &handle), ERR_LOADPLUGIN) << c.what;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
            // The variable has not been touched since the scan, so this covers both attempts to
            // load the file.
            EXPECT_EQ(std::getenv("VL_TEST_PLANTED_RAN"), nullptr) << c.what;
        }
        // Empties the list before the next round, whose plug-in has the same file name and would
        // otherwise be mixed up with this one in Node.
        FreePlugins();
        // Gives the owner write access again, so that the temporary folder can be removed when
        // base goes out of scope at the end of this round.
        chmod(folder.c_str(), 0700);
    }
}

// The plug-in table of GetVersion: every loaded plug-in in list order with
// its block's texts, its path and its format records.
TEST_F(PluginTest, PluginTableListsTheLoadedPlugins) {
    // The skip list is a run of null-terminated names that ends with an empty one, which is why
    // the literal spells out its zero bytes.
    ScanPluginDir(kGood.c_str(), "testevent.vlp\0\0");
    SetUpAll();
    PushPluginTable(L);
    const int table = vmGetTop(L);
    // Reads one field of the table at stack index at as text and leaves the stack as it was. The
    // index must be counted from the bottom, because pushing the key would shift one counted from
    // the top. The text is copied into a string before its value is dropped from the stack.
    auto field = [&](int at, const char* key) {
        vmPushString(L, key);
        vmGetTable(L, at);
        std::string text = vmToString(L, -1) != nullptr ? vmToString(L, -1) : "(none)";
        // vmSetTop(L, -n - 1) drops n values, so this drops one. The form -3 - 1 further down
        // drops three.
        vmSetTop(L, -1 - 1);
        return text;
    };
    std::vector<std::string> names;
    // The entries count from 0, and the first index that holds no table ends the list. That last
    // value is dropped before the break, so the plug-in table is on top again for the final
    // vmSetTop.
    for (int i = 0;; i++) {
        vmRawGetI(L, table, i);
        if (vmType(L, -1) != VL_TTABLE) {
            vmSetTop(L, -1 - 1);
            break;
        }
        const int entry = vmGetTop(L);
        names.push_back(field(entry, "name"));
        if (names.back() == "Test library") {
            EXPECT_EQ(field(entry, "version"), "2");
            EXPECT_EQ(field(entry, "revision"), "1");
            EXPECT_EQ(field(entry, "capabilities"), std::to_string(VL_PLUGCAP_LIBRARY | VL_PLUGCAP_IMAGESAVER));
            EXPECT_EQ(field(entry, "author"), "The Vantaloom tests");
            EXPECT_EQ(field(entry, "copyright"), "");
            EXPECT_EQ(field(entry, "path"), kGood + "/testlib.vlp");
            vmPushString(L, "filetypes");
            vmGetTable(L, entry);
            vmRawGetI(L, -1, 0);
            ASSERT_EQ(vmType(L, -1), VL_TTABLE);
            const int record = vmGetTop(L);
            EXPECT_EQ(field(record, "type"), "7");
            EXPECT_EQ(field(record, "name"), "TST");
            EXPECT_EQ(field(record, "extensions"), "tst");
            EXPECT_EQ(field(record, "mimetype"), "");
            EXPECT_EQ(field(record, "formatid"), "3");
            EXPECT_EQ(field(record, "flags"), "1");
            // Index -2 is the filetypes table, which lies just below the record. Nothing at index
            // 1 means the plug-in has exactly one format record.
            vmRawGetI(L, -2, 1);
            EXPECT_EQ(vmType(L, -1), VL_TNIL);
            // Drops the nil, the record and the filetypes table, which brings the entry back to
            // the top.
            vmSetTop(L, -3 - 1);
        }
        vmSetTop(L, -1 - 1);
    }
    // testevent.vlp was only recorded.
    std::vector<std::string> expected;
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) expected.push_back(p->self.name);
    // Comparing the whole vectors checks the order too, and that no plug-in is left out or listed
    // twice.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Test events"), 0);
    vmSetTop(L, -1 - 1);
}

// A plug-in decoding a corrupt JPEG with the host's standard error manager
// in a command: the program ends with exit code 1 after the message (the
// other tasks' cases are the player's, test_jpegerror_run.cpp).
TEST_F(PluginTest, AJpegErrorEndsTheProgramWithCode1) {
    ScanPluginDir(kGood.c_str(), nullptr);
    SetUpAll();
    vltest::TempDir dir{"vljpeg"};
    const std::string path = dir.path() + "/bad.jpg";
    // The length is given because the data contains a zero byte, where output of a plain C string
    // would stop. The file ends after 8 bytes, in the middle of its first header segment.
    std::ofstream(path, std::ios::binary).write("\xFF\xD8\xFF\xE0\x00\x10JF", 8);
    vmPushString(L, "path");
    vmPushString(L, path.c_str());
    vmSetTable(L, VL_GLOBALSINDEX);
    MainVMState = L;
    ExitOnErrorFlag = 1;
    // In this style the child process starts the test program again and runs this test from its
    // beginning up to EXPECT_EXIT. The scan, the set-up and the temporary file above are therefore
    // all made a second time in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any error output, so the exit code is the only thing checked.
    EXPECT_EXIT(Run(R"(
        GETGLOBAL r0 "testlib"
        GETTABLE  r0 r0 "jpegwidth"
        GETGLOBAL r1 "path"
        CALL      r0 2 1
        RETURN    r0 1
    )"),
                ::testing::ExitedWithCode(1), "");
    // L belongs to this test and goes away with it, so the global must not keep pointing to it.
    MainVMState = nullptr;
}

// A plug-in written in C, built with -fexceptions: an argument its checker
// refuses comes back to the script as the checker's error.
TEST_F(PluginTest, ArgumentErrorsPassThroughAPluginInC) {
    ScanPluginDir(kGood.c_str(), nullptr);
    ASSERT_NE(Node("testc.vlp"), nullptr);
    SetUpAll();
    // Both counts of CALL are one higher than what they count. CALL r0 2 2 passes one argument,
    // the 21 in r1, and takes one result back into r0. CALL r0 1 1 would pass nothing and take
    // nothing.
    ASSERT_EQ(Run(R"(
        GETGLOBAL r0 "testc"
        GETTABLE  r0 r0 "twice"
        LOADK     r1 #21
        CALL      r0 2 2
        SETGLOBAL r0 "twice"
        RETURN    r0 1
    )"),
              0);
    EXPECT_EQ(GlobalNumber("twice"), 42);
    // The same command gets a table where it wants a number. The error has to travel out through
    // the plug-in's C frames and arrive as the result of Run, with the process still in order.
    EXPECT_EQ(Run(R"(
        GETGLOBAL r0 "testc"
        GETTABLE  r0 r0 "twice"
        NEWTABLE  r1 0 0
        CALL      r0 2 2
        RETURN    r0 1
    )"),
              ERR_NUMEXPECTED);
}

TEST_F(PluginTest, LibraryCommandsRunFromBytecode) {
    ScanPluginDir(kGood.c_str(), nullptr);
    ASSERT_NE(Node("testlib.vlp"), nullptr);
    // The capabilities are known as soon as a plug-in is loaded, before any set-up.
    EXPECT_EQ(Node("testlib.vlp")->capabilities, VL_PLUGCAP_LIBRARY | VL_PLUGCAP_IMAGESAVER);
    EXPECT_EQ(Node("testimage.vlp")->capabilities, VL_PLUGCAP_IMAGE);
    SetUpAll();
    // PostTest puts its event into this queue, so the queue has to exist before the script runs.
    ASSERT_EQ(AllocEventQueue(), 0);

    // The two commands are reached in different ways: add is a field of the library's own table
    // testlib, while posttest is a global. The sum of 2 and 3.5 is exact in binary, so it can be
    // compared without a tolerance.
    ASSERT_EQ(Run(R"(
        GETGLOBAL r0 "testlib"
        GETTABLE  r0 r0 "add"
        LOADK     r1 #2
        LOADK     r2 #3.5
        CALL      r0 3 2
        SETGLOBAL r0 "sum"
        GETGLOBAL r0 "posttest"
        LOADK     r1 #7
        CALL      r0 2 1
        RETURN    r0 1
    )"),
              0);
    EXPECT_EQ(GlobalNumber("sum"), 5.5);
    // PostTest queued an event of the plug-in's own kind.
    ASSERT_EQ(EventCount, 1);
    // The number of the event kind is handed out at registration, so it is read from the list and
    // not written down here.
    EXPECT_EQ(EventQueue[0].kind, uint32_t(PluginEventList->kind));
    // The script's 7 travels in the pointer-sized data field as a plain value. It is not an
    // address and must not be followed.
    EXPECT_EQ(EventQueue[0].data, reinterpret_cast<void*>(7));
    FreeEventQueue();

    // The library's own error code and text.
    ASSERT_NE(CustomErrorList, nullptr);
    ExitOnErrorFlag = 1;
    // The code is not the plug-in's choice. Numbers for custom errors begin at
    // VL_FIRST_CUSTOM_ERROR, and the library's error is the first one registered.
    EXPECT_EQ(Run(R"(
        GETGLOBAL r0 "testlib"
        GETTABLE  r0 r0 "fail"
        CALL      r0 1 1
        RETURN    r0 1
    )"),
              VL_FIRST_CUSTOM_ERROR);

    double answer = 0;
    // LookupConstant answers 1 when it knows the name and 0 when it does not. The name is given in
    // lower case here, while the information dump writes the same constant as TESTLIB_ANSWER.
    EXPECT_EQ(LookupConstant(L, "testlib_answer", nullptr, &answer), 1);
    EXPECT_EQ(answer, 42);
    // The saver's three formats, the last one without the more-bit.
    const char* names[] = {"imgfmt_tsta", "imgfmt_tstb", "imgfmt_tstc"};
    for (int i = 0; i < 3; i++) {
        double id = 0;
        EXPECT_EQ(LookupConstant(L, names[i], nullptr, &id), 1) << names[i];
        EXPECT_EQ(id, 100 + i);
    }
    const vlPluginInfo* lib = Node("testlib.vlp")->handle->info;
    ASSERT_NE(lib->imageSaverFormats, nullptr);
    EXPECT_STREQ(lib->imageSaverFormats[2].name, "TSTC");
    // The array goes on past the three formats with cleared records. A null name marks the end for
    // whoever walks it, and the record after that must be readable too.
    EXPECT_EQ(lib->imageSaverFormats[3].name, nullptr);
    EXPECT_EQ(lib->imageSaverFormats[4].id, 0u);
    ASSERT_NE(lib->formats, nullptr);
    EXPECT_EQ(lib->formats->value, 3u);
    EXPECT_STREQ(lib->formats->extension, "tst");
    EXPECT_NE(FindCommandName("greet"), nullptr);

    // The event source: its kind, and its hook on the message translation.
    ASSERT_NE(PluginEventList, nullptr);
    EXPECT_STREQ(PluginEventList->name, "TestEvent");
    auto hookCalls = Function<int (*)()>("testevent.vlp", "TestHookCalls");
    ASSERT_NE(hookCalls, nullptr);
    CallPluginHooks();
    CallPluginHooks();
    // Two passes give exactly two calls, which also shows that the scripts run earlier in this
    // test did not set the hook off.
    EXPECT_EQ(hookCalls(), 2);

    auto freed = Function<int (*)()>("testlib.vlp", "TestFreedCount");
    // Lets the library plug-ins release what they hold for L but leaves them loaded. The counter
    // is read through a function of the module right after, which would not be possible if the
    // cleanup unloaded it.
    CleanupLibraryPlugins(L);
    EXPECT_EQ(freed(), 1);
}

TEST_F(PluginTest, FailedLibrarySetUpLeavesNothingBehindButTheTextOfItsError) {
    setenv("VL_TEST_LIBFAIL", "1", 1);
    ScanPluginDir(kGood.c_str(), nullptr);
    vlPluginNode* node = Node("testlib.vlp");
    ASSERT_NE(node, nullptr);
    // The library's own error comes back as the result. The failed set-up also unloads the module,
    // so the info pointer passed in is dead afterwards and only the node may still be used.
    EXPECT_EQ(SetupPlugin(L, node->handle->info), VL_FIRST_CUSTOM_ERROR);
    EXPECT_EQ(node->handle, nullptr);
    EXPECT_EQ(FindCommandName("add"), nullptr);
    vmPushString(L, "testlib");
    vmGetTable(L, VL_GLOBALSINDEX);
    // The table testlib itself stays behind as a global. What must be gone are the commands in it,
    // since they would lead into an unloaded module.
    ASSERT_EQ(vmType(L, -1), VL_TTABLE);
    vmPushString(L, "add");
    vmGetTable(L, -2);
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    vmSetTop(L, 0);
    EXPECT_EQ(LookupConstant(L, "testlib_answer", nullptr, nullptr), 0);
    // The run's report of the failure comes after the plug-in is gone: it
    // still has the plug-in's text.
    std::strcpy(ErrorStringBuffer, "now");
    // The expected text is the plug-in's wording completed with the current error string. The host
    // must hold its own copy of that wording, as a pointer into the module would no longer be
    // valid here.
    char text[VL_ERRORTEXT_SIZE];
    EXPECT_STREQ(GetErrorText(VL_FIRST_CUSTOM_ERROR, text, sizeof(text)), "Test library failure now");
}

// A command table with an entry without a handler is refused before any of
// it is registered, and an event kind without a name is refused (0).
TEST_F(PluginTest, ATableWithoutAHandlerAndAnEventWithoutANameAreRefused) {
    setenv("VL_TEST_BADTABLE", "1", 1);
    ScanPluginDir(kGood.c_str(), nullptr);
    // SetUp does not clear this variable, so the test sets it just around the scan and the set-up
    // and removes it each time.
    unsetenv("VL_TEST_BADTABLE");
    vlPluginNode* node = Node("testlib.vlp");
    ASSERT_NE(node, nullptr);
    // This has to come before SetupPlugin, because the refusal below unloads the module that holds
    // the function.
    EXPECT_EQ(Function<int32_t (*)()>("testlib.vlp", "TestNamelessEventKind")(), 0);
    setenv("VL_TEST_BADTABLE", "1", 1);
    EXPECT_EQ(SetupPlugin(L, node->handle->info), ERR_LOADPLUGIN);
    unsetenv("VL_TEST_BADTABLE");
    EXPECT_STREQ(ErrorStringBuffer, "testlib.vlp");
    EXPECT_EQ(node->handle, nullptr);
    EXPECT_EQ(FindCommandName("add"), nullptr);
    vmPushString(L, "testlib");
    vmGetTable(L, VL_GLOBALSINDEX);
    // The refusal comes before anything is registered, so not even the library's table exists. A
    // set-up that fails later leaves an empty one, as the test above shows.
    EXPECT_EQ(vmType(L, -1), VL_TNIL);
    vmSetTop(L, 0);
}

// Acts like a command during which the user breaks the run: it fails and also raises the global
// abort flag. That flag is what sets it apart from testlib's fail, whose error a protected call
// may swallow.
int BrokenByTheUser(vlState*) {
    AbortRequested.store(1);
    return ERR_USERABORT;
}

// A plug-in runs a script function in a protected call, and a command
// fails in it: the error is the call's result and the script goes on, and
// a later error is reported where it happens. A break that came with the
// error still ends the run.
TEST_F(PluginTest, AProtectedCallOfAPluginCatchesACommandsErrorAndTheScriptGoesOn) {
    ScanPluginDir(kGood.c_str(), nullptr);
    SetUpAll();
    // The entry of nulls ends the table. Scripts then call the command by its lower-case name,
    // brokenbytheuser.
    const vlCommandEntry commands[] = {{"BrokenByTheUser", BrokenByTheUser}, {nullptr, nullptr}};
    RegisterCommands(commands);
    ExitOnErrorFlag = 1;
    // The function's command is the "%s".
    const std::string kScript = R"(
.function failing
.params 0
%s
        CALL      r0 1 1
        RETURN    r0 1
.end
        CLOSURE   r0 failing
        GETGLOBAL r1 "testlib"
        GETTABLE  r1 r1 "protectedcall"
        MOVE      r2 r0
        CALL      r1 2 2
        SETGLOBAL r1 "status"
        LOADK     r1 #1
        SETGLOBAL r1 "after"
        GETGLOBAL r0 "testlib"
        GETTABLE  r0 r0 "add"
        LOADK     r1 "x"
        CALL      r0 2 1
        RETURN    r0 1
    )";
    // Builds the script with the given lines in place of the two characters "%s". Those lines must
    // leave the function to be called in r0, because the CALL that follows takes no arguments.
    // Each call works on a fresh copy, so kScript can be filled in again.
    auto script = [&kScript](const std::string& command) {
        std::string text = kScript;
        return text.replace(text.find("%s"), 2, command);
    };
    // Traced: fail runs inside the protected call, so its code lands in status and the script goes
    // on to set after to 1. Then add gets "x" where it wants a number, and this second error,
    // outside the protected call, is the one Run returns.
    EXPECT_EQ(Run(script("GETGLOBAL r0 \"testlib\"\nGETTABLE r0 r0 \"fail\"")), ERR_NUMEXPECTED);
    EXPECT_EQ(GlobalNumber("status"), VL_FIRST_CUSTOM_ERROR);
    EXPECT_EQ(GlobalNumber("after"), 1);
    // The location must belong to the error that ended the run. If the caught one had left its
    // mark, this would name the fail command.
    EXPECT_STREQ(CurrentCommandName, "Add");
    EXPECT_EQ(AbortRequested.load(), 0);

    // Puts values into both globals that the first run did not leave there, so its results cannot
    // pass for those of the second.
    SetGlobalNumber("status", -1);
    SetGlobalNumber("after", 0);
    ResetErrorLocation();
    Run(script("GETGLOBAL r0 \"brokenbytheuser\""));
    // The script stopped at the protected call, before it could set after to 1.
    EXPECT_EQ(GlobalNumber("after"), 0);
    EXPECT_EQ(AbortRequested.load(), 1);
    // The flag is global, and left at 1 it would break the runs of later tests.
    AbortRequested.store(0);
}

int gSelfAddingCalls = 0;
// Adds itself again on every call (up to a bound, so that a pass that runs
// the hooks added meanwhile still ends).
void SelfAddingHook(void*) {
    // The count grows before the test, so a pass that also ran newly added hooks would stop at
    // exactly 1000 calls and fail the checks with a clear number.
    if (++gSelfAddingCalls < 1000) AddPluginHook(0, SelfAddingHook, nullptr, 0);
}

// A hook that adds a hook on every call: each pass of the message
// translation calls the hooks there when it began.
TEST_F(PluginTest, APassCallsTheHooksThereWhenItBegan) {
    gSelfAddingCalls = 0;
    ASSERT_EQ(AddPluginHook(0, SelfAddingHook, nullptr, 0), 1);
    CallPluginHooks();
    EXPECT_EQ(gSelfAddingCalls, 1);
    CallPluginHooks();
    // The first pass called one hook and left two in the list. The second called those two, which
    // makes 1 + 2 = 3 calls, and left four.
    EXPECT_EQ(gSelfAddingCalls, 3);
}

// Sets the more-bit, 8, on every record and so never announces a last one. Only the limit inside
// RegisterSaverFormats can end the loop.
void EndlessSaver(vlPluginSaverFormat* f) {
    f->name = "X";
    f->flags = 8;
}

int gShrinkingCalls = 0;
// Answers five formats when counted, then fewer and different ones.
void ShrinkingSaver(vlPluginSaverFormat* f) {
    // Traced by call number: calls 0 to 4 name a format, and call 4 is the first without the
    // more-bit, so counting gives five. When the records are asked for again, call 5 still has the
    // bit and call 6 does not, so that pass ends after two, with null names.
    const int call = gShrinkingCalls++;
    f->name = call < 5 ? "A" : nullptr;
    f->id = uint32_t(call);
    f->flags = call < 4 || (call >= 5 && call < 6) ? 8u : 0u;
}

TEST_F(PluginTest, SaverRegistrationIsBounded) {
    vlPluginInfo info{};
    vlPluginSaverFormat* array = nullptr;
    // The argument 8 is the more-bit that the callback's flags are tested against.
    ASSERT_EQ(RegisterSaverFormats(L, "imgfmt_", EndlessSaver, &array, 8, &info), 0);
    ASSERT_NE(array, nullptr);
    EXPECT_STREQ(array[VL_MAX_SAVER_FORMATS - 1].name, "X");
    // The limit caps the formats themselves. Two cleared records must still follow the last
    // possible one, so the array has to be allocated larger than the limit.
    EXPECT_EQ(array[VL_MAX_SAVER_FORMATS].name, nullptr);
    EXPECT_EQ(array[VL_MAX_SAVER_FORMATS + 1].name, nullptr);
    // The array belongs to the caller, who has to free it.
    FreeMemory(array);
    array = nullptr;
    ASSERT_EQ(RegisterSaverFormats(L, "imgfmt_", ShrinkingSaver, &array, 8, &info), 0);
    EXPECT_EQ(array[1].flags, 0u);  // the second pass ended after two records
    // The array was sized for five records but only two were filled in. The rest must read as
    // empty, so that the count of the first pass cannot expose records nobody wrote.
    EXPECT_EQ(array[2].name, nullptr);
    FreeMemory(array);
}

TEST_F(PluginTest, SkippedPluginsLoadWhenRequired) {
    // A star stands for all plug-ins. They are still recorded in the list, which is what lets
    // RequirePlugin find and load them later.
    const char skipAll[] = "*\0";
    ScanPluginDir(kGood.c_str(), skipAll);
    EXPECT_EQ(FirstLoadedPlugin(), nullptr);
    ASSERT_NE(Node("testlib.vlp"), nullptr);

    // The name matches without regard to case, and the next requests show that the extension may
    // be left off. Only the plug-in asked for is loaded; testimage.vlp stays as it was.
    EXPECT_EQ(RequirePlugin(L, "TestLib.vlp", 2, 1), 0);
    EXPECT_NE(Node("testlib.vlp")->handle, nullptr);
    EXPECT_EQ(Node("testimage.vlp")->handle, nullptr);
    // The plug-in is version 2.1, and versions compare by major number first. A request for 1.9 is
    // met although 9 is greater than 1, while 2.2 is not.
    EXPECT_EQ(RequirePlugin(L, "testlib", 1, 9), 0);
    EXPECT_EQ(RequirePlugin(L, "testlib", 2, 2), ERR_REQUIREPLUGIN);
    EXPECT_STREQ(ErrorStringBuffer, "testlib.vlp 2.2");
    EXPECT_EQ(RequirePlugin(L, "xyz", 0, 0), ERR_REQUIREPLUGIN);
    // With 0.0 as the version asked for, the message names just the file, without a number behind
    // it.
    EXPECT_STREQ(ErrorStringBuffer, "xyz.vlp");
    // The command table came with the on-demand set-up.
    EXPECT_NE(FindCommandName("greet"), nullptr);
    // Starts again from an empty list, so that the second scan's skip list alone decides what is
    // loaded.
    FreePlugins();

    // A name on the skip list works without its extension as well.
    const char skipOne[] = "testimage\0";
    ScanPluginDir(kGood.c_str(), skipOne);
    EXPECT_EQ(Node("testimage.vlp")->handle, nullptr);
    EXPECT_NE(Node("testlib.vlp")->handle, nullptr);
}

TEST_F(PluginTest, DumpDescribesLoadedPlugins) {
    // The plug-ins are loaded but not set up, so the dump has to get the names of commands and
    // constants without anything being registered in L.
    ScanPluginDir(kGood.c_str(), nullptr);
    const std::string out = ::testing::TempDir() + "plugins.txt";
    DumpPluginInfo(out.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string dump = text.str();
    // An absent text still takes up its own line, so each kind of information is found at a fixed
    // distance from "::plugin". Test library has three texts and five blank lines, Test events one
    // text and seven blank lines: eight lines either way before "::commands".
    EXPECT_NE(dump.find("::plugin\n2.1\n0x00000082\nTest library\nThe Vantaloom tests\n"
                        "Commands for the plug-in tests\n\n\n\n\n\n"
                        "::commands\ntestlib.Add\ntestlib.Greet\ntestlib.Fail\ntestlib.Negative\ntestlib.JpegWidth\n"
                        "testlib.ProtectedCall\n"
                        "::constants\nTESTLIB_ANSWER\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("::plugin\n1.3\n0x00000002\nTest events\n\n\n\n\n\n\n\n::commands\nPostTest\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("::plugin\n1.0\n0x00000004\nTest images\n"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 6), "::end\n");
    std::remove(out.c_str());
}

TEST_F(PluginTest, TablesAnswerAsDocumented) {
    const vlPluginAPI* api = GetPluginAPI();
    EXPECT_EQ(api->version, 5u);
    EXPECT_EQ(api->revision, 3u);
    // Every function slot is set, also those of services still to come.
    const void* const* tables[] = {
        reinterpret_cast<const void* const*>(api->std),   reinterpret_cast<const void* const*>(api->sys),
        reinterpret_cast<const void* const*>(api->files), reinterpret_cast<const void* const*>(api->images),
        reinterpret_cast<const void* const*>(api->samples), reinterpret_cast<const void* const*>(api->requesters),
        reinterpret_cast<const void* const*>(api->fonts), reinterpret_cast<const void* const*>(api->freetype),
        reinterpret_cast<const void* const*>(api->vm),    reinterpret_cast<const void* const*>(api->zlib),
        reinterpret_cast<const void* const*>(api->jpeg)};
    // The number of slots in each table, in the same order as the pointers above. The tables are
    // read as plain arrays of pointers, so a count must grow when its table gains a slot, or the
    // new slot goes unchecked. A count that is too high would read past the table's end.
    const size_t sizes[] = {32, 20, 24, 13, 2, 3, 1, 38, 70, 10, 25};
    for (size_t t = 0; t < 11; t++) {
        for (size_t s = 0; s < sizes[t]; s++) EXPECT_NE(tables[t][s], nullptr) << t << "/" << s;
    }

    const char* title = nullptr;
    // A tag is an id with a value, here the address to store the answer at, and the record of
    // zeros ends the list. Tag 26 must replace the null title with an empty string, and the
    // unknown tag 99 must do no harm.
    vlPluginTag tags[] = {{26, reinterpret_cast<uintptr_t>(&title)}, {99, 0}, {0, 0}};
    EXPECT_EQ(api->sys->GetPlatformTags(tags), 1);
    EXPECT_STREQ(title, "");

    auto* block = static_cast<uint8_t*>(api->sys->PluginAllocMem(64, 1));
    ASSERT_NE(block, nullptr);
    // Memory asked for in this way has to come back cleared.
    for (int i = 0; i < 64; i++) EXPECT_EQ(block[i], 0);
    api->sys->PluginFreeMem(block);

    // Hooks of kind 0 are the ones the tests above add. Kind 1 is refused with 0, and the list
    // must stay empty.
    EXPECT_EQ(api->sys->PluginAddHook(1, [](void*) {}, nullptr), 0);
    EXPECT_EQ(PluginHookList, nullptr);

    // The text is an array because strlwr changes it in place. The byte C4 is a capital A with
    // umlaut in Latin-1 and E4 the small one, so the case functions must work on single bytes and
    // reach beyond ASCII.
    char text[] = "\xC4pfel";
    EXPECT_STREQ(api->std->strlwr(text), "\xE4pfel");
    EXPECT_EQ(api->std->stricmp("\xE4PFEL", "\xC4pfel"), 0);
    // A slot whose service is not supported still has a function behind it, which answers with an
    // error code. A plug-in may therefore call it without testing for null.
    EXPECT_EQ(api->images->DrawBrushToDisplay(L, nullptr, 1, 1, nullptr), ERR_UNSUPPORTEDFEAT);
}

// The image table's loader slots read pictures with the player's own
// readers: the size and alpha flag, then the pixels as R, G, B, A bytes.
TEST_F(PluginTest, ImageTableLoadsPictures) {
    const vlPluginAPI* api = GetPluginAPI();
    vltest::TempDir dir{"vlimagetable"};
    const std::string path = dir.path() + "/two.png";
    // The words hold alpha in the top byte, then red, green and blue. The first one, 0x80112233,
    // has to come back from the loader as the bytes 11 22 33 80.
    const uint32_t pixels[2] = {0x80112233u, 0xFF445566u};
    ASSERT_EQ(SaveARGBAsPNG(path.c_str(), pixels, 2, 1, 1), 0);
    int32_t w = 0, h = 0, alpha = -1;
    // This table answers 1 for success, while SaveARGBAsPNG just above answers 0. A file that
    // cannot be read gives 0 here, and null from the loader below.
    ASSERT_EQ(api->images->GetImageInfo(path.c_str(), &w, &h, &alpha), 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(alpha, 1);
    void* picture = api->images->LoadImageAsBitMap(path.c_str(), nullptr, &w, &h, &alpha);
    ASSERT_NE(picture, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<vlPictureData*>(picture)->pixels);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0xFF}));
    // The pixel bytes belong to the picture, so they are compared before this call.
    api->images->PluginFreeImage(picture);
    EXPECT_EQ(api->images->GetImageInfo((dir.path() + "/none.png").c_str(), &w, &h, &alpha), 0);
    EXPECT_EQ(api->images->LoadImageAsBitMap((dir.path() + "/none.png").c_str(), nullptr, &w, &h, &alpha), nullptr);
}

}  // namespace

namespace {

// Image handles with the test image loader loaded.
class ImageHandleTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        ScanPluginDir(kGood.c_str(), nullptr);
        ASSERT_NE(Node("testimage.vlp"), nullptr);
        // The tests compare these counters with absolute numbers such as 0 and 1, so each test has
        // to start with a freshly loaded module. Both pointers end with that module in TearDown.
        freed = Function<int (*)()>("testimage.vlp", "TestFreedCount");
        transforms = Function<int (*)()>("testimage.vlp", "TestTransformCount");
    }
    // A 640 x 480 opaque PNG made by the platform's writer.
    std::string Png(const char* name) {
        std::vector<uint32_t> pixels(640 * 480, 0xFF336699u);
        // One red pixel in the corner keeps the picture from being a single colour. Tests that
        // check the plain colour must look at another pixel.
        pixels[0] = 0xFFFF0000u;
        const std::string path = temp.path() + "/" + name;
        EXPECT_EQ(SaveARGBAsPNG(path.c_str(), pixels.data(), 640, 480, 0), 0);
        return path;
    }
    vltest::TempDir temp{"vlimagehandle"};
    int (*freed)() = nullptr;
    int (*transforms)() = nullptr;
};

TEST_F(ImageHandleTest, PluginLoaderComesFirstAndReferencesCount) {
    // The file is a proper PNG of 640 x 480, which the player's own reader could open. Getting 4 x
    // 3 below therefore proves that the plug-in was asked first and took it.
    const std::string claimed = Png("picture.claim.png");
    vlImageHandle* h = nullptr;
    int32_t w = 0, hgt = 0, row = 0, alpha = -1, vector = -1, transparent = 0;
    ASSERT_EQ(LoadImageHandle(claimed.c_str(), nullptr, -1, 0, 0, 0, 0, 0, &h, nullptr, nullptr, &transparent, &w,
                              &hgt, &row, &alpha, &vector),
              0);
    EXPECT_EQ(h->plugin, Node("testimage.vlp")->handle->info);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(hgt, 3);
    EXPECT_EQ(GetImagePixels(h)[0], 0xFF123456u);
    EXPECT_EQ(transparent, -1);
    EXPECT_EQ(vector, 0);
    // Two more references: the decoder's image goes with the third release.
    RetainImageHandle(h);
    RetainImageHandle(h);
    ReleaseImageHandle(h);
    ReleaseImageHandle(h);
    EXPECT_EQ(freed(), 0);
    ReleaseImageHandle(h);
    EXPECT_EQ(freed(), 1);

    int32_t pv = -1, pw = 0, ph = 0, pa = -1;
    EXPECT_EQ(ProbeImageFile(claimed.c_str(), &pv, &pw, &ph, &pa), 1);
    // Probing must follow the same order as loading, so it also reports the plug-in's width of 4
    // and not the 640 in the file.
    EXPECT_EQ(pw, 4);
}

TEST_F(ImageHandleTest, SystemPicturesScaleToTheRequestedSize) {
    const std::string path = Png("plain.png");
    struct Case {
        int32_t width, height, wantWidth, wantHeight;
    };
    // A negative size is a percentage and 0 means the image's own size, each side for itself: -50
    // of 640 gives 320, while the height stays 480 and does not follow the width.
    for (const Case c : {Case{-50, 0, 320, 480}, Case{0, 0, 640, 480}, Case{640, 480, 640, 480}, Case{64, 48, 64, 48}}) {
        vlImageHandle* h = nullptr;
        int32_t w = 0, hgt = 0, row = 0;
        ASSERT_EQ(LoadImageHandle(path.c_str(), nullptr, -1, 0, 0, c.width, c.height, 1, &h, nullptr, nullptr, nullptr,
                                  &w, &hgt, &row, nullptr, nullptr),
                  0);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(hgt, c.wantHeight);
        EXPECT_EQ(row, c.wantWidth);
        EXPECT_EQ(h->plugin, nullptr);
        // The image's own size makes no scaled copy.
        EXPECT_EQ(h->scaled == nullptr, c.wantWidth == 640 && c.wantHeight == 480);
        // The first pixel of the last row, far from the red one in the top corner. Its
        // surroundings have the same colour, so smooth scaling must leave it exactly as it was.
        EXPECT_EQ(GetImagePixels(h)[size_t(row) * size_t(hgt - 1)], 0xFF336699u);
        ReleaseImageHandle(h);
    }

    // An alpha channel that is required but missing.
    vlImageHandle* h = nullptr;
    // The 1 in fifth place demands an alpha channel. The other loads in these tests pass 0 or 2
    // there and accept what the file has.
    EXPECT_EQ(LoadImageHandle(path.c_str(), nullptr, -1, 0, 1, 0, 0, 0, &h, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
              ERR_NOALPHA);
    char text[VL_ERRORTEXT_SIZE];
    // The message names the file without its folder.
    EXPECT_STREQ(GetErrorText(ERR_NOALPHA, text), "Image \"plain.png\" does not have an alpha channel!");
}

TEST_F(ImageHandleTest, ScaledPicturesAreTheEnginesScalingAndKeepTheirAlpha) {
    // 37 x 23 colours with alpha, written with the alpha channel.
    std::vector<uint32_t> words(37 * 23);
    // Gives neighbouring pixels very different colours and alphas, so that a wrong row or column
    // shows up. The bit set at the end keeps each alpha at 0x10 or more, so no source pixel is
    // fully transparent.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 2654435761u) | 0x10000000u;
    const std::string path = temp.path() + "/alpha.png";
    ASSERT_EQ(SaveARGBAsPNG(path.c_str(), words.data(), 37, 23, 1), 0);
    vlImageHandle* own = nullptr;
    // Loaded at its own size, this handle supplies the source pixels exactly as the reader decodes
    // them. It has to live until both rounds are done, because source points into it.
    ASSERT_EQ(LoadImageHandle(path.c_str(), nullptr, -1, 0, 0, 0, 0, 0, &own, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
              0);
    const uint32_t* source = GetImagePixels(own);
    for (int smooth : {0, 1}) {
        vlImageHandle* h = nullptr;
        vlPlane* plane = nullptr;
        int32_t w = 0, hgt = 0, row = 0, alpha = 0;
        ASSERT_EQ(LoadImageHandle(path.c_str(), nullptr, -1, 0, 2, 80, 51, smooth, &h, &plane, nullptr, nullptr, &w,
                                  &hgt, &row, &alpha, nullptr),
                  0);
        ASSERT_EQ(alpha, 1);
        ASSERT_NE(plane, nullptr);
        // ScalePixels on the words as BGRA32 pixels, their alpha bytes as a
        // plane beside them.
        std::vector<uint32_t> want(80 * 51);
        // The reference result scales the alpha as a separate plane beside the colours, which is
        // why it is first split off from the words.
        std::vector<uint8_t> srcAlpha(37 * 23), dstAlpha(80 * 51);
        ExtractAlpha32(source, 37, 23, 37, srcAlpha.data(), 37);
        std::vector<int32_t> tables[4];
        // The four tables serve columns and rows alike, so each gets the larger target side plus
        // one: 80 + 1 = 81 entries.
        for (auto& t : tables) t.resize(81);
        vlScaleParams p = {};
        p.src = source, p.dst = want.data(), p.srcAlpha = srcAlpha.data(), p.dstAlpha = dstAlpha.data();
        p.srcWidth = 37, p.srcHeight = 23, p.dstWidth = 80, p.dstHeight = 51;
        p.srcRowLength = 37, p.dstRowLength = 80, p.srcAlphaBytesPerRow = 37, p.dstAlphaBytesPerRow = 80;
        p.smooth = smooth, p.format = PIXFMT_BGRA32, p.bytesPerPixel = 4;
        p.colFrac = tables[0].data(), p.colStep = tables[1].data(), p.rowFrac = tables[2].data(), p.rowStep = tables[3].data();
        ScalePixels(&p);
        const uint32_t* got = GetImagePixels(h);
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i] & 0xFFFFFFu, want[i] & 0xFFFFFFu) << "smooth " << smooth << " pixel " << i;
            // The alpha bytes stay: in the words and in the alpha plane.
            ASSERT_EQ(got[i] >> 24, dstAlpha[i]) << "smooth " << smooth << " pixel " << i;
            // The plane's rows may be longer than 80 bytes, so the position is worked out from its
            // own row length: i = 85 is row 1, column 5.
            ASSERT_EQ(plane->memory[(i / 80) * static_cast<size_t>(plane->bytesPerRow) + i % 80], dstAlpha[i]);
        }
        // Guards the comparisons above: they would also hold if both sides had lost their alpha
        // and were zero throughout.
        EXPECT_NE(std::count(dstAlpha.begin(), dstAlpha.end(), 0), static_cast<long>(dstAlpha.size()));
        // The plane is handed out separately from the handle and has to be freed separately.
        FreeAlphaBitMap(plane);
        ReleaseImageHandle(h);
    }
    ReleaseImageHandle(own);
}

TEST_F(ImageHandleTest, VectorImagesRenderAgainInsteadOfScaling) {
    const std::string path = temp.path() + "/shape.vec";
    std::ofstream(path) << "vector";
    vlImageHandle* h = nullptr;
    vlPlane* plane = nullptr;
    int32_t w = 0, hgt = 0, row = 0, vector = 0;
    ASSERT_EQ(LoadImageHandle(path.c_str(), nullptr, -1, 0, 2, 20, 10, 0, &h, &plane, nullptr, nullptr, &w, &hgt, &row,
                              nullptr, &vector),
              0);
    EXPECT_EQ(vector, 1);
    EXPECT_EQ(transforms(), 1);
    // The larger size came from a second rendering by the plug-in, so there is no scaled copy.
    EXPECT_EQ(h->scaled, nullptr);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(row, 20);
    // The plug-in paints each pixel with its own position, x shifted left by 12 and y in the low
    // bits. The last pixel must read x = 19 and y = 9; an enlarged 10 x 5 picture could not
    // contain these numbers.
    EXPECT_EQ(GetImagePixels(h)[9 * 20 + 19], 0xFF000000u | 19u << 12 | 9u);
    int32_t ownWidth = 0, ownHeight = 0;
    // The handle goes on reporting the image's own size, whatever size it was last rendered at.
    GetImageSize(h, &ownWidth, &ownHeight);
    EXPECT_EQ(ownWidth, 10);
    EXPECT_EQ(ownHeight, 5);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->memory[0], 0xFF);
    FreeAlphaBitMap(plane);

    // The matrix applies to the own size of 10 x 5, not to the 20 x 10 of the last rendering:
    // three times gives 30 x 15.
    const double matrix[4] = {3, 0, 0, 3};
    uint32_t* pixels = nullptr;
    ASSERT_EQ(RerenderImageHandle(h, matrix, 0, 0, 30, 15, &pixels, &row, nullptr), 0);
    EXPECT_EQ(row, 30);
    EXPECT_EQ(pixels[14 * 30 + 29], 0xFF000000u | 29u << 12 | 14u);
    ReleaseImageHandle(h);
    // However often it was rendered, the decoder's image is freed once, with the last reference.
    EXPECT_EQ(freed(), 1);

    // A handle without a renderer cannot be rendered again.
    vlImageHandle* plain = AllocImageHandle(2, 2);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(RerenderImageHandle(plain, matrix, 0, 0, 4, 4, &pixels, &row, nullptr), ERR_TFIMAGE);
    ReleaseImageHandle(plain);
}

}  // namespace

namespace {

TEST(PluginJpeg, StandardErrorManagerShowsTheFirstWarningOnly) {
    jpeg_error_mgr err;
    // The structure is only zeroed and given its error manager, without creating a decompressor.
    // That is enough for the calls below, which reach the manager through cinfo.err.
    jpeg_decompress_struct cinfo{};
    cinfo.err = JpegStdError(&err);
    // Set by hand where the library would set it before reporting. The message shows this number
    // in place of a text.
    err.msg_code = 5;
    auto* common = reinterpret_cast<j_common_ptr>(&cinfo);
    ::testing::internal::CaptureStdout();
    // Level -1 marks a warning. Both calls are counted, but at a trace level below 3 only the
    // first is shown, so a badly damaged picture does not flood the output.
    err.emit_message(common, -1);
    err.emit_message(common, -1);
    err.emit_message(common, 1);  // a trace message above trace level 0
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "JPEG error: 5\n");
    // The trace message is not counted, only the two warnings.
    EXPECT_EQ(err.num_warnings, 2);
    EXPECT_STREQ(ErrorStringBuffer, "JPEG error: 5\n");
    // From trace level 3 on, each warning is shown, even though the count is no longer 0.
    err.trace_level = 3;
    ::testing::internal::CaptureStdout();
    err.emit_message(common, -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "JPEG error: 5\n");
    // Clears the count and the code between images, so that the first warning of the next one is
    // shown again.
    err.reset_error_mgr(common);
    EXPECT_EQ(err.num_warnings, 0);
    EXPECT_EQ(err.msg_code, 0);
}

}  // namespace
