// SPDX-License-Identifier: MIT
// The responder against real processes and files of the Wine prefix.
#include "Responder.h"
#include "WinSystem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

using namespace tarnwick;
using namespace tarnwick::win;

namespace {

// A process that lives until killed: cmd waiting on its open input.
struct Sleeper {
    // cmd with /k and its input left open keeps running until the destructor kills it.
    QProcess p;
    Sleeper()
    {
        p.start(systemFolder() + QStringLiteral("\\cmd.exe"), {QStringLiteral("/q"), QStringLiteral("/k")});
        // The tests then assert the process is running rather than trusting this wait.
        p.waitForStarted(60'000);
    }
    // Kills and waits even when a test fails early, so no cmd process outlives the test.
    ~Sleeper()
    {
        p.kill();
        p.waitForFinished(60'000);
    }
};

} // namespace

TEST(Responder, ActsOnAProcessOnlyWhenItsStartTimeMatches)
{
    Sleeper s;
    ASSERT_EQ(s.p.state(), QProcess::Running);
    const qint64 pid = s.p.processId();
    // A start time of 0 would make the checks below meaningless, hence the assertion.
    const quint64 start = processStartTime(pid);
    ASSERT_NE(start, 0u);
    // A start time off by one stands for a different process that reused the pid.
    EXPECT_FALSE(Responder::actOnProcess(pid, start + 1, Responder::ProcessAction::terminate))
        << "another process's start time";
    EXPECT_FALSE(Responder::actOnProcess(pid, 0, Responder::ProcessAction::terminate)) << "an unknown start time";
    // The two refused calls must have left the process running.
    EXPECT_EQ(s.p.state(), QProcess::Running);
    EXPECT_TRUE(Responder::actOnProcess(pid, start, Responder::ProcessAction::terminate));
    ASSERT_TRUE(s.p.waitForFinished(60'000));
    // Exit code 1 is what the terminate action leaves on the process.
    EXPECT_EQ(s.p.exitCode(), 1);
    // The test's own pid with its real start time is still refused, for suspend as well.
    EXPECT_FALSE(Responder::actOnProcess(qint64(::GetCurrentProcessId()), processStartTime(::GetCurrentProcessId()),
                                         Responder::ProcessAction::suspend))
        << "never itself";
}

TEST(Responder, QuarantinesACopyWithItsHashAndRemovesTheOriginal)
{
    QTemporaryDir data;
    QTemporaryDir work;
    const QString victim = QDir::toNativeSeparators(work.filePath(QStringLiteral("dropper.exe")));
    // 100,000 bytes after a short header, so size and hash checks cover a file of some length.
    const QByteArray bytes = QByteArray("MZ payload ") + QByteArray(100'000, 'x');
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The test program's path is given as the engine's own program.
    Responder r(EngineData::atFolder(data.path()), QCoreApplication::applicationFilePath());
    QString action;
    ASSERT_TRUE(r.quarantine(victim, QStringLiteral("test"), &action));
    EXPECT_FALSE(QFile::exists(victim));
    // The action text must name the SHA-256 of the original content in hex.
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    EXPECT_TRUE(action.contains(sha)) << action.toStdString();
    const QList<QuarantineItem> items = EngineData::atFolder(data.path()).readQuarantine();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].originalPath, victim);
    EXPECT_EQ(items[0].size, bytes.size());
    // The copy lives at quarantine/<id>.bin under the data folder and holds the original bytes
    // unchanged.
    QFile bin(QDir(data.path() + QStringLiteral("/quarantine")).filePath(items[0].id + QStringLiteral(".bin")));
    ASSERT_TRUE(bin.open(QIODevice::ReadOnly));
    EXPECT_EQ(bin.readAll(), bytes);
}

TEST(Responder, NeverQuarantinesSystemFilesOrItsOwnProgramsWhateverTheirName)
{
    QTemporaryDir data;
    QTemporaryDir work;
    // The test program stands for the engine here.
    const QString self = QCoreApplication::applicationFilePath();
    const QString link = work.filePath(QStringLiteral("innocent.exe"));
    // A hard link under another name is the same file as the test program, so protection cannot
    // rest on the path or name alone.
    ASSERT_TRUE(::CreateHardLinkW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(link).utf16()),
                                  reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(self).utf16()), nullptr));
    Responder r(EngineData::atFolder(data.path()), self);
    struct Case {
        const char* name;
        QString path;
    } cases[] = {
        {"the engine", self},
        {"a hard link to the engine", link},
        {"a system program", systemFolder() + QStringLiteral("\\cmd.exe")},
    };
    for (const Case& c : cases) {
        QString action;
        ASSERT_TRUE(QFile::exists(c.path)) << c.name;
        EXPECT_TRUE(r.isProtected(c.path)) << c.name;
        // A protected file is refused and must still exist afterwards.
        EXPECT_FALSE(r.quarantine(c.path, QStringLiteral("test"), &action)) << c.name;
        EXPECT_TRUE(QFile::exists(c.path)) << c.name;
    }
    EXPECT_TRUE(EngineData::atFolder(data.path()).readQuarantine().isEmpty());
}

int main(int argc, char** argv)
{
    // The application object exists before the tests run, since they ask it for the program's own
    // path.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
