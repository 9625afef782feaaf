// peakrss DIR PROGRAM [ARGUMENTS...]: runs the program in the directory and
// prints "peak-kib N" (its peak resident memory in KiB, as the kernel
// counted it) on standard error once it has ended; the exit status is the
// program's. The tests start programs through it because a child forked
// straight from a large test process starts out holding that process's
// pages, and the kernel's peak for it would never be smaller.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: peakrss DIR PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        if (chdir(argv[1]) != 0) _exit(126);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return 2;
    std::fprintf(stderr, "peak-kib %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
