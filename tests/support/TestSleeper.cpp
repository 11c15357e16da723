// SPDX-License-Identifier: MIT
// Stands in for a long-running program (an engine, a daemon): sleeps until a
// signal ends it, and never longer than two minutes, so a failed test leaves
// nothing behind for long.
// TARNWICK_SLEEPER_RECORD=<file>: writes "<pid>\n" and then each argument on
//   a line of its own to that file (atomically, by renaming) once started.
// TARNWICK_SLEEPER_IGNORE_TERM=1: ignores SIGTERM, so only SIGKILL ends it.
// TARNWICK_SLEEPER_LOCK=<file>: holds an exclusive flock on that file and
//   writes its pid into it, as the engine does with its data folder's lock;
//   when the lock is taken it says so on stderr and exits 1.
// TARNWICK_SLEEPER_FAIL=<text>: writes the text as its last line on stderr
//   and exits 3 at once, like an engine that cannot start.
// An argument "--detach" forks like the engine's "run --detach": the lock is
// taken first, then the parent exits 0 once the child has written its pid.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

int takeLock(const char* path)
{
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // A moment's retry, as the engine does: a looker may hold it briefly.
    for (int i = 0; i < 40; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        ::usleep(50 * 1000);
    }
    ::close(fd);
    return -1;
}

void writePid(int fd)
{
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

void record(int argc, char** argv)
{
    const char* record = std::getenv("TARNWICK_SLEEPER_RECORD");
    if (!record)
        return;
    const std::string target(record);
    const std::string partial = target + ".part";
    if (FILE* out = std::fopen(partial.c_str(), "w")) {
        std::fprintf(out, "%d\n", static_cast<int>(::getpid()));
        for (int i = 1; i < argc; ++i)
            std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
        std::rename(partial.c_str(), target.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* fail = std::getenv("TARNWICK_SLEEPER_FAIL")) {
        std::fprintf(stderr, "starting\n%s\n", fail);
        return 3;
    }
    if (const char* ignore = std::getenv("TARNWICK_SLEEPER_IGNORE_TERM"); ignore && std::string(ignore) == "1")
        std::signal(SIGTERM, SIG_IGN);
    bool detach = false;
    for (int i = 1; i < argc; ++i)
        detach = detach || std::strcmp(argv[i], "--detach") == 0;

    int lockFd = -1;
    if (const char* lock = std::getenv("TARNWICK_SLEEPER_LOCK")) {
        lockFd = takeLock(lock);
        if (lockFd < 0) {
            std::fprintf(stderr, "another engine already runs on this folder\n");
            return 1;
        }
    }
    if (detach) {
        int ready[2];
        if (::pipe(ready) != 0)
            return 1;
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child > 0) {
            // The lock passed to the child with the descriptor; wait for its pid.
            ::close(ready[1]);
            char byte = 0;
            const bool ok = ::read(ready[0], &byte, 1) == 1;
            return ok ? 0 : 1;
        }
        ::close(ready[0]);
        ::setsid();
        if (lockFd >= 0)
            writePid(lockFd);
        record(argc, argv);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2 && null >= 0; ++fd)
            ::dup2(null, fd);
        (void)!::write(ready[1], "1", 1);
        ::close(ready[1]);
    } else {
        if (lockFd >= 0)
            writePid(lockFd);
        record(argc, argv);
    }
    ::alarm(120);
    for (;;)
        ::pause();
}
