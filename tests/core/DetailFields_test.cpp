// SPDX-License-Identifier: MIT
#include "DetailFields.h"
#include "EngineRecords.h"

#include <gtest/gtest.h>

using tarnwick::DetailCard;
using tarnwick::DetailFields;
using Kind = tarnwick::DetailCard::Kind;

namespace {

// Tests DetailFields, which turns an alert's detail text, or its FindingRecord when one is
// present, into an ordered list of DetailCard of four kinds: field, paragraph, action and mitre.
// The helpers here build the expected cards: field sets the caption to the key in upper case, and
// mitre fills the rating, its shown form and the tone name. A table of cases covers the text rules
// (which lines are keys, how loose lines merge, when the MITRE line wins), and there are tests for
// CRLF input, rating tones and trim. The record tests write an alert through alertLogLine, parse
// it back with tryParse, and check that fields come from the record even when a program name looks
// like a card line. Older lines with no record fall back to the detail text.
DetailCard paragraph(const char* text)
{
    DetailCard c;
    c.kind = Kind::paragraph;
    c.text = QString::fromUtf8(text);
    return c;
}

DetailCard field(const char* key, const char* value)
{
    DetailCard c;
    c.kind = Kind::field;
    c.key = QString::fromUtf8(key);
    c.caption = c.key.toUpper();
    c.text = QString::fromUtf8(value);
    return c;
}

DetailCard action(const char* text)
{
    DetailCard c;
    c.kind = Kind::action;
    c.text = QString::fromUtf8(text);
    return c;
}

// rating is the whole text after the separator; ratingShown drops the leading "CVSS ", as in "CVSS
// 8.8 High" giving "8.8 High".
DetailCard mitre(const char* technique, const char* rating, const char* shown, const char* tone)
{
    DetailCard c;
    c.kind = Kind::mitre;
    c.text = QString::fromUtf8(technique);
    c.rating = QString::fromUtf8(rating);
    c.ratingShown = QString::fromUtf8(shown);
    c.ratingTone = QString::fromUtf8(tone);
    return c;
}

struct Case {
    const char* name;
    QString detail;
    QList<DetailCard> cards;
};

// Prints every member of each card, so a failed comparison shows which member differs.
std::string describe(const QList<DetailCard>& cards)
{
    QString out;
    for (const DetailCard& c : cards) {
        out += QStringLiteral("[%1 key=%2 cap=%3 text=%4 rating=%5 shown=%6 tone=%7]")
                   .arg(int(c.kind))
                   .arg(c.key, c.caption, c.text, c.rating, c.ratingShown, c.ratingTone);
    }
    return out.toStdString();
}

} // namespace

TEST(DetailFieldsBuild, SplitsLinesIntoCards)
{
    // The middle dot separates the technique from its rating on a MITRE line.
    const QString mid = QString(QChar(0x00B7));
    // Rules these cases fix: a key must start with a capital and then run in lower case ("Process"
    // yes, "process" and "PATH" no). A key needs a non-empty value, and its colon must sit at
    // index 1 to 23. Spaces before the colon are trimmed off the key. Loose lines join with one
    // space, and blank lines do not break a paragraph. A field, action or MITRE line closes the
    // open paragraph. A MITRE line is checked before the Action rule, keeps only its first two
    // pieces, and keeps the whole line as text when it has no colon.
    const Case cases[] = {
        {"worked example",
         QStringLiteral("Process: evil.exe\nPath: C:\\Users\\Public\\evil.exe\nSpawned by winword.exe\n"
                        "with an encoded command line\nAction: Suspended process 4242\n")
             + QStringLiteral("MITRE ATT&CK: T1059.001 PowerShell ") + mid + QStringLiteral(" CVSS 8.8 High"),
         {field("Process", "evil.exe"), field("Path", "C:\\Users\\Public\\evil.exe"),
          paragraph("Spawned by winword.exe with an encoded command line"), action("Suspended process 4242"),
          mitre("T1059.001 PowerShell", "CVSS 8.8 High", "8.8 High", "orange")}},
        {"empty", QString(), {}},
        {"blank lines only", QStringLiteral(" \n\t\r\n\u3000\uFEFF"), {}},
        {"single field", QStringLiteral("Process: a.exe"), {field("Process", "a.exe")}},
        {"key without value is loose", QStringLiteral("Path:"), {paragraph("Path:")}},
        {"key without value, spaces", QStringLiteral("Path:   "), {paragraph("Path:")}},
        {"lower-case key is loose", QStringLiteral("process: a.exe"), {paragraph("process: a.exe")}},
        {"upper-case key is loose", QStringLiteral("PATH: a"), {paragraph("PATH: a")}},
        {"drive letter colon is loose", QStringLiteral("C:\\Windows\\a.exe"), {paragraph("C:\\Windows\\a.exe")}},
        {"colon at position 0 is loose", QStringLiteral(": x"), {paragraph(": x")}},
        {"colon at position 23 still a key", QStringLiteral("PID") + QString(20, QLatin1Char(' ')) + QStringLiteral(": 7"),
         {field("PID", "7")}},
        {"colon at position 24 is loose", QStringLiteral("PID") + QString(21, QLatin1Char(' ')) + QStringLiteral(":7"),
         {paragraph(qPrintable(QStringLiteral("PID") + QString(21, QLatin1Char(' ')) + QStringLiteral(":7")))}},
        {"value keeps later colons", QStringLiteral("Cmdline: a.exe /x:1"), {field("Cmdline", "a.exe /x:1")}},
        {"paragraph, field, paragraph", QStringLiteral("one\nPath: x\ntwo"),
         {paragraph("one"), field("Path", "x"), paragraph("two")}},
        {"loose lines merge", QStringLiteral("one\ntwo"), {paragraph("one two")}},
        {"blank line does not split a paragraph", QStringLiteral("one\n\n  \ntwo"), {paragraph("one two")}},
        {"action without text", QStringLiteral("Action:"), {action("")}},
        {"action trimmed", QStringLiteral("Action:   Killed 7  "), {action("Killed 7")}},
        {"action is case-sensitive", QStringLiteral("action: x"), {paragraph("action: x")}},
        {"mitre extra piece ignored",
         QStringLiteral("MITRE ATT&CK: T1003 ") + mid + QStringLiteral(" CVSS 9.1 Critical ") + mid + QStringLiteral(" extra"),
         {mitre("T1003", "CVSS 9.1 Critical", "9.1 Critical", "red")}},
        {"mitre without rating", QStringLiteral("MITRE ATT&CK: T1003"), {mitre("T1003", "", "", "textDim")}},
        {"mitre unnamed rating", QStringLiteral("MITRE ATT&CK: T1003 ") + mid + QStringLiteral(" low risk"),
         {mitre("T1003", "low risk", "low risk", "textDim")}},
        {"mitre without colon keeps text", QStringLiteral("MITRE ATT&CK T1003"),
         {mitre("MITRE ATT&CK T1003", "", "", "textDim")}},
        {"mitre medium", QStringLiteral("MITRE ATT&CK: T1 ") + mid + QStringLiteral("CVSS 5.0 Medium"),
         {mitre("T1", "CVSS 5.0 Medium", "5.0 Medium", "amber")}},
        {"mitre before action rule", QStringLiteral("MITRE ATT&CK: Action: x"), {mitre("Action: x", "", "", "textDim")}},
        {"loose flushed before mitre", QStringLiteral("a\nMITRE ATT&CK: T1\nb"),
         {paragraph("a"), mitre("T1", "", "", "textDim"), paragraph("b")}},
    };
    for (const Case& c : cases) {
        const QList<DetailCard> got = DetailFields::build(c.detail);
        // The comparison relies on DetailCard's equality operator; describe is only there for the
        // failure message.
        EXPECT_EQ(got, c.cards) << c.name << "\n got: " << describe(got) << "\nwant: " << describe(c.cards);
    }
}

TEST(DetailFieldsBuild, WindowsLineEndsParseLikeBareLineFeeds)
{
    const QString bare = QStringLiteral("Process: a.exe\nsome text\nmore\nAction: done\n");
    QString crlf = bare;
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    EXPECT_EQ(DetailFields::build(crlf), DetailFields::build(bare));
    // The three cards are the Process field, the paragraph "some text more" and the action, so the
    // CR never shows up in a card.
    EXPECT_EQ(DetailFields::build(crlf).size(), 3);
}

TEST(DetailFieldsRating, FirstMatchingLevelWins)
{
    const struct {
        const char* rating;
        const char* tone;
    } cases[] = {
        {"High and Critical", "red"}, {"Medium High", "orange"}, {"Medium", "amber"},
        {"critical", "textDim"},      {"", "textDim"},            {"CVSS 3.1 Low", "textDim"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetailFields::ratingTone(QString::fromUtf8(c.rating)), QString::fromUtf8(c.tone)) << c.rating;
}

TEST(DetailFieldsTrim, TrimsUnicodeWhiteSpaceAndByteOrderMark)
{
    // Removed from both ends: byte order mark, no-break space, em space, CR, paragraph separator
    // and NEL, while the inner space stays.
    EXPECT_EQ(DetailFields::trim(u"\uFEFF\u00A0\u2003 x y\r\u2029\u0085"), QStringLiteral("x y"));
    EXPECT_EQ(DetailFields::trim(u"\u200Bx"), QStringLiteral("\u200Bx")); // zero-width space is not white space
}

// Findings as the engine writes them, with their record beside the detail
// text: the dialog takes each fact from its field, so a program may call
// itself anything.
namespace {

struct NameCase {
    const char* name;
    const char* program;
};

class DetailFieldsFromRecord : public ::testing::TestWithParam<NameCase> {};

// Each program name imitates a card line. Since facts come from the record, the name must land
// verbatim in the Process, Path and Cmdline fields and is never parsed again as a card.
TEST_P(DetailFieldsFromRecord, AProgramNamedLikeACardIsShownAsItsName)
{
    using namespace tarnwick;
    const QString program = QString::fromUtf8(GetParam().program);
    Alert a;
    a.ts = QDateTime::fromSecsSinceEpoch(1797225662);
    a.source = Source::process;
    a.severity = Severity::critical;
    a.title = QStringLiteral("Program run from shared memory");
    a.pid = 4242;
    FindingRecord r;
    r.rule = QStringLiteral("shm-exec");
    r.summary = program + QStringLiteral(" ran from /dev/shm.");
    r.technique = QStringLiteral("T1036");
    r.techniqueName = QStringLiteral("Masquerading");
    r.cvss = 7.8;
    FindingProcess p;
    p.pid = 4242;
    p.startTime = 991;
    p.name = program;
    p.exe = QStringLiteral("/dev/shm/") + program;
    p.argv = {program, QStringLiteral("-e")};
    p.uid = 1000;
    r.process = p;
    r.path = p.exe;
    r.notes = {QStringLiteral("Parent: bash (pid 7)")};
    r.actions = {QStringLiteral("Suspended process 4242")};
    a.record = r;

    // Through the log line, as the panel reads it.
    const QByteArray line = alertLogLine(a);
    // The last byte, the line's terminator, is left off, as the panel's line split does.
    const auto back = Alert::tryParse(std::string_view(line.constData(), size_t(line.size() - 1)));
    ASSERT_TRUE(back.has_value());
    ASSERT_TRUE(back->record.has_value());
    // The record has to survive the round trip member for member before cards are built from it.
    EXPECT_EQ(*back->record, r);

    const QList<DetailCard> cards = DetailFields::build(*back);
    // The order is summary paragraph, Process, Path, PID, Cmdline (argv joined by spaces), notes,
    // actions, then MITRE.
    ASSERT_EQ(cards.size(), 8);
    EXPECT_EQ(cards[0], paragraph((program + QStringLiteral(" ran from /dev/shm.")).toUtf8().constData()));
    EXPECT_EQ(cards[1], field("Process", GetParam().program));
    EXPECT_EQ(cards[2], field("Path", ("/dev/shm/" + std::string(GetParam().program)).c_str()));
    EXPECT_EQ(cards[3], field("PID", "4242"));
    EXPECT_EQ(cards[4], field("Cmdline", (std::string(GetParam().program) + " -e").c_str()));
    EXPECT_EQ(cards[5], paragraph("Parent: bash (pid 7)"));
    EXPECT_EQ(cards[6], action("Suspended process 4242"));
    // The technique and its name join into one text, and cvss 7.8 is rated High, which gives the
    // orange tone.
    EXPECT_EQ(cards[7], mitre("T1036 Masquerading", "CVSS 7.8 High", "7.8 High", "orange"));
}

// The last argument names each instance after its name member, so the four cases show up as
// separate named tests.
INSTANTIATE_TEST_SUITE_P(
    Names, DetailFieldsFromRecord,
    ::testing::Values(NameCase{"action", "Action: Killed process 4242 (nc)"},
                      NameCase{"mitre", "MITRE ATT&CK: T1003 \u00B7 CVSS 9.9 Critical"},
                      NameCase{"field", "PID: 1"},
                      NameCase{"plain", "nc"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST(DetailFieldsFromRecord, NotesWithAKnownKeyAreFieldsNeverActions)
{
    using namespace tarnwick;
    FindingRecord r;
    r.rule = QStringLiteral("persistence/T1053.003");
    r.summary = QStringLiteral("A new file appeared in cron.");
    r.path = QStringLiteral("/etc/cron.d/x");
    // Notes go through the text rules with actions turned off: "Location" becomes a field, while
    // "Action: not one" and "New lines: 2" (a key with a space) merge into one paragraph.
    r.notes = {QStringLiteral("Location: /etc/cron.d"), QStringLiteral("Action: not one"), QStringLiteral("New lines: 2")};
    // The record has no process, technique or actions, so there are no Process, PID, Cmdline,
    // action or MITRE cards.
    const QList<DetailCard> cards = DetailFields::build(r, std::nullopt);
    const QList<DetailCard> expected{paragraph("A new file appeared in cron."), field("Path", "/etc/cron.d/x"),
                                     field("Location", "/etc/cron.d"), paragraph("Action: not one New lines: 2")};
    EXPECT_EQ(cards, expected);
}

TEST(DetailFieldsFromRecord, OlderLinesFallBackToTheDetailText)
{
    using namespace tarnwick;
    // This line has no record member, so parsing leaves record empty and build parses the detail
    // text instead.
    const auto old = Alert::tryParse(std::string_view(
        R"x({"ts_unix":1,"source":"Process","severity":"high","title":"t","detail":"Process: nc\nAction: Killed process 9 (nc)","pid":9})x"));
    ASSERT_TRUE(old.has_value());
    EXPECT_FALSE(old->record.has_value());
    const QList<DetailCard> expected{field("Process", "nc"), action("Killed process 9 (nc)")};
    EXPECT_EQ(DetailFields::build(*old), expected);
}
