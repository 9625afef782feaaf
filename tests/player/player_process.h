// The built VantaloomPlayer as a child process of a test, headless, in a
// directory of the test's, with its standard output read as it comes and
// its error output in a file there (stderr.txt unless named).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class PlayerProcess {
public:
    PlayerProcess(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& errName = "stderr.txt") {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        const std::string errPath = dir + "/" + errName;
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (chdir(dir.c_str()) != 0 || err < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(out[1], 1);
            dup2(err, 2);
            setenv("VANTALOOM_HEADLESS", "1", 1);
            std::vector<char*> argv{const_cast<char*>(VL_PLAYER_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VL_PLAYER_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~PlayerProcess() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads until the output holds text or the program's output ends; true
    // when it came within 30 s.
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return false;
        }
        return true;
    }

    // Waits for the end (at most within); the exit status, or -1.
    int Finish(std::chrono::seconds within = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline && ReadSome(100)) {
        }
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            usleep(5000);
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return status_;
    }

    const std::string& output() const { return output_; }
    // Until Finish collects it, its pid stays its own, ended or not.
    void Signal(int signal) { kill(pid_, signal); }
    // Whether it has ended (Finish still collects it).
    bool Ended() const {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

private:
    // False at the end of the output.
    bool ReadSome(int ms) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
};

