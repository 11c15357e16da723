// SPDX-License-Identifier: MIT
// tarnwickctl start, stop, autostart and test-push, run as a program from a
// folder of its own, with a sleeping stand-in named Tarnwick_engine beside it.
#include "EngineData.h"
#include "GuardConfig.h"
#include "QProcessRunner.h"

#include "LoopbackHttpServer.h"
#include "QtTestMain.h"
#include "RunTask.h"
#include "SleeperRecord.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::runTask;
using tarnwick::test::processAlive;
using Json = nlohmann::json;

namespace {


// tarnwickctl is copied into a folder of its own because it looks for the engine and the panel
// beside itself, as the start error and autostart tests show. The three temporary folders keep the
// program, the data and the autostart entries apart.
class CtlEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && data.isValid() && config.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICKCTL_PATH), ctlPath()));
        // The sleeper writes its record to this path, which waitForRecord reads. XDG_CONFIG_HOME
        // sends autostart entries into the test's own config folder.
        qputenv("TARNWICK_SLEEPER_RECORD", QFile::encodeName(dir.filePath(QStringLiteral("record"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    void TearDown() override
    {
        // Whatever was started and is still alive is killed, so a failing test leaves no process
        // behind.
        for (const pid_t pid : started) {
            if (processAlive(pid))
                ::kill(pid, SIGKILL);
        }
        // These variables are process-wide and inherited by every child, so all are cleared,
        // including the lock variable that only some tests set.
        qunsetenv("TARNWICK_SLEEPER_RECORD");
        qunsetenv("TARNWICK_SLEEPER_LOCK");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString ctlPath() const { return dir.filePath(QStringLiteral("tarnwickctl")); }
    QString enginePath() const { return dir.filePath(QStringLiteral("Tarnwick_engine")); }
    QString lockPath() const { return data.filePath(QStringLiteral("Tarnwick.engine.lock")); }

    // Standard output in stdOut.
    ProcessResult ctl(const QStringList& args)
    {
        // Every call points tarnwickctl at this test's data folder, never the default one.
        const QStringList all = QStringList{QStringLiteral("--data-dir"), data.path()} + args;
        return runTask(runner.run(ctlPath(), all));
    }
    // Standard error in stdErr.
    ProcessResult ctlErrors(const QStringList& args)
    {
        const QStringList all = QStringList{QStringLiteral("--data-dir"), data.path()} + args;
        // Runs with standard error collected, for the tests that check error messages.
        return runTask(runner.runCollectingErrors(ctlPath(), all));
    }
    Json ctlJson(const QStringList& args)
    {
        const ProcessResult r = ctl(args + QStringList{QStringLiteral("--json")});
        // Parsing is done without exceptions: unparsable output becomes a discarded value, which
        // fails the comparisons instead of throwing.
        return Json::parse(r.stdOut.toStdString(), nullptr, false);
    }

    // The pid a stand-in recorded once it was up.
    pid_t waitForRecord()
    {
        // Each recorded pid is remembered so TearDown can kill it.
        const pid_t pid = test::waitForSleeperRecord(dir.filePath(QStringLiteral("record"))).pid;
        started.append(pid);
        return pid;
    }

    QTemporaryDir dir;    // tarnwickctl, and the engine beside it
    QTemporaryDir data;   // the data folder
    QTemporaryDir config; // XDG_CONFIG_HOME
    QProcessRunner runner;
    QList<pid_t> started;
};

} // namespace

TEST_F(CtlEngine, StartsAndStopsTheEngineOfItsDataFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting without a consent prompt needs root";
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SLEEPER), enginePath()));
    // With this variable set, the sleeper holds the engine lock file in the data folder. Status
    // reports it running; in the decoy test below, with no lock, it is not.
    qputenv("TARNWICK_SLEEPER_LOCK", QFile::encodeName(lockPath()));
    EXPECT_EQ(ctlJson({"status"})["engine_running"], false);

    const Json start = ctlJson({"start"});
    EXPECT_EQ(start["outcome"], "started");
    const pid_t pid = waitForRecord();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ctlJson({"status"})["engine_running"], true);

    // A second start succeeds and reports that the engine was already running rather than starting
    // another.
    const Json again = ctlJson({"start"});
    EXPECT_EQ(again["ok"], true);
    EXPECT_EQ(again["already_running"], true);

    const ProcessResult stop = ctl({"stop"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.stdOut, QByteArray("The engine was stopped.\n"));
    // The process is already gone when stop returns, so stop waits for the exit.
    EXPECT_FALSE(processAlive(pid));
    EXPECT_EQ(ctlJson({"status"})["engine_running"], false);
}

TEST_F(CtlEngine, ADecoyNamedLikeTheEngineIsNeitherReportedNorStopped)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SLEEPER), enginePath()));
    QProcessRunner detached;
    // Started directly and without the lock variable, so nothing ties this process to the data
    // folder, even though its file name matches the engine's.
    ASSERT_TRUE(detached.startDetached(enginePath(), {QStringLiteral("run")}));
    const pid_t decoy = waitForRecord();
    ASSERT_GT(decoy, 0);

    EXPECT_EQ(ctlJson({"status"})["engine_running"], false);
    const ProcessResult stop = ctl({"stop"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.stdOut, QByteArray("No engine runs on this data folder.\n"));
    EXPECT_TRUE(processAlive(decoy));
}

TEST_F(CtlEngine, ARealEngineOnTheFolderIsSeenAndStopped)
{
    // The engine of this tree, watching only a scratch root and no one's
    // processes but this test's own.
    QTemporaryDir root;
    QProcess engine;
    engine.setProgram(QStringLiteral(TARNWICK_ENGINE_BIN));
    // The arguments limit the engine to polling, to processes descended from this test, and to a
    // scratch root.
    engine.setArguments({QStringLiteral("run"), QStringLiteral("--data-dir"), data.path(),
                         QStringLiteral("--proc-source"), QStringLiteral("poll"),
                         QStringLiteral("--only-descendants-of"), QString::number(::getpid()),
                         QStringLiteral("--inotify-only"), QStringLiteral("--root-prefix"), root.path()});
    engine.setStandardOutputFile(QProcess::nullDevice());
    engine.setStandardErrorFile(QProcess::nullDevice());
    engine.start();
    ASSERT_TRUE(engine.waitForStarted(60000));
    // Recorded so that TearDown kills the engine if an assertion below ends the test early.
    started.append(pid_t(engine.processId()));

    // A deadline for a loaded machine; how soon the status sees a new
    // engine is measured, not timed here.
    QDeadlineTimer seen(std::chrono::seconds(60));
    bool running = false;
    // Each check runs tarnwickctl again; the loop ends at the first report of running or at the
    // deadline.
    while (!running && !seen.hasExpired())
        running = ctlJson({"status"})["engine_running"] == true;
    ASSERT_TRUE(running) << "tarnwickctl status did not see the engine running within 60 s";

    const ProcessResult stop = ctl({"stop"});
    EXPECT_EQ(stop.exitCode, 0);
    EXPECT_EQ(stop.stdOut, QByteArray("The engine was stopped.\n"));
    // (The nested event loops above may already have seen it finish.)
    EXPECT_TRUE(engine.state() == QProcess::NotRunning || engine.waitForFinished(60000))
        << "the engine did not exit within 60 s of the stop";
    EXPECT_EQ(ctlJson({"status"})["engine_running"], false);
}

TEST_F(CtlEngine, StartWithoutAnEngineBesideItSaysWhereItLooked)
{
    const ProcessResult r = ctlErrors({"start"});
    EXPECT_EQ(r.exitCode, 1);
    // The error names the full path where the engine was expected, beside tarnwickctl.
    EXPECT_TRUE(r.stdErr.contains(QFile::encodeName(enginePath()))) << r.stdErr.toStdString();
    const Json json = ctlJson({"start"});
    EXPECT_EQ(json["ok"], false);
    EXPECT_EQ(json["outcome"], "not_installed");
}

TEST_F(CtlEngine, AutostartRegistersThePanelBesideIt)
{
    // The entry lands under XDG_CONFIG_HOME, which SetUp pointed at the temporary config folder.
    const QString entry = config.filePath(QStringLiteral("autostart/Tarnwick.desktop"));
    // No panel beside it: nothing to register.
    EXPECT_EQ(ctl({"autostart", "on"}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(entry));

    // An empty file named tarnwick beside tarnwickctl is enough to count as a panel.
    QFile panel(dir.filePath(QStringLiteral("tarnwick")));
    ASSERT_TRUE(panel.open(QIODevice::WriteOnly));
    panel.close();
    EXPECT_EQ(ctl({"autostart", "status"}).stdOut, QByteArray("Start at login: off\n"));
    EXPECT_EQ(ctl({"autostart", "on"}).exitCode, 0);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The Exec line quotes the panel's full path.
    EXPECT_TRUE(file.readAll().contains("\nExec=\"" + QFile::encodeName(panel.fileName()) + "\"\n"));
    EXPECT_EQ(ctlJson({"autostart", "status"})["autostart"], true);

    EXPECT_EQ(ctl({"autostart", "off"}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(ctl({"autostart", "off"}).exitCode, 0); // already off is what was asked
    EXPECT_EQ(ctlJson({"autostart", "status"})["autostart"], false);

    // Exit code 2 marks a missing or unknown argument, apart from the code 1 used for a failed
    // action.
    EXPECT_EQ(ctl({"autostart"}).exitCode, 2);
    EXPECT_EQ(ctl({"autostart", "maybe"}).exitCode, 2);
}

TEST_F(CtlEngine, TestPushUsesTheDataFoldersConfiguration)
{
    test::LoopbackHttpServer server;
    server.setReply({200, R"({"id":"Zq1","event":"message","topic":"alerts"})"});
    const QString configFile = EngineData::atFolder(data.path()).configFile();

    // No topic: nothing is sent.
    EXPECT_EQ(ctl({"test-push"}).exitCode, 1);

    GuardConfig config;
    // The server has a trailing slash and the topic has spaces. The request line "POST /alerts"
    // shows the topic trimmed and joined without a doubled slash.
    config.ntfyServer = server.baseUrl() + QStringLiteral("/");
    config.ntfyTopic = QStringLiteral(" alerts ");
    ASSERT_TRUE(writeConfig(configFile, config));
    EXPECT_EQ(ctl({"test-push"}).exitCode, 0);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().requestLine, QByteArray("POST /alerts HTTP/1.1"));

    server.setReply({403, R"({"code":40301,"error":"forbidden"})"});
    // A refusal from the server gives exit code 1, though the request was still sent, as the count
    // of 2 shows.
    EXPECT_EQ(ctl({"test-push"}).exitCode, 1);
    EXPECT_EQ(server.requests().size(), 2);
}

int main(int argc, char** argv)
{
    // All tests run through the shared Qt-aware test main.
    return tarnwick::test::runAllTests(argc, argv);
}
