// CopyFile and DeleteFile against an entry of their tree that another task
// gives to a link to a file outside it, between the walk's look at the
// entry and its act on it: nothing outside changes, and nothing the walk
// decides comes from that file. Each step once with the swap made exactly
// there (EntryStepHookForTesting), and the walks raced by a thread that
// swaps entries as fast as it can, as another user who owns the target
// folder when the tests run as root.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dostree_fixture.h"

namespace {

namespace fs = std::filesystem;
using dostest::Global;
using vltest::Nil;

// What a file has besides its bytes.
struct FileMarks {
    mode_t mode = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    std::map<std::string, std::string> attributes;  // extended attributes
    bool operator==(const FileMarks&) const = default;
};

FileMarks MarksOf(const std::string& path) {
    FileMarks m;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return m;
    m.mode = st.st_mode;
    m.seconds = st.st_mtim.tv_sec;
    m.nanoseconds = st.st_mtim.tv_nsec;
    char names[4096];
    const ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[512];
        const ssize_t v = lgetxattr(path.c_str(), names + at, value, sizeof value);
        m.attributes[names + at] = v >= 0 ? std::string(value, size_t(v)) : "?";
    }
    return m;
}

void PrintTo(const FileMarks& m, std::ostream* os) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", unsigned(m.mode & 07777));
    *os << "mode " << mode << ", time " << m.seconds << "." << m.nanoseconds;
    for (const auto& [name, value] : m.attributes) *os << ", " << name << "=" << value;
}

std::function<void(const char*)> gOnStep;
void OnStep(const char* step) {
    if (gOnStep) gOnStep(step);
}

bool Exchange(const std::string& a, const std::string& b) {
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A thread that swaps pairs of entries, one pair after the other, as fast
// as it can, as user uid when that is not 0, until it is stopped or has
// swapped kMaxSwaps times (a safety net: a round stops it long before).
class EntrySwapper {
public:
    static constexpr long kMaxSwaps = 20000000;

    EntrySwapper(const std::vector<std::pair<std::string, std::string>>& pairs, uid_t uid) {
        // Each entry as a folder's descriptor and a name, opened here:
        // another user need not reach the folders by name.
        const auto side = [&](const std::string& path) {
            const fs::path p(path);
            const int fd = open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            fds_.push_back(fd);
            return Side{fd, p.filename().string()};
        };
        for (const auto& [a, b] : pairs) sides_.push_back({side(a), side(b)});
        if (std::find(fds_.begin(), fds_.end(), -1) != fds_.end()) {
            ADD_FAILURE() << "no descriptors for the swapper";
            return;
        }
        thread_ = std::thread([this, uid] {
            // The raw system calls change the credentials of this thread
            // alone (the C library's wrappers change every thread's).
            if (uid != 0 && (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                             syscall(SYS_setresuid, uid, uid, uid) != 0)) {
                ready_.store(-1);
                return;
            }
            ready_.store(1);
            for (long i = 0; i < kMaxSwaps && !stop_.load(std::memory_order_relaxed); i++) {
                const auto& [a, b] = sides_[size_t(i) % sides_.size()];
                renameat2(a.dir, a.name.c_str(), b.dir, b.name.c_str(), RENAME_EXCHANGE);
            }
        });
        while (ready_.load() == 0) std::this_thread::yield();
        if (ready_.load() < 0) ADD_FAILURE() << "the swapper cannot become user " << uid;
    }
    ~EntrySwapper() { Stop(); }
    EntrySwapper(const EntrySwapper&) = delete;
    EntrySwapper& operator=(const EntrySwapper&) = delete;

    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
        fds_.clear();
    }

private:
    struct Side {
        int dir;
        std::string name;
    };
    std::vector<std::pair<Side, Side>> sides_;
    std::vector<int> fds_;
    std::atomic<int> ready_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

constexpr int kSwapped = 10;  // entries of each tree that a swapper swaps

std::string Numbered(const char* pattern, int i) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, i);
    return name;
}

class DosRaceTest : public dostest::DosTreeTest {
protected:
    void SetUp() override {
        DosTreeTest::SetUp();
        EntryStepHookForTesting = OnStep;
    }
    void TearDown() override {
        EntryStepHookForTesting = nullptr;
        gOnStep = nullptr;
        DosTreeTest::TearDown();
    }

    // outside/file: mode 0640, a comment, delete protection and a date of
    // its own; side/l00 .. side/l09 lead to it. Its marks into outside_.
    void MakeOutside() {
        fs::remove_all(Path("outside"));
        fs::remove_all(Path("side"));
        MakeDir("outside");
        MakeDir("side");
        Put("outside/file", "outside");
        const vlDateStamp date = DateStampFromTime(1267610400, 0);  // 2010-03-03
        ASSERT_TRUE(SetFileComment(Path("outside/file").c_str(), "mine"));
        ASSERT_TRUE(SetFileDateStamp(Path("outside/file").c_str(), &date));
        ASSERT_TRUE(SetProtectionBits(Path("outside/file").c_str(), FILEATTR_READ_USR | FILEATTR_WRITE_USR));
        ASSERT_EQ(chmod(Path("outside/file").c_str(), 0640), 0);
        for (int i = 0; i < kSwapped; i++) fs::create_symlink(Path("outside/file"), Path(Numbered("side/l%02d", i)));
        outside_ = MarksOf(Path("outside/file"));
        ASSERT_EQ(outside_.attributes.size(), 2u) << "the file system keeps no user attributes";
    }

public:
    // src/d00 .. d09, folders with a comment, a date and a protection of
    // their own (no delete: the mode gets the owner's rwx), and dst with
    // links dst/l00 .. l09 to the file outside: a folder changes places
    // only within its own folder when the swapper may not write it.
    void MakeCopySource() {
        for (int i : Indices()) {
            const std::string name = Numbered("src/d%02d", i);
            PutTree(name + "/inner", "in");
            const vlDateStamp date = DateStampFromTime(978350400, 0);  // 2001-01-01
            ASSERT_TRUE(SetFileComment(Path(name).c_str(), "folder"));
            ASSERT_TRUE(SetFileDateStamp(Path(name).c_str(), &date));
            ASSERT_TRUE(SetProtectionBits(Path(name).c_str(),
                                          FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR));
        }
        MakeDir("dst");
        for (int i = 0; i < kSwapped; i++) fs::create_symlink(Path("outside/file"), Path(Numbered("dst/l%02d", i)));
    }

    // src/f00 .. f09 over dst/f00 .. f09, which may not be written.
    void MakeProtectedTarget() {
        for (int i : Indices()) {
            PutTree(Numbered("src/f%02d", i), "new");
            PutTree(Numbered("dst/f%02d", i), "old");
            ASSERT_TRUE(
                SetProtectionBits(Path(Numbered("dst/f%02d", i)).c_str(), FILEATTR_READ_USR | FILEATTR_DELETE_USR));
        }
    }

    // tree/k00 .. k09, files that may not be deleted.
    void MakeDeleteTree() {
        for (int i : Indices()) {
            PutTree(Numbered("tree/k%02d", i), "kept");
            ASSERT_TRUE(
                SetProtectionBits(Path(Numbered("tree/k%02d", i)).c_str(), FILEATTR_READ_USR | FILEATTR_WRITE_USR));
        }
    }

protected:
    // The entries the makers above make: all, or with only_ set that one.
    std::vector<int> Indices() const {
        std::vector<int> out;
        for (int i = 0; i < kSwapped; i++)
            if (only_ < 0 || i == only_) out.push_back(i);
        return out;
    }

    // The next time step comes while entry is no link, entry and side/l05
    // change places (once).
    void SwapAt(const std::string& step, const std::string& entry) {
        swapped_ = false;
        gOnStep = [this, step, entry](const char* s) {
            if (swapped_ || step != s || !fs::exists(Path(entry)) || IsLink(Path(entry))) return;
            swapped_ = Exchange(Path(entry), Path("side/l05"));
        };
    }

    FileMarks outside_;
    bool swapped_ = false;
    int only_ = -1;
};

// Each change of attributes acts on the entry the walk looked at, through
// its descriptor: a link put in its place right before the change leaves
// the file it leads to as it was.
TEST_F(DosRaceTest, AttributesChangeOnlyOnTheEntryLookedAt) {
    struct Case {
        const char* what;
        const char* step;
        const char* entry;  // swapped
        void (DosRaceTest::*make)();
        const char* command;
        std::vector<dostest::Arg> args;
    };
    const Case cases[] = {
        {"the copy's folder: comment", "comment", "dst/d05", &DosRaceTest::MakeCopySource, "CopyFile",
         {Path("src"), Path("dst")}},
        {"the copy's folder: date", "date", "dst/d05", &DosRaceTest::MakeCopySource, "CopyFile",
         {Path("src"), Path("dst")}},
        {"the copy's folder: protection", "protection", "dst/d05", &DosRaceTest::MakeCopySource, "CopyFile",
         {Path("src"), Path("dst")}},
        {"DeleteFile unprotects", "protection", "tree/k05", &DosRaceTest::MakeDeleteTree, "DeleteFile",
         {Path("tree/"), Global{"cb"}}},
        {"CopyFile unprotects its target", "protection", "dst/f05", &DosRaceTest::MakeProtectedTarget, "CopyFile",
         {Path("src"), Path("dst"), Nil, Global{"cb"}}},
    };
    DefineRecorder("cb");
    // One entry of each kind, so that the step that comes is its own.
    only_ = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* d : {"src", "dst", "tree"}) fs::remove_all(Path(d));
        MakeOutside();
        (this->*c.make)();
        gAnswer = {2};  // every question: go on; status calls: go on
        gCalls.clear();
        SwapAt(c.step, c.entry);
        Run(c.command, c.args);
        gOnStep = nullptr;
        EXPECT_TRUE(swapped_) << "the step never came";
        EXPECT_EQ(MarksOf(Path("outside/file")), outside_);
    }
}

// What the walk decides (to ask, to skip, to keep, what the copy gets) it
// decides on the attributes of the entry itself, never on those of a file
// that a link put in its place meanwhile leads to: a link has none.
TEST_F(DosRaceTest, DecisionsNeverComeFromAFileALinkLeadsTo) {
    MakeOutside();
    // The listing of the source: the copy never gets the comment of the
    // file outside. The file is back in its place before it is opened (at
    // the look at the target).
    PutTree("src/f", "source");
    ASSERT_TRUE(SetFileComment(Path("src/f").c_str(), "theirs"));
    PutTree("dst/f", "old");
    bool back = false;
    SwapAt("scan", "src/f");
    gOnStep = [this, &back, scan = gOnStep](const char* step) {
        scan(step);
        if (swapped_ && !back && std::string(step) == "examine") back = Exchange(Path("src/f"), Path("side/l05"));
    };
    ASSERT_TRUE(Run("CopyFile", {Path("src"), Path("dst")}).ok());
    EXPECT_TRUE(back);
    EXPECT_EQ(Contents("dst/f"), "source");
    EXPECT_NE(h.Call("GetFileAttributes", {Path("dst/f")})[0]["comment"], "mine");

    // DeleteFile's look at an entry, and its delete: the file is not
    // protected, so the link in its place goes (the file it leads to is).
    for (const char* step : {"examine", "delete"}) {
        SCOPED_TRACE(step);
        fs::remove_all(Path("tree"));
        MakeOutside();
        PutTree("tree/plain", "p");
        SwapAt(step, "tree/plain");
        EXPECT_TRUE(Run("DeleteFile", {Path("tree/")}).ok());
        EXPECT_TRUE(swapped_);
        EXPECT_FALSE(Exists("tree/plain"));
        EXPECT_TRUE(fs::is_regular_file(Path("side/l05")));
        EXPECT_EQ(MarksOf(Path("outside/file")), outside_);
    }
}

// The check that a tree is not copied into itself is made on the lock the
// copy goes into: a destination given to a link into the source after the
// first look is refused, and the source stays as it was.
TEST_F(DosRaceTest, ACopyIntoItsOwnTreeIsRefusedOnTheLockItGoesInto) {
    PutTree("src/inner/f", "f");
    MakeDir("dst");
    MakeDir("side");
    fs::create_directory_symlink(Path("src/inner"), Path("side/l05"));
    const std::vector<std::string> before = Listing("src");
    SwapAt("destination", "dst");
    // A copy that went into its own tree would go down until the
    // descriptors run out: a few are enough to show it.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit few = saved;
    int highest = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
    few.rlim_cur = std::min<rlim_t>(saved.rlim_cur, rlim_t(highest) + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    const vltest::Result r = Run("CopyFile", {Path("src"), Path("dst")});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(swapped_);
    EXPECT_EQ(r.code, ERR_WRONGUSAGE);
    EXPECT_EQ(Listing("src"), before);
}

// The walks while a thread swaps entries of the tree with links to the
// file outside as fast as it can, a round at a time: after every round the
// file outside is as it was and the source tree too. As root the swapping
// thread is another user who owns the target folder, inside a sticky
// shared folder, and the file outside is root's.
TEST_F(DosRaceTest, WalksRacedByASwappingThreadChangeNothingOutside) {
    struct Case {
        const char* what;
        void (DosRaceTest::*make)();
        const char* entries;  // swapped with links, below the shared folder
        const char* links;
        const char* command;
        std::vector<dostest::Arg> args;
    };
    const Case cases[] = {
        {"CopyFile of a tree", &DosRaceTest::MakeCopySource, "dst/d%02d", "dst/l%02d", "CopyFile",
         {Path("src"), Path("shared/dst")}},
        {"CopyFile unprotects its targets", &DosRaceTest::MakeProtectedTarget, "dst/f%02d", "side/l%02d", "CopyFile",
         {Path("src"), Path("shared/dst"), Nil, Global{"cb"}}},
        {"DeleteFile unprotects", &DosRaceTest::MakeDeleteTree, "tree/k%02d", "side/l%02d", "DeleteFile",
         {Path("shared/tree/"), Global{"cb"}}},
    };
    // As root, the swapping thread becomes a user whose files root can
    // make (where there is none, the same user swaps).
    Put("probe", "");
    const bool root = geteuid() == 0 && lchown(Path("probe").c_str(), 65534, 65534) == 0;
    const uid_t other = root ? 65534 : 0;
    constexpr int kRounds = 20;
    DefineRecorder("cb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < kRounds; round++) {
            for (const char* d : {"shared", "src", "dst", "tree"}) fs::remove_all(Path(d));
            MakeOutside();
            (this->*c.make)();
            // The trees the commands change move into the shared folder,
            // and side/ with them.
            MakeDir("shared");
            ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
            for (const char* d : {"dst", "tree", "side"}) {
                if (!Exists(d)) continue;
                fs::rename(Path(d), Path(std::string("shared/") + d));
                if (root) {
                    ASSERT_EQ(chown(Path(std::string("shared/") + d).c_str(), other, other), 0);
                }
            }
            const std::vector<std::string> source = Exists("src") ? Listing("src") : std::vector<std::string>{};
            std::vector<std::pair<std::string, std::string>> pairs;
            for (int i = 0; i < kSwapped; i++)
                pairs.emplace_back(Path("shared/" + Numbered(c.entries, i)), Path("shared/" + Numbered(c.links, i)));
            gAnswer = {2};
            gCalls.clear();
            EntrySwapper swapper(pairs, other);
            Run(c.command, c.args);
            swapper.Stop();
            // The first round that changes anything ends the case.
            const FileMarks now = MarksOf(Path("outside/file"));
            EXPECT_EQ(now, outside_) << "round " << round;
            if (Exists("src")) {
                EXPECT_EQ(Listing("src"), source) << "round " << round;
            }
            if (now != outside_ || (Exists("src") && Listing("src") != source)) break;
        }
    }
}

}  // namespace
