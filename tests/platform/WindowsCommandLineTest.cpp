// SPDX-License-Identifier: MIT
// Windows only: the command line of every system program exactly as
// Windows hands it to the program (GetCommandLineW), recorded by stub
// executables in a system folder whose path holds a space. What matters is
// the quoting: each argument must reach the program whole, the Run key's
// data with its quotes, and PowerShell's command text as one argument.
#include "QProcessRunner.h"
#include "windows/WindowsBackend.h"

#include "RunTask.h"
#include "StubPrograms.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;
using Stub = tarnwick::test::StubPrograms::Stub;

namespace {

const QString kPowerShell = QStringLiteral("Windows Folder/System32/WindowsPowerShell/v1.0/powershell.exe");

class WindowsCommandLine : public ::testing::Test {
protected:
    // The program as Windows shows it first on the line: quoted, since the
    // folder has a space.
    QString program(const QString& name) const { return '"' + QDir::toNativeSeparators(stubs.path(name)) + '"'; }
    QString system() const { return stubs.path(QStringLiteral("Windows Folder/System32")); }
    WindowsBackend backendBeside(const QString& panelDir)
    {
        return WindowsBackend(runner, panelDir, WindowsFolders{system(), stubs.path(QStringLiteral("Program Files"))});
    }
    void elevated(bool yes) { stubs.add(kPowerShell, Stub{yes ? "True\r\n" : "False\r\n", 0}); }

    test::StubPrograms stubs;
    QProcessRunner runner;
};

} // namespace

TEST_F(WindowsCommandLine, TasklistAndTaskkill)
{
    const QString tasklist = QStringLiteral("Windows Folder/System32/tasklist.exe");
    const QString taskkill = QStringLiteral("Windows Folder/System32/taskkill.exe");
    stubs.add(tasklist, Stub{"Tarnwick_engine.exe 4120 Console\r\n", 0});
    stubs.add(taskkill, Stub{});
    elevated(true);
    WindowsBackend backend = backendBeside(stubs.dir());
    EXPECT_TRUE(runTask(backend.engineRunning()));
    EXPECT_TRUE(runTask(backend.stopEngine()));
    ASSERT_EQ(stubs.waitForCalls(taskkill, 1).size(), 1);
    EXPECT_EQ(stubs.commandLines(tasklist),
              QStringList{program(tasklist) + R"(  /FI "IMAGENAME eq Tarnwick_engine.exe" /NH)"});
    EXPECT_EQ(stubs.commandLines(taskkill), QStringList{program(taskkill) + R"(  /F /IM Tarnwick_engine.exe)"});
}

TEST_F(WindowsCommandLine, PowerShellElevationTestAndElevatedStartOfAPathWithASpaceAndAQuote)
{
    const QString panelDir = stubs.path(QStringLiteral("O'Brien Tools"));
    const QString engine = QStringLiteral("O'Brien Tools/Tarnwick_engine.exe");
    stubs.add(engine, Stub{});
    stubs.add(QStringLiteral("Windows Folder/System32/tasklist.exe"), Stub{"INFO: No tasks are running.\r\n", 0});
    elevated(false);
    WindowsBackend backend = backendBeside(panelDir);
    EXPECT_TRUE(runTask(backend.startEngine()));
    ASSERT_EQ(stubs.waitForCalls(kPowerShell, 2).size(), 2);

    const QString enginePath = QDir::toNativeSeparators(stubs.path(engine));
    QString literal = enginePath;
    literal.replace(QLatin1Char('\''), QLatin1String("''"));
    EXPECT_EQ(stubs.commandLines(kPowerShell),
              (QStringList{
                  program(kPowerShell)
                      + "  -NoProfile -Command ([Security.Principal.WindowsPrincipal][Security.Principal."
                        "WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)",
                  program(kPowerShell) + "  -NoProfile -WindowStyle Hidden -Command \"Start-Process -FilePath '"
                      + literal + "' -ArgumentList 'run' -Verb RunAs -WindowStyle Hidden\"",
              }));
    // PowerShell gets the command text as one argument, the path inside it whole.
    EXPECT_EQ(stubs.calls(kPowerShell).last().last(),
              "Start-Process -FilePath '" + literal + "' -ArgumentList 'run' -Verb RunAs -WindowStyle Hidden");
    EXPECT_TRUE(stubs.calls(engine).isEmpty());
}

TEST_F(WindowsCommandLine, ElevatedStopThroughPowerShell)
{
    elevated(false);
    WindowsBackend backend = backendBeside(stubs.dir());
    EXPECT_TRUE(runTask(backend.stopEngine()));
    ASSERT_EQ(stubs.waitForCalls(kPowerShell, 2).size(), 2);
    const QString taskkill = QDir::toNativeSeparators(stubs.path(QStringLiteral("Windows Folder/System32/taskkill.exe")));
    EXPECT_EQ(stubs.commandLines(kPowerShell).last(),
              program(kPowerShell) + "  -NoProfile -WindowStyle Hidden -Command \"Start-Process -FilePath '" + taskkill
                  + "' -ArgumentList '/F','/IM','Tarnwick_engine.exe' -Verb RunAs -WindowStyle Hidden\"");
}

TEST_F(WindowsCommandLine, RunKeyQueryAddAndDelete)
{
    const QString reg = QStringLiteral("Windows Folder/System32/reg.exe");
    stubs.add(reg, Stub{"    Tarnwick    REG_SZ    \"C:\\Program Files\\Tarnwick\\tarnwick.exe\"\r\n", 0});
    WindowsBackend backend = backendBeside(stubs.dir());
    backend.setAutoStartProgram(QStringLiteral("C:/Program Files/Tarnwick/tarnwick.exe"));
    EXPECT_TRUE(runTask(backend.isAutoStartEnabled()));
    EXPECT_TRUE(runTask(backend.setAutoStart(true)));
    EXPECT_TRUE(runTask(backend.setAutoStart(false)));
    const QString key = QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)");
    EXPECT_EQ(stubs.commandLines(reg),
              (QStringList{
                  program(reg) + "  query " + key + " /v Tarnwick",
                  program(reg) + "  add " + key
                      + R"( /v Tarnwick /t REG_SZ /d "\"C:\Program Files\Tarnwick\tarnwick.exe\"" /f)",
                  program(reg) + "  delete " + key + " /v Tarnwick /f",
              }));
    // reg gets the data with its quotes, so the path with a space starts at login.
    EXPECT_EQ(stubs.calls(reg)[1][7], QStringLiteral(R"("C:\Program Files\Tarnwick\tarnwick.exe")"));
}

TEST_F(WindowsCommandLine, Curl)
{
    const QString curl = QStringLiteral("Windows Folder/System32/curl.exe");
    Stub answer{R"({"id":"hX9pQ2","event":"message"})", 0};
    answer.keepStdIn = true;
    stubs.add(curl, answer);
    WindowsBackend backend = backendBeside(stubs.dir());
    GuardConfig config;
    config.ntfyServer = QStringLiteral("https://ntfy.example//");
    config.ntfyTopic = QStringLiteral(" alerts-42 ");
    EXPECT_TRUE(runTask(backend.sendTestPush(config)));
    EXPECT_EQ(stubs.commandLines(curl), QStringList{program(curl) + R"(  -q --proto =http,https -s --max-time 8 --config -)"});
    // The topic is a secret: it reaches curl on its input, never on a
    // command line every local user can read; so do the headers and body.
    EXPECT_EQ(stubs.stdIn(curl), QByteArray("url = \"https://ntfy.example/alerts-42\"\n"
                                            "header = \"Title: Tarnwick test alert\"\n"
                                            "header = \"Priority: high\"\n"
                                            "header = \"Tags: white_check_mark\"\n"
                                            "data-raw = \"If you can read this on your phone, Tarnwick phone alerts are working.\"\n"));
}
