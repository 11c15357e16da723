// SPDX-License-Identifier: MIT
// tarnwickctl start, stop, autostart and test-push, run as a program from a
// folder of its own, with a sleeping stand-in named Tarnwick_engine beside it.
#include "EngineData.h"
#include "GuardConfig.h"
#include "QProcessRunner.h"
#include "linux/ProcTable.h"

#include "LoopbackHttpServer.h"
#include "QtTestMain.h"
#include "RunTask.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::runTask;
using Json = nlohmann::json;

namespace {

class CtlEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && data.isValid() && config.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICKCTL_PATH), ctlPath()));
        qputenv("TARNWICK_SLEEPER_RECORD", QFile::encodeName(dir.filePath(QStringLiteral("record"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    void TearDown() override
    {
        if (enginePid > 0 && proc::isLive(enginePid, QStringLiteral("Tarnwick_engine")))
            ::kill(enginePid, SIGKILL);
        qunsetenv("TARNWICK_SLEEPER_RECORD");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString ctlPath() const { return dir.filePath(QStringLiteral("tarnwickctl")); }

    ProcessResult ctl(const QStringList& args)
    {
        const QStringList all = QStringList{QStringLiteral("--data-dir"), data.path()} + args;
        return runTask(runner.run(ctlPath(), all));
    }
    Json ctlJson(const QStringList& args)
    {
        const ProcessResult r = ctl(args + QStringList{QStringLiteral("--json")});
        return Json::parse(r.stdOut.toStdString(), nullptr, false);
    }

    pid_t waitForEngine()
    {
        const QString record = dir.filePath(QStringLiteral("record"));
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!QFile::exists(record) && !deadline.hasExpired())
            QThread::msleep(20);
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> lines = file.readAll().split('\n');
        EXPECT_EQ(lines.value(1), QByteArray("run"));
        enginePid = lines.value(0).toInt();
        return enginePid;
    }

    QTemporaryDir dir;    // tarnwickctl, and the engine beside it
    QTemporaryDir data;   // the data folder
    QTemporaryDir config; // XDG_CONFIG_HOME
    QProcessRunner runner;
    pid_t enginePid = 0;
};

} // namespace

TEST_F(CtlEngine, StartsAndStopsTheEngineBesideIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting without a consent prompt needs root";
    if (!proc::findByName(QStringLiteral("Tarnwick_engine")).isEmpty())
        GTEST_SKIP() << "another Tarnwick_engine is running on this machine";
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWICK_TEST_SLEEPER), dir.filePath(QStringLiteral("Tarnwick_engine"))));
    EXPECT_EQ(ctlJson({"status"})["engine_running"], false);

    EXPECT_EQ(ctl({"start"}).exitCode, 0);
    const pid_t pid = waitForEngine();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(proc::isLive(pid, QStringLiteral("Tarnwick_engine")));
    EXPECT_EQ(ctlJson({"status"})["engine_running"], true);

    const Json again = ctlJson({"start"});
    EXPECT_EQ(again["ok"], true);
    EXPECT_EQ(again["already_running"], true);
    EXPECT_EQ(proc::findByName(QStringLiteral("Tarnwick_engine")).size(), 1);

    EXPECT_EQ(ctl({"stop"}).exitCode, 0);
    EXPECT_FALSE(proc::isLive(pid, QStringLiteral("Tarnwick_engine")));
    EXPECT_EQ(ctlJson({"status"})["engine_running"], false);
}

TEST_F(CtlEngine, StartWithoutAnEngineBesideItFails)
{
    const ProcessResult r = ctl({"start"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.stdOut.isEmpty());
    EXPECT_EQ(ctlJson({"start"})["ok"], false);
}

TEST_F(CtlEngine, AutostartRegistersThePanelBesideIt)
{
    const QString entry = config.filePath(QStringLiteral("autostart/Tarnwick.desktop"));
    // No panel beside it: nothing to register.
    EXPECT_EQ(ctl({"autostart", "on"}).exitCode, 1);
    EXPECT_FALSE(QFile::exists(entry));

    QFile panel(dir.filePath(QStringLiteral("tarnwick")));
    ASSERT_TRUE(panel.open(QIODevice::WriteOnly));
    panel.close();
    EXPECT_EQ(ctl({"autostart", "status"}).stdOut, QByteArray("Start at login: off\n"));
    EXPECT_EQ(ctl({"autostart", "on"}).exitCode, 0);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\nExec=\"" + QFile::encodeName(panel.fileName()) + "\"\n"));
    EXPECT_EQ(ctlJson({"autostart", "status"})["autostart"], true);

    EXPECT_EQ(ctl({"autostart", "off"}).exitCode, 0);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(ctl({"autostart", "off"}).exitCode, 0); // already off is what was asked
    EXPECT_EQ(ctlJson({"autostart", "status"})["autostart"], false);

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
    config.ntfyServer = server.baseUrl() + QStringLiteral("/");
    config.ntfyTopic = QStringLiteral(" alerts ");
    ASSERT_TRUE(writeConfig(configFile, config));
    EXPECT_EQ(ctl({"test-push"}).exitCode, 0);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().requestLine, QByteArray("POST /alerts HTTP/1.1"));

    server.setReply({403, R"({"code":40301,"error":"forbidden"})"});
    EXPECT_EQ(ctl({"test-push"}).exitCode, 1);
    EXPECT_EQ(server.requests().size(), 2);
}

int main(int argc, char** argv)
{
    return tarnwick::test::runAllTests(argc, argv);
}
