/*
 * Runs an external dialog program and collects its output, shows SDL message boxes, and converts
 * text between Latin-1 and UTF-8. RunDialogProgram blocks its caller from the spawn until the
 * program has closed its output and been reaped, so a cancel has to come from another thread. The
 * two meet in the process id and the pending flag, both guarded by gDialogMutex. A cancel that
 * finds no dialog stays pending for the next run unless ResetDialogCancel clears it first.
 */
#include "host/dialog.h"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace vlhost {

namespace {

// The running dialog's process id (0: none) and a cancel that came before
// it, under one lock: a process id is only signalled while it is not yet
// reaped, so it can never be another program's.
std::mutex gDialogMutex;
pid_t gDialogPid = 0;
bool gCancelPending = false;

}  // namespace

namespace {

// A file in memory holding the text, positioned at its start; -1 when it
// cannot be made.
int InputFile(const std::string& text) {
    // A memory file takes the whole input before the program starts, whereas a pipe could fill up
    // and block with nobody reading yet.
    const int fd = memfd_create("dialog-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += size_t(n);
    }
    // The child's descriptor shares this file offset; without the rewind it would start reading at
    // the end and find nothing.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

}  // namespace

DialogOutcome RunDialogProgram(const std::vector<std::string>& argv, const std::string& input) {
    DialogOutcome outcome;
    if (argv.empty()) return outcome;
    const int inputFd = input.empty() ? -1 : InputFile(input);
    if (!input.empty() && inputFd < 0) return outcome;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument list must end in a null pointer. The others point into argv's strings, which
    // outlive the spawn.
    args.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both original pipe ends out of the dialog. The copy that dup2 makes as
    // its standard output does not carry the flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (inputFd >= 0) close(inputFd);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd >= 0) posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The player's threads block SIGINT and SIGTERM; the dialog must not
    // inherit that, or it could not be ended.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, usual;
    sigemptyset(&none);
    sigemptyset(&usual);
    sigaddset(&usual, SIGINT);
    sigaddset(&usual, SIGTERM);
    // An ignored signal stays ignored across an exec, so these are set back to their default
    // action besides being unblocked.
    sigaddset(&usual, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &usual);
    // Its own process group, so that ending it also ends what it started.
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute set above takes effect only if its flag is given here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = 0;
    int rc;
    {
        // Testing for a cancel, spawning and recording the id happen under one lock, so a cancel
        // comes either before the test and prevents the start, or after the id is known and can
        // signal it.
        std::lock_guard<std::mutex> lock(gDialogMutex);
        if (gCancelPending) {
            gCancelPending = false;
            // posix_spawnp reports failure as a positive error number, so -1 is free to mean
            // cancelled before the start.
            rc = -1;
        } else {
            rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
            if (rc == 0) gDialogPid = pid;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end must go, or the read loop below would never see the end
    // of the output.
    close(pipeFds[1]);
    if (inputFd >= 0) close(inputFd);
    if (rc == -1) {
        close(pipeFds[0]);
        // No process ran here, yet the outcome says started, which sets a cancel apart from a
        // program that could not be spawned.
        outcome.started = true;
        outcome.cancelled = true;
        return outcome;
    }
    if (rc != 0) {
        close(pipeFds[0]);
        return outcome;
    }
    outcome.started = true;
    char buffer[4096];
    // The output is drained before the wait: a program blocked on a full pipe would never exit.
    // The loop ends when the last holder of the write end closes it, which can be a process the
    // dialog started.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0) {
            outcome.output.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(gDialogMutex);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // The id is cleared under the same lock as the reaping, so a later cancel finds 0 and
        // signals nothing.
        gDialogPid = 0;
        // A cancel that came during the run is used up here, so it does not also stop the next
        // dialog.
        if (gCancelPending) {
            gCancelPending = false;
            outcome.cancelled = true;
        }
    }
    // A program ended by a signal, as by a cancel's SIGTERM, has no exit code and gives -1.
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

void CancelDialogProgram() {
    std::lock_guard<std::mutex> lock(gDialogMutex);
    gCancelPending = true;
    // The group lives at least as long as its unreaped leader.
    if (gDialogPid > 0) kill(-gDialogPid, SIGTERM);
}

void ResetDialogCancel() {
    std::lock_guard<std::mutex> lock(gDialogMutex);
    gCancelPending = false;
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Decodes one character at a time; those above 0xFF become a single '?'. The bytes E2 82 AC give
// 0x20AC and so one '?', while C3 A9 gives 0xE9. A stray continuation byte or a sequence cut off
// by the end of the text costs one '?' per byte.
std::string Utf8ToLatin1Text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(char(c));
            i++;
            continue;
        }
        int length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        uint32_t code = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = length > 0 && i + size_t(length) <= text.size();
        for (int k = 1; ok && k < length; k++) {
            const unsigned char cc = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (!ok) {
            out.push_back('?');
            i++;
            continue;
        }
        out.push_back(code <= 0xFF ? char(code) : '?');
        i += size_t(length);
    }
    return out;
}

// Return picks the first button and Escape the last; a single button gets both. A button without
// an entry in ids answers with its index. Ids must not be negative, because a negative choice is
// read as a box closed without a button and gives escapeId. A box that cannot be shown gives -2.
int ShowMessageBox(const std::string& title, const std::string& body, const std::vector<std::string>& buttons,
                   const std::vector<int>& ids, int escapeId) {
    std::vector<SDL_MessageBoxButtonData> data(buttons.size());
    for (size_t i = 0; i < buttons.size(); i++) {
        data[i].flags = 0;
        if (i == 0) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (i + 1 == buttons.size()) data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        data[i].buttonid = i < ids.size() ? ids[i] : int(i);
        data[i].text = buttons[i].c_str();
    }
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = nullptr;
    box.title = title.c_str();
    box.message = body.c_str();
    box.numbuttons = int(data.size());
    box.buttons = data.data();
    int chosen = escapeId;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) return -2;
    return chosen < 0 ? escapeId : chosen;
}

}  // namespace vlhost
