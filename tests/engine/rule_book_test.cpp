// SPDX-License-Identifier: MIT
// The engine's side of the rule files: what a rule sees of each kind of
// event, the finding a match makes, the rows of the built-in behaviours,
// and the overrides applied to findings as they are raised.

#include "rules/ProcessRules.h"
#include "rules/RuleBook.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {

// Builds a process with fixed ppid, start time and cwd /srv. uid defaults to 0, which the records
// show as the user root.
ProcessInfo process(qint64 pid, const QString& exe, const QStringList& argv, uid_t uid = 0)
{
    ProcessInfo p;
    p.pid = pid;
    p.ppid = 1;
    p.startTime = 4242;
    p.uid = uid;
    p.exe = exe;
    p.argv = argv;
    p.cwd = QStringLiteral("/srv");
    return p;
}

TEST(RuleBook, ProcessRecordCarriesTheProcessAndItsParent)
{
    // The record joins argv with single spaces (curl -O x) and takes ParentImage and
    // ParentCommandLine from the second argument.
    const ProcessInfo p = process(10, QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl"), QStringLiteral("-O"), QStringLiteral("x")});
    const ProcessInfo parent = process(9, QStringLiteral("/usr/bin/bash"), {QStringLiteral("bash"), QStringLiteral("-i")});
    const EventRecord e = RuleBook::processRecord(p, parent);
    EXPECT_EQ(e.kind, RuleEvent::process);
    EXPECT_EQ(e.fields.value(QStringLiteral("Image")), QStringLiteral("/usr/bin/curl"));
    EXPECT_EQ(e.fields.value(QStringLiteral("CommandLine")), QStringLiteral("curl -O x"));
    EXPECT_EQ(e.fields.value(QStringLiteral("CurrentDirectory")), QStringLiteral("/srv"));
    EXPECT_EQ(e.fields.value(QStringLiteral("User")), QStringLiteral("root"));
    EXPECT_EQ(e.fields.value(QStringLiteral("ParentImage")), QStringLiteral("/usr/bin/bash"));
    EXPECT_EQ(e.fields.value(QStringLiteral("ParentCommandLine")), QStringLiteral("bash -i"));
    EXPECT_EQ(e.fields.value(QStringLiteral("ProcessId")), QStringLiteral("10"));
    // Only fields the rules may ask for.
    for (auto it = e.fields.cbegin(); it != e.fields.cend(); ++it)
        EXPECT_TRUE(recordedFields(RuleEvent::process).contains(it.key())) << it.key().toStdString();

    const EventRecord orphan = RuleBook::processRecord(p, std::nullopt);
    EXPECT_FALSE(orphan.has(QStringLiteral("ParentImage"))) << "an unknown parent is a missing field, not an empty one";
}

// A UDP connection to an IPv6 peer, so Protocol is udp and DestinationIsIpv6 is true. Initiated
// true marks it as outbound, and Image comes from the process passed with it.
TEST(RuleBook, ConnectionRecordIsOutboundWithItsPeer)
{
    KernelConnect c;
    c.pid = 10;
    c.uid = 0;
    c.addr = QStringLiteral("2001:db8::7");
    c.port = 4444;
    c.localPort = 50000;
    c.udp = true;
    const EventRecord e = RuleBook::connectRecord(c, process(10, QStringLiteral("/usr/bin/socat"), {QStringLiteral("socat")}));
    EXPECT_EQ(e.kind, RuleEvent::network);
    EXPECT_EQ(e.fields.value(QStringLiteral("DestinationIp")), QStringLiteral("2001:db8::7"));
    EXPECT_EQ(e.fields.value(QStringLiteral("DestinationPort")), QStringLiteral("4444"));
    EXPECT_EQ(e.fields.value(QStringLiteral("SourcePort")), QStringLiteral("50000"));
    EXPECT_EQ(e.fields.value(QStringLiteral("Initiated")), QStringLiteral("true"));
    EXPECT_EQ(e.fields.value(QStringLiteral("Protocol")), QStringLiteral("udp"));
    EXPECT_EQ(e.fields.value(QStringLiteral("DestinationIsIpv6")), QStringLiteral("true"));
    EXPECT_EQ(e.fields.value(QStringLiteral("Image")), QStringLiteral("/usr/bin/socat"));
    for (auto it = e.fields.cbegin(); it != e.fields.cend(); ++it)
        EXPECT_TRUE(recordedFields(RuleEvent::network).contains(it.key())) << it.key().toStdString();
}

// A Sigma rule with a file_event log source, matched against a file write by cp. The finding's
// source is files, its severity the rule's level, and its rule the rule's id. Its pid and path are
// the writer's pid and executable, not the written file; that file goes into extra.
TEST(RuleBook, SigmaMatchIsAFindingWithTitleLevelIdAuthorAndTechnique)
{
    const RuleFileContent c = parseRuleFile("title: Netcat The Swiss Army Knife\n"
                                            "id: 11111111-2222-3333-4444-555555555555\n"
                                            "status: test\nlevel: high\nauthor: A. Author\n"
                                            "tags:\n  - attack.command-and-control\n  - attack.t1095\n"
                                            "logsource: {product: linux, category: file_event}\n"
                                            "detection: {s: {TargetFilename|startswith: /etc/cron.d/}, condition: s}\n",
                                            QStringLiteral("/usr/share/tarnwick/rules/sigma/x.yml"));
    ASSERT_EQ(c.rules.size(), 1);
    const ProcessInfo writer = process(77, QStringLiteral("/usr/bin/cp"), {QStringLiteral("cp"), QStringLiteral("a"), QStringLiteral("b")});
    const EventRecord e = RuleBook::fileRecord(QStringLiteral("/etc/cron.d/job"), writer, 77);
    const Finding f = RuleBook::ruleFinding(c.rules[0], e, writer);
    EXPECT_EQ(f.source, Source::files);
    EXPECT_EQ(f.severity, Severity::high);
    EXPECT_EQ(f.title, QStringLiteral("Netcat The Swiss Army Knife"));
    EXPECT_EQ(f.rule, QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(f.pid, 77);
    EXPECT_EQ(f.path, QStringLiteral("/usr/bin/cp"));
    EXPECT_TRUE(f.extra.contains(QStringLiteral("File: /etc/cron.d/job")));
    EXPECT_TRUE(f.extra.contains(QStringLiteral("Rule author: A. Author")));
    EXPECT_TRUE(f.extra.contains(QStringLiteral("Rule: Sigma 11111111-2222-3333-4444-555555555555 (x.yml)")));
    // The tag attack.t1095 becomes T1095, and attack.command-and-control becomes the tactic name.
    EXPECT_TRUE(f.mitre().startsWith(QStringLiteral("MITRE ATT&CK: T1095 Command and control"))) << f.mitre().toStdString();
}

// Built-in ids must be unique, and every process rule in the table must have a built-in row with
// its id.
TEST(RuleBook, EveryProcessRuleHasARowAndIdsAreUnique)
{
    QSet<QString> ids;
    for (const BuiltinRule& b : builtinRules()) {
        EXPECT_FALSE(ids.contains(b.id)) << b.id.toStdString();
        ids.insert(b.id);
    }
    for (const ProcessRule& r : processRuleTable())
        EXPECT_TRUE(ids.contains(r.id)) << r.id.toStdString();
}

// One override file and one raised finding. kept says whether judge keeps the finding, and
// severity is its rating afterwards, checked only when kept.
struct JudgeCase {
    const char* name;
    const char* overrides;
    Source source;
    const char* rule;
    const char* path;
    bool kept;
    Severity severity;
};

class RuleBookJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(RuleBookJudge, AppliesTheFilesToARaisedFinding)
{
    const JudgeCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("o.yml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.overrides);
    f.close();
    // 0644 is set because the rule folders refuse files others can write, and the mode of a new
    // file depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(f.fileName()).constData(), 0644), 0);
    QByteArray published;
    // Takes the rule folder, the effective uid as the owner its files must have, an empty process
    // table, and a callback that records the published state.
    RuleBook book({dir.path()}, ::geteuid(), std::make_shared<ProcessTable>(),
                  [&](const QByteArray& state) { published = state; });
    QList<Finding> said;
    QObject::connect(&book, &RuleBook::finding, [&](const Finding& x) { said << x; });
    // load emits findings, the last being the Rules loaded note. The state it publishes lists the
    // built-in reverse-shell rule.
    book.load(false);
    ASSERT_FALSE(said.isEmpty());
    EXPECT_EQ(said.back().title, QStringLiteral("Rules loaded"));
    EXPECT_TRUE(published.contains("\"reverse-shell\""));

    Finding raised;
    raised.source = c.source;
    raised.severity = Severity::critical;
    raised.rule = QLatin1String(c.rule);
    raised.path = QLatin1String(c.path);
    // judge returns whether the finding stays, and may change its severity in place.
    EXPECT_EQ(book.judge(raised), c.kept);
    if (c.kept) {
        EXPECT_EQ(raised.severity, c.severity);
    }
}

// Disabled drops reverse-shell; ReRated lowers it to low; an override of another rule leaves
// conn-shell critical. A path exception holds for /usr/bin/socat but not for /tmp/socat, whose
// folder others can write. Findings of the system rule pass even when an override turns system
// off.
const JudgeCase kJudge[] = {
    {"Disabled", "overrides:\n  - id: reverse-shell\n    enabled: false\n", Source::process, "reverse-shell", "/usr/bin/socat", false, Severity::critical},
    {"ReRated", "overrides:\n  - id: reverse-shell\n    severity: low\n", Source::process, "reverse-shell", "/usr/bin/socat", true, Severity::low},
    {"OtherRuleUntouched", "overrides:\n  - id: reverse-shell\n    enabled: false\n", Source::network, "conn-shell",
     "/usr/bin/socat", true, Severity::critical},
    {"ExceptedByRootOwnedPath", "overrides:\n  - id: conn-shell\n    exceptions: [{path: /usr/bin/socat}]\n", Source::network,
     "conn-shell", "/usr/bin/socat", false, Severity::critical},
    {"PathExceptionIgnoredInAFolderOthersCanWrite", "overrides:\n  - id: conn-shell\n    exceptions: [{path: /tmp/socat}]\n",
     Source::network, "conn-shell", "/tmp/socat", true, Severity::critical},
    {"SystemNotesPass", "overrides:\n  - id: system\n    enabled: false\n", Source::system, "system", "", true,
     Severity::critical},
};

INSTANTIATE_TEST_SUITE_P(Cases, RuleBookJudge, ::testing::ValuesIn(kJudge),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
