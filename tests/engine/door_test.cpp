// SPDX-License-Identifier: MIT
// tarnwick-apply, run as the program pkexec would run: the request on its
// standard input, the folder given with --data-dir (root only).
#include "Alert.h"
#include "GuardConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

// code stays -1 unless a process result is filled in; out and err hold the program's standard
// output and error.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

class Door : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the door runs only as root";
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(dir()));
        // 0755 keeps the folder writable by root alone; the last test shows other modes or owners
        // are refused.
        ASSERT_EQ(::chmod(QFile::encodeName(dir()).constData(), 0755), 0);
    }

    QString dir() const { return m_tmp.filePath(QStringLiteral("data")); }
    QString file(const char* name) const { return dir() + QLatin1Char('/') + QLatin1String(name); }

    // The request goes to standard input, and closing the write channel gives the program end of
    // input.
    Outcome apply(const QByteArray& request, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
              QStringList args = {})
    {
        // An empty list means the default --data-dir for the fixture's folder, so a test can
        // replace the arguments but not pass none.
        if (args.isEmpty())
            args = {QStringLiteral("--data-dir"), dir()};
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TARNWICK_APPLY_BIN), args);
        EXPECT_TRUE(p.waitForStarted(30000));
        p.write(request);
        p.closeWriteChannel();
        // EXPECT rather than ASSERT because the helper returns a value; a timeout still returns
        // whatever the process reports.
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // A missing or unreadable file reads as empty bytes.
    QByteArray read(const char* name) const
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void put(const char* name, const QByteArray& bytes)
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QList<Alert> log() const { return readAlerts(file("Tarnwick.log.jsonl")); }

    QTemporaryDir m_tmp;
};

// Splices the bytes in unescaped, so config must already be a JSON value.
QByteArray setConfig(const QByteArray& config)
{
    return R"({"action":"set-config","config":)" + config + "}";
}

TEST_F(Door, SavesAConfigurationAndSaysWhoChangedWhatAndWhatGotWeaker)
{
    GuardConfig before;
    before.autoResponseEnabled = true;
    ASSERT_TRUE(writeConfig(file("Tarnwick.config.json"), before));

    // A harmless change, with a key this version does not know, kept.
    QByteArray cfg = before.toJson();
    // Relies on toJson writing the empty topic exactly as "\"ntfy_topic\": \"\"". Any other
    // spacing makes the replace do nothing, and the later checks fail.
    cfg.replace("\"ntfy_topic\": \"\"", "\"ntfy_topic\": \"alerts\", \"x_future\": 7");
    Outcome r = apply(setConfig(cfg));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    auto saved = GuardConfig::fromJson(read("Tarnwick.config.json").toStdString());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->ntfyTopic, QStringLiteral("alerts"));
    // The key unknown to GuardConfig survives into the saved file.
    EXPECT_TRUE(read("Tarnwick.config.json").contains("\"x_future\": 7"));
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].severity, Severity::info);
    EXPECT_EQ(log()[0].title, QStringLiteral("Configuration changed by root"));
    EXPECT_TRUE(log()[0].detail.contains(QStringLiteral("Changed: ntfy_topic, x_future"))) << log()[0].detail.toStdString();

    // Responses off and a game process added: weaker, so medium, and each
    // weakening named.
    GuardConfig weaker = *saved;
    weaker.autoResponseEnabled = false;
    // Adding a game process counts as a weakening, like turning responses off.
    weaker.gameProcesses << QStringLiteral("bash");
    r = apply(setConfig(weaker.toJson()));
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_EQ(log().size(), 2);
    const QList<Alert> entries = log();
    const Alert& a = entries[1];
    EXPECT_EQ(a.severity, Severity::medium);
    EXPECT_EQ(a.title, QStringLiteral("Protection weakened by root"));
    EXPECT_TRUE(a.detail.contains(QStringLiteral("Weakened: auto_response_enabled: on -> off"))) << a.detail.toStdString();
    EXPECT_TRUE(a.detail.contains(QStringLiteral("game_processes adds"))) << a.detail.toStdString();
}

TEST_F(Door, RefusesBadRequestsAndChangesNothing)
{
    const QByteArray original = GuardConfig{}.toJson();
    put("Tarnwick.config.json", original);
    // 100000 nested arrays, to be refused for depth rather than parsed.
    const QByteArray deep = "{\"action\":\"set-config\",\"config\":{\"watch_dirs\":" + QByteArray(100000, '[')
                            + QByteArray(100000, ']') + "}}";
    const struct {
        const char* name;
        QByteArray request;
        const char* says;
    } cases[] = {
        {"notJson", "set everything off", "not a JSON object"},
        {"deep", deep, "nest"},
        {"tooLarge", setConfig("{\"ntfy_topic\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}"), "larger than"},
        {"unknownAction", R"({"action":"run","command":"sh"})", "unknown action"},
        {"configNotObject", R"({"action":"set-config","config":"off"})", "no configuration object"},
        {"configWrongType", setConfig(R"({"ransomware_burst_count":"many"})"), "not valid"},
        {"idWithFolder", R"({"action":"quarantine-delete","id":"../Tarnwick.config"})", "not a quarantine item"},
        {"idMissing", R"({"action":"quarantine-delete","id":"nothere"})", "holds no item"},
    };
    // Every case must exit with 1, say the expected phrase on standard error (any case), and leave
    // the configuration byte for byte as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = apply(c.request);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says), Qt::CaseInsensitive)) << r.err.toStdString();
        EXPECT_EQ(read("Tarnwick.config.json"), original);
    }
    // No refused request adds a line to the log.
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(Door, EmptiesTheLogLeavingWhoDidItAndNeverWritesThroughALink)
{
    put("Tarnwick.log.jsonl", "{\"ts\":1,\"title\":\"Reverse shell\",\"severity\":\"CRITICAL\"}\n");
    Outcome r = apply(R"({"action":"clear-log"})");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Only the door's own entry remains after emptying.
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].title, QStringLiteral("Log emptied by root"));
    EXPECT_EQ(log()[0].severity, Severity::medium);

    // A link put at the log's name leads nowhere: its target stays whole.
    const QString target = m_tmp.filePath(QStringLiteral("elsewhere"));
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep me\n");
    t.close();
    ASSERT_TRUE(QFile::remove(file("Tarnwick.log.jsonl")));
    ASSERT_TRUE(QFile::link(target, file("Tarnwick.log.jsonl")));
    r = apply(R"({"action":"clear-log"})");
    // With a link at the log's name the request fails with 1.
    EXPECT_EQ(r.code, 1);
    QFile again(target);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("keep me\n"));
}

// Only the .bin and .json of the given id go; a neighbour with a longer id sharing the prefix
// stays.
TEST_F(Door, DeletesAQuarantinedItemByItsIdOnly)
{
    ASSERT_TRUE(QDir().mkpath(file("quarantine")));
    put("quarantine/abc-1.bin", "MZ");
    put("quarantine/abc-1.json", "{}");
    put("quarantine/abc-2.bin", "MZ");
    const Outcome r = apply(R"({"action":"quarantine-delete","id":"abc-1"})");
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(file("quarantine/abc-1.bin")));
    EXPECT_FALSE(QFile::exists(file("quarantine/abc-1.json")));
    EXPECT_TRUE(QFile::exists(file("quarantine/abc-2.bin")));
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log()[0].title, QStringLiteral("Quarantined file deleted by root"));
}

// Whom the door serves is not the caller's choice: a user authorised
// through pkexec cannot name another folder, and a folder someone else can
// write to is refused.
TEST_F(Door, TheFolderIsNotTheCallersToChoose)
{
    QProcessEnvironment viaPkexec = QProcessEnvironment::systemEnvironment();
    viaPkexec.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("65534"));
    Outcome r = apply(R"({"action":"clear-log"})", viaPkexec);
    // A pkexec caller naming a folder exits with 2, unlike the 1 of a refused request.
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("only for root"))) << r.err.toStdString();

    // Two refused shapes: a world-writable folder owned by root, and a 0755 folder owned by uid
    // 65534.
    for (const auto& [mode, owner] : {std::pair<mode_t, uid_t>{0777, 0}, std::pair<mode_t, uid_t>{0755, 65534}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(dir()).constData(), mode), 0);
        ASSERT_EQ(::chown(QFile::encodeName(dir()).constData(), owner, 0), 0);
        r = apply(R"({"action":"clear-log"})");
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.err.contains(QStringLiteral("root"))) << r.err.toStdString();
        // No log is created in a refused folder.
        EXPECT_FALSE(QFile::exists(file("Tarnwick.log.jsonl")));
    }
}

} // namespace
