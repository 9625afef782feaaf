// The composition campaign: runs random applets (applet_gen.h) in the
// built player twice, once with composition put off (the player's way) and
// once with every area composed at once (VL_TEST_COMPOSITION=immediate),
// and fails when the two runs differ in anything they print or save, or
// when either ends with an error status, a crash, a sanitizer report or
// after its deadline. A failing applet's directory is kept with the applet
// and both runs' outputs, and the line to run it again is printed.
//
//   compose_campaign [--player PATH] [--seeds FIRST-LAST | --seed N ...]
//                    [-j JOBS] [--out DIR] [--reduce] [--print]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "applet_gen.h"
#include "support/bmpfile.h"

// Cases, first the seeds and then the scripts, are handed out by an atomic counter to worker
// threads, each case with a directory of its own. For a case, WriteApplet puts the assembled
// applet there, and RunBoth then has RunPlayer copy it into two subdirectories, so the writing
// must come first. Findings travel in two forms: faults are sentences for the report, and kinds
// are short labels that Reduce compares to tell whether a smaller applet still fails alike. The
// workers share the case counter, the list of failed names under a mutex, and the stop flag, which
// the signal handler sets and the polling loops read.
extern char** environ;

namespace {

// Set by SIGINT, SIGTERM and SIGHUP: the players running are ended and
// no further applet starts.
volatile sig_atomic_t gStopped = 0;

// Does nothing but store the number, since a signal may arrive in the middle of a call that cannot
// be entered again. RunPlayer's polling loop notices it and kills its child, and main adds the
// number to 128 for its own exit status.
void Stop(int signal) { gStopped = signal; }

// Filled by main before the workers start and only read after that, so the threads share it
// without a lock.
struct Options {
    std::string player = VL_PLAYER_PATH;
    std::vector<uint64_t> seeds;
    // Paths of statement files; they are numbered after the seeds when cases are handed out.
    std::vector<std::string> scripts;
    int jobs = 2;
    // Parent of the case directories; left empty, main replaces it with a new temporary directory.
    std::string out;
    bool reduce = false;
    bool print = false;
    bool keep = false;
    // Counts for one run, not for a case: a case takes two runs, one after the other, and each
    // trial of a reduction takes two more.
    int deadline = 120;  // seconds a run may take
};

// A file that cannot be opened gives an empty string, just as an empty file does. CheckRun thus
// finds no report in a stderr.txt that was never made, and BmpPixels turns the empty text down by
// its size.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), std::streamsize(data.size()));
    return bool(out);
}

// The names are sorted because readdir promises no order. A directory that cannot be opened gives
// an empty list.
std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // RemoveTree recurses into each name returned, so these two entries must stay out:
            // with them it would walk in circles and up into the parent.
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A path that does not exist is left without complaint, so callers can clear a directory before
// its first use.
void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a directory is unlinked itself and its
    // target's contents stay.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        // The entries go first because rmdir removes only an empty directory.
        for (const std::string& n : ListFiles(path)) RemoveTree(path + "/" + n);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// One run of the player on a copy of dir/../applet.vla in dir: its exit
// status (128 + signal for a signal, -1 past the deadline, -2 when it
// could not start), with stdout.txt and stderr.txt in dir beside the files
// the applet saved.
int RunPlayer(const Options& o, const std::string& dir, bool immediate) {
    // Everything the child needs is made before fork.
    std::vector<std::string> env;
    // The caller's own settings are dropped so that both runs start from the same ones. A
    // VL_TEST_COMPOSITION inherited from the shell would otherwise reach the deferred run too, and
    // the comparison would no longer be between two ways of composing. The lengths 20 and 10 cover
    // each prefix up to its last character.
    for (char** e = environ; *e != nullptr; e++) {
        if (std::strncmp(*e, "VL_TEST_COMPOSITION=", 20) != 0 && std::strncmp(*e, "VANTALOOM_", 10) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back("VANTALOOM_HEADLESS=1");
    env.push_back("VANTALOOM_SCREEN=800x600");
    if (immediate) env.push_back("VL_TEST_COMPOSITION=immediate");
    std::vector<char*> envp;
    // These pointers refer into the strings of env, so env must be complete by now: a later
    // push_back could move the strings and leave the pointers dangling. The same holds for args
    // and argv below.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The player resolves the applet's file names against the applet's own
    // directory: each run has its copy.
    if (!WriteFile(dir + "/applet.vla", ReadFile(dir + "/../applet.vla"))) return -2;
    std::vector<std::string> args = {o.player, "-QUIET", "-DEBUGDEVICE", "@stdout", "applet.vla"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";

    // Other workers may be inside malloc or hold another lock at this moment, and the child has a
    // copy of that state with no thread to release it. Up to execve the child must therefore keep
    // to plain system calls: no allocation, no streams, and _exit in place of exit.
    const pid_t pid = fork();
    if (pid < 0) return -2;
    if (pid == 0) {
        // Opened before the chdir below, because outPath and errPath may be relative to the
        // directory the campaign was started in.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. The parent sees 127, or 126 for the setup above, as an
        // ordinary exit status, so CheckRun reports it as such; -2 is kept for a failed copy or
        // fork.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.deadline);
    int status = 0;
    // Polls every 2 ms instead of blocking in waitpid, so that the deadline and a stop signal are
    // noticed while the player runs. Both end in the same way, with -1.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline || gStopped != 0) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon; it reaps the child, which
            // would otherwise stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
    // A player ended by SIGSEGV (11) gives 139, for example, and one ended by SIGABRT (6) gives
    // 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pixels of a 24-bit BMP the player wrote.
bool BmpPixels(const std::string& file, int* w, int* h, std::vector<uint32_t>* px) {
    const std::vector<uint8_t> b(file.begin(), file.end());
    // The size is tested first because the header fields read here and below lie within the first
    // 54 bytes.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || b[28] != 24) return false;
    *w = int(vltest::LE32(b, 18));
    *h = int(vltest::LE32(b, 22));
    // Rows are padded to a multiple of four bytes: a picture 5 wide has 15 bytes of pixels in a
    // row of 16, so 5 x 4 needs 54 + 64 = 118 bytes. Shorter data is refused here, before the loop
    // reads any pixel. A height stored as negative is refused too.
    if (*w <= 0 || *h <= 0 || vltest::LE32(b, 10) != 54 || b.size() < 54 + (size_t(*w) * 3 + 3) / 4 * 4 * size_t(*h))
        return false;
    px->resize(size_t(*w) * size_t(*h));
    for (int y = 0; y < *h; y++) {
        for (int x = 0; x < *w; x++) (*px)[size_t(y) * size_t(*w) + size_t(x)] = vltest::BMPPixel(b, x, y);
    }
    return true;
}

// How two saved pictures differ, in words (a the deferred run's, b the
// immediate run's when their sizes differ).
std::string PictureDifference(const std::string& a, const std::string& b) {
    int wa = 0, ha = 0, wb = 0, hb = 0;
    std::vector<uint32_t> pa, pb;
    if (!BmpPixels(a, &wa, &ha, &pa) || !BmpPixels(b, &wb, &hb, &pb)) return "the bytes differ";
    if (wa != wb || ha != hb) {
        return "deferred " + std::to_string(wa) + " x " + std::to_string(ha) + ", immediate " + std::to_string(wb) +
               " x " + std::to_string(hb);
    }
    size_t n = 0;
    // The box starts inside out, with the minimums past the picture and the maximums at -1, so
    // that the first differing pixel sets all four sides.
    int x0 = wa, y0 = ha, x1 = -1, y1 = -1;
    for (int y = 0; y < ha; y++) {
        for (int x = 0; x < wa; x++) {
            if (pa[size_t(y * wa + x)] == pb[size_t(y * wa + x)]) continue;
            n++;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    return std::to_string(n) + " pixels differ, within x " + std::to_string(x0) + ".." + std::to_string(x1) +
           ", y " + std::to_string(y0) + ".." + std::to_string(y1);
}

// What went wrong in one run alone.
void CheckRun(const std::string& mode, const std::string& dir, int status, std::vector<std::string>* faults,
              std::set<std::string>* kinds) {
    const std::string err = ReadFile(dir + "/stderr.txt");
    if (status == -1) {
        faults->push_back(mode + ": still running at the deadline");
        kinds->insert("deadline");
    } else if (status == -2) {
        faults->push_back(mode + ": the player could not be started");
        kinds->insert("status");
    } else if (status != 0) {
        faults->push_back(mode + ": exit status " + std::to_string(status));
        kinds->insert("status");
    }
    // At most one report is taken from a run: a match for the first text ends the loop, and the
    // second is tried only when the first is absent.
    for (const char* report : {"Sanitizer", "runtime error:"}) {
        const size_t at = err.find(report);
        if (at == std::string::npos) continue;
        // Widens the match to its whole line: from after the previous newline, or from the start
        // of the text, up to the next newline. On a last line without a newline the length becomes
        // huge and substr cuts it at the end.
        const size_t begin = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
        faults->push_back(mode + ": " + err.substr(begin, err.find('\n', at) - begin));
        // The kind of finding and the player's function it was made in
        // (the first frame in the player's sources), so that a reduction
        // keeps the same fault.
        std::string kind = report;
        // Takes the word after the next colon: "AddressSanitizer: heap-use-after-free on address"
        // gives "heap-use-after-free". Addresses change from run to run and must stay out of the
        // kind, or Reduce would never find two kinds equal.
        if (const size_t colon = err.find(": ", at); colon != std::string::npos && kind == "Sanitizer") {
            kind = err.substr(colon + 2, err.find_first_of(" \n", colon + 2) - colon - 2);
        }
        // Stack frames read "#1 0x... in function /path/file:line", so each " in " may begin one.
        // Frames outside a /src/ directory and those of the sanitizer's own library are passed
        // over; when no frame fits, the kind stays without a function.
        for (size_t frame = err.find(" in ", at); frame != std::string::npos; frame = err.find(" in ", frame + 4)) {
            const size_t end = err.find('\n', frame);
            const std::string line = err.substr(frame + 4, end - frame - 4);
            if (line.find("/src/") == std::string::npos || line.find("libsanitizer") != std::string::npos) continue;
            // The name: before the path, without its parameters, its
            // template arguments and the return type GCC writes before some.
            std::string name = line.substr(0, line.find(" /"));
            if (!name.empty() && name.back() == ')') {
                int depth = 0;
                size_t open = name.size();
                // Walks back from the last parenthesis to the one that opens it, so that
                // parentheses inside the parameters do not end the search early: "Run(void
                // (*)(int))" is cut to "Run". With no partner, open wraps round to the largest
                // size_t and the test after the loop leaves the name whole.
                while (open-- > 0) {
                    depth += name[open] == ')' ? 1 : name[open] == '(' ? -1 : 0;
                    if (depth == 0) break;
                }
                if (open < name.size()) name.erase(open);
            }
            // Goes on from the cut name: "void ns::Fill<int>" loses everything up to its last
            // space, then everything from '<', and leaves "ns::Fill".
            if (const size_t space = name.rfind(' '); space != std::string::npos) name.erase(0, space + 1);
            kind += " in " + name.substr(0, name.find('<'));
            break;
        }
        kinds->insert("sanitizer: " + kind);
        break;
    }
}

// Each window snapshot that must show what the display composes
// (WindowChecks) against the display snapshot after it: the same pixels
// where both have the same size; on an auto-scaled display each pixel of
// the window must be one of the display's pixels around the place it
// scales from (the scaler's rounding may take a neighbour).
void CheckWindows(const std::string& mode, const std::string& dir, const std::vector<campaign::WindowCheck>& checks,
                  std::vector<std::string>* faults, std::set<std::string>* kinds) {
    for (const campaign::WindowCheck& c : checks) {
        const std::string window = ReadFile(dir + "/" + c.window), display = ReadFile(dir + "/" + c.display);
        int ww = 0, wh = 0, dw = 0, dh = 0;
        std::vector<uint32_t> wp, dp;
        // A snapshot that is missing or unreadable gives no verdict here; a file saved by one run
        // alone is reported by RunBoth.
        if (!BmpPixels(window, &ww, &wh, &wp) || !BmpPixels(display, &dw, &dh, &dp)) continue;
        std::string difference;
        if (ww == dw && wh == dh) {
            if (wp == dp) continue;
            difference = PictureDifference(window, display);
        } else if (c.autoScaled) {
            // The search radius is the whole-number scale plus one. For a display 800 wide in a
            // window 400 wide, rx is 3, and window column 10 maps to display column 20, so columns
            // 17 to 23 are searched. The loops clamp the range to the picture's edges.
            const int rx = dw / ww + 1, ry = dh / wh + 1;
            size_t n = 0;
            int x0 = ww, y0 = wh, x1 = -1, y1 = -1;
            for (int y = 0; y < wh; y++) {
                for (int x = 0; x < ww; x++) {
                    // Multiplied in 64 bits so that a large width times a column cannot overflow
                    // an int. BmpPixels accepts only positive sizes, so the divisions never meet a
                    // zero.
                    const int sx = int(int64_t{x} * dw / ww), sy = int(int64_t{y} * dh / wh);
                    bool found = false;
                    for (int v = std::max(0, sy - ry); v <= std::min(dh - 1, sy + ry) && !found; v++) {
                        for (int u = std::max(0, sx - rx); u <= std::min(dw - 1, sx + rx) && !found; u++) {
                            found = dp[size_t(v) * size_t(dw) + size_t(u)] == wp[size_t(y) * size_t(ww) + size_t(x)];
                        }
                    }
                    if (found) continue;
                    n++;
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
            }
            if (n == 0) continue;
            difference = std::to_string(n) + " pixels of the window are not the display's scaled, within x " +
                         std::to_string(x0) + ".." + std::to_string(x1) + ", y " + std::to_string(y0) + ".." +
                         std::to_string(y1);
        } else {
            // Sizes that differ without auto-scaling give no pixel-by-pixel rule to check, so the
            // pair is passed over.
            continue;
        }
        faults->push_back(mode + ": the window is not what the display composes: " + c.window + " against " +
                          c.display + ", " + difference);
        kinds->insert("window");
    }
}

// Runs the applet both ways in dir; the faults found (none: the runs
// agree) and their kinds, which a reduction keeps.
std::vector<std::string> RunBoth(const Options& o, const std::string& dir,
                                 const std::vector<campaign::WindowCheck>& checks,
                                 std::set<std::string>* kinds) {
    std::vector<std::string> faults;
    const std::string deferred = dir + "/deferred", immediate = dir + "/immediate";
    // Reduce calls this again and again on one directory. Without the clearing, files saved by an
    // earlier trial would be compared as if these runs had made them.
    RemoveTree(deferred);
    RemoveTree(immediate);
    mkdir(deferred.c_str(), 0700);
    mkdir(immediate.c_str(), 0700);
    CheckRun("deferred", deferred, RunPlayer(o, deferred, false), &faults, kinds);
    CheckRun("immediate", immediate, RunPlayer(o, immediate, true), &faults, kinds);
    // Each run is also held against itself: a mistake common to both ways of composing leaves
    // their files equal, and only the window checks can show it.
    CheckWindows("deferred", deferred, checks, &faults, kinds);
    CheckWindows("immediate", immediate, checks, &faults, kinds);

    const std::vector<std::string> a = ListFiles(deferred), b = ListFiles(immediate);
    // The union of both listings, so that a file saved by one run alone is visited too.
    std::set<std::string> names(a.begin(), a.end());
    names.insert(b.begin(), b.end());
    for (const std::string& n : names) {
        // Diagnostics in stderr.txt may differ without a fault and are judged by CheckRun;
        // applet.vla is the copy that RunPlayer made.
        if (n == "stderr.txt" || n == "applet.vla") continue;
        const bool inA = std::find(a.begin(), a.end(), n) != a.end(), inB = std::find(b.begin(), b.end(), n) != b.end();
        if (!inA || !inB) {
            faults.push_back(n + ": saved " + (inA ? "deferred" : "immediate") + " only");
            kinds->insert("files");
            continue;
        }
        const std::string x = ReadFile(deferred + "/" + n), y = ReadFile(immediate + "/" + n);
        if (x == y) continue;
        if (n == "stdout.txt") {
            // The first line that differs.
            std::istringstream sx(x), sy(y);
            std::string lx, ly;
            int line = 1;
            while (std::getline(sx, lx) && std::getline(sy, ly) && lx == ly) line++;
            faults.push_back("printed line " + std::to_string(line) + ": deferred \"" + lx + "\", immediate \"" +
                             (sy ? ly : "") + "\"");
            kinds->insert("printed");
        } else {
            faults.push_back(n + ": " + PictureDifference(x, y));
            kinds->insert("pictures");
        }
    }
    return faults;
}

std::string Join(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& x : s) out += (out.empty() ? "" : ",") + x;
    return out;
}

// Writes the applet with the kept statements into dir; false when it does
// not assemble (a fault of the generator).
bool WriteApplet(const campaign::Applet& applet, const std::vector<bool>& keep, const std::string& dir,
                 std::string* error) {
    const std::string text = campaign::RenderVlasm(applet, keep);
    const std::vector<uint8_t> bytes = campaign::Pack(applet, text, error);
    // Pack signals failure by an empty result and has then filled in *error, so nothing is
    // written.
    if (bytes.empty()) return false;
    return WriteFile(dir + "/applet.vlasm", text) &&
           WriteFile(dir + "/applet.vla", std::string(bytes.begin(), bytes.end()));
}

// Leaves out statements while the runs still fail in the same kinds of
// way: chunks of halving size, then single statements, until no single
// one can go. The reduced applet is left in dir/reduced.
void Reduce(const Options& o, const campaign::Applet& applet, const std::set<std::string>& kinds,
            const std::string& dir) {
    const std::string work = dir + "/reduced";
    mkdir(work.c_str(), 0700);
    std::vector<bool> keep(applet.statements.size(), true);
    // The kinds must match exactly. A trial that loses one, or brings in a new one such as a
    // deadline, is rejected, since it may be failing for another reason. A selection that no
    // longer assembles counts as not failing.
    auto stillFails = [&](const std::vector<bool>& k) {
        if (gStopped != 0) return false;
        std::string error;
        if (!WriteApplet(applet, k, work, &error)) return false;
        std::set<std::string> got;
        RunBoth(o, work, campaign::WindowChecks(applet, k), &got);
        return got == kinds;
    };
    // With 40 statements the chunks are 20, 10, 5, 2 and 1; the next halving gives 0 and ends the
    // loop. Each size is repeated until a pass removes nothing, because dropping one chunk can
    // make another dispensable.
    for (size_t chunk = keep.size() / 2; chunk >= 1; chunk /= 2) {
        bool removed = true;
        while (removed) {
            removed = false;
            // Statement 0 turns exit-on-error off: every other may go.
            for (size_t start = 1; start < keep.size(); start += chunk) {
                std::vector<bool> k = keep;
                bool any = false;
                for (size_t i = start; i < std::min(keep.size(), start + chunk); i++) {
                    any |= k[i];
                    k[i] = false;
                }
                // A chunk already gone costs no runs. An accepted trial therefore always removes
                // at least one statement, which is what makes the repeated passes end.
                if (any && stillFails(k)) {
                    keep = k;
                    removed = true;
                }
            }
        }
    }
    std::string error;
    // The last trial may have been a rejected one, so the folder is written and run once more with
    // the statements finally kept. The kinds from this run are not used; only its outputs matter.
    WriteApplet(applet, keep, work, &error);
    std::set<std::string> got;
    RunBoth(o, work, campaign::WindowChecks(applet, keep), &got);
}

// Appends one seed or an inclusive range: "5-8" adds 5, 6, 7 and 8. The first strtoull stops at
// the dash by itself. "5x", "5-" and "8-5" are refused, and nothing is appended then.
bool ParseSeeds(const std::string& text, std::vector<uint64_t>* seeds) {
    const size_t dash = text.find('-');
    char* end = nullptr;
    const uint64_t first = std::strtoull(text.c_str(), &end, 10);
    if (dash == std::string::npos) {
        if (*end != 0) return false;
        seeds->push_back(first);
        return true;
    }
    const uint64_t last = std::strtoull(text.c_str() + dash + 1, &end, 10);
    if (*end != 0 || last < first || end == text.c_str() + dash + 1) return false;
    for (uint64_t s = first; s <= last; s++) seeds->push_back(s);
    return true;
}

int Usage(FILE* to) {
    std::fputs("usage: compose_campaign [--player PATH] [--seeds FIRST-LAST | --seed N | --script FILE]...\n"
               "                        [-j JOBS] [--out DIR] [--deadline SECONDS] [--reduce] [--keep]\n"
               "       compose_campaign --print --seeds FIRST-LAST | --seed N ...\n"
               "Runs each seed's random applet (or a script of statements, as a kept applet's comments\n"
               "write them) in the player with composition put off and with every area composed at\n"
               "once, and fails when the runs differ, end with an error status, crash or report a\n"
               "sanitizer finding. A failing applet's directory stays in DIR (a new temporary directory\n"
               "by default) with the applet and both runs' outputs; --reduce also leaves a smaller\n"
               "applet that fails the same way in its reduced/ folder; --keep keeps the passing ones'\n"
               "directories too. --print writes the seeds' applets to standard output.\n",
               to);
    // Becomes the exit status: 0 for --help, 2 for a wrong command line, which keeps it apart from
    // the 1 of a failed campaign.
    return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Moves i on to the option's value, so the main loop does not read it as an option. The
        // conditions below call it only after the name has matched; when no argument is left it
        // gives null, every branch is refused, and the usage text is shown.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--help") return Usage(stdout);
        if (a == "--reduce") {
            o.reduce = true;
        } else if (a == "--print") {
            o.print = true;
        } else if (a == "--keep") {
            o.keep = true;
        } else if ((a == "--seeds" || a == "--seed") && (v = value()) != nullptr) {
            if (!ParseSeeds(v, &o.seeds)) return Usage(stderr);
        } else if (a == "--script" && (v = value()) != nullptr) {
            o.scripts.push_back(v);
        } else if (a == "--player" && (v = value()) != nullptr) {
            o.player = v;
        } else if (a == "--out" && (v = value()) != nullptr) {
            o.out = v;
        } else if (a == "-j" && (v = value()) != nullptr) {
            // atoi gives 0 for text that is not a number, so the lower bound of 1 also covers that
            // and keeps at least one worker running.
            o.jobs = std::max(1, std::atoi(v));
        } else if (a == "--deadline" && (v = value()) != nullptr) {
            o.deadline = std::max(1, std::atoi(v));
        } else {
            return Usage(stderr);
        }
    }
    if (o.seeds.empty() && o.scripts.empty()) return Usage(stderr);
    if (o.print) {
        for (uint64_t seed : o.seeds) std::fputs(campaign::RenderVlasm(campaign::Generate(seed)).c_str(), stdout);
        return 0;
    }
    if (o.out.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/compose-campaign-XXXXXX";
        // mkdtemp writes the name it chose over the six X's in place, so pattern is the real path
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("compose_campaign: mkdtemp");
            return 1;
        }
        // A directory given with --out may exist already; its old case directories are cleared one
        // by one as their cases start.
        o.out = pattern;
    } else if (mkdir(o.out.c_str(), 0700) != 0 && errno != EEXIST) {
        std::perror(("compose_campaign: " + o.out).c_str());
        return 1;
    }

    // The cases: the seeds, then the scripts.
    const size_t cases = o.seeds.size() + o.scripts.size();
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failed;
    auto worker = [&] {
        // The increment is atomic, so no two workers get the same case. The stop flag is tested
        // first, so a worker takes no new number after a signal.
        for (size_t i; gStopped == 0 && (i = next++) < cases;) {
            campaign::Applet applet;
            std::string name, again, error;
            std::vector<std::string> faults;
            if (i < o.seeds.size()) {
                applet = campaign::Generate(o.seeds[i]);
                name = std::to_string(o.seeds[i]);
                again = "--seed " + name;
            } else {
                const std::string& path = o.scripts[i - o.seeds.size()];
                name = path;
                again = "--script " + path;
                if (!campaign::ReadScript(ReadFile(path), &applet, &error)) faults.push_back(path + ": " + error);
            }
            // Scripts are numbered from 1, since a path with slashes cannot serve as a directory
            // name: with three seeds and one script, case 3 is scripts[0] and goes into script-1.
            const std::string dir = o.out + "/" + (i < o.seeds.size() ? "seed-" + name : "script-" + std::to_string(i - o.seeds.size() + 1));
            RemoveTree(dir);
            mkdir(dir.c_str(), 0700);
            std::set<std::string> kinds;
            // A script that could not be read already has its fault, so nothing is written or run
            // for it.
            if (!faults.empty()) {
            } else if (!WriteApplet(applet, {}, dir, &error)) {
                faults.push_back("the applet does not assemble: " + error);
            } else {
                faults = RunBoth(o, dir, campaign::WindowChecks(applet), &kinds);
            }
            if (faults.empty()) {
                if (!o.keep) RemoveTree(dir);
                continue;
            }
            // No kinds means the applet never ran, so a reduction would have nothing to compare
            // with. This happens before the lock is taken, because a reduction can take many runs
            // and would hold up the other workers' reports.
            if (o.reduce && !kinds.empty()) Reduce(o, applet, kinds, dir);
            std::string report = (i < o.seeds.size() ? "seed " : "script ") + name + " FAILED (" + Join(kinds) + "):\n";
            for (const std::string& f : faults) report += "  " + f + "\n";
            report += "  kept in " + dir + "\n  again: " + std::string(argv[0]) + " --player " + o.player + " " +
                      again + (o.reduce ? " --reduce" : "") + "\n";
            // Covers both the output, so that reports do not mix, and the list of failed names.
            std::lock_guard<std::mutex> guard(lock);
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
            failed.push_back(name);
        }
    };
    struct sigaction stop = {};
    stop.sa_handler = Stop;
    // Installed before the threads start, so that a signal during the runs goes through Stop and
    // no player is left running.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < o.jobs; t++) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    if (gStopped != 0) {
        std::fprintf(stderr, "compose_campaign: stopped by signal %d\n", int(gStopped));
        // The shell's convention for a process ended by a signal: SIGINT (2) gives 130. The
        // summary is left out because not every case may have run.
        return 128 + gStopped;
    }

    // Workers finish in no fixed order. Comparing lengths first puts seeds in numeric order, with
    // 9 before 10, where plain text order would put 10 first.
    std::sort(failed.begin(), failed.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::printf("%zu applets run both ways, %zu failed", cases, failed.size());
    for (size_t i = 0; i < failed.size(); i++) std::printf("%s%s", i ? " " : ": ", failed[i].c_str());
    std::printf("\n");
    // rmdir succeeds only on an empty directory, so one given with --out that holds anything else
    // stays as it is.
    if (failed.empty() && !o.keep) rmdir(o.out.c_str());
    return failed.empty() ? 0 : 1;
}
