/*
 * Checks a one-file command line, carries whole files between disk and memory, and prints the
 * messages that go with each failure. The argument parser ends every early exit in Usage and
 * passes its status on, so a caller tells success by the -1 alone. The two file functions print
 * nothing: they hand back the system's reason text, which FileError can set behind the tool and
 * file names.
 */
#include "toolcli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vltool {

int Usage(const char* tool, const char* usage, bool asked, const std::string& reason) {
    if (asked) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", tool, reason.c_str());
    std::fputs(usage, stderr);
    return 2;
}

// Words are judged left to right and the first one that settles the outcome wins, so `--help`
// after an unknown option still gives 2. An empty argument leaves *file empty and counts as no
// name.
int SingleFileArgument(const char* tool, const char* usage, int argc, char** argv, const char* what,
                       std::string* file) {
    file->clear();
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return Usage(tool, usage, true);
        if (IsOption(arg)) return Usage(tool, usage, false, "unknown option " + arg);
        if (!file->empty()) return Usage(tool, usage, false, std::string("one ") + what + " only");
        *file = arg;
    }
    if (file->empty()) return Usage(tool, usage, false, std::string("no ") + what + " given");
    return -1;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *error = std::strerror(S_ISDIR(st.st_mode) ? EISDIR : errno);
        close(fd);
        return false;
    }
    out->clear();
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            *error = std::strerror(errno);
            close(fd);
            return false;
        }
        out->insert(out->end(), buffer, buffer + got);
    }
    close(fd);
    return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(data, 1, size, f) == size;
    // fclose may overwrite errno, so the fwrite reason is kept first. fclose also flushes, so its
    // failure counts as a failed write.
    const int writeErrno = errno;
    if (std::fclose(f) != 0 || !written) {
        *error = std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

int FileError(const char* tool, const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "%s: %s: %s\n", tool, path.c_str(), reason.c_str());
    return 1;
}

}  // namespace vltool
