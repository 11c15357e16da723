// SPDX-License-Identifier: MIT
#include "sentinels/GameMode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {
using Programs = QList<std::pair<QString, QString>>;
}

// The expectations show that a configured name matches when it equals either name of a running
// pair, ignoring case and a trailing ".exe", and that the result is the configured spelling.
TEST(GameMode, RunningGameMatchesNamesWithoutCaseOrExe)
{
    // Each pair gives two names for one running program; "hollow_knight.x" is 15 characters long,
    // the cut form of "hollow_knight.x86_64".
    const Programs progs = {{QStringLiteral("bash"), QStringLiteral("bash")},
                            {QStringLiteral("Main"), QStringLiteral("wine64-preloader")},
                            {QStringLiteral("hollow_knight.x"), QStringLiteral("hollow_knight.x86_64")},
                            {QStringLiteral("steamwebhelper"), QStringLiteral("steamwebhelper")}};
    EXPECT_EQ(runningGame({QStringLiteral("Hollow_Knight.x86_64")}, progs), QStringLiteral("Hollow_Knight.x86_64"));
    EXPECT_EQ(runningGame({QStringLiteral("main.exe")}, progs), QStringLiteral("main.exe"));
    // An empty configured name must not match every program, so this list yields an empty result.
    EXPECT_TRUE(runningGame({QStringLiteral("cs2"), QStringLiteral("")}, progs).isEmpty());
    // A name cut at 15 characters by the kernel still matches its long form.
    EXPECT_EQ(runningGame({QStringLiteral("steamwebhelper")}, progs), QStringLiteral("steamwebhelper"));
}

// A program's name is anyone's to choose ("bash" will do): game mode slows
// the periodic scans only and never lowers the engine's own priority.
TEST(GameMode, ScansLessOftenWhileAGameRunsButKeepsThePriority)
{
    GuardConfig cfg;
    cfg.gameProcesses = {QStringLiteral("doom")};
    Programs running;
    SentinelContext ctx;
    // The config is read through this lambda on each check, so setting cfg.gameModeEnabled below
    // takes effect without rebuilding GameMode.
    ctx.config = [&] { return cfg; };
    // getpriority can return -1 as a real nice value, so errno is cleared first and checked
    // afterwards to tell a failure apart.
    errno = 0;
    const int niceBefore = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    const long ioBefore = ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, 0);
    // The lambda captures running by reference, so each assignment to it changes what the next
    // check() sees.
    GameMode gm(ctx, 1000, [&] { return running; });
    QList<bool> changes;
    QObject::connect(&gm, &GameMode::activeChanged, [&](bool on, const QString&) { changes << on; });

    gm.check();
    EXPECT_FALSE(gm.active());
    EXPECT_EQ(gm.slowdown(), 1);
    running = {{QStringLiteral("doom"), QStringLiteral("doom")}};
    gm.check();
    EXPECT_TRUE(gm.active());
    EXPECT_GT(gm.slowdown(), 1);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), niceBefore);
    EXPECT_EQ(::syscall(SYS_ioprio_get, 1, 0), ioBefore);
    // A repeated check while the game still runs must not emit activeChanged again.
    gm.check();
    cfg.gameModeEnabled = false; // the Enterprise preset
    gm.check();
    EXPECT_FALSE(gm.active());
    // Exactly one signal per transition: on when the game appeared, off when game mode was
    // disabled.
    EXPECT_EQ(changes, (QList<bool>{true, false}));
}
