// SPDX-License-Identifier: MIT
// tarnwickctl rules: the list and one rule as the engine published them,
// a rule file checked as the engine reads it, and a reload with no engine.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

// Outcome of one run. code stays -1 when the process did not finish within the wait, so a hang
// never reads as success (0), failure (1) or a usage error (2).
struct CtlRun {
    int code = -1;
    QString out;
    QString err;
};

// Each test gets a fresh temporary data folder. Tests that call writeState see a published rules
// list, and the others see none, which is the case WithoutAPublishedListSaysSo relies on.
class RulesCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Writes `bytes` to `name` inside the data folder, replacing any earlier content. ASSERT_TRUE
    // in a void helper only returns from the helper, so a failed open marks the test failed but
    // lets the caller carry on.
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // What an engine publishes: a built-in row, a re-rated file rule, a
    // disabled and a skipped Sigma rule, and one file error.
    void writeState()
    {
        // The list holds four rules (two enabled, one disabled, one skipped) and one file error.
        // The list test counts on exactly these numbers for its summary line and its error line,
        // so any change here must be made there too.
        write(QStringLiteral("Tarnwick.rules.json"), R"({"loaded_unix": 1000, "folders": ["/etc/tarnwick/rules.d"],
          "rules": [
            {"id": "reverse-shell", "title": "Reverse shell", "origin": "built-in", "state": "enabled", "reason": "",
             "severity": "critical", "re_rated": false, "technique": "T1059.004", "source": "Process"},
            {"id": "local/tar", "title": "Archive piped out", "origin": "file", "state": "enabled", "reason": "",
             "severity": "low", "re_rated": true, "file": "/etc/tarnwick/rules.d/a.yml", "line": 3, "event": "process",
             "overridden_by": ["/etc/tarnwick/rules.d/b.yml:2"]},
            {"id": "e2072cab", "title": "Decode Base64 Encoded Text", "origin": "sigma", "state": "disabled",
             "reason": "off by default", "severity": "low", "author": "Daniil Yugoslavskiy", "level": "low",
             "status": "test", "tags": ["attack.t1027"]},
            {"id": "21541900", "title": "OMIGOD", "origin": "sigma", "state": "skipped",
             "reason": "field 'LogonId' is not recorded for process_creation events", "severity": "high"}],
          "errors": [{"file": "/etc/tarnwick/rules.d/c.yml", "line": 7, "reason": "unknown modifier 'sometimes'"}]})");
    }

    // Puts the fixture folder as --data-dir ahead of `args`. Standard input comes from the null
    // device, so no command can sit waiting on a prompt. Exit code and both streams are collected
    // once the process has ended.
    CtlRun run(const QStringList& args) const
    {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(TARNWICKCTL_PATH), QStringList{QStringLiteral("--data-dir"), m_dir.path()} + args);
        CtlRun r;
        // After 30 s the process is killed and a CtlRun with code -1 is returned, so later checks
        // fail on the code instead of hanging.
        if (!p.waitForFinished(30000)) {
            p.kill();
            ADD_FAILURE() << "tarnwickctl did not finish";
            return r;
        }
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QTemporaryDir m_dir;
};

TEST_F(RulesCommand, ListShowsEveryRuleWithItsStateAndTheErrors)
{
    writeState();
    const CtlRun r = run({QStringLiteral("rules"), QStringLiteral("list")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Blank lines are dropped before counting. The seven remaining lines are a header, one row per
    // rule in published order, the summary and the error line.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
    // Rows are fixed-width columns: state, severity, origin, then id. The padding itself is
    // checked, so widening a column breaks these prefixes.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("enabled   critical  built-in  reverse-shell"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("Archive piped out (re-rated)"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("disabled  low       sigma"))) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("OMIGOD (skipped: field 'LogonId' is not recorded for process_creation events)")))
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], QStringLiteral("4 rules: 2 enabled, 1 disabled, 1 skipped."));
    EXPECT_EQ(lines[6], QStringLiteral("error: /etc/tarnwick/rules.d/c.yml:7: unknown modifier 'sometimes'"));
}

TEST_F(RulesCommand, ListFiltersByStateAndOriginAndSpeaksJson)
{
    writeState();
    // Both filters apply together: only enabled rules whose origin is "file" remain, which leaves
    // local/tar alone. The errors array comes through unfiltered.
    const CtlRun r = run({QStringLiteral("--json"), QStringLiteral("rules"), QStringLiteral("list"), QStringLiteral("--state"),
                          QStringLiteral("enabled"), QStringLiteral("--origin"), QStringLiteral("file")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const Json j = Json::parse(r.out.toStdString(), nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out.toStdString();
    ASSERT_EQ(j["rules"].size(), 1u);
    EXPECT_EQ(j["rules"][0]["id"], "local/tar");
    EXPECT_EQ(j["rules"][0]["line"], 3);
    EXPECT_EQ(j["errors"].size(), 1u);
    // An unknown --state value is a usage error with code 2, distinct from the code 1 used when
    // data is missing.
    EXPECT_EQ(run({QStringLiteral("rules"), QStringLiteral("list"), QStringLiteral("--state"), QStringLiteral("asleep")}).code, 2);
}

TEST_F(RulesCommand, ShowGivesOneRuleInFull)
{
    writeState();
    // show prints labelled fields aligned in one column. A re-rated severity is marked as such,
    // and each overriding file is given with its line.
    const CtlRun r = run({QStringLiteral("rules"), QStringLiteral("show"), QStringLiteral("local/tar")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Severity:     low (re-rated)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("File:         /etc/tarnwick/rules.d/a.yml:3")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Overrides:    /etc/tarnwick/rules.d/b.yml:2")));
    const CtlRun sigma = run({QStringLiteral("rules"), QStringLiteral("show"), QStringLiteral("e2072cab")});
    EXPECT_TRUE(sigma.out.contains(QStringLiteral("Author:       Daniil Yugoslavskiy"))) << sigma.out.toStdString();
    // An id absent from the list gives code 1 and names that id on standard error.
    const CtlRun missing = run({QStringLiteral("rules"), QStringLiteral("show"), QStringLiteral("nope")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("no rule has the id 'nope'")));
}

TEST_F(RulesCommand, WithoutAPublishedListSaysSo)
{
    // With no published list in the folder, list fails with code 1 instead of printing an empty
    // table.
    const CtlRun r = run({QStringLiteral("rules"), QStringLiteral("list")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no rules list"))) << r.err.toStdString();
}

TEST_F(RulesCommand, TestReadsAFileAsTheEngineDoesAndFailsOnErrors)
{
    write(QStringLiteral("local.yml"), "rules:\n"
                                       "  - id: local/nc\n"
                                       "    title: Netcat listener\n"
                                       "    severity: high\n"
                                       "    event: process\n"
                                       "    detection: {s: {Image|endswith: /nc, CommandLine|contains: ' -l'}, condition: s}\n"
                                       "overrides:\n"
                                       "  - id: reverse-shell\n"
                                       "    severity: urgent\n"
                                       "  - id: writable-exec\n"
                                       "    enabled: false\n");
    const CtlRun r = run({QStringLiteral("rules"), QStringLiteral("test"), m_dir.filePath(QStringLiteral("local.yml"))});
    // One error is enough for code 1, yet the valid rule and the valid override are still listed
    // on standard output.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("enabled   local/nc  Netcat listener (process event, high)"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("override  writable-exec: disables")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("error: %1:9: override of reverse-shell: 'severity'").arg(m_dir.filePath(QStringLiteral("local.yml")))))
        << r.out.toStdString();

    // A file with a single valid override passes with code 0. A severity override is reported as a
    // re-rating.
    write(QStringLiteral("good.yml"), "overrides:\n  - id: writable-exec\n    severity: low\n");
    const CtlRun good = run({QStringLiteral("rules"), QStringLiteral("test"), m_dir.filePath(QStringLiteral("good.yml"))});
    EXPECT_EQ(good.code, 0) << good.out.toStdString();
    EXPECT_TRUE(good.out.contains(QStringLiteral("override  writable-exec: re-rates to low")));
}

TEST_F(RulesCommand, ReloadWithoutAnEngineFails)
{
    // No engine runs for the temporary folder, so reload fails with code 1 and says so.
    const CtlRun r = run({QStringLiteral("rules"), QStringLiteral("reload")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no engine runs"))) << r.err.toStdString();
}

} // namespace
