// SPDX-License-Identifier: MIT
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "linux/XdgAutostart.h"

#include "RunTask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

// Reads an Exec= program back the way a desktop does: the string escapes
// first, then %% and the quoting.
QString execProgram(const QString& value)
{
    // First pass undoes the string escapes: a backslash before n, t, r or s gives newline, tab, CR
    // or space, before anything else gives that character, so "\\\\" reads as one backslash; a
    // lone backslash at the very end stays.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            text += next == 'n' ? QChar('\n') : next == 't' ? QChar('\t') : next == 'r' ? QChar('\r')
                  : next == 's' ? QChar(' ') : next;
        } else {
            text += value[i];
        }
    }
    // Only after the escapes is "%%" folded to "%", matching the order a desktop applies them in.
    text.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // The program must be one double-quoted argument; anything else returns an empty string, which
    // can never equal a test program, so the round trip fails.
    if (text.size() < 2 || !text.startsWith('"') || !text.endsWith('"'))
        return {};
    QString program;
    // Inside the quotes a backslash takes the next character literally; a bare quote, backtick or
    // dollar returns empty, since the writer must have escaped it.
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"' || text[i] == '`' || text[i] == '$')
            return {}; // must have been escaped
        program += text[i];
    }
    return program;
}

// Each test gets a fresh temporary folder as XDG_CONFIG_HOME, so the Posix backend's entry lands
// in config/autostart/Tarnwick.desktop and never touches the real user's autostart folder.
class LinuxAutostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        // Set before each test body so every backend call in it resolves the entry under the
        // temporary folder; TearDown unsets it so later tests do not inherit it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }

    QString entryPath() const { return config.path() + QStringLiteral("/autostart/Tarnwick.desktop"); }
    // Gives an empty array when the entry is missing or unreadable, so tests can call contains
    // without checking that the file exists.
    QByteArray entry() const
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeEntry(const QByteArray& text)
    {
        // The autostart folder does not exist in a fresh temporary folder, so it is made before
        // the entry is written; opening WriteOnly truncates, so each call replaces the whole
        // entry.
        QDir().mkpath(config.path() + QStringLiteral("/autostart"));
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir config;
    QProcessRunner runner;
    std::unique_ptr<OsBackend> backend = makeOsBackend(runner, OsKind::Posix);
};

} // namespace

TEST_F(LinuxAutostart, EnableWritesAnEntryForThePanelAndDisableRemovesIt)
{
    EXPECT_FALSE(runTask(backend->isAutoStartEnabled()));
    backend->setAutoStartProgram(QStringLiteral("/opt/Tarnwick Panel/tarnwick"));
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    EXPECT_TRUE(runTask(backend->isAutoStartEnabled()));
    const QByteArray text = entry();
    // Each expected key is matched with newlines on both sides, so only a whole line counts, not a
    // fragment of another value.
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nName=Tarnwick\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Tarnwick Panel/tarnwick\"\n"));

    // Enabling again replaces the entry with the current program.
    backend->setAutoStartProgram(QStringLiteral("/usr/bin/tarnwick"));
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    EXPECT_TRUE(entry().contains("\nExec=\"/usr/bin/tarnwick\"\n"));

    EXPECT_TRUE(runTask(backend->setAutoStart(false)));
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(runTask(backend->isAutoStartEnabled()));
    // Nothing left to remove: no, and the switch shows off, which is right.
    EXPECT_FALSE(runTask(backend->setAutoStart(false)));
}

TEST_F(LinuxAutostart, DefaultProgramIsTheRunningExecutable)
{
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    // Without setAutoStartProgram the entry names the test binary itself, quoted the same way
    // execQuoted quotes it.
    EXPECT_TRUE(entry().contains("\nExec=" + xdg::execQuoted(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
}

TEST_F(LinuxAutostart, EntryCountsOnlyWhenItNamesTheProductAndIsNotHidden)
{
    struct Case {
        QByteArray text;
        bool enabled;
    } const cases[] = {
        {"[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=\"/usr/bin/tarnwick\"\n", true},
        {"[Desktop Entry]\nName=Something else\nExec=/usr/bin/other\n", false},
        {"[Desktop Entry]\nName=Tarnwick\nExec=\"/usr/bin/tarnwick\"\nHidden=true\n", false},
        {"[Desktop Entry]\nName=Tarnwick\nExec=\"/usr/bin/tarnwick\"\nHidden=false\n", true},
        {"", false},
    };
    // All cases reuse one file, each overwriting the last: a different Name, Hidden=true or an
    // empty file reads as disabled, while Hidden=false still counts as enabled.
    for (const Case& c : cases) {
        writeEntry(c.text);
        EXPECT_EQ(runTask(backend->isAutoStartEnabled()), c.enabled) << c.text.constData();
    }
}

TEST_F(LinuxAutostart, FallsBackToDotConfigWithoutAnAbsoluteXdgConfigHome)
{
    QTemporaryDir home;
    // HOME is changed for the whole process, so it is saved here and put back at the end; the
    // EXPECTs in between do not return early, so the restore always runs.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // A null array stands for an unset variable and the second value is relative; both must fall
    // back to HOME/.config.
    for (const QByteArray& xdg : {QByteArray(), QByteArray("relative/config")}) {
        if (xdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(xdg::autostartFile(), home.path() + QStringLiteral("/.config/autostart/Tarnwick.desktop"));
    }
    // XDG_CONFIG_HOME is still the relative value here, so the file must appear under the
    // temporary HOME; TearDown unsets the variable afterwards.
    EXPECT_TRUE(runTask(backend->setAutoStart(true)));
    EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/.config/autostart/Tarnwick.desktop")));
    qputenv("HOME", oldHome);
}

TEST_F(LinuxAutostart, UnwritableFolderAnswersNo)
{
    // A regular file where the autostart folder belongs makes writing the entry fail; setAutoStart
    // must answer false and nothing may read as enabled.
    QFile blocker(config.path() + QStringLiteral("/autostart")); // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(runTask(backend->setAutoStart(true)));
    EXPECT_FALSE(runTask(backend->isAutoStartEnabled()));
}

TEST(DesktopExecQuoting, ProgramReadsBackUnchanged)
{
    const QString programs[] = {
        "/usr/bin/tarnwick",
        "/opt/My Apps/tarnwick",
        "/opt/$(reboot)/`id`/tarnwick",
        "/opt/\"quoted\"/back\\slash/tarnwick",
        "/opt/100%/%f/tarnwick",
        "/opt/new\nline/tab\there/tarnwick",
        "/opt/semi;colon|pipe&amp'single'/tarnwick",
    };
    // Each path must come back unchanged through execQuoted and the desktop-style reader; on
    // failure the quoted form is printed. Traced for /a\b$c%d: the string escapes turn four
    // backslashes into two and "\\$" into "\$", "%%" becomes "%", and the quoting pass then gives
    // /a\b$c%d.
    for (const QString& program : programs)
        EXPECT_EQ(execProgram(xdg::execQuoted(program)), program) << xdg::execQuoted(program).toStdString();
    // One spelled out: a literal backslash takes four in the file.
    EXPECT_EQ(xdg::execQuoted(QStringLiteral("/a\\b$c%d")), QStringLiteral("\"/a\\\\\\\\b\\\\$c%%d\""));
}
