// SPDX-License-Identifier: MIT
// The Windows backend run against stand-in programs that record their
// arguments and print what a Windows machine would: shell scripts on Linux,
// Windows executables under Wine. The stubs stand in the backend's system
// folder, named as in System32.
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "windows/WindowsBackend.h"

#include "RunTask.h"
#include "StubPrograms.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;
using Stub = tarnwick::test::StubPrograms::Stub;

namespace {

// The Run key that the backend queries, adds to and deletes from through reg.exe.
const QString kRunKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
// The PowerShell expression passed after -Command to ask whether the current user holds the
// Administrator role; the backend reads the True or False it prints.
const QString kElevationQuery = QStringLiteral(
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)");

// Stub names are relative to the stubs folder, which the fixture passes as the system folder, so
// these follow the layout the backend looks up there.
const QString kTasklist = QStringLiteral("tasklist.exe");
const QString kTaskkill = QStringLiteral("taskkill.exe");
const QString kPowerShell = QStringLiteral("WindowsPowerShell/v1.0/powershell.exe");
const QString kReg = QStringLiteral("reg.exe");
// The engine image name: tasklist and taskkill filter on it, and its stub lives in the panel
// folder.
const QString kEngine = QStringLiteral("Tarnwick_engine.exe");

class WindowsBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine is a stub beside the "panel", so a launch is recorded too.
        stubs.add(kEngine, Stub{});
    }
    QString enginePath() const { return QDir::toNativeSeparators(stubs.path(kEngine)); }
    // Replaces the tasklist stub so the next calls print out and exit 0.
    void tasklistPrints(const QByteArray& out) { stubs.add(kTasklist, Stub{out, 0}); }
    // Replaces the PowerShell stub so the elevation query prints True or False with a Windows line
    // ending.
    void elevated(bool yes) { stubs.add(kPowerShell, Stub{yes ? "True\r\n" : "False\r\n", 0}); }
    std::unique_ptr<OsBackend> backendBeside(const QString& panelDir)
    {
        // The panel folder decides where the engine is looked for. The empty noProgramFiles folder
        // is passed as the second folder.
        return std::make_unique<WindowsBackend>(runner, panelDir, WindowsFolders{stubs.dir(), noProgramFiles.path()});
    }

    // Declared before backend, whose initialiser uses runner and stubs.dir(), so both must be
    // built first.
    test::StubPrograms stubs;
    QTemporaryDir noProgramFiles;
    QProcessRunner runner;
    std::unique_ptr<OsBackend> backend = backendBeside(stubs.dir());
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
    // Each case replaces the tasklist stub and runs one query, so the six cases record six calls.
    for (const Case& c : cases) {
        stubs.add(kTasklist, Stub{c.out, c.exitCode});
        EXPECT_EQ(runTask(backend->engineRunning()), c.running) << c.out.constData();
    }
    const QList<QStringList> calls = stubs.calls(kTasklist);
    ASSERT_EQ(calls.size(), qsizetype(std::size(cases)));
    // The filter names the image exactly and /NH drops the column headers. The cases show that the
    // match ignores case but needs the .exe suffix, and that the INFO line counts as not running.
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
    // Output is trimmed and compared to true without regard to case, so "True False" and an error
    // text both give false.
    for (const Case& c : cases) {
        stubs.add(kPowerShell, Stub{c.out, 0});
        EXPECT_EQ(runTask(backend->isElevated()), c.elevated) << c.out.constData();
    }
    EXPECT_EQ(stubs.calls(kPowerShell).first(),
              (QStringList{"-NoProfile", "-Command", kElevationQuery}));
}

TEST_F(WindowsBackendTest, OnlyTheSystemFolderIsSearchedAndMissingProgramsCountAsNo)
{
    // Decoys that answer as a running engine, an elevated shell, a set Run
    // key and an accepting server would, in the working folder and first on
    // PATH, where Windows looks for a program named without a path. The
    // system folder holds none of the programs.
    test::StubPrograms decoys;
    // One line holding what each check would accept: the engine image name, True, Tarnwick and an
    // id key.
    const QByteArray yes = "Tarnwick_engine.exe True Tarnwick {\"id\":\"x\"}\r\n";
    QStringList names{kTasklist, kTaskkill, QStringLiteral("powershell.exe"), kReg, QStringLiteral("curl.exe")};
    // Off Windows the shell stubs are also added without .exe, so a lookup by bare name would find
    // them as well.
    if (hostOs() != OsKind::Windows) {
        // Iterates over a copy because the loop appends to names.
        for (const QString& name : QStringList(names))
            names.append(QFileInfo(name).completeBaseName());
    }
    for (const QString& name : names)
        decoys.add(name, Stub{yes, 0});
    const QString oldCurrent = QDir::currentPath();
    // The working folder is switched to the decoys, so a program named without a path would be
    // found there.
    ASSERT_TRUE(QDir::setCurrent(decoys.dir()));

    GuardConfig push;
    push.ntfyTopic = QStringLiteral("t");
    const bool answers[] = {
        runTask(backend->engineRunning()),
        runTask(backend->isElevated()),
        runTask(backend->startEngine()), // the elevated start cannot be launched
        runTask(backend->stopEngine()),
        runTask(backend->isAutoStartEnabled()),
        runTask(backend->setAutoStart(true)),
        runTask(backend->setAutoStart(false)),
        runTask(backend->sendTestPush(push)),
    };
    // Restored before the checks, so a failed expectation does not leave the folder changed for
    // later tests.
    QDir::setCurrent(oldCurrent);
    // The stub folder holds only the engine, so every operation, including a test push with topic
    // t, must answer no.
    for (const bool answer : answers)
        EXPECT_FALSE(answer);
    // No decoy recorded a call, so none of the eight operations ran a program from outside the
    // system folder.
    for (const QString& name : names)
        EXPECT_TRUE(decoys.calls(name).isEmpty()) << name.toStdString();
}

TEST_F(WindowsBackendTest, StartWhenAlreadyRunningLaunchesNothingAndAsksNoElevation)
{
    tasklistPrints("Tarnwick_engine.exe 4120 Console\r\n");
    elevated(true);
    // Start succeeds when tasklist already shows the engine, with no elevation query and no
    // launch.
    EXPECT_TRUE(runTask(backend->startEngine()));
    EXPECT_TRUE(stubs.calls(kPowerShell).isEmpty());
    EXPECT_TRUE(stubs.calls(kEngine).isEmpty());
}

TEST_F(WindowsBackendTest, ElevatedStartLaunchesTheEngineWithRun)
{
    tasklistPrints("INFO: No tasks are running which match the specified criteria.\r\n");
    elevated(true);
    EXPECT_TRUE(runTask(backend->startEngine()));
    // When elevated, the engine is launched directly with the single argument run; the wait gives
    // the launched stub time to record its call.
    EXPECT_EQ(stubs.waitForCalls(kEngine, 1),
              (QList<QStringList>{{"run"}}));
}

TEST_F(WindowsBackendTest, UnelevatedStartGoesThroughTheConsentPrompt)
{
    tasklistPrints("");
    elevated(false);
    EXPECT_TRUE(runTask(backend->startEngine()));
    // First comes the elevation query, then a hidden PowerShell running Start-Process with -Verb
    // RunAs on the single-quoted engine path.
    const QList<QStringList> calls = stubs.waitForCalls(kPowerShell, 2);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], (QStringList{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                     "Start-Process -FilePath '" + enginePath()
                                         + "' -ArgumentList 'run' -Verb RunAs -WindowStyle Hidden"}));
    EXPECT_TRUE(stubs.calls(kEngine).isEmpty());
}

TEST_F(WindowsBackendTest, StartWithoutAnEngineFileRunsNothing)
{
    QTemporaryDir empty;
    // A panel folder with no engine file in it.
    auto lonely = backendBeside(empty.path());
    tasklistPrints("");
    elevated(true);
    // Start fails before any tasklist or PowerShell call.
    EXPECT_FALSE(runTask(lonely->startEngine()));
    EXPECT_TRUE(stubs.calls(kTasklist).isEmpty());
    EXPECT_TRUE(stubs.calls(kPowerShell).isEmpty());
}

TEST_F(WindowsBackendTest, RemembersTheEnginePathAfterTheFileIsGone)
{
    tasklistPrints("");
    // The path is found while the file exists; after the file is removed, both engineExePath and
    // cachedEnginePath keep returning it.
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
    // Single quotes, including the two typographic ones, are doubled inside the literal. $(...)
    // and double quotes stay as typed, since a single-quoted PowerShell string is not expanded.
    for (const Case& c : cases) {
        EXPECT_EQ(WindowsBackend::elevatedStartCommand(c.path),
                  "Start-Process -FilePath " + c.literal + " -ArgumentList 'run' -Verb RunAs -WindowStyle Hidden");
    }
}

TEST_F(WindowsBackendTest, StopKillsByImageNameDirectlyOrThroughTheConsentPrompt)
{
    stubs.add(kTaskkill, Stub{});
    elevated(true);
    // When elevated, taskkill runs directly and forcibly ends the process by image name.
    EXPECT_TRUE(runTask(backend->stopEngine()));
    EXPECT_EQ(stubs.waitForCalls(kTaskkill, 1),
              (QList<QStringList>{{"/F", "/IM", "Tarnwick_engine.exe"}}));

    elevated(false);
    EXPECT_TRUE(runTask(backend->stopEngine()));
    // The record survives elevated(false) replacing the stub, so the first stop's elevation query
    // is counted too.
    const QList<QStringList> calls = stubs.waitForCalls(kPowerShell, 3);
    ASSERT_EQ(calls.size(), 3); // two elevation tests, then the launch
    // When not elevated, Start-Process runs taskkill with RunAs, passing its three arguments as a
    // comma-separated list of single-quoted strings.
    EXPECT_EQ(calls[2], (QStringList{"-NoProfile", "-WindowStyle", "Hidden", "-Command",
                                     "Start-Process -FilePath '" + QDir::toNativeSeparators(stubs.path(kTaskkill))
                                         + "' -ArgumentList '/F','/IM','Tarnwick_engine.exe' -Verb RunAs -WindowStyle Hidden"}));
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
    // Enabled needs both exit 0 and the value name, in any case. The error line names Tarnwick but
    // exits 1, and empty output exits 0 without the name.
    for (const Case& c : cases) {
        stubs.add(kReg, Stub{c.out, c.exitCode});
        EXPECT_EQ(runTask(backend->isAutoStartEnabled()), c.enabled) << c.out.constData();
    }
    EXPECT_EQ(stubs.calls(kReg).first(), (QStringList{"query", kRunKey, "/v", "Tarnwick"}));
}

TEST_F(WindowsBackendTest, SetAutoStartAddsTheQuotedPanelPathOrDeletesTheValue)
{
    stubs.add(kReg, Stub{"The operation completed successfully.\r\n", 0});
    // With no program set, the Run value points at the running executable, quoted.
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    // From here on the given path is used, converted to native separators and quoted so a path
    // with spaces stays whole.
    backend->setAutoStartProgram(QStringLiteral("C:/Program Files/Tarnwick Panel/tarnwick.exe"));
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    EXPECT_TRUE(runTask(backend->setAutoStart(false)));
    const QList<QStringList> calls = stubs.calls(kReg);
    ASSERT_EQ(calls.size(), 3);
    const QString self = '"' + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + '"';
    EXPECT_EQ(calls[0], (QStringList{"add", kRunKey, "/v", "Tarnwick", "/t", "REG_SZ", "/d", self, "/f"}));
    EXPECT_EQ(calls[1], (QStringList{"add", kRunKey, "/v", "Tarnwick", "/t", "REG_SZ", "/d",
                                     '"' + QDir::toNativeSeparators("C:/Program Files/Tarnwick Panel/tarnwick.exe") + '"',
                                     "/f"}));
    // Disabling deletes the value with /f, so reg does not ask for confirmation.
    EXPECT_EQ(calls[2], (QStringList{"delete", kRunKey, "/v", "Tarnwick", "/f"}));

    // Deleting a value that is not there fails, and so answers no.
    stubs.add(kReg, Stub{"ERROR: The system was unable to find the specified registry key or value.\r\n", 1});
    EXPECT_FALSE(runTask(backend->setAutoStart(false)));
}
