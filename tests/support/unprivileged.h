// Checks of file permissions, which do not bind the superuser: run as
// root (as CI runs the suites), they run in a forked child that has given
// up root for the user "nobody", its groups included, for good.
//
//     vltest::AsUnprivilegedUser(dir, [&] { ... EXPECT_EQ(...); ... });
//
// dir (the test's directory) is handed to that user while the child runs.
// The body's assertions print their failures as usual; the test fails
// when any of them failed or the child did not end normally. Run by
// another user than root, the body runs in the test's own process.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace vltest {

inline void AsUnprivilegedUser(const std::string& dir, const std::function<void()>& body) {
    if (geteuid() != 0) {
        body();
        return;
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user \"nobody\" to check permissions as";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    ASSERT_EQ(chown(dir.c_str(), uid, gid), 0) << dir << ": " << std::strerror(errno);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
            std::fprintf(stderr, "cannot become the user nobody: %s\n", std::strerror(errno));
            _exit(3);
        }
        if (geteuid() == 0 || setuid(0) == 0) _exit(4);  // root for good no more
        if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
            std::fprintf(stderr, "the user nobody cannot reach %s: %s\n", dir.c_str(), std::strerror(errno));
            _exit(5);
        }
        const bool failedBefore = ::testing::Test::HasFailure();
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() && !failedBefore ? 1 : 0);
    }
    ASSERT_GT(pid, 0) << "fork: " << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(chown(dir.c_str(), st.st_uid, st.st_gid), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the checks as the user nobody failed (their failures are printed above), status " << status;
}

}  // namespace vltest
