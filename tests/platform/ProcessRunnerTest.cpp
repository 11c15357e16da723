// SPDX-License-Identifier: MIT
#include "QProcessRunner.h"

#include "RunTask.h"
#include "StubPrograms.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

QString shell()
{
    return QStringLiteral("/bin/sh");
}

} // namespace

TEST(QProcessRunner, PassesEachArgumentWholeAndCapturesOutputAndExitCode)
{
    QProcessRunner runner;
    // Quotes, spaces and $(...) reach the program untouched: no shell reads them.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("printf '%s|' \"$@\"; echo oops >&2; exit 3"),
                           QStringLiteral("sh"), QStringLiteral("a b"), QStringLiteral("\"q\""),
                           QStringLiteral("$(touch x)")};
    // With -c the word after the script, sh, becomes $0, so "$@" holds the last three arguments
    // and printf writes each followed by a bar: a b|"q"|$(touch x)|.
    const ProcessResult result = runTask(runner.run(shell(), args));
    EXPECT_TRUE(result.started);
    // The script's exit 3 comes back as exitCode even though it wrote "oops" to standard error
    // first.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdOut, QByteArray("a b|\"q\"|$(touch x)|")); // standard error is not mixed in
}

TEST(QProcessRunner, MissingProgramAnswersNotStarted)
{
    // A bare program name is run while the stubs' Path::Only setting is in force. All three entry
    // points must report that nothing started rather than fail some other way.
    test::StubPrograms stubs(test::StubPrograms::Path::Only);
    QProcessRunner runner;
    const QStringList args{QStringLiteral("/FI")};
    const ProcessResult result = runTask(runner.run(QStringLiteral("tasklist"), args));
    EXPECT_FALSE(result.started);
    // -1 is the exit code reported when no process ran, and no output is kept.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_TRUE(result.stdOut.isEmpty());
    EXPECT_FALSE(runner.startDetached(QStringLiteral("tasklist"), args));
    EXPECT_FALSE(runTask(runner.runUncaptured(QStringLiteral("tasklist"), args)).started);
}

TEST(QProcessRunner, TimeoutAndCrashGiveMinusOne)
{
    QProcessRunner runner;
    // exec makes sleep take over the shell's process, so stopping the started process after the
    // 300 ms limit stops the sleeper itself.
    const QStringList sleeper{QStringLiteral("-c"), QStringLiteral("echo begun; exec sleep 60")};
    const ProcessResult late = runTask(runner.run(shell(), sleeper, std::chrono::milliseconds(300)));
    EXPECT_TRUE(late.started);
    EXPECT_EQ(late.exitCode, -1);
    // Output written before the timeout is still returned.
    EXPECT_EQ(late.stdOut, QByteArray("begun\n"));

    // The shell sends itself SIGSEGV, so it ends by a signal with no exit status, and that also
    // maps to -1.
    const QStringList crasher{QStringLiteral("-c"), QStringLiteral("kill -SEGV $$")};
    const ProcessResult crashed = runTask(runner.run(shell(), crasher));
    EXPECT_TRUE(crashed.started);
    EXPECT_EQ(crashed.exitCode, -1);
}

TEST(QProcessRunner, RunUncapturedGivesTheExitCodeAndNoOutput)
{
    QProcessRunner runner;
    const QStringList args{QStringLiteral("-c"), QStringLiteral("echo hidden; exit 7")};
    // runUncaptured still reports the start and the exit status, but the echoed line is not
    // collected.
    const ProcessResult result = runTask(runner.runUncaptured(shell(), args));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_TRUE(result.stdOut.isEmpty());
}

TEST(QProcessRunner, DetachedChildGetsTheNullDeviceForEveryStream)
{
    // An inherited pipe would keep whoever reads our output waiting for as
    // long as the detached program runs.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("fds"));
    QProcessRunner runner;
    // The script writes the targets of its own descriptors 0, 1 and 2 into a .part file and then
    // renames it, so the file named by $1 only appears once it is complete.
    const QStringList args{
        QStringLiteral("-c"),
        QStringLiteral("printf '%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
                       "\"$(readlink /proc/$$/fd/2)\" > \"$1.part\"; mv \"$1.part\" \"$1\""),
        QStringLiteral("sh"), record};
    ASSERT_TRUE(runner.startDetached(shell(), args));
    QDeadlineTimer deadline(std::chrono::seconds(10));
    // The detached child is not waited for, so the test polls every 20 ms, for up to 10 s, until
    // the record appears.
    while (!QFile::exists(record) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("/dev/null\n/dev/null\n/dev/null\n"));
}
