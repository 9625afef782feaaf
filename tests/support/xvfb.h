// A private X server for the tests that check the SDL window path (Xvfb),
// screenshots of it (ImageMagick's import), and a user who answers windows
// on it (xwininfo and xdotool). The tests skip loudly when a program is
// missing or the server does not start. Every wait here is bounded, well
// below the test runner's time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vltest {

inline bool OnPath(const char* program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// How long a test waits for what it expects to show on the private X
// server (a window drawn, a selection owned): long enough for two busy
// cores, well below the test runner's limit of 900 s per suite.
constexpr std::chrono::seconds kXvfbWait{40};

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
            // The server must end on the SIGTERM sent to it, also when the
            // test blocked that signal before starting it.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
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
    // Ends the server: SIGTERM, and SIGKILL when it has not ended within
    // ten seconds.
    ~Xvfb() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The screen's RGB pixels from a screenshot written to file, or empty.
inline std::vector<uint8_t> Screenshot(const std::string& display, const std::string& file, int* w, int* h) {
    std::string cmd =
        "timeout -s KILL 20 import -display " + display + " -window root -depth 8 " + file + " >/dev/null 2>&1";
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

// s quoted for the shell.
inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// xwininfo and xdotool, the user's programs, are both installed.
inline bool WindowUserAvailable() { return OnPath("xwininfo") && OnPath("xdotool"); }

// A user at a private X server: a shell started beside the test (a
// process of its own, so the test may fork while it runs) that waits for
// the shown top-level window titled exactly `title`, lets its size settle,
// focuses it and does the steps, up to three times while the window stays.
// A step is "key <keys>", "type <text>" or "click <x> <y>" (a point of the
// window; negative coordinates count from its right or bottom edge).
//
// The window is found by the bytes of its title as the window carries
// them (_NET_WM_NAME, else WM_NAME, as xdotool getwindowname reads them)
// among the root's children that xwininfo lists: neither the locale nor
// the property or text type a toolkit fills matters. Every wait is
// bounded; when the window does not show or does not go, the user says so
// and ends the X server, so that the dialog on it ends too instead of
// waiting for an answer for ever.
class WindowUser {
public:
    WindowUser(const Xvfb& server, const std::string& title, const std::vector<std::string>& steps) {
        std::string command = "DISPLAY=" + ShellQuote(server.display()) + " sh -c " + ShellQuote(kScript) +
                              " user " + ShellQuote(title) + " " + std::to_string(server.pid());
        for (const std::string& step : steps) command += " " + ShellQuote(step);
        pipe_ = popen((command + " 2>/dev/null").c_str(), "r");
        if (pipe_ == nullptr) result_ = "the user's shell did not start";
    }
    ~WindowUser() { Finish(); }
    WindowUser(const WindowUser&) = delete;
    WindowUser& operator=(const WindowUser&) = delete;

    // Waits for the user to end: empty when the window was answered and
    // went, else what was not found.
    const std::string& Finish() {
        if (pipe_ == nullptr) return result_;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe_)) > 0) result_.append(buffer, n);
        pclose(pipe_);
        pipe_ = nullptr;
        while (!result_.empty() && result_.back() == '\n') result_.pop_back();
        return result_;
    }

private:
    // $1 the title, $2 the server's process, then the steps. timeout kills
    // with SIGKILL: the test may block SIGTERM, and its children inherit
    // that.
    static constexpr const char* kScript = R"sh(
title=$1 server=$2
shift 2
give_up() { echo "$1"; kill "$server" 2>/dev/null; exit 1; }
# Without an id xwininfo would wait for a click.
shown() { [ -n "$1" ] && timeout -s KILL 10 xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
seconds() { date +%s; }
# The shown top-level window titled $title; status 2 when the server
# cannot be reached.
find_window() {
  children=$(timeout -s KILL 10 xwininfo -root -children 2>/dev/null) || return 2
  for id in $(printf '%s\n' "$children" | sed -n 's/^ *\(0x[0-9a-fA-F]*\) .*/\1/p'); do
    shown "$id" || continue
    [ "$(timeout -s KILL 10 xdotool getwindowname "$id" 2>/dev/null)" = "$title" ] && echo "$id" && return 0
  done
  return 1
}
deadline=$(( $(seconds) + 40 ))
while :; do
  id=$(find_window)
  case $? in
    0) break ;;
    2) give_up "the X server $DISPLAY could not be reached while looking for the window '$title'" ;;
  esac
  [ "$(seconds)" -lt "$deadline" ] || give_up "no window titled '$title' was shown on $DISPLAY within 40 s"
  sleep 0.2
done
# The window has its final layout when its size stays the same.
geometry=
i=0
while [ $i -lt 20 ]; do
  sleep 0.4
  now=$(timeout -s KILL 10 xdotool getwindowgeometry --shell "$id" 2>/dev/null)
  [ "$now" = "$geometry" ] && break
  geometry=$now
  i=$(( i + 1 ))
done
round=1
while [ $round -le 3 ]; do
  sleep 0.7
  timeout -s KILL 10 xdotool windowfocus --sync "$id" >/dev/null 2>&1
  for step in "$@"; do
    case $step in
      key\ *) timeout -s KILL 10 xdotool key ${step#key } ;;
      type\ *) timeout -s KILL 60 xdotool type --delay 30 "${step#type }" ;;
      click\ *)
        point=${step#click }
        x=${point% *} y=${point#* }
        now=$(timeout -s KILL 10 xdotool getwindowgeometry --shell "$id" 2>/dev/null)
        width=$(printf '%s\n' "$now" | sed -n 's/^WIDTH=//p')
        height=$(printf '%s\n' "$now" | sed -n 's/^HEIGHT=//p')
        [ "$x" -lt 0 ] && x=$(( ${width:-0} + x ))
        [ "$y" -lt 0 ] && y=$(( ${height:-0} + y ))
        timeout -s KILL 10 xdotool mousemove --window "$id" "$x" "$y" click 1 ;;
    esac >/dev/null 2>&1
    sleep 0.4
  done
  # Answered when the window goes within a few seconds.
  deadline=$(( $(seconds) + 3 * round ))
  while shown "$id"; do
    [ "$(seconds)" -lt "$deadline" ] || break
    sleep 0.2
  done
  shown "$id" || exit 0
  round=$(( round + 1 ))
done
give_up "the window '$title' on $DISPLAY was still open after three answers"
)sh";

    FILE* pipe_ = nullptr;
    std::string result_;
};

}  // namespace vltest
