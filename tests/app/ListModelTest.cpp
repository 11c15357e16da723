// SPDX-License-Identifier: MIT
// The list models under QAbstractItemModelTester in fatal mode, over a table
// of transitions: whatever rows change, what the model announces is what it
// holds.
#include "AlertListModel.h"
#include "ConnListModel.h"
#include "QuarantineListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Builds an alert titled by n whose timestamp moves one second per step of n, so different numbers
// differ in both title and time, while the same number always gives alerts with the same fields
// (the duplicates of equal_lines_grow).
Alert alert(int n, Source source = Source::network)
{
    Alert a;
    a.title = QString::number(n);
    a.source = source;
    a.ts = QDateTime::fromSecsSinceEpoch(1700000000 + n);
    return a;
}

// Rows counted by the signals the model sent, starting from `before`.
struct Announced {
    // Counts from the row count at construction, so only signals sent after this point count; an
    // insert adds last - first + 1 and a removal subtracts it, e.g. rowsRemoved(first 5, last 6)
    // takes 2 off.
    explicit Announced(QAbstractItemModel& m)
        : model(m)
        , before(m.rowCount())
    {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, &m,
                         [this](const QModelIndex&, int first, int last) { rows += last - first + 1; });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, &m,
                         [this](const QModelIndex&, int first, int last) { rows -= last - first + 1; });
        // After a reset, any incremental count is meaningless, so rows is replaced by the net
        // change against before, not added to.
        QObject::connect(&m, &QAbstractItemModel::modelReset, &m, [this] { rows = model.rowCount() - before; });
    }
    QAbstractItemModel& model;
    // Rows when watching began; before + rows must equal rowCount() after whatever mix of inserts,
    // removals and resets the model sent.
    int before;
    int rows = 0;
};

// One table row: the log and filter installed first, then the ones installed second; name becomes
// the instance name through the lambda of INSTANTIATE_TEST_SUITE_P.
struct Transition {
    const char* name;
    QList<int> from; // log order, oldest first; negative: a DNS finding
    QList<int> to;
    // An empty optional passes no filter to setAlerts; the filter_* rows keep the log unchanged
    // and change only these.
    std::optional<Source> filterFrom;
    std::optional<Source> filterTo;
};

// Negative numbers become DNS alerts titled by their absolute value, so -2 and 2 share title and
// time and differ only in source.
QList<Alert> log(const QList<int>& numbers)
{
    QList<Alert> out;
    for (const int n : numbers)
        out.append(alert(std::abs(n), n < 0 ? Source::dns : Source::network));
    return out;
}

class FeedTransitions : public ::testing::TestWithParam<Transition> {};

// The model moves from `from` to `to` in place while fresh is built from `to` alone: equal items
// show the incremental path ends with the same content, and before + rows == rowCount shows the
// signals describe exactly that change; the fatal-mode tester aborts on any inconsistent signal
// along the way.
TEST_P(FeedTransitions, AnnounceExactlyTheRowsTheyInstall)
{
    const Transition& t = GetParam();
    AlertListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setAlerts(log(t.from), t.filterFrom);
    // Made after the first fill, so only the transition's own signals are counted.
    Announced announced(model);
    model.setAlerts(log(t.to), t.filterTo);

    AlertListModel fresh;
    fresh.setAlerts(log(t.to), t.filterTo);
    ASSERT_EQ(model.items(), fresh.items());
    EXPECT_EQ(announced.before + announced.rows, model.rowCount());
    EXPECT_EQ(model.count(), model.rowCount());
}

// Covers growth at either end, a sliding window, filter changes over one log, clearing, filling
// from empty, no change, a replaced middle, and repeated equal alerts.
INSTANTIATE_TEST_SUITE_P(
    Table, FeedTransitions,
    ::testing::Values(
        Transition{"insert_above", {1, 2, 3}, {1, 2, 3, 4, 5}, {}, {}},
        Transition{"insert_below", {3, 4}, {1, 2, 3, 4}, {}, {}},
        Transition{"insert_above_and_below", {3, 4}, {1, 2, 3, 4, 5, 6}, {}, {}},
        Transition{"window_slides", {1, 2, 3, 4, 5}, {3, 4, 5, 6, 7}, {}, {}},
        Transition{"filter_widens", {1, -2, 3, -4, 5, -6}, {1, -2, 3, -4, 5, -6}, Source::network, std::nullopt},
        Transition{"filter_narrows", {1, -2, 3, -4, 5, -6}, {1, -2, 3, -4, 5, -6}, std::nullopt, Source::dns},
        Transition{"filter_switches", {1, -2, 3, -4}, {1, -2, 3, -4}, Source::network, Source::dns},
        Transition{"clear", {1, 2, 3}, {}, {}, {}},
        Transition{"from_empty", {}, {1, 2, 3}, {}, {}},
        Transition{"identical_refresh", {1, 2, 3}, {1, 2, 3}, {}, {}},
        Transition{"middle_replaced", {1, 2, 3, 4}, {1, 9, 8, 4}, {}, {}},
        Transition{"equal_lines_grow", {1, 1}, {1, 1, 1, 2, 1}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// 1..500 and 10000..10499 share no alert, so the model is expected to send one modelReset rather
// than row-by-row changes, and still end with 500 rows.
TEST(ListModels, ALargeChangeResetsAndStillAgrees)
{
    QList<int> many;
    QList<int> others;
    for (int i = 0; i < 500; ++i) {
        many << i + 1;
        others << 10000 + i;
    }
    AlertListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setAlerts(log(many), std::nullopt);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setAlerts(log(others), std::nullopt);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 500);
}

TEST(ListModels, TheSlidingLogWindowMovesRowsInsteadOfResetting)
{
    AlertListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Rows are newest first, so this log shows as titles 4, 3, 2, 1, 0.
    model.setAlerts(log({0, 1, 2, 3, 4}), std::nullopt);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Inserts come before removals: after 6 and 5 go in at rows 0-1 the view briefly holds 7 rows,
    // so the old 1 and 0 sit at rows 5-6 when removed.
    model.setAlerts(log({2, 3, 4, 5, 6}), std::nullopt); // the log window slid by two lines
    EXPECT_EQ(reset.count(), 0);
    ASSERT_EQ(inserted.count(), 1);
    // Signal arguments are parent, first, last; index 1 is first and index 2 is last.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 5);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 6);
    QStringList titles;
    for (int r = 0; r < model.rowCount(); ++r)
        titles << model.index(r).data(AlertListModel::TitleRole).toString();
    EXPECT_EQ(titles, (QStringList{"6", "5", "4", "3", "2"}));
}

TEST(ListModels, ConnectionsAndQuarantineAgreeToo)
{
    ConnListModel conns;
    QAbstractItemModelTester connTester(&conns, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto conn = [](int pid, const char* flag) {
        Conn c;
        c.pid = pid;
        c.flag = QString::fromLatin1(flag);
        c.remotePort = 443;
        return c;
    };
    const QList<Conn> all{conn(1, "ok"), conn(2, "shell"), conn(3, "ok"), conn(4, "tunnel")};
    // With true, two of the four connections remain; with false, all four show.
    conns.setConns(all, true);
    EXPECT_EQ(conns.rowCount(), 2);
    conns.setConns(all, false);
    EXPECT_EQ(conns.rowCount(), 4);
    // One connection put before the others grows the list to five without disturbing the rest.
    conns.setConns(QList<Conn>{conn(0, "ok")} + all, false);
    EXPECT_EQ(conns.rowCount(), 5);
    conns.setConns({}, false);
    EXPECT_EQ(conns.rowCount(), 0);

    QuarantineListModel quarantine;
    QAbstractItemModelTester quarantineTester(&quarantine, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto item = [](const char* id) {
        QuarantineItem i;
        i.id = QString::fromLatin1(id);
        return i;
    };
    // Then a and d arrive on either side of the kept b and c.
    quarantine.setQuarantine({item("b"), item("c")});
    quarantine.setQuarantine({item("a"), item("b"), item("c"), item("d")});
    EXPECT_EQ(quarantine.rowCount(), 4);
    EXPECT_TRUE(quarantine.byId(QStringLiteral("d")).has_value());
    // Shrinking to c alone drops a, so byId no longer finds it.
    quarantine.setQuarantine({item("c")});
    EXPECT_EQ(quarantine.rowCount(), 1);
    EXPECT_FALSE(quarantine.byId(QStringLiteral("a")).has_value());
}

// Text from other programs is shown as text: one row per record whatever a
// name holds, no control character or direction override reaching the view.
TEST(ListModels, ProgramTextReachesTheViewAsVisibleEscapes)
{
    AlertListModel feed;
    Alert a;
    a.title = QStringLiteral("Reverse shell\x1b[2J\a");
    a.detail = QStringLiteral("Process: evil\u202Efdp.exe\r\nCmdline: sh\x1b]0;x\x07");
    feed.setAlerts({a}, std::nullopt);
    const QModelIndex row = feed.index(0);
    // ESC shows as \e and BEL as \x07, so no terminal sequence reaches the view.
    EXPECT_EQ(row.data(AlertListModel::TitleRole).toString(), QStringLiteral("Reverse shell\\e[2J\\x07"));
    EXPECT_EQ(row.data(AlertListModel::DetailRole).toString(),
              QStringLiteral("Process: evil\\u202Efdp.exe\\r\nCmdline: sh\\e]0;x\\x07"));
    // The first line ends at that kept break and keeps the escaped \r.
    EXPECT_EQ(row.data(AlertListModel::DetailFirstLineRole).toString(), QStringLiteral("Process: evil\\u202Efdp.exe\\r"));

    ConnListModel conns;
    Conn c;
    // The newline in the program name is escaped to \n, so one connection cannot pass itself off
    // as two rows.
    c.image = QStringLiteral("nc\nsshd   10.0.0.1:22   LISTEN");
    c.remoteAddr = QStringLiteral("203.0.113.7");
    conns.setConns({c}, false);
    EXPECT_EQ(conns.index(0).data(ConnListModel::ImageRole).toString(),
              QStringLiteral("nc\\nsshd   10.0.0.1:22   LISTEN"));

    // An unknown severity word reaches the detail dialog as it was, escaped.
    const auto odd = Alert::tryParse(std::string_view(R"({"severity":"apoc\u001balyptic","source":"Weird"})"));
    ASSERT_TRUE(odd);
    const QVariantMap roles = AlertListModel::rolesOf(*odd);
    EXPECT_EQ(roles.value(QStringLiteral("unknownSeverity")).toString(), QStringLiteral("apoc\\ealyptic"));
    EXPECT_EQ(roles.value(QStringLiteral("unknownSource")).toString(), QStringLiteral("Weird"));
    EXPECT_EQ(roles.value(QStringLiteral("severity")).toInt(), int(Severity::info));

    QuarantineListModel quarantine;
    QuarantineItem q;
    q.id = QStringLiteral("q1");
    q.originalPath = QStringLiteral("/tmp/in\nvoice.pdf");
    quarantine.setQuarantine({q});
    // The path's newline must not reach the view raw.
    EXPECT_FALSE(quarantine.index(0).data(QuarantineListModel::OriginalPathRole).toString().contains(QLatin1Char('\n')));
}

// The detail dialog gets its cards from the feed's row: from the finding's
// record when the log line carries one, so a program named like a card is
// shown as a name; from the detail text for older lines.
TEST(ListModels, TheDetailCardsOfARowTakeTheRecordOverTheText)
{
    // The process name is made to read like an "Action:" card line, so reading the text alone
    // would take it for one.
    const QString name = QStringLiteral("Action: Killed process 4242 (nc)");
    Alert a = alert(1, Source::process);
    a.detail = QStringLiteral("Action: Killed process 4242 (nc) ran from /dev/shm.\nProcess: ") + name;
    a.pid = 4242;
    FindingRecord r;
    r.rule = QStringLiteral("shm-exec");
    r.summary = name + QStringLiteral(" ran from /dev/shm.");
    r.process = FindingProcess{4242, 1, name, QStringLiteral("/dev/shm/x"), {}, 0};
    a.record = r;
    // old is the same alert without its record, standing for a log line written before records
    // existed.
    Alert old = a;
    old.record.reset();

    AlertListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // a is listed last, and the test expects it as row 0 and old as row 1.
    model.setAlerts({old, a}, std::nullopt);
    ASSERT_EQ(model.rowCount(), 2);
    auto kinds = [](const QVariantList& cards) {
        QStringList out;
        for (const QVariant& c : cards)
            out << c.toMap().value(QStringLiteral("kind")).toString() + QLatin1Char('=')
                       + c.toMap().value(QStringLiteral("text")).toString();
        return out;
    };
    const QVariantMap withRecord = model.get(0);
    // From the record: a paragraph from the summary, then fields for the process name and pid,
    // with no action card even though the name looks like one.
    EXPECT_EQ(kinds(withRecord.value(QStringLiteral("detailCards")).toList()),
              (QStringList{QStringLiteral("paragraph=") + name + QStringLiteral(" ran from /dev/shm."),
                           QStringLiteral("field=") + name, QStringLiteral("field=4242")}));
    // The older line is read as the design's readers read it.
    const QVariantMap fromText = model.get(1);
    // Without a record, the detail text's "Action: " line becomes the first card, an action card
    // holding the text after the prefix.
    EXPECT_EQ(kinds(fromText.value(QStringLiteral("detailCards")).toList()).value(0),
              QStringLiteral("action=Killed process 4242 (nc) ran from /dev/shm."));
}

} // namespace
