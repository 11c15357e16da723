// SPDX-License-Identifier: MIT
// The Linux backend against real processes: a copy of a small sleeping
// program named Tarnwick_engine stands in for the engine.
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "linux/LinuxBackend.h"
#include "linux/ProcTable.h"

#include "RunTask.h"
#include "StubPrograms.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

class LinuxEngineProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (::geteuid() != 0)
            GTEST_SKIP() << "starting without pkexec needs root";
        if (!proc::findByName(LinuxBackend::imageName()).isEmpty())
            GTEST_SKIP() << "another Tarnwick_engine is running on this machine";
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SLEEPER), enginePath()));
        qputenv("TARNWICK_SLEEPER_RECORD", QFile::encodeName(recordPath()));
    }
    void TearDown() override
    {
        // Whatever a failed test left behind.
        for (const proc::ProcessEntry& p : proc::findByName(LinuxBackend::imageName())) {
            if (startedPids.contains(p.pid))
                ::kill(p.pid, SIGKILL);
        }
        qunsetenv("TARNWICK_SLEEPER_RECORD");
        qunsetenv("TARNWICK_SLEEPER_IGNORE_TERM");
    }

    QString enginePath() const { return dir.path() + QStringLiteral("/Tarnwick_engine"); }
    QString recordPath() const { return dir.path() + QStringLiteral("/record"); }

    // The started engine's pid and arguments, as it wrote them.
    std::pair<pid_t, QStringList> waitForEngine()
    {
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!QFile::exists(recordPath()) && !deadline.hasExpired())
            QThread::msleep(20);
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {0, {}};
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        const pid_t pid = lines.isEmpty() ? 0 : pid_t(lines.takeFirst().toInt());
        startedPids.append(pid);
        return {pid, lines};
    }

    QTemporaryDir dir;
    QProcessRunner runner;
    QList<pid_t> startedPids;
};

} // namespace

TEST_F(LinuxEngineProcess, StartsTheEngineWithRunAndStopsIt)
{
    auto backend = makeOsBackend(runner, OsKind::Posix, dir.path());
    ASSERT_EQ(backend->engineExePath(), enginePath());
    EXPECT_FALSE(runTask(backend->engineRunning()));

    EXPECT_TRUE(runTask(backend->startEngine()));
    const auto [pid, args] = waitForEngine();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(args, QStringList{"run"});
    EXPECT_TRUE(proc::isLive(pid, LinuxBackend::imageName()));
    EXPECT_TRUE(runTask(backend->engineRunning()));

    // A second start finds it running and launches nothing.
    EXPECT_TRUE(runTask(backend->startEngine()));
    EXPECT_EQ(proc::findByName(LinuxBackend::imageName()), (QList<proc::ProcessEntry>{{pid, 0}}));

    EXPECT_TRUE(runTask(backend->stopEngine()));
    EXPECT_FALSE(proc::isLive(pid, LinuxBackend::imageName()));
    EXPECT_FALSE(runTask(backend->engineRunning()));
    // Stopping what is not running is no failure.
    EXPECT_TRUE(runTask(backend->stopEngine()));
}

TEST_F(LinuxEngineProcess, EngineThatIgnoresSigtermIsKilledAfterTheGrace)
{
    qputenv("TARNWICK_SLEEPER_IGNORE_TERM", "1");
    LinuxBackend backend(runner, dir.path());
    backend.setStopGrace(std::chrono::milliseconds(300));
    ASSERT_TRUE(runTask(backend.startEngine()));
    const pid_t pid = waitForEngine().first;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(runTask(backend.stopEngine()));
    EXPECT_FALSE(proc::isLive(pid, LinuxBackend::imageName()));
}

TEST_F(LinuxEngineProcess, OrdinaryUserStartsAndStopsThroughPkexec)
{
    // As user 4242 the root-owned engine belongs to someone else; the
    // stand-in pkexec records its arguments and runs them as they are.
    test::StubPrograms stubs;
    test::StubPrograms::Stub passThrough;
    passThrough.execArguments = true;
    stubs.add(QStringLiteral("pkexec"), passThrough);
    LinuxBackend backend(runner, dir.path(), [] { return 4242u; });
    EXPECT_FALSE(runTask(backend.isElevated()));

    EXPECT_TRUE(runTask(backend.startEngine()));
    const pid_t pid = waitForEngine().first;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(runTask(backend.engineRunning()));

    EXPECT_TRUE(runTask(backend.stopEngine()));
    EXPECT_FALSE(proc::isLive(pid, LinuxBackend::imageName()));
    EXPECT_EQ(stubs.calls(QStringLiteral("pkexec")),
              (QList<QStringList>{{"setsid", "-f", enginePath(), "run"}, {"kill", "-TERM", QString::number(pid)}}));
}

TEST_F(LinuxEngineProcess, LongerNameCutToTheSameKernelNameIsNotTheEngine)
{
    // The kernel keeps 15 bytes, so both of these are "Tarnwick_engine" there.
    const QString impostor = dir.path() + QStringLiteral("/Tarnwick_engine_helper");
    ASSERT_TRUE(QFile::rename(enginePath(), impostor));
    QProcessRunner detached;
    ASSERT_TRUE(detached.startDetached(impostor, {}));
    const pid_t pid = waitForEngine().first;
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(proc::isLive(pid, LinuxBackend::imageName()));
    EXPECT_TRUE(proc::isLive(pid, QStringLiteral("Tarnwick_engine_helper")));
    auto backend = makeOsBackend(runner, OsKind::Posix, dir.path());
    EXPECT_FALSE(runTask(backend->engineRunning()));
    ::kill(pid, SIGKILL);
}
