// SPDX-License-Identifier: MIT
#include "Alert.h"
#include "AlertSummary.h"
#include "LogTail.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace tarnwick;
using tarnwick::test::writeBytes;

namespace {

// Tests the alert log layer: how Alert::tryParse reads one JSON line, how source and severity
// names map both ways, how readAlerts and LogTail::read take only the last 500 lines from the end
// of a log, how clearLogs empties it, and the two summary counters. Bytes go through writeBytes
// into a temporary file, LogTail splits the file's end into line slices, and tryParse turns each
// slice into an Alert. The ReadAlerts fixture gives each test its own directory and log path, and
// a test's cases overwrite that one file in turn. In ParseCase, the member defaults (system, info,
// zero seconds, empty title, no pid) are what a line that leaves a field out must produce.
struct ParseCase {
    const char* line;
    bool valid;
    Source source = Source::system;
    Severity severity = Severity::info;
    qint64 tsSecs = 0;
    const char* title = "";
    std::optional<qint64> pid = std::nullopt;
};

// Worked rules: "NETWORK" and "network" give network, but "Network " with its trailing space falls
// back to system, so case is ignored and spaces are not. A wrong type on source or severity only
// falls back, while a wrong type on ts_unix or pid rejects the whole line. Fractions truncate
// toward zero (10.9 gives 10, -1.5 gives -1). Values past qint64's range (1e300, 1e19,
// 18446744073709551615) reject the line. Numbers and booleans in title become text. Bad UTF-8, a
// non-object, blank input or text after the object all reject the line.
const ParseCase kParseCases[] = {
    {"{}", true},
    {R"({"ts_unix":1700000000,"source":"Network","severity":"High","title":"t","detail":"d","pid":7})", true,
     Source::network, Severity::high, 1700000000, "t", 7},
    {R"({"source":"NETWORK"})", true, Source::network},
    {R"({"source":"network"})", true, Source::network},
    {R"({"source":"Network "})", true, Source::system},
    {R"({"source":"NET"})", true, Source::system},
    {R"({"source":"FILE"})", true, Source::system},
    {R"({"source":"fIlEs"})", true, Source::files},
    {R"({"source":"Persistence"})", true, Source::persistence},
    {R"({"source":"dns"})", true, Source::dns},
    {R"({"source":"Process"})", true, Source::process},
    {R"({"source":5})", true, Source::system},
    {R"({"severity":"CRITICAL"})", true, Source::system, Severity::critical},
    {R"({"severity":"crit"})", true, Source::system, Severity::info},
    {R"({"severity":" high"})", true, Source::system, Severity::info},
    {R"({"severity":"Low"})", true, Source::system, Severity::low},
    {R"({"severity":"medium"})", true, Source::system, Severity::medium},
    {R"({"ts_unix":10.9})", true, Source::system, Severity::info, 10},
    {R"({"ts_unix":-1.5})", true, Source::system, Severity::info, -1},
    {R"({"ts_unix":null})", true},
    {R"({"ts_unix":"10"})", false},
    {R"({"ts_unix":true})", false},
    {R"({"ts_unix":1e300})", false},
    {R"({"pid":42.0})", true, Source::system, Severity::info, 0, "", 42},
    {R"({"pid":-3.7})", true, Source::system, Severity::info, 0, "", -3},
    {R"({"pid":null})", true},
    {R"({"pid":"42"})", false},
    {R"({"pid":1e19})", false},
    {R"({"pid":18446744073709551615})", false},
    {R"({"title":42})", true, Source::system, Severity::info, 0, "42"},
    {R"({"title":true})", true, Source::system, Severity::info, 0, "true"},
    {R"({"title":null})", true},
    {R"({"title":"  padded  "})", true, Source::system, Severity::info, 0, "  padded  "},
    {R"({"title":"T\u00fcrk\u00e7e"})", true, Source::system, Severity::info, 0, "Türkçe"},
    {"{\"title\":\"bad \xff byte\"}", false},
    {"{\"title\":\"overlong \xc0\xaf\"}", false},
    {"[1,2]", false},
    {"hello", false},
    {"\"text\"", false},
    {"", false},
    {"  \t ", false},
    {R"({"title":"a"} trailing)", false},
};

TEST(AlertParse, FollowsTheLeniencyRules)
{
    for (const auto& c : kParseCases) {
        // The trace prints the line under test in any failure from this iteration.
        SCOPED_TRACE(c.line);
        const auto a = Alert::tryParse(std::string_view(c.line));
        // A hard assert, so an unexpected failure never reaches the dereferences below.
        ASSERT_EQ(a.has_value(), c.valid);
        if (!a)
            continue;
        EXPECT_EQ(a->source, c.source);
        EXPECT_EQ(a->severity, c.severity);
        EXPECT_EQ(a->ts.toSecsSinceEpoch(), c.tsSecs);
        // Timestamps come back as local time, not UTC.
        EXPECT_EQ(a->ts.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(a->title, QString::fromUtf8(c.title));
        EXPECT_EQ(a->pid, c.pid);
    }
}

TEST(AlertParse, QStringOverloadMatchesBytes)
{
    // The QString overload must decode the same way: the non-ASCII title survives, and the JSON
    // escape in detail becomes a real newline.
    const QString line = QStringLiteral(R"({"title":"Ağ — ok","detail":"a\nb","severity":"high"})");
    const auto a = Alert::tryParse(line);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->title, QStringLiteral("Ağ — ok"));
    EXPECT_EQ(a->detail, QStringLiteral("a\nb"));
    EXPECT_EQ(a->severity, Severity::high);
}

// Words the version does not know count as info and system, and are kept as
// the line had them; known ones in any letter case leave nothing behind.
TEST(AlertParse, KeepsSeverityAndSourceWordsItDoesNotKnow)
{
    // unknownSeverity and unknownSource keep the exact spelling only when the word is not
    // recognised. "NET" is kept even though sourceFrom maps "net" to network, because the parse
    // still reads it as system.
    const struct {
        const char* line;
        Severity severity;
        Source source;
        const char* unknownSeverity;
        const char* unknownSource;
    } cases[] = {
        {R"({"severity":"apocalyptic","source":"Weird"})", Severity::info, Source::system, "apocalyptic", "Weird"},
        {R"({"severity":"INFO","source":"system"})", Severity::info, Source::system, "", ""},
        {R"({"severity":"High","source":"files"})", Severity::high, Source::files, "", ""},
        {R"({"source":"NET"})", Severity::info, Source::system, "", "NET"},
        {R"({})", Severity::info, Source::system, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto a = Alert::tryParse(std::string_view(c.line));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->severity, c.severity);
        EXPECT_EQ(a->source, c.source);
        EXPECT_EQ(a->unknownSeverity, QString::fromUtf8(c.unknownSeverity));
        EXPECT_EQ(a->unknownSource, QString::fromUtf8(c.unknownSource));
    }
}

TEST(AlertNames, MapBothWays)
{
    // The loop runs from 0 through system, so it covers every Source only while system is the
    // highest value; the severity loop likewise relies on critical being the highest.
    for (int i = 0; i <= static_cast<int>(Source::system); ++i) {
        const auto s = static_cast<Source>(i);
        EXPECT_EQ(sourceFromName(sourceName(s)), s);
        // The label is what the engine writes; it must read back as the same source.
        const auto a = Alert::tryParse(QStringLiteral(R"({"source":"%1"})").arg(sourceLabel(s)));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->source, s);
    }
    for (int i = 0; i <= static_cast<int>(Severity::critical); ++i) {
        const auto s = static_cast<Severity>(i);
        EXPECT_EQ(severityFromName(severityName(s)), s);
        // severityFrom must also accept the name in upper case.
        EXPECT_EQ(severityFrom(severityName(s).toUpper()), s);
    }
    // The FromName lookups are strict: "net" and "urgent" are no names, so both give an empty
    // optional.
    EXPECT_FALSE(sourceFromName(QStringLiteral("net")));
    EXPECT_FALSE(severityFromName(QStringLiteral("urgent")));
    // sourceFrom is looser and maps "net" to network, but a trailing space still falls back to
    // system.
    EXPECT_EQ(sourceFrom(QStringLiteral("net")), Source::network);
    EXPECT_EQ(sourceFrom(QStringLiteral("NET ")), Source::system);
}

// Both ts_unix and title carry n, and the title is padded with x; numberedLine(3, 2) gives
// {"ts_unix":3,"title":"3xx"}. Title checks against the bare number only hold when padding is 0.
QByteArray numberedLine(int n, int padding = 0)
{
    return QByteArray(R"({"ts_unix":)") + QByteArray::number(n) + R"(,"title":")" + QByteArray::number(n)
        + QByteArray(padding, 'x') + R"("})";
}

// Every line, the last one included, is followed by eol.
QByteArray numberedLog(int first, int last, const QByteArray& eol, int padding = 0)
{
    QByteArray out;
    for (int i = first; i <= last; ++i)
        out += numberedLine(i, padding) + eol;
    return out;
}

class ReadAlerts : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // This member reads dir, so it has to stay declared after dir, since members are initialised
    // in declaration order.
    QString log = dir.filePath(QStringLiteral("Tarnwick.log.jsonl"));
};

TEST_F(ReadAlerts, KeepsOnlyTheLastFiveHundredLinesBlanksIncluded)
{
    struct Case {
        const char* name;
        QByteArray content;
        qint64 count;
        qint64 firstTs;
        qint64 lastTs;
    };
    const Case cases[] = {
        {"500 lines", numberedLog(1, 500, "\n"), 500, 1, 500},
        {"501 lines", numberedLog(1, 501, "\n"), 500, 2, 501},
        {"600 lines, last 100 blank", numberedLog(1, 500, "\n") + QByteArray(100, '\n'), 400, 101, 500},
        {"blank lines between", numberedLog(1, 300, "\n\n"), 250, 51, 300},
        {"bad lines take places", numberedLog(1, 499, "\n") + "not json\n", 499, 1, 499},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(log, c.content);
        const auto alerts = readAlerts(log);
        ASSERT_EQ(alerts.size(), c.count);
        EXPECT_EQ(alerts.front().ts.toSecsSinceEpoch(), c.firstTs);
        EXPECT_EQ(alerts.back().ts.toSecsSinceEpoch(), c.lastTs);
    }
}

TEST_F(ReadAlerts, SplitsLfCrlfAndLoneCrAlike)
{
    // Padding moves the read window's edge through every part of a line and
    // of a two-byte terminator.
    for (const QByteArray& eol : {QByteArray("\n"), QByteArray("\r\n"), QByteArray("\r")}) {
        for (int padding = 0; padding < 4; ++padding) {
            SCOPED_TRACE(eol.toHex().toStdString() + " padding " + std::to_string(padding));
            // The 1500 lines of about 185 bytes each force the reader past its first window, and
            // only alerts 1001 to 1500 may come back.
            writeBytes(log, numberedLog(1, 1500, eol, 150 + padding));
            const auto alerts = readAlerts(log);
            ASSERT_EQ(alerts.size(), 500);
            EXPECT_EQ(alerts.front().ts.toSecsSinceEpoch(), 1001);
            EXPECT_EQ(alerts.back().ts.toSecsSinceEpoch(), 1500);
        }
    }
    // Mixed terminators, with and without one after the last line.
    for (const QByteArray& content : {numberedLine(1) + "\r\n" + numberedLine(2) + "\r" + numberedLine(3),
                                     numberedLine(1) + "\n" + numberedLine(2) + "\r\n" + numberedLine(3) + "\r\n"}) {
        // Whether or not a terminator follows the last line, the count is 3: a trailing "\r\n"
        // opens no empty fourth line.
        writeBytes(log, content);
        const auto alerts = readAlerts(log);
        ASSERT_EQ(alerts.size(), 3);
        EXPECT_EQ(alerts[2].title, QStringLiteral("3"));
    }
}

TEST_F(ReadAlerts, DropsOnlyTheLinesThatAreNotUtf8)
{
    // The two middle lines hold bytes that are not valid UTF-8. Only those two lines go, and the
    // lines on either side still parse.
    writeBytes(log, numberedLine(1) + "\n{\"title\":\"\xfe\xff\"}\n\xc3\n" + numberedLine(4) + "\n");
    const auto alerts = readAlerts(log);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].title, QStringLiteral("1"));
    EXPECT_EQ(alerts[1].title, QStringLiteral("4"));
}

TEST_F(ReadAlerts, SkipsOverlongLinesWithoutReadingFurtherBack)
{
    const QByteArray huge = R"({"title":")" + QByteArray(1024 * 1024 + 10, 'a') + R"("})";
    writeBytes(log, numberedLine(1) + "\n" + huge + "\n" + numberedLine(3) + "\n");
    auto alerts = readAlerts(log);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].title, QStringLiteral("3"));

    // A window that cuts a line reports only the whole lines after the cut.
    writeBytes(log, numberedLog(1, 100, "\n"));
    // With a 200-byte limit, exactly 200 bytes are read. The partial line at the window's start is
    // dropped, so every line reported parses.
    const auto tail = LogTail::read(log, 500, 200);
    EXPECT_EQ(tail.bytesRead, 200);
    ASSERT_FALSE(tail.lines.empty());
    const auto last = tail.line(tail.lines.size() - 1);
    // The last line comes back without its terminator.
    EXPECT_EQ(QByteArray(last.data(), static_cast<qsizetype>(last.size())), numberedLine(100));
    for (size_t i = 0; i < tail.lines.size(); ++i)
        EXPECT_TRUE(Alert::tryParse(tail.line(i))) << i;

    // One line longer than the window: nothing, but no failure either.
    writeBytes(log, QByteArray(1000, 'z'));
    const auto single = LogTail::read(log, 500, 100);
    EXPECT_TRUE(single.readable);
    EXPECT_TRUE(single.lines.empty());
}

// Splits a whole file the plain way: LF, CRLF or a lone CR end a line, and
// a terminator after the last line opens none.
std::vector<QByteArray> splitWhole(const QByteArray& all)
{
    std::vector<QByteArray> lines;
    QByteArray current;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const char c = all[i];
        if (c == '\n' || c == '\r') {
            // An empty current is pushed too, so blank lines count as lines, the way the tail
            // reader counts them.
            lines.push_back(current);
            current.clear();
            // CR followed by LF is consumed as one terminator, not two.
            if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        lines.push_back(current);
    return lines;
}

TEST_F(ReadAlerts, TailMatchesAWholeFileSplit)
{
    // Random files around the read window's growth steps, with every kind of
    // terminator, blank lines and long lines.
    std::mt19937 random(20261214);
    // sizeof includes the closing NUL, so the index range below stops at sizeof - 2 and only picks
    // real characters. The repeats make LF and CR more likely than the other characters.
    const char alphabet[] = "ab{}\r\n\n\r\n";
    for (int round = 0; round < 40; ++round) {
        const int size = std::uniform_int_distribution<int>(0, 300000)(random);
        // Half the rounds use runs of up to 600 x, which makes lines long enough to cross window
        // edges.
        const int longLine = std::uniform_int_distribution<int>(0, 1)(random) ? 600 : 8;
        QByteArray content;
        content.reserve(size);
        while (content.size() < size) {
            const int run = std::uniform_int_distribution<int>(0, longLine)(random);
            content += QByteArray(run, 'x');
            content += alphabet[std::uniform_int_distribution<int>(0, int(sizeof alphabet) - 2)(random)];
        }
        writeBytes(log, content);
        const auto tail = LogTail::read(log, 500);
        const auto whole = splitWhole(content);
        // The whole-file split is the reference: the tail must equal its last 500 lines, or all of
        // them if there are fewer, byte for byte.
        const size_t from = whole.size() > 500 ? whole.size() - 500 : 0;
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(tail.readable);
        ASSERT_EQ(tail.lines.size(), whole.size() - from);
        for (size_t i = 0; i < tail.lines.size(); ++i) {
            const auto line = tail.line(i);
            ASSERT_EQ(QByteArray(line.data(), qsizetype(line.size())), whole[from + i]) << i;
        }
    }
}

TEST_F(ReadAlerts, ReadsOnlyTheTailOfALargeLog)
{
    // Each line is 134 bytes for five-digit numbers, so the file is about 8 MB while 500 lines
    // need about 67 KB. The bytesRead bound shows that reading starts near the end of the file.
    writeBytes(log, numberedLog(1, 60000, "\n", 100));
    const auto tail = LogTail::read(log, 500);
    EXPECT_LT(tail.bytesRead, 256 * 1024);
    EXPECT_EQ(tail.lines.size(), 500u);
    const auto alerts = readAlerts(log);
    ASSERT_EQ(alerts.size(), 500);
    // 60000 - 499 gives 59501, the first alert kept.
    EXPECT_EQ(alerts.front().ts.toSecsSinceEpoch(), 59501);
}

TEST_F(ReadAlerts, MissingOrUnreadableGivesNothing)
{
    // A missing file, a directory, an empty file and a file of only blank lines all give an empty
    // list and no error.
    EXPECT_TRUE(readAlerts(log).isEmpty());
    EXPECT_TRUE(readAlerts(dir.path()).isEmpty());
    writeBytes(log, "");
    EXPECT_TRUE(readAlerts(log).isEmpty());
    writeBytes(log, "\n\n\n");
    EXPECT_TRUE(readAlerts(log).isEmpty());
}

TEST_F(ReadAlerts, ClearEmptiesInPlaceAndNeverCreates)
{
    // Clearing a missing log succeeds and must not create the file.
    EXPECT_TRUE(clearLogs(log));
    EXPECT_FALSE(QFile::exists(log));

    writeBytes(log, numberedLog(1, 800, "\n"));
    EXPECT_TRUE(clearLogs(log));
    // An existing log is truncated in place to zero bytes rather than removed, so later appends to
    // the same path start a fresh log.
    EXPECT_EQ(QFileInfo(log).size(), 0);
    EXPECT_TRUE(readAlerts(log).isEmpty());

    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(numberedLine(900) + "\n");
    f.close();
    const auto alerts = readAlerts(log);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("900"));

    EXPECT_FALSE(clearLogs(dir.path())); // a folder is not a log
}

TEST(AlertSummary, CountsTodayAndTheWorstOfTheLastHalfHour)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::LocalTime);
    const QDateTime midnight(QDate(2026, 3, 10), QTime(0, 0), Qt::LocalTime);
    auto at = [](const QDateTime& t, Source s, Severity v) {
        Alert a;
        a.ts = t;
        a.source = s;
        a.severity = v;
        return a;
    };
    // Only alerts after midnight and not from system count today. Of those, threatsToday counts 2,
    // the medium and the high one; the low and info alerts do not add to it. The recent window is
    // inclusive at exactly 30 minutes back.
    const QList<Alert> alerts{
        at(midnight, Source::network, Severity::critical),               // exactly midnight: not today
        at(midnight.addSecs(1), Source::network, Severity::medium),      // today
        at(now.addSecs(-3600), Source::process, Severity::high),         // today, not recent
        at(now.addSecs(-1800), Source::dns, Severity::low),              // exactly 30 minutes: recent
        at(now.addSecs(-60), Source::system, Severity::critical),        // system: never counted
        at(now.addSecs(-30), Source::files, Severity::info),
    };
    EXPECT_EQ(threatsToday(alerts, now), 2);
    // Recent alerts are the dns low at 30 minutes and the files info; the system critical is
    // ignored, so the worst is low.
    EXPECT_EQ(worstRecent(alerts, now), Severity::low);
    // One second later, the dns alert is 1801 seconds old and drops out, which leaves the info
    // alert.
    EXPECT_EQ(worstRecent(alerts, now.addSecs(1)), Severity::info);
    EXPECT_EQ(worstRecent({}, now), std::nullopt);
    // A day later nothing is within 30 minutes, and nothing gives nullopt, not info.
    EXPECT_EQ(worstRecent(alerts, now.addDays(1)), std::nullopt);
}

} // namespace
