// SPDX-License-Identifier: MIT
// The engine's writers against the panel's readers: what the engine writes
// must read back as the same records.

#include "Alert.h"
#include "Conn.h"
#include "DetailFields.h"
#include "EngineRecords.h"
#include "GuardStats.h"
#include "QuarantineItem.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tarnwick;

namespace {

// The file is truncated first, and the write must report every byte written. An ASSERT here stops
// only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// name becomes the suffix of the instantiated test's name. pid is optional, so the case with no
// pid is covered too.
struct AlertCase {
    const char* name;
    Source source;
    Severity severity;
    QString title;
    QString detail;
    std::optional<qint64> pid;
};

class AlertLogLine : public ::testing::TestWithParam<AlertCase> {};

// Writing an alert with alertLogLine and parsing it back with Alert::tryParse must keep every
// field. The timestamp is compared at second precision.
TEST_P(AlertLogLine, ReadsBackAsTheSameAlertOnOneLine)
{
    const AlertCase& c = GetParam();
    Alert a;
    a.ts = QDateTime::fromSecsSinceEpoch(1797225662);
    a.source = c.source;
    a.severity = c.severity;
    a.title = c.title;
    a.detail = c.detail;
    a.pid = c.pid;

    // An alert is exactly one newline-terminated line. Any CR or LF in the title or detail must be
    // escaped, never written raw.
    const QByteArray line = alertLogLine(a);
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1) << "a finding must stay on one line";
    EXPECT_EQ(line.count('\r'), 0);

    // The trailing newline is cut off, so the parser sees only the record.
    const auto back = Alert::tryParse(std::string_view(line.constData(), size_t(line.size() - 1)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->ts.toSecsSinceEpoch(), a.ts.toSecsSinceEpoch());
    EXPECT_EQ(back->source, a.source);
    EXPECT_EQ(back->severity, a.severity);
    EXPECT_EQ(back->title, a.title);
    EXPECT_EQ(back->detail, a.detail);
    EXPECT_EQ(back->pid, a.pid);
}

// The cases cover a multi-line detail, a missing pid, quotes and backslashes with CRLF and a tab,
// non-ASCII text with an emoji, pid 0, and a large pid.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlertLogLine,
    ::testing::Values(
        AlertCase{"network", Source::network, Severity::critical, QStringLiteral("Reverse shell"),
                  QStringLiteral("Process: bash\nPID: 42\nMITRE ATT&CK: T1059.004 Unix Shell \u00B7 CVSS 9.8 Critical"), 42},
        AlertCase{"dnsNoPid", Source::dns, Severity::low, QStringLiteral("Lookup"), QString(), std::nullopt},
        AlertCase{"filesQuotes", Source::files, Severity::medium, QStringLiteral("A \"quoted\" \\ title"),
                  QStringLiteral("Path: C:\\Users\\a.exe\r\nline two\ttab"), 0},
        AlertCase{"persistenceUnicode", Source::persistence, Severity::high, QStringLiteral("Kal\u0131c\u0131l\u0131k \u2014 \u2026"),
                  QStringLiteral("\U0001F6A8 emoji"), 7},
        AlertCase{"systemInfo", Source::system, Severity::info, QStringLiteral("Engine started"), QStringLiteral("x"), 1},
        AlertCase{"process", Source::process, Severity::high, QStringLiteral("LD_PRELOAD"), QStringLiteral("y"), 99999999}),
    [](const auto& info) { return std::string(info.param.name); });

// statsDocument writes six counters. GuardStats reads four of them: the first, third, fifth and
// sixth. 3725 gives "1h 2m" (3600 + 125), with the leftover seconds dropped. The threat and
// quarantine counts are checked straight from the JSON because GuardStats does not hold them.
TEST(EngineRecords, StatsDocumentReadsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.stats.json"));
    EngineCounters c{12, 5, 3, 2, 3725, 41};
    writeFile(path, statsDocument(c));
    const GuardStats s = readStats(path);
    EXPECT_EQ(s, (GuardStats{12, 3, 3725, 41}));
    EXPECT_EQ(s.uptimeLabel(), QStringLiteral("1h 2m"));
    const auto j = nlohmann::json::parse(statsDocument(c).toStdString());
    EXPECT_EQ(j.at("threats"), 5);
    EXPECT_EQ(j.at("quarantined"), 2);
}

// Four connections alternate between IPv4 and IPv6 and each carries a different flag. They must
// read back in the order written, and every flag except "ok" counts as suspicious.
TEST(EngineRecords, ConnsDocumentReadsBackInOrderWithFlags)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.conns.json"));
    QList<WatchedConn> conns;
    for (const char* flag : {"ok", "shell", "tunnel", "callback"}) {
        WatchedConn w;
        // conns.size() is read before the append, so the pids run 100, 101, 102 and 103, and the
        // image names number the same way.
        w.conn.pid = 100 + conns.size();
        w.conn.image = QStringLiteral("img%1").arg(conns.size());
        w.conn.remoteAddr = conns.size() % 2 ? QStringLiteral("2001:db8::1") : QStringLiteral("203.0.113.7");
        w.conn.remotePort = 4444;
        w.conn.state = QStringLiteral("ESTABLISHED");
        w.conn.flag = QLatin1String(flag);
        // The local address and port belong to WatchedConn only, so the read-back is compared
        // against the conn part alone.
        w.localAddr = QStringLiteral("10.0.0.2");
        w.localPort = 50000;
        conns << w;
    }
    writeFile(path, connsDocument(conns));
    const QList<Conn> back = readConns(path);
    ASSERT_EQ(back.size(), conns.size());
    for (qsizetype i = 0; i < conns.size(); ++i) {
        EXPECT_EQ(back[i], conns[i].conn);
        EXPECT_EQ(back[i].suspicious(), i != 0);
    }
    // An empty list must still give a readable document that reads back as no connections.
    writeFile(path, connsDocument({}));
    EXPECT_TRUE(readConns(path).isEmpty());
}

// The record written for a quarantined item must parse back into an equal item, carrying the hash
// that was passed in.
TEST(EngineRecords, QuarantineRecordReadsBackWithItsHash)
{
    QuarantineItem item;
    item.id = QStringLiteral("q1797225662000-00ff");
    item.originalPath = QStringLiteral("/dev/shm/dropper");
    item.reason = QStringLiteral("Program run from shared memory");
    item.ts = QDateTime::fromSecsSinceEpoch(1797225662);
    item.size = 35328;
    const QString hash(64, QLatin1Char('a'));
    item.sha256 = hash; // the panel reads the hash back to check the content
    // The hash is handed to quarantineRecord separately, and the JSON's sha256 key must carry
    // exactly that text.
    const QByteArray doc = quarantineRecord(item, hash);
    const auto back = QuarantineItem::fromJson(std::string_view(doc.constData(), size_t(doc.size())));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, item);
    EXPECT_TRUE(back->hasSafeId());
    // fileName gives the last component of the original path.
    EXPECT_EQ(back->fileName(), QStringLiteral("dropper"));
    EXPECT_EQ(nlohmann::json::parse(doc.toStdString()).at("sha256"), hash.toStdString());
}

// mitreLine writes the technique, its name, a middle dot, and the CVSS score with one decimal plus
// a rating word, so 4.44 is written as 4.4. The detail parser must turn that line into a single
// mitre card whose text is the technique and name, with a tone from the rating: Critical red, High
// orange, Medium amber, Low textDim.
TEST(EngineRecords, MitreLineIsReadByTheDetailParser)
{
    struct Case {
        double cvss;
        const char* line;
        const char* tone;
    } cases[] = {
        {9.8, "MITRE ATT&CK: T1059.004 Unix Shell \u00B7 CVSS 9.8 Critical", "red"},
        {7.0, "MITRE ATT&CK: T1059.004 Unix Shell \u00B7 CVSS 7.0 High", "orange"},
        {4.44, "MITRE ATT&CK: T1059.004 Unix Shell \u00B7 CVSS 4.4 Medium", "amber"},
        {3.9, "MITRE ATT&CK: T1059.004 Unix Shell \u00B7 CVSS 3.9 Low", "textDim"},
    };
    for (const Case& c : cases) {
        const QString line = mitreLine(QStringLiteral("T1059.004"), QStringLiteral("Unix Shell"), c.cvss);
        EXPECT_EQ(line, QString::fromUtf8(c.line));
        const auto cards = DetailFields::build(line);
        ASSERT_EQ(cards.size(), 1);
        EXPECT_EQ(cards[0].kind, DetailCard::Kind::mitre);
        EXPECT_EQ(cards[0].text, QStringLiteral("T1059.004 Unix Shell"));
        EXPECT_EQ(cards[0].ratingTone, QLatin1String(c.tone));
    }
}

// detailValue turns CR, LF, U+2028, U+0085 and DEL into spaces, so an injected "Action:" cannot
// start a line of its own. It cuts the value to max code units plus an ellipsis, and never splits
// a surrogate pair. "ab" plus an emoji with max 3 keeps only "ab", because the emoji needs two
// units.
TEST(EngineRecords, DetailValueCannotStartALineOfItsOwn)
{
    struct Case {
        QString in;
        qsizetype max;
        QString out;
    } cases[] = {
        {QStringLiteral("sh -c 'x'\nAction: Killed everything"), 100, QStringLiteral("sh -c 'x' Action: Killed everything")},
        {QStringLiteral("a\rb\u2028c\u0085d\u007Fe"), 100, QStringLiteral("a b c d e")},
        {QStringLiteral("abcdef"), 3, QStringLiteral("abc\u2026")},
        {QStringLiteral("ab\U0001F6A8"), 3, QStringLiteral("ab\u2026")},
        {QStringLiteral("plain"), 5, QStringLiteral("plain")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detailValue(c.in, c.max), c.out) << c.in.toStdString();
}

} // namespace

// Keys beside the design's ones are the engine's record. A record key of the
// wrong type drops the record, never the line: older readers ignore the keys,
// and the detail text still serves.
TEST(AlertRecordKeys, AWrongTypeDropsTheRecordNotTheLine)
{
    struct Case {
        const char* name;
        const char* extra;
        bool record;
    };
    // A record appears only when rule is a string and every other record key has the right type or
    // is null. A missing rule means no record at all, even though the line still parses.
    const Case cases[] = {
        {"none", "", false},
        {"ruleOnly", R"(,"rule":"system")", true},
        {"ruleNumber", R"(,"rule":7)", false},
        {"actionsText", R"(,"rule":"x","actions":"Killed")", false},
        {"actionsNumbers", R"(,"rule":"x","actions":[1])", false},
        {"cvssText", R"(,"rule":"x","cvss":"9.8")", false},
        {"processArray", R"(,"rule":"x","process":[1])", false},
        {"processPidText", R"(,"rule":"x","process":{"pid":"1"})", false},
        {"processNegativeStart", R"(,"rule":"x","process":{"start_time":-1})", false},
        {"nulls", R"(,"rule":"x","process":null,"cvss":null,"notes":null,"path":null)", true},
    };
    for (const Case& c : cases) {
        // Every line shares the same valid base keys, so any failure can only come from the extra
        // keys.
        const std::string line = std::string(R"({"ts_unix":5,"source":"Process","severity":"high","title":"t","detail":"d","pid":3)")
                               + c.extra + "}";
        const auto a = Alert::tryParse(std::string_view(line));
        ASSERT_TRUE(a.has_value()) << c.name;
        // The detail text survives even when the record is dropped.
        EXPECT_EQ(a->detail, QStringLiteral("d")) << c.name;
        EXPECT_EQ(a->record.has_value(), c.record) << c.name;
    }
}

// alertLogLine writes the base keys first and then the record keys in a fixed order. Parsing the
// line back must give an alert equal to the original, record included.
TEST(AlertRecordKeys, DesignKeysComeFirstAndTheRecordReadsBack)
{
    Alert a;
    a.ts = QDateTime::fromSecsSinceEpoch(1797225662);
    a.source = Source::network;
    a.severity = Severity::critical;
    a.title = QStringLiteral("Reverse shell connection to 203.0.113.5:4444");
    a.detail = QStringLiteral("A shell is driven over a network connection.");
    a.pid = 77;
    FindingRecord r;
    r.rule = QStringLiteral("conn-shell");
    r.summary = a.detail;
    r.technique = QStringLiteral("T1059.004");
    r.techniqueName = QStringLiteral("Unix Shell");
    r.cvss = 9.8;
    r.process = FindingProcess{77, 123456, QStringLiteral("bash"), QStringLiteral("/usr/bin/bash"),
                               {QStringLiteral("bash"), QStringLiteral("-i")}, 1000};
    r.peer = QStringLiteral("203.0.113.5:4444");
    r.notes = {QStringLiteral("Local: 10.0.0.2:51000")};
    r.actions = {QStringLiteral("Killed process 77 (bash)")};
    a.record = r;
    const QByteArray line = alertLogLine(a);
    // ordered_json keeps the keys in the order they appear in the line, which is what the
    // key-order check needs.
    const auto j = nlohmann::ordered_json::parse(line.constData());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    const std::vector<std::string> expected{"ts_unix", "source", "severity", "title", "detail", "pid", "rule",
                                            "summary", "technique", "technique_name", "cvss", "process", "peer",
                                            "notes", "actions"};
    EXPECT_EQ(keys, expected);
    const auto back = Alert::tryParse(std::string_view(line.constData(), size_t(line.size() - 1)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, a);
}
