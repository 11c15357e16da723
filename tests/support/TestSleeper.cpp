// SPDX-License-Identifier: MIT
// Stands in for a long-running program (an engine, a daemon): sleeps until a
// signal ends it, and never longer than two minutes, so a failed test leaves
// nothing behind for long.
// TARNWICK_SLEEPER_RECORD=<file>: writes "<pid>\n" and then each argument on
//   a line of its own to that file (atomically, by renaming) once started.
// TARNWICK_SLEEPER_IGNORE_TERM=1: ignores SIGTERM, so only SIGKILL ends it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* ignore = std::getenv("TARNWICK_SLEEPER_IGNORE_TERM"); ignore && std::string(ignore) == "1")
        std::signal(SIGTERM, SIG_IGN);
    if (const char* record = std::getenv("TARNWICK_SLEEPER_RECORD")) {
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
    ::alarm(120);
    for (;;)
        ::pause();
}
