// A stand-in for the dialog program (zenity) ahead of it on PATH: each run
// records its arguments and prints a scripted answer.
//
//     vltest::StandInDialog dialog;
//     dialog.Answer(1, "/tmp/a.png\n", 0);   // run 1 prints this, exits 0
//     dialog.Hold(2);                        // run 2 waits for Release()
//     ... the code under test runs "zenity" ...
//     dialog.Argv(1), dialog.Stdin(1)        // run 1's arguments and input
//
// A run without a scripted answer prints nothing and exits 1 (cancelled).
// The PATH is restored when the stand-in goes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"

namespace vltest {

class StandInDialog {
public:
    explicit StandInDialog(const char* program = "zenity") {
        const char* path = std::getenv("PATH");
        oldPath_ = path != nullptr ? path : "";
        const std::string script = dir_.path() + "/" + program;
        std::ofstream f(script);
        f << "#!/bin/sh\n"
             "d='" << dir_.path() << "'\n"
             "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 ))\n"
             "printf '%s\\0' \"$@\" > \"$d/argv.$n\"\n"
             "cat > \"$d/stdin.$n\"\n"
             "echo $n > \"$d/count.tmp\" && mv \"$d/count.tmp\" \"$d/count\"\n"
             "if [ -f \"$d/hold.$n\" ]; then\n"
             "  while [ ! -f \"$d/release\" ]; do sleep 0.02; done\n"
             "fi\n"
             "[ -f \"$d/out.$n\" ] && cat \"$d/out.$n\"\n"
             "[ -f \"$d/status.$n\" ] && exit $(cat \"$d/status.$n\")\n"
             "exit 1\n";
        f.close();
        chmod(script.c_str(), 0755);
        setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
    }
    ~StandInDialog() { setenv("PATH", oldPath_.c_str(), 1); }
    StandInDialog(const StandInDialog&) = delete;
    StandInDialog& operator=(const StandInDialog&) = delete;

    void Answer(int run, const std::string& output, int status) {
        Write("out." + std::to_string(run), output);
        Write("status." + std::to_string(run), std::to_string(status));
    }
    void Hold(int run) { Write("hold." + std::to_string(run), ""); }
    void Release() { Write("release", ""); }

    int Runs() const {
        std::ifstream f(dir_.path() + "/count");
        int n = 0;
        f >> n;
        return n;
    }
    // Waits (at most 30 s) until the run has started.
    bool WaitForRun(int run) const {
        for (int i = 0; i < 3000 && Runs() < run; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Runs() >= run;
    }
    std::vector<std::string> Argv(int run) const {
        std::ifstream f(dir_.path() + "/argv." + std::to_string(run), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string all = ss.str();
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t i = 0; i < all.size(); i++) {
            if (all[i] == '\0') {
                args.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        }
        return args;
    }
    // What the run read on standard input.
    std::string Stdin(int run) const {
        std::ifstream f(dir_.path() + "/stdin." + std::to_string(run), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    const std::string& dir() const { return dir_.path(); }

private:
    void Write(const std::string& name, const std::string& text) {
        std::ofstream f(dir_.path() + "/" + name, std::ios::binary);
        f << text;
    }
    TempDir dir_{"vldialog"};
    std::string oldPath_;
};

}  // namespace vltest
