// SPDX-License-Identifier: MIT
// The built engine with a rule folder of the test's own: a bad file is a
// finding with its line while the good rules still work, and an override
// that re-rates or disables a rule (a rule of the files or a built-in
// behaviour) takes effect on SIGHUP, without a restart.

#include "Alert.h"
#include "QtTestMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace tarnwick;

namespace {

// Runs the built engine binary as a child process with a private data folder and a private rules
// folder, then checks its JSON-lines log and the rule state it publishes. Each test writes YAML
// rule files through writeRuleFile, calls startEngine, starts /bin/sleep children for the rules to
// match, and polls the log through waitForAlerts until the wanted findings appear or kWaitMs (20
// seconds) runs out. A random marker chosen in SetUp ties the test's rules to this run's sleeps.
// TearDown kills every spawned child and then stops the engine.
constexpr int kWaitMs = 20000;

class RuleReload : public ::testing::Test {
protected:
    // A failed temporary folder stops the test here. bounded() excludes its upper limit, so the
    // marker is a six-digit number from 100000 to 999998, never starting with zero.
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        ASSERT_TRUE(m_rules.isValid());
        ASSERT_TRUE(m_bins.isValid());
        m_marker = QString::number(QRandomGenerator::global()->bounded(100000, 999999));
    }

    void TearDown() override
    {
        // The children are killed outright because they are long sleeps. waitForFinished reaps
        // each one before qDeleteAll frees the QProcess objects this fixture owns.
        for (QProcess* p : m_spawned) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
        qDeleteAll(m_spawned);
        // terminate() sends SIGTERM so the engine can shut down in order. If it is still running
        // after 5 seconds it is killed, and the last wait reaps it either way.
        if (m_engine && m_engine->state() != QProcess::NotRunning) {
            m_engine->terminate();
            if (!m_engine->waitForFinished(5000))
                m_engine->kill();
            m_engine->waitForFinished(3000);
        }
    }

    // The engine writes its findings here, one JSON object per line, in the data folder passed
    // with --data-dir.
    QString logFile() const { return m_data.filePath(QStringLiteral("Tarnwick.log.jsonl")); }

    // The text goes to "<name>.new" and is then renamed onto the final name, so a reload never
    // meets a half-written rule file. The mode is set to 0644 explicitly instead of being left to
    // the umask.
    void writeRuleFile(const QString& name, const QByteArray& text)
    {
        const QString path = m_rules.filePath(name);
        QFile f(path + QStringLiteral(".new"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(f.fileName()).constData(), 0644), 0);
        // QDir::rename refuses to replace an existing file, so when a rule file is rewritten the
        // old one is removed first and the rename is tried again.
        ASSERT_TRUE(QDir().rename(f.fileName(), path) || (QFile::remove(path) && QDir().rename(f.fileName(), path)));
    }

    // --only-descendants-of this test's pid keeps the engine to processes the test starts, so
    // sleeps elsewhere on the machine do not reach the log. The short poll and stats intervals
    // make findings appear quickly. Standard output is discarded and standard error is passed
    // through to the test's own.
    void startEngine()
    {
        m_engine = std::make_unique<QProcess>();
        m_engine->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_engine->setStandardOutputFile(QProcess::nullDevice());
        m_engine->start(QStringLiteral(TARNWICK_ENGINE_BIN),
                        {QStringLiteral("run"), QStringLiteral("--data-dir"), m_data.path(), QStringLiteral("--rules-dir"),
                         m_rules.path(), QStringLiteral("--only-descendants-of"), QString::number(::getpid()),
                         QStringLiteral("--proc-poll-ms"), QStringLiteral("100"), QStringLiteral("--stats-ms"),
                         QStringLiteral("200")});
        ASSERT_TRUE(m_engine->waitForStarted(5000));
    }

    // The findings matching `match`, once there are at least `count`; a
    // failure (and what the log holds) when they do not come.
    QList<Alert> waitForAlerts(const std::function<bool(const Alert&)>& match, int count = 1)
    {
        // Each pass re-reads the whole log and rebuilds `found` from scratch, so `count` is a
        // total over the log, including findings written before this call.
        QElapsedTimer t;
        t.start();
        QList<Alert> found;
        while (t.elapsed() < kWaitMs) {
            found.clear();
            for (const Alert& a : readAlerts(logFile())) {
                if (match(a))
                    found << a;
            }
            if (found.size() >= count)
                return found;
            // Lets Qt deliver pending QProcess events while the loop waits, since the test thread
            // has no running event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(20);
        }
        // On timeout every finding in the log is reported as a failure line, and the partial
        // (possibly empty) list is returned so the caller's own checks still run.
        ADD_FAILURE() << "expected findings did not come; the log holds:";
        for (const Alert& a : readAlerts(logFile()))
            ADD_FAILURE() << a.title.toStdString() << " | " << a.detail.toStdString();
        return found;
    }

    // Matches on the title alone. A count of 2 therefore means two such findings in the whole log,
    // not two since the call.
    QList<Alert> waitForTitle(const QString& title, int count = 1)
    {
        return waitForAlerts([&](const Alert& a) { return a.title == title; }, count);
    }

    // Matching on the pid as well ties the finding to one spawned process, so an older finding
    // with the same title does not satisfy the wait. When nothing comes, a default Alert is
    // returned and the caller's comparisons fail.
    Alert findingFor(const QString& title, qint64 pid)
    {
        const QList<Alert> got = waitForAlerts([&](const Alert& a) { return a.title == title && a.pid == pid; });
        return got.isEmpty() ? Alert{} : got.front();
    }

    // The fixture owns the new QProcess through m_spawned. A start failure is recorded with
    // EXPECT, so the pointer is returned either way and the test goes on.
    QProcess* spawn(const QString& program, const QStringList& args)
    {
        auto* p = new QProcess;
        m_spawned << p;
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(5000)) << program.toStdString();
        return p;
    }

    // A sleep whose command line carries the test's marker and `tag`.
    QProcess* sleeper(const QString& tag) { return spawn(QStringLiteral("/bin/sleep"), {QStringLiteral("300.%1%2").arg(tag, m_marker)}); }

    // The rule state the engine published for `id`.
    nlohmann::json ruleState(const std::string& id)
    {
        // Empty JSON is returned when the state file is missing, cannot be parsed, has no "rules"
        // array, or has no entry with this id.
        QFile f(m_data.filePath(QStringLiteral("Tarnwick.rules.json")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The third argument turns parse exceptions off. Bad JSON yields a discarded value, which
        // the is_object() check rejects.
        const auto doc = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
        if (!doc.is_object() || !doc.contains("rules"))
            return {};
        for (const auto& r : doc["rules"])
            if (r.value("id", "") == id)
                return r;
        return {};
    }

    QByteArray localRules() const
    {
        // Two rules on sleeps carrying the marker, told apart by a digit.
        QByteArray out = "rules:\n";
        // Rule 1 needs ".1" in the command line and rule 9 needs ".9". A sleeper's argument holds
        // exactly one dot, so each sleep matches one rule. For example, tag "1" with marker 482913
        // gives "300.1482913", which ends with the marker and contains ".1" but not ".9".
        for (const char* which : {"1", "9"}) {
            out += QByteArray("  - id: test/sleeper-") + which + "\n"
                 + "    title: Test sleeper " + which + "\n"
                 + "    severity: high\n"
                 + "    technique: T1497.003\n"
                 + "    event: process\n"
                 + "    detection:\n"
                 + "      selection:\n"
                 + "        Image|endswith: /sleep\n"
                 + "        CommandLine|contains: '." + which + "'\n"
                 + "        CommandLine|endswith: '" + m_marker.toLatin1() + "'\n"
                 + "      condition: selection\n";
        }
        return out;
    }

    // Rule state and the log go here. It is the folder that tarnwickctl later locates the engine
    // through.
    QTemporaryDir m_data;
    QTemporaryDir m_rules;
    // Created beside the test binary, not in the system temporary folder. The world-writable
    // folder of the second test is made inside it.
    QTemporaryDir m_bins{QCoreApplication::applicationDirPath() + QStringLiteral("/rules-XXXXXX")};
    std::unique_ptr<QProcess> m_engine;
    // Raw pointers owned by the fixture and deleted in TearDown after their processes are stopped.
    QList<QProcess*> m_spawned;
    QString m_marker;
};

TEST_F(RuleReload, BadFileIsAFindingWithItsLineAndTheOthersStillWork)
{
    writeRuleFile(QStringLiteral("10-local.yml"), localRules());
    writeRuleFile(QStringLiteral("20-broken.yml"), "overrides:\n  - id: test/sleeper-1\n    severity: urgent\n");
    startEngine();
    const QList<Alert> rejected = waitForTitle(QStringLiteral("Rule file rejected"));
    ASSERT_FALSE(rejected.isEmpty());
    EXPECT_TRUE(rejected.front().detail.contains(m_rules.filePath(QStringLiteral("20-broken.yml")) + QStringLiteral(":3")))
        << rejected.front().detail.toStdString();
    EXPECT_EQ(rejected.front().source, Source::system);

    // Rule 1 still firing at its own severity "high" shows that the good file loaded and the
    // rejected override had no effect.
    QProcess* s = sleeper(QStringLiteral("1"));
    const Alert a = findingFor(QStringLiteral("Test sleeper 1"), s->processId());
    EXPECT_EQ(a.severity, Severity::high) << "the broken override did not apply";
    EXPECT_EQ(a.source, Source::process);
    EXPECT_TRUE(a.detail.contains(QStringLiteral("MITRE ATT&CK: T1497.003"))) << a.detail.toStdString();
}

TEST_F(RuleReload, OverridesReRateAndDisableOnSighupWithoutARestart)
{
    writeRuleFile(QStringLiteral("10-local.yml"), localRules());
    // A folder anyone can write to, for the built-in behaviour.
    const QString open = m_bins.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    // mkpath creates the folder under the umask, so mode 0777 is set explicitly to make it
    // writable for everyone.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString sleepCopy = open + QStringLiteral("/sleep");
    // The copy is made executable with 0755 whatever mode the copy kept. Running it from the open
    // folder is what the built-in writable-exec rule looks for.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), sleepCopy));
    ASSERT_EQ(::chmod(QFile::encodeName(sleepCopy).constData(), 0755), 0);

    startEngine();
    // Sleepers start only after "Rules loaded", so their findings come from the rule set under
    // test.
    ASSERT_FALSE(waitForTitle(QStringLiteral("Rules loaded")).isEmpty());
    // The pid is kept for the SIGHUP sent later.
    const qint64 enginePid = m_engine->processId();
    EXPECT_EQ(ruleState("test/sleeper-1").value("state", ""), "enabled");
    EXPECT_EQ(ruleState("writable-exec").value("origin", ""), "built-in");
    EXPECT_EQ(ruleState("writable-exec").value("severity", ""), "high");

    QProcess* first = sleeper(QStringLiteral("1"));
    EXPECT_EQ(findingFor(QStringLiteral("Test sleeper 1"), first->processId()).severity, Severity::high);
    // The argument "300" carries no marker, so only the built-in behaviour can match this process,
    // not the file's rules.
    QProcess* openBefore = spawn(sleepCopy, {QStringLiteral("300")});
    EXPECT_EQ(findingFor(QStringLiteral("Program run from a world-writable folder"), openBefore->processId()).severity,
              Severity::high);

    // Re-rate the file's rule and the built-in behaviour.
    writeRuleFile(QStringLiteral("50-override.yml"), "overrides:\n"
                                                      "  - id: test/sleeper-1\n"
                                                      "    severity: low\n"
                                                      "  - id: writable-exec\n"
                                                      "    severity: medium\n");
    // SIGHUP goes straight to the engine process. The wait below confirms that it reloaded rather
    // than exited.
    ASSERT_EQ(::kill(pid_t(enginePid), SIGHUP), 0);
    ASSERT_FALSE(waitForTitle(QStringLiteral("Rules reloaded")).isEmpty());
    EXPECT_EQ(ruleState("test/sleeper-1").value("severity", ""), "low");
    EXPECT_TRUE(ruleState("writable-exec").value("re_rated", false));
    // Fresh processes are needed because findingFor matches on pid, and the earlier sleepers'
    // findings still carry the old severities.
    QProcess* second = sleeper(QStringLiteral("1"));
    EXPECT_EQ(findingFor(QStringLiteral("Test sleeper 1"), second->processId()).severity, Severity::low);
    QProcess* openAfter = spawn(sleepCopy, {QStringLiteral("301")});
    EXPECT_EQ(findingFor(QStringLiteral("Program run from a world-writable folder"), openAfter->processId()).severity,
              Severity::medium);

    // Disable both, reloaded through tarnwickctl this time: it signals the
    // process that holds the data folder and waits for the new list.
    writeRuleFile(QStringLiteral("50-override.yml"), "overrides:\n"
                                                      "  - id: test/sleeper-1\n"
                                                      "    enabled: false\n"
                                                      "  - id: writable-exec\n"
                                                      "    enabled: false\n");
    // tarnwickctl finds the engine through the data folder alone. The 30-second limit covers its
    // wait for the new rule list.
    QProcess ctl;
    ctl.start(QStringLiteral(TARNWICKCTL_PATH),
              {QStringLiteral("--data-dir"), m_data.path(), QStringLiteral("rules"), QStringLiteral("reload")});
    ASSERT_TRUE(ctl.waitForFinished(30000));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    EXPECT_EQ(ctl.readAllStandardOutput(), QByteArray("Rules reloaded.\n"));
    // Read at once, without polling: the state must already be current when tarnwickctl exits.
    EXPECT_EQ(ruleState("test/sleeper-1").value("state", ""), "disabled") << "the list is new once tarnwickctl returns";
    // Two in total: the SIGHUP reload and the tarnwickctl reload. The start-up finding has a
    // different title.
    ASSERT_EQ(waitForTitle(QStringLiteral("Rules reloaded"), 2).size(), 2);
    EXPECT_EQ(m_engine->state(), QProcess::Running) << "SIGHUP reloads, it does not stop the engine";
    QProcess* silenced = sleeper(QStringLiteral("1"));
    QProcess* openSilenced = spawn(sleepCopy, {QStringLiteral("302")});
    // The other rule, still on, fires on a sleep started after both: once
    // its finding is there, theirs would have been too.
    QProcess* witness = sleeper(QStringLiteral("9"));
    EXPECT_FALSE(findingFor(QStringLiteral("Test sleeper 9"), witness->processId()).title.isEmpty());
    // Every finding in the log is checked, whatever its title, so neither silenced pid may appear
    // in any finding.
    for (const Alert& a : readAlerts(logFile())) {
        EXPECT_NE(a.pid, silenced->processId()) << a.title.toStdString();
        EXPECT_NE(a.pid, openSilenced->processId()) << a.title.toStdString();
    }
}

} // namespace

// Hands the arguments to the shared test runner from QtTestMain.h.
int main(int argc, char** argv)
{
    return tarnwick::test::runAllTests(argc, argv);
}
