// SPDX-License-Identifier: MIT
// The Linux backend against real processes: a copy of a small sleeping
// program stands in for the engine. It holds the data folder's lock and
// writes its pid there as the engine does, and forks on "--detach".
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "linux/EngineLock.h"
#include "linux/LinuxBackend.h"

#include "RunTask.h"
#include "SleeperRecord.h"
#include "StubPrograms.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::runTask;
using tarnwick::test::processAlive;
using Outcome = EngineCommandResult::Outcome;

namespace {


// A copy of the sleeper program, named Tarnwick_engine in dir, plays the engine; two environment
// variables tell it where to write its pid and arguments and which lock to hold. Each pid read
// back is kept in started so TearDown can kill leftovers.
class LinuxEngineProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && data.isValid());
        // The copy sits in dir, the folder each backend is built with as the panel folder, so the
        // backend finds it as the engine.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SLEEPER), enginePath()));
        qputenv("TARNWICK_SLEEPER_RECORD", QFile::encodeName(recordPath()));
        qputenv("TARNWICK_SLEEPER_LOCK", QFile::encodeName(lockPath()));
    }
    void TearDown() override
    {
        // Survivors get SIGKILL so a failed test leaves no sleeping process; all four variables
        // are unset because some tests set the failure and ignore-SIGTERM ones.
        for (const pid_t pid : started) {
            if (processAlive(pid))
                ::kill(pid, SIGKILL);
        }
        for (const char* name : {"TARNWICK_SLEEPER_RECORD", "TARNWICK_SLEEPER_LOCK", "TARNWICK_SLEEPER_IGNORE_TERM",
                                 "TARNWICK_SLEEPER_FAIL"})
            qunsetenv(name);
    }

    QString enginePath() const { return dir.filePath(QStringLiteral("Tarnwick_engine")); }
    QString recordPath() const { return dir.filePath(QStringLiteral("record")); }
    QString lockPath() const { return data.filePath(QStringLiteral("Tarnwick.engine.lock")); }

    // The uid source is left empty unless a test passes one; the pkexec tests pass one answering
    // 4242 so the backend takes the ordinary-user path. Every backend uses the temporary data
    // folder and a 500 ms grace.
    std::unique_ptr<LinuxBackend> backend(LinuxBackend::UidSource uid = {})
    {
        auto b = std::make_unique<LinuxBackend>(runner, dir.path(), std::move(uid));
        b->setDataFolder(data.path());
        // Keeps the test that ignores SIGTERM short: stopping waits about this long before the
        // engine is killed.
        b->setStopGrace(std::chrono::milliseconds(500));
        return b;
    }

    // The pid and arguments a stand-in wrote once it was up.
    std::pair<pid_t, QStringList> waitForRecord()
    {
        // The pid goes into started before returning, so it is killed in TearDown even if a later
        // assertion fails.
        const test::SleeperRecord r = test::waitForSleeperRecord(recordPath());
        started.append(r.pid);
        return {r.pid, r.args};
    }

    // A stand-in run directly (not through the backend), e.g. a decoy.
    pid_t launch(const QString& program, const QStringList& args = {})
    {
        QProcessRunner detached;
        if (!detached.startDetached(program, args))
            return 0;
        return waitForRecord().first;
    }

    QTemporaryDir dir;   // the engine stand-in, beside the "panel"
    QTemporaryDir data;  // the data folder
    QProcessRunner runner;
    QList<pid_t> started;
};

} // namespace

TEST_F(LinuxEngineProcess, StartsWithRunDetachKnowsItByItsLockAndStopsIt)
{
    // The backend only launches the engine directly without pkexec as root, so ordinary runs skip
    // this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting without pkexec needs root";
    auto b = backend();
    EXPECT_FALSE(runTask(b->engineRunning()));

    const EngineCommandResult start = runTask(b->startEngineChecked());
    EXPECT_EQ(start.outcome, Outcome::started) << start.message().toStdString();
    const auto [pid, args] = waitForRecord();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(args, (QStringList{"run", "--detach"}));
    EXPECT_EQ(enginelock::recordedPid(lockPath()), pid);
    EXPECT_TRUE(runTask(b->engineRunning()));

    // A second start finds it running and launches nothing.
    EXPECT_EQ(runTask(b->startEngineChecked()).outcome, Outcome::alreadyRunning);
    EXPECT_FALSE(QFile::exists(recordPath()));

    EXPECT_EQ(runTask(b->stopEngineChecked()).outcome, Outcome::stopped);
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(runTask(b->engineRunning()));
    // Stopping what is not running is no failure.
    EXPECT_EQ(runTask(b->stopEngineChecked()).outcome, Outcome::notRunning);
}

TEST_F(LinuxEngineProcess, ADecoyNamedLikeTheEngineIsNeitherSeenNorStopped)
{
    // A program called Tarnwick_engine that does not hold this folder's lock:
    // one holding another folder's lock, and one holding none.
    QTemporaryDir otherFolder;
    // The first decoy holds another folder's lock; the variable is then unset so the second holds
    // no lock at all.
    qputenv("TARNWICK_SLEEPER_LOCK", QFile::encodeName(otherFolder.filePath(QStringLiteral("Tarnwick.engine.lock"))));
    const pid_t otherEngine = launch(enginePath());
    qunsetenv("TARNWICK_SLEEPER_LOCK");
    const pid_t decoy = launch(enginePath());
    ASSERT_GT(otherEngine, 0);
    ASSERT_GT(decoy, 0);

    auto b = backend();
    // Neither is seen as running nor signalled, so the backend goes by this folder's lock, not by
    // the process name.
    EXPECT_FALSE(runTask(b->engineRunning()));
    EXPECT_EQ(runTask(b->stopEngineChecked()).outcome, Outcome::notRunning);
    EXPECT_TRUE(processAlive(decoy));
    EXPECT_TRUE(processAlive(otherEngine));
}

TEST_F(LinuxEngineProcess, AForgedPidInTheLockFileIsNeverSignalled)
{
    const pid_t engine = launch(enginePath(), {QStringLiteral("run")});
    ASSERT_GT(engine, 0);
    qunsetenv("TARNWICK_SLEEPER_LOCK");
    const pid_t bystander = launch(enginePath());
    ASSERT_GT(bystander, 0);
    // The file's text is anyone's who can write the folder; the lock is not.
    QFile lock(lockPath());
    // The lock file's text now names the bystander while the real engine still holds the lock;
    // stopping must kill the engine and leave the bystander alive.
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write(QByteArray::number(bystander) + '\n');
    lock.close();

    auto b = backend();
    EXPECT_TRUE(runTask(b->engineRunning()));
    EXPECT_EQ(runTask(b->stopEngineChecked()).outcome, Outcome::stopped);
    EXPECT_FALSE(processAlive(engine));
    EXPECT_TRUE(processAlive(bystander));
}

TEST_F(LinuxEngineProcess, EngineThatIgnoresSigtermIsKilledAfterTheGrace)
{
    qputenv("TARNWICK_SLEEPER_IGNORE_TERM", "1");
    const pid_t engine = launch(enginePath(), {QStringLiteral("run"), QStringLiteral("--detach")});
    ASSERT_GT(engine, 0);
    auto b = backend();
    ASSERT_TRUE(runTask(b->engineRunning()));
    EXPECT_EQ(runTask(b->stopEngineChecked()).outcome, Outcome::stopped);
    EXPECT_FALSE(processAlive(engine));
}

TEST_F(LinuxEngineProcess, OrdinaryUserStartsThroughPkexecWithRunDetach)
{
    // The stub pkexec is set to run its arguments, so the engine really starts and the only call
    // it records is what the backend handed to pkexec.
    test::StubPrograms stubs;
    test::StubPrograms::Stub passThrough;
    passThrough.execArguments = true;
    stubs.add(QStringLiteral("pkexec"), passThrough);
    // The uid source answers 4242, and isElevated must then answer false.
    auto b = backend([] { return 4242u; });
    EXPECT_FALSE(runTask(b->isElevated()));

    EXPECT_EQ(runTask(b->startEngineChecked()).outcome, Outcome::started);
    const pid_t pid = waitForRecord().first;
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(runTask(b->engineRunning()));
    // Exactly one pkexec call is expected: the engine's path followed by run and --detach.
    EXPECT_EQ(stubs.calls(QStringLiteral("pkexec")),
              (QList<QStringList>{{enginePath(), "run", "--detach"}}));
    EXPECT_EQ(runTask(b->stopEngineChecked()).outcome, Outcome::stopped);
    EXPECT_FALSE(processAlive(pid));
}

TEST_F(LinuxEngineProcess, AFailedStartSaysWhy)
{
    struct Case {
        const char* name;
        // The pkexec exit codes 126 and 127 are returned without running anything, and the table
        // expects them as consentDismissed and consentRefused.
        int pkexecExit;          // -1: pkexec runs the engine
        const char* engineFails; // the engine's last line, or null
        bool engineMissing;
        Outcome outcome;
        QString detail;
    } const cases[] = {
        {"no engine", -1, nullptr, true, Outcome::notInstalled, enginePath()},
        {"prompt dismissed", 126, nullptr, false, Outcome::consentDismissed, {}},
        {"consent refused", 127, nullptr, false, Outcome::consentRefused, {}},
        {"engine exits at once", -1, "cannot open the data folder: Permission denied", false, Outcome::exitedAtOnce,
         QStringLiteral("cannot open the data folder: Permission denied")},
    };
    // Each case gets its own stubs and backend; the failure text and the renamed engine are undone
    // at the end of the iteration so the next case starts from a present engine.
    for (const Case& c : cases) {
        test::StubPrograms stubs;
        test::StubPrograms::Stub pkexec;
        // Only with pkexecExit at -1 does the stub run the engine; otherwise it just exits with
        // the given code.
        pkexec.execArguments = c.pkexecExit < 0;
        pkexec.exitCode = c.pkexecExit;
        stubs.add(QStringLiteral("pkexec"), pkexec);
        if (c.engineFails)
            qputenv("TARNWICK_SLEEPER_FAIL", c.engineFails);
        if (c.engineMissing)
            QFile::rename(enginePath(), enginePath() + QStringLiteral(".away"));
        auto b = backend([] { return 4242u; });
        const EngineCommandResult r = runTask(b->startEngineChecked());
        // Every failure must be not ok with nothing left running; the detail holds the engine path
        // when it is missing, the engine's last line when it exits at once, and stays empty for
        // both consent cases.
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.message().toStdString();
        EXPECT_EQ(r.detail, c.detail) << c.name;
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_FALSE(runTask(b->engineRunning())) << c.name;
        qunsetenv("TARNWICK_SLEEPER_FAIL");
        if (c.engineMissing)
            QFile::rename(enginePath() + QStringLiteral(".away"), enginePath());
    }
}
