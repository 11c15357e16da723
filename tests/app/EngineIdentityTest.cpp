// SPDX-License-Identifier: MIT
// The panel with the real Linux backend: the engine is whoever holds the
// data folder's lock, never a program that merely has the engine's name.
#include "AppTestSupport.h"

#include "QProcessRunner.h"
#include "RunTask.h"
#include "SleeperRecord.h"

#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {


class PanelEngineIdentity : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SLEEPER), bin.filePath(QStringLiteral("Tarnwick_engine"))));
        qputenv("TARNWICK_SLEEPER_RECORD", QFile::encodeName(bin.filePath(QStringLiteral("record"))));
    }
    void TearDown() override
    {
        for (const pid_t pid : started) {
            if (processAlive(pid))
                ::kill(pid, SIGKILL);
        }
        qunsetenv("TARNWICK_SLEEPER_RECORD");
        qunsetenv("TARNWICK_SLEEPER_LOCK");
    }

    // Starts the stand-in with `args` and gives the pid it recorded.
    pid_t launch(const QStringList& args)
    {
        QProcessRunner detached;
        if (!detached.startDetached(bin.filePath(QStringLiteral("Tarnwick_engine")), args))
            return 0;
        const pid_t pid = waitForSleeperRecord(bin.filePath(QStringLiteral("record"))).pid;
        started.append(pid);
        return pid;
    }

    QTemporaryDir bin;  // the "panel's" folder, with a program called Tarnwick_engine
    QTemporaryDir data; // the data folder
    QList<pid_t> started;
};

} // namespace

TEST_F(PanelEngineIdentity, ADecoyIsNeitherSeenNorStoppedAndTheLockHolderIsBoth)
{
    const pid_t decoy = launch({QStringLiteral("run")});
    ASSERT_GT(decoy, 0);

    QProcessRunner runner;
    SystemClock clock;
    DashboardState state(EngineData::atFolder(data.path()), makeOsBackend(runner, OsKind::Posix, bin.path()), clock,
                         nullptr);
    runTask(state.monitor()->refresh());
    EXPECT_FALSE(state.monitor()->running());
    EXPECT_EQ(state.engine()->state(), EngineState::stopped);
    runTask(state.engine()->stopTask());
    EXPECT_TRUE(processAlive(decoy));
    EXPECT_EQ(state.engine()->failure(), -1); // nothing to stop is no failure

    // The engine comes up on the folder: seen within the 2-second poll. (Only
    // the polling starts here: the panel's own start of the engine would
    // race the stand-in for the lock.)
    state.monitor()->start();
    qputenv("TARNWICK_SLEEPER_LOCK", QFile::encodeName(data.filePath(QStringLiteral("Tarnwick.engine.lock"))));
    const pid_t engine = launch({QStringLiteral("run"), QStringLiteral("--detach")});
    ASSERT_GT(engine, 0);
    ASSERT_TRUE(waitUntil([&] { return state.monitor()->running(); }, 3000));
    EXPECT_EQ(state.engine()->state(), EngineState::running);

    runTask(state.engine()->stopTask());
    EXPECT_FALSE(processAlive(engine));
    EXPECT_FALSE(state.monitor()->running());
    EXPECT_TRUE(processAlive(decoy));
    state.dispose();
}
