#include "host/userdir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace vlhost {

namespace {

// The six characters mkdtemp puts in place of XXXXXX.
constexpr size_t kRandomPart = 6;

// Why the expected folder cannot be used, or NULL when it can.
const char* Refusal(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "it cannot be examined";
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != geteuid()) return "another user owns it";
    if ((st.st_mode & 077) != 0) return "others have access to it";
    return nullptr;
}

// How long a program waits for the lock under which stand-ins are made.
constexpr int kLockWaitMs = 1000;

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Takes the lock of fd, waiting at most ms; false when it was not had.
bool LockWithin(int fd, int ms) {
    for (int waited = 0;; waited += 10) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK || waited >= ms) return false;
        usleep(10000);
    }
}

// The first-sorting folder of the user's own that stands in for expected
// in its parent, or "".
std::string FindStandIn(const std::string& expected) {
    const std::string parent = Parent(expected);
    const std::string prefix = expected.substr(expected.find_last_of('/') + 1) + ".";
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) return "";
    const std::string inParent = parent == "/" ? "/" : parent + "/";
    std::string best;
    while (const dirent* e = readdir(dir)) {
        const std::string path = inParent + e->d_name;
        const std::string_view name(e->d_name);
        if (name.size() != prefix.size() + kRandomPart || name.substr(0, prefix.size()) != prefix) continue;
        if (!best.empty() && path >= best) continue;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & 07777) != 0700)
            continue;
        best = path;
    }
    closedir(dir);
    return best;
}

// Says once per expected name what was refused and what is used.
void SayOnce(const std::string& expected, const char* why, const std::string& used) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (!said.insert(expected).second) return;
    std::fprintf(stderr, "Vantaloom: the folder %s is refused (%s); using %s\n", expected.c_str(), why,
                 used.empty() ? "none" : used.c_str());
    std::fflush(stderr);
}

struct FoundFolder {
    std::string expected;
    std::string used;
};

}  // namespace

std::string PrivateUserFolderOnce(const std::string& expected) {
    static std::mutex mutex;
    // Two names in a run (ports and RAM:), a few more in tests.
    static std::vector<FoundFolder> found;
    std::lock_guard<std::mutex> lock(mutex);
    for (FoundFolder& f : found) {
        if (f.expected != expected) continue;
        if (f.used.empty() || Refusal(f.used) != nullptr) f.used = PrivateUserFolder(expected);
        return f.used;
    }
    found.push_back({expected, PrivateUserFolder(expected)});
    return found.back().used;
}

std::string PrivateUserFolder(const std::string& expected) {
    if (expected.empty() || expected[0] != '/') return "";
    // Mostly it is there already: looked at before it is made.
    const char* why = Refusal(expected);
    if (why == nullptr) return expected;
    if (mkdir(expected.c_str(), 0700) != 0 && errno != EEXIST) return "";
    why = Refusal(expected);
    if (why == nullptr) return expected;
    std::string used = FindStandIn(expected);
    if (used.empty()) {
        // Programs of the user that start together make one stand-in, not
        // one each: looking and making are done under a lock on the
        // parent. Anyone may hold that lock, so it is waited for a short
        // while only; a program that could not have it looks again after
        // making its own and takes the first in name order.
        const int parent = open(Parent(expected).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool locked = parent >= 0 && LockWithin(parent, kLockWaitMs);
        used = FindStandIn(expected);
        if (used.empty()) {
            std::string pattern = expected + ".XXXXXX";
            // The mode is set again in case the umask took bits from it.
            if (mkdtemp(pattern.data()) != nullptr && chmod(pattern.c_str(), 0700) == 0) {
                used = FindStandIn(expected);
                if (used != pattern) rmdir(pattern.c_str());
            }
        }
        if (locked) flock(parent, LOCK_UN);
        if (parent >= 0) close(parent);
    }
    SayOnce(expected, why, used);
    return used;
}

}  // namespace vlhost
