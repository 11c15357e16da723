// SPDX-License-Identifier: MIT
// `tarnwickctl findings --follow` against a real log that is appended to,
// emptied and rotated while it runs, and its ways of ending.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>
#include <optional>

using Json = nlohmann::json;

namespace {

QByteArray line(const char* source, const char* severity, const char* title)
{
    return QByteArray(R"({"ts_unix":1714557600,"source":")") + source + R"(","severity":")" + severity
         + R"(","title":")" + title + R"(","detail":"first\nsecond"})" + '\n';
}

bool append(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::Append)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | mode) && f.write(bytes) == bytes.size();
}

bool waitUntil(const std::function<bool()>& cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// A running `tarnwickctl --data-dir DIR ARGS`, read line by line.
class Follow {
public:
    Follow(const QString& dir, const QStringList& args)
    {
        m_proc.setStandardInputFile(QProcess::nullDevice());
        m_proc.start(QStringLiteral(TARNWICKCTL_PATH), QStringList{QStringLiteral("--data-dir"), dir} + args);
        EXPECT_TRUE(m_proc.waitForStarted(10000));
    }
    ~Follow()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }

    // The next whole line of its output within `ms`; nullopt after that.
    std::optional<QByteArray> nextLine(int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const qsizetype nl = m_buffer.indexOf('\n');
            if (nl >= 0) {
                const QByteArray l = m_buffer.left(nl);
                m_buffer.remove(0, nl + 1);
                m_lines.append(l);
                return l;
            }
            const qint64 left = ms - t.elapsed();
            if (left <= 0 || m_proc.state() == QProcess::NotRunning)
                return std::nullopt;
            m_proc.waitForReadyRead(int(left));
            m_buffer += m_proc.readAllStandardOutput();
        }
    }

    // The title of the next JSON line; empty when none came or it is no
    // JSON object.
    std::string nextTitle(int ms = 5000)
    {
        const auto l = nextLine(ms);
        if (!l)
            return {};
        const Json j = Json::parse(l->toStdString(), nullptr, false);
        EXPECT_TRUE(j.is_object()) << "not a JSON object: " << l->toStdString();
        return j.is_object() ? j.value("title", "") : std::string();
    }

    // Sends `signal` and answers the exit code, or -1 when it did not exit
    // normally within 5 s.
    int stop(int signal)
    {
        ::kill(pid_t(m_proc.processId()), signal);
        if (!m_proc.waitForFinished(5000) || m_proc.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_proc.exitCode();
    }

    QByteArray stderrText() { return m_proc.readAllStandardError(); }

    // Bytes the process has read from files so far.
    qint64 bytesRead() const
    {
        QFile io(QStringLiteral("/proc/%1/io").arg(m_proc.processId()));
        if (!io.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& l : io.readAll().split('\n')) {
            if (l.startsWith("rchar:"))
                return l.mid(6).trimmed().toLongLong();
        }
        return -1;
    }

private:
    QProcess m_proc;
    QByteArray m_buffer;
    QList<QByteArray> m_lines;
};

class FindingsFollow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString dir() const { return m_dir.path(); }
    QString log() const { return m_dir.filePath(QStringLiteral("Tarnwick.log.jsonl")); }

    QTemporaryDir m_dir;
};

TEST_F(FindingsFollow, StreamsEveryNewFindingAcrossEmptyingAndRotation)
{
    ASSERT_TRUE(append(log(), line("Process", "high", "old") + "not json\n" + line("Network", "low", "tail 1")
                                  + line("System", "info", "tail 2")));
    Follow f(dir(), {QStringLiteral("--json"), QStringLiteral("findings"), QStringLiteral("--follow"), QStringLiteral("--limit"),
                     QStringLiteral("2")});
    // The newest two of the tail, oldest first, as JSON lines.
    EXPECT_EQ(f.nextTitle(), "tail 1");
    EXPECT_EQ(f.nextTitle(), "tail 2");

    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(append(log(), line("Process", "critical", "appended")));
    EXPECT_EQ(f.nextTitle(1000), "appended");
    EXPECT_LT(t.elapsed(), 1000) << "a new finding shows within a second";

    // The panel empties the log in place; the engine goes on appending.
    ASSERT_TRUE(append(log(), {}, QIODevice::Truncate));
    ASSERT_TRUE(append(log(), line("Files", "high", "after emptying")));
    EXPECT_EQ(f.nextTitle(), "after emptying");

    // The engine rotates: a last line into the old file, the old file to
    // ".1", a new file.
    ASSERT_TRUE(append(log(), line("DNS", "medium", "before rotation")));
    ASSERT_TRUE(QFile::rename(log(), log() + QStringLiteral(".1")));
    ASSERT_TRUE(append(log(), line("Persistence", "high", "after rotation")));
    EXPECT_EQ(f.nextTitle(), "before rotation");
    EXPECT_EQ(f.nextTitle(), "after rotation");

    // Emptied and at once filled again past the old length: the follower
    // must not start reading in the middle of the new content.
    const QByteArray longer = line("Network", "high", "refilled, and longer than what was there before the emptying");
    ASSERT_TRUE(append(log(), longer + longer, QIODevice::Truncate));
    EXPECT_EQ(f.nextTitle(), "refilled, and longer than what was there before the emptying");
    EXPECT_EQ(f.nextTitle(), "refilled, and longer than what was there before the emptying");

    // A line written in two parts is printed once it is whole: the follower
    // reads the first part (its read count grows) before the rest comes.
    const QByteArray split = line("Process", "low", "written in two parts");
    const qint64 readBefore = f.bytesRead();
    ASSERT_TRUE(append(log(), split.left(20)));
    ASSERT_TRUE(waitUntil([&] { return f.bytesRead() >= readBefore + 20; }));
    ASSERT_TRUE(append(log(), split.mid(20)));
    EXPECT_EQ(f.nextTitle(), "written in two parts");

    EXPECT_EQ(f.stop(SIGINT), 0) << f.stderrText().toStdString();
}

TEST_F(FindingsFollow, WaitsForTheLogAndKeepsToTheSource)
{
    Follow f(dir(), {QStringLiteral("findings"), QStringLiteral("--follow"), QStringLiteral("--source"),
                     QStringLiteral("network")});
    ASSERT_TRUE(append(log(), line("Process", "high", "not this one") + line("Network", "high", "this one")));
    const auto first = f.nextLine();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->endsWith("  HIGH      Network      this one")) << first->toStdString();
    EXPECT_EQ(f.nextLine(), QByteArray("    first"));
    EXPECT_EQ(f.stop(SIGTERM), 0);
}

TEST_F(FindingsFollow, EndsWithSuccessOnEveryStop)
{
    ASSERT_TRUE(append(log(), line("System", "info", "one")));
    for (const int signal : {SIGINT, SIGTERM}) {
        Follow f(dir(), {QStringLiteral("--json"), QStringLiteral("findings"), QStringLiteral("--follow")});
        ASSERT_EQ(f.nextTitle(), "one"); // running and following
        EXPECT_EQ(f.stop(signal), 0) << strsignal(signal);
    }

    // The reader of a pipe goes away: the follower ends at once with 0, not
    // only when the next finding would be written.
    QProcess shell;
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("\"$0\" --data-dir \"$1\" findings --follow | head -n 1 >/dev/null; "
                                                      "echo \"status ${PIPESTATUS[0]}\""),
                 QStringLiteral(TARNWICKCTL_PATH), dir()});
    ASSERT_TRUE(shell.waitForFinished(10000)) << "still following after its reader left";
    EXPECT_EQ(shell.readAllStandardOutput(), QByteArray("status 0\n"));
}

} // namespace
