// SPDX-License-Identifier: MIT
// The kernel's records are taken out of the ring while the event loop is
// busy: a loop that does not come back for thousands of program starts
// loses none of them.
#include "events/BpfEventSource.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <variant>

extern char** environ;

using namespace tarnwick::engine;

TEST(BpfIntake, ABusyEventLoopLosesNoRecordsOfThousandsOfProgramStarts)
{
    const qint64 self = ::getpid();
    int seen = 0;
    BpfEventSource source([&](const KernelEvent& ev) {
        if (const auto* p = std::get_if<ProcessInfo>(&ev); p && p->ppid == self)
            ++seen;
    });
    QString why;
    if (!source.open(&why))
        GTEST_SKIP() << "the kernel's event programs cannot be loaded here: " << why.toStdString();
    const std::optional<quint64> lostBefore = source.lost();
    ASSERT_TRUE(lostBefore);

    // More starts than the kernel's ring holds (a few KiB of record each,
    // 8 MiB in all), and the event loop never runs meanwhile.
    constexpr int kStarts = 4000;
    char truePath[] = "/bin/true";
    char* argv[] = {truePath, nullptr};
    int ran = 0;
    for (int i = 0; i < kStarts; ++i) {
        pid_t pid = -1;
        if (::posix_spawn(&pid, truePath, nullptr, nullptr, argv, environ) == 0) {
            ::waitpid(pid, nullptr, 0);
            ++ran;
        }
    }
    ASSERT_EQ(ran, kStarts);
    source.drain();
    const std::optional<quint64> lostAfter = source.lost();
    ASSERT_TRUE(lostAfter);
    EXPECT_EQ(*lostAfter - *lostBefore, 0u) << "records lost while the loop was busy";
    EXPECT_EQ(seen, kStarts);
}
