// A private X server for the tests that check the SDL window path (Xvfb),
// and screenshots of it (ImageMagick's import). The tests skip loudly when
// either program is missing or the server does not start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vltest {

inline bool OnPath(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Xvfb and import are both installed.
inline bool XvfbAvailable() { return OnPath("Xvfb") && OnPath("import"); }

// A private X server of the given screen ("WxHxD"); display() is empty
// when it did not start.
class Xvfb {
public:
    explicit Xvfb(const char* screen = "320x240x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            std::string fd = std::to_string(fds[1]);
            // -noreset: by default the server resets whenever its last client
            // leaves (a screenshot, a probe), and drops a client that connects
            // during the reset; SDL then finds "x11 not available".
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients, in
        // two writes (the digits, then a newline): read up to the newline,
        // since a part of the number names another server, and the server
        // dies if the pipe is closed before its second write.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        const size_t end = number.find('\n');
        if (end != std::string::npos && end > 0) display_ = ":" + number.substr(0, end);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The screen's RGB pixels from a screenshot written to file, or empty.
inline std::vector<uint8_t> Screenshot(const std::string& display, const std::string& file, int* w, int* h) {
    std::string cmd = "import -display " + display + " -window root -depth 8 " + file + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    int maxval = 0;
    std::vector<uint8_t> rgb;
    if (std::fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF) {
        rgb.resize(static_cast<size_t>(*w) * static_cast<size_t>(*h) * 3);
        if (std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) rgb.clear();
    }
    std::fclose(f);
    return rgb;
}

// The 0xRRGGBB pixel of a screenshot.
inline uint32_t ScreenshotPixel(const std::vector<uint8_t>& rgb, int width, int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

}  // namespace vltest
