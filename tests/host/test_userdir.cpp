// The user's private folders in a shared parent: what is refused at the
// expected name, and which folder of the user's own stands in for it.
// The tests run as root and play the other user with chown.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "host/userdir.h"
#include "support/tempdir.h"

namespace {

constexpr uid_t kOtherUser = 12345;

void MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A folder of the user's own: a real directory, owned by the user, mode
// 0700.
void ExpectOwnPrivateFolder(const std::string& path) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, geteuid()) << path;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << path;
}

TEST(UserFolders, WhatStandsAtTheExpectedNameDecides) {
    using Make = std::function<void(const std::string& expected, const std::string& elsewhere)>;
    struct Case {
        const char* what;
        Make make;
        const char* refusal;  // NULL: the expected folder is used
    };
    const Case cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, nullptr},
        {"the user's own", [](const std::string& p, const std::string&) { MakeFolder(p, geteuid(), 0700); },
         nullptr},
        {"another user's", [](const std::string& p, const std::string&) { MakeFolder(p, kOtherUser, 0700); },
         "another user owns it"},
        {"another user's, open to all",
         [](const std::string& p, const std::string&) { MakeFolder(p, kOtherUser, 01777); },
         "another user owns it"},
        {"the user's own, readable by others",
         [](const std::string& p, const std::string&) { MakeFolder(p, geteuid(), 0755); },
         "others have access to it"},
        {"a link to a folder of the user's",
         [](const std::string& p, const std::string& elsewhere) {
             MakeFolder(elsewhere, geteuid(), 0700);
             ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0);
         },
         "it is a symbolic link"},
        {"a file", [](const std::string& p, const std::string&) { std::ofstream(p) << "x"; }, "it is not a folder"},
    };
    for (const Case& c : cases) {
        vltest::TempDir parent("vluserdir");
        const std::string expected = parent.path() + "/vantaloom-0";
        c.make(expected, parent.path() + "/elsewhere");
        testing::internal::CaptureStderr();
        const std::string first = vlhost::PrivateUserFolder(expected);
        const std::string second = vlhost::PrivateUserFolder(expected);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(first, second) << c.what << ": a second look finds the same folder";
        ExpectOwnPrivateFolder(first);
        if (c.refusal == nullptr) {
            EXPECT_EQ(first, expected) << c.what;
            EXPECT_EQ(said, "") << c.what;
            continue;
        }
        EXPECT_EQ(first.size(), expected.size() + 7) << c.what << ": " << first;
        EXPECT_EQ(first.compare(0, expected.size() + 1, expected + "."), 0) << c.what << ": " << first;
        // Said once, naming the folder refused, why, and the one used.
        EXPECT_EQ(said, "Vantaloom: the folder " + expected + " is refused (" + c.refusal + "); using " + first +
                            "\n")
            << c.what;
    }
}

// Only a folder of the user's own (a real directory, mode 0700, under the
// expected name, a dot and six characters) stands in; the first in name
// order when there are several, so that every program of the user takes
// the same.
TEST(UserFolders, OnlyAFolderOfTheUsersOwnStandsIn) {
    vltest::TempDir parent("vluserdir");
    const std::string expected = parent.path() + "/vantaloom-ram-0";
    MakeFolder(expected, kOtherUser, 0700);
    MakeFolder(expected + ".aaaaaa", kOtherUser, 0700);
    MakeFolder(expected + ".bbbbbb", geteuid(), 0755);
    MakeFolder(parent.path() + "/target", geteuid(), 0700);
    ASSERT_EQ(symlink((parent.path() + "/target").c_str(), (expected + ".cccccc").c_str()), 0);
    std::ofstream(expected + ".dddddd") << "x";
    MakeFolder(expected + ".eeeeeee", geteuid(), 0700);  // one character too many
    MakeFolder(expected + "-ffffff", geteuid(), 0700);   // no dot
    MakeFolder(expected + ".zzzzzz", geteuid(), 0700);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vlhost::PrivateUserFolder(expected), expected + ".zzzzzz");
    MakeFolder(expected + ".yyyyyy", geteuid(), 0700);
    EXPECT_EQ(vlhost::PrivateUserFolder(expected), expected + ".yyyyyy");

    // Stand-ins are made under a lock on the parent, which anyone can
    // hold: it is waited for a while only.
    vltest::TempDir held("vluserdir");
    const std::string blocked = held.path() + "/vantaloom-0";
    MakeFolder(blocked, kOtherUser, 0700);
    const int lock = open(held.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string standIn = vlhost::PrivateUserFolder(blocked);
    close(lock);
    EXPECT_EQ(standIn.rfind(blocked + ".", 0), 0u) << standIn;
    ExpectOwnPrivateFolder(standIn);
    testing::internal::GetCapturedStderr();
}

}  // namespace
