// SPDX-License-Identifier: MIT
// The Windows backend run here against stand-in programs on PATH that
// record their arguments and print what a Windows machine would.
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "windows/WindowsBackend.h"

#include "RunTask.h"
#include "StubPrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;
using Stub = tarnwick::test::StubPrograms::Stub;

namespace {

const QString kRunKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kElevationQuery = QStringLiteral(
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)");

class WindowsBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine is a stub beside the "panel", so a launch is recorded too.
        stubs.add(QStringLiteral("Tarnwick_engine.exe"), Stub{});
    }
    QString enginePath() const { return stubs.dir() + QStringLiteral("/Tarnwick_engine.exe"); }
    void tasklistPrints(const QByteArray& out) { stubs.add(QStringLiteral("tasklist"), Stub{out, 0}); }
    void elevated(bool yes) { stubs.add(QStringLiteral("powershell"), Stub{yes ? "True\r\n" : "False\r\n", 0}); }

    test::StubPrograms stubs;
    QProcessRunner runner;
    std::unique_ptr<OsBackend> backend = makeOsBackend(runner, OsKind::Windows, stubs.dir());
};

} // namespace

TEST_F(WindowsBackendTest, EngineRunningLooksForTheImageNameInAnyCase)
{
    struct Case {
        QByteArray out;
        int exitCode;
        bool running;
    } const cases[] = {
        {"\r\nTarnwick_engine.exe            4120 Services                   0     12,004 K\r\n", 0, true},
        {"TARNWICK_ENGINE.EXE 4120 Console\r\n", 0, true},
        {"tarnwick_engine.exe 4120\r\n", 1, true}, // the exit code is not looked at
        {"INFO: No tasks are running which match the specified criteria.\r\n", 0, false},
        {"Tarnwick_engine 4120\r\n", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        stubs.add(QStringLiteral("tasklist"), Stub{c.out, c.exitCode});
        EXPECT_EQ(runTask(backend->engineRunning()), c.running) << c.out.constData();
    }
    const QList<QStringList> calls = stubs.calls(QStringLiteral("tasklist"));
    ASSERT_EQ(calls.size(), qsizetype(std::size(cases)));
    EXPECT_EQ(calls.first(), (QStringList{"/FI", "IMAGENAME eq Tarnwick_engine.exe", "/NH"}));
}

TEST_F(WindowsBackendTest, IsElevatedOnlyForTrueAfterTrimming)
{
    struct Case {
        QByteArray out;
        bool elevated;
    } const cases[] = {
        {"True\r\n", true}, {"true", true}, {"  TRUE \n", true},   {"False\r\n", false},
        {"", false},        {"True False\r\n", false},             {"Access denied\r\n", false},
    };
    for (const Case& c : cases) {
        stubs.add(QStringLiteral("powershell"), Stub{c.out, 0});
        EXPECT_EQ(runTask(backend->isElevated()), c.elevated) << c.out.constData();
    }
    EXPECT_EQ(stubs.calls(QStringLiteral("powershell")).first(),
              (QStringList{"-NoProfile", "-Command", kElevationQuery}));
}

TEST_F(WindowsBackendTest, MissingProgramsCountAsNo)
{
    // Nothing called tasklist, powershell, taskkill or reg exists here.
    EXPECT_FALSE(runTask(backend->engineRunning()));
    EXPECT_FALSE(runTask(backend->isElevated()));
    EXPECT_FALSE(runTask(backend->startEngine())); // the elevated start cannot be launched
    EXPECT_FALSE(runTask(backend->stopEngine()));
    EXPECT_FALSE(runTask(backend->isAutoStartEnabled()));
    EXPECT_FALSE(runTask(backend->setAutoStart(true)));
    EXPECT_FALSE(runTask(backend->setAutoStart(false)));
}

TEST_F(WindowsBackendTest, StartWhenAlreadyRunningLaunchesNothingAndAsksNoElevation)
{
    tasklistPrints("Tarnwick_engine.exe 4120 Console\r\n");
    elevated(true);
    EXPECT_TRUE(runTask(backend->startEngine()));
    EXPECT_TRUE(stubs.calls(QStringLiteral("powershell")).isEmpty());
    EXPECT_TRUE(stubs.calls(QStringLiteral("Tarnwick_engine.exe")).isEmpty());
}

TEST_F(WindowsBackendTest, ElevatedStartLaunchesTheEngineWithRun)
{
    tasklistPrints("INFO: No tasks are running which match the specified criteria.\r\n");
    elevated(true);
    EXPECT_TRUE(runTask(backend->startEngine()));
    EXPECT_EQ(stubs.waitForCalls(QStringLiteral("Tarnwick_engine.exe"), 1),
              (QList<QStringList>{{"run"}}));
}

TEST_F(WindowsBackendTest, UnelevatedStartGoesThroughTheConsentPrompt)
{
    tasklistPrints("");
    elevated(false);
    EXPECT_TRUE(runTask(backend->startEngine()));
    const QList<QStringList> calls = stubs.waitForCalls(QStringLiteral("powershell"), 2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], (QStringList{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                     "Start-Process -FilePath '" + enginePath()
                                         + "' -ArgumentList 'run' -Verb RunAs -WindowStyle Hidden"}));
    EXPECT_TRUE(stubs.calls(QStringLiteral("Tarnwick_engine.exe")).isEmpty());
}

TEST_F(WindowsBackendTest, StartWithoutAnEngineFileRunsNothing)
{
    QTemporaryDir empty;
    auto lonely = makeOsBackend(runner, OsKind::Windows, empty.path());
    tasklistPrints("");
    elevated(true);
    EXPECT_FALSE(runTask(lonely->startEngine()));
    EXPECT_TRUE(stubs.calls(QStringLiteral("tasklist")).isEmpty());
    EXPECT_TRUE(stubs.calls(QStringLiteral("powershell")).isEmpty());
}

TEST_F(WindowsBackendTest, RemembersTheEnginePathAfterTheFileIsGone)
{
    tasklistPrints("");
    ASSERT_EQ(backend->engineExePath(), enginePath());
    ASSERT_TRUE(QFile::remove(enginePath()));
    EXPECT_EQ(backend->engineExePath(), enginePath());
    EXPECT_EQ(backend->cachedEnginePath(), enginePath());

    // Elevated, the launch of the missing file fails; through the consent
    // prompt the launch of PowerShell itself succeeds.
    elevated(true);
    EXPECT_FALSE(runTask(backend->startEngine()));
    elevated(false);
    EXPECT_TRUE(runTask(backend->startEngine()));
}

TEST(WindowsElevatedStart, PathIsASingleQuotedLiteral)
{
    struct Case {
        QString path;
        QString literal;
    } const cases[] = {
        {"C:\\Program Files\\Tarnwick\\Tarnwick_engine.exe", "'C:\\Program Files\\Tarnwick\\Tarnwick_engine.exe'"},
        {"C:\\Users\\O'Brien\\Tarnwick_engine.exe", "'C:\\Users\\O''Brien\\Tarnwick_engine.exe'"},
        {"C:\\$(Stop-Computer)\\\"x\"\\Tarnwick_engine.exe", "'C:\\$(Stop-Computer)\\\"x\"\\Tarnwick_engine.exe'"},
        {QStringLiteral("C:\\a\u2019b\u2018c\\e.exe"), QStringLiteral("'C:\\a\u2019\u2019b\u2018\u2018c\\e.exe'")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsBackend::elevatedStartCommand(c.path),
                  "Start-Process -FilePath " + c.literal + " -ArgumentList 'run' -Verb RunAs -WindowStyle Hidden");
    }
}

TEST_F(WindowsBackendTest, StopKillsByImageNameDirectlyOrThroughTheConsentPrompt)
{
    stubs.add(QStringLiteral("taskkill"), Stub{});
    elevated(true);
    EXPECT_TRUE(runTask(backend->stopEngine()));
    EXPECT_EQ(stubs.waitForCalls(QStringLiteral("taskkill"), 1),
              (QList<QStringList>{{"/F", "/IM", "Tarnwick_engine.exe"}}));

    elevated(false);
    EXPECT_TRUE(runTask(backend->stopEngine()));
    const QList<QStringList> calls = stubs.waitForCalls(QStringLiteral("powershell"), 3);
    ASSERT_EQ(calls.size(), 3); // two elevation tests, then the launch
    EXPECT_EQ(calls[2], (QStringList{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                     "Start-Process -FilePath 'taskkill' -ArgumentList '/F','/IM','Tarnwick_engine.exe'"
                                     " -Verb RunAs -WindowStyle Hidden"}));
}

TEST_F(WindowsBackendTest, AutoStartQueryNeedsSuccessAndTheName)
{
    struct Case {
        QByteArray out;
        int exitCode;
        bool enabled;
    } const cases[] = {
        {"\r\nHKEY_CURRENT_USER\\...\\Run\r\n    Tarnwick    REG_SZ    \"C:\\T\\tarnwick.exe\"\r\n", 0, true},
        {"    TARNWICK    REG_SZ    \"D:\\elsewhere\\panel.exe\"\r\n", 0, true},
        {"ERROR: The system was unable to find the specified registry key or value. Tarnwick\r\n", 1, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        stubs.add(QStringLiteral("reg"), Stub{c.out, c.exitCode});
        EXPECT_EQ(runTask(backend->isAutoStartEnabled()), c.enabled) << c.out.constData();
    }
    EXPECT_EQ(stubs.calls(QStringLiteral("reg")).first(), (QStringList{"query", kRunKey, "/v", "Tarnwick"}));
}

TEST_F(WindowsBackendTest, SetAutoStartAddsTheQuotedPanelPathOrDeletesTheValue)
{
    stubs.add(QStringLiteral("reg"), Stub{"The operation completed successfully.\r\n", 0});
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    backend->setAutoStartProgram(QStringLiteral("/opt/Tarnwick Panel/tarnwick"));
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    EXPECT_TRUE(runTask(backend->setAutoStart(false)));
    const QList<QStringList> calls = stubs.calls(QStringLiteral("reg"));
    ASSERT_EQ(calls.size(), 3);
    const QString self = '"' + QCoreApplication::applicationFilePath() + '"';
    EXPECT_EQ(calls[0], (QStringList{"add", kRunKey, "/v", "Tarnwick", "/t", "REG_SZ", "/d", self, "/f"}));
    EXPECT_EQ(calls[1], (QStringList{"add", kRunKey, "/v", "Tarnwick", "/t", "REG_SZ", "/d",
                                     "\"/opt/Tarnwick Panel/tarnwick\"", "/f"}));
    EXPECT_EQ(calls[2], (QStringList{"delete", kRunKey, "/v", "Tarnwick", "/f"}));

    // Deleting a value that is not there fails, and so answers no.
    stubs.add(QStringLiteral("reg"), Stub{"ERROR: The system was unable to find the specified registry key or value.\r\n", 1});
    EXPECT_FALSE(runTask(backend->setAutoStart(false)));
}
