// SPDX-License-Identifier: MIT
#include "NotificationPolicy.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Both the policy's start and every stamp in the tables are offsets from this one instant, so the
// cases can be written in small relative seconds; a negative second lies before the start.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1773489600); // the panel starts

// A log line in short form; alertOf turns it into an Alert stamped at kStart plus `second`, so a
// later line may carry an earlier stamp.
struct Line {
    qint64 second; // relative to kStart
    Source source;
    Severity severity;
    const char* title;
};

// One look at the log: the lines appended since the last one, at a time of
// the panel's clock; or, with `tickOnly`, just the summary timer firing.
struct Step {
    // Milliseconds after kStart; values such as 12999 and 13000 test a window edge to the
    // millisecond.
    qint64 nowMs;
    // Lines added to the running log before this look; ignored when `tickOnly` is set.
    QList<Line> appended;
    // Expected popup titles, in the order the plan lists them.
    QStringList popups;
    // Expected count of held-back findings reported in this step; 0 means no summary.
    int summary = 0;
    bool tickOnly = false;
};

struct Case {
    const char* name;
    QList<Step> steps;
};

Alert alertOf(const Line& l)
{
    Alert a;
    a.ts = kStart.addSecs(l.second);
    a.source = l.source;
    a.severity = l.severity;
    a.title = QString::fromLatin1(l.title);
    return a;
}

// Gives n identical critical process lines in one second, so nothing but their count tells them
// apart.
QList<Line> burst(int n, qint64 second)
{
    QList<Line> lines;
    for (int i = 0; i < n; ++i)
        lines.append({second, Source::process, Severity::critical, "burst"});
    return lines;
}

class Policy : public ::testing::TestWithParam<Case> {};

// The log only grows, and pass always gets all of it, so the policy has to tell new lines from
// seen ones by itself; a tick step leaves the log alone.
TEST_P(Policy, RaisesWhatTheStepsSay)
{
    // One policy per case: its state carries from step to step.
    NotificationPolicy policy(kStart);
    QList<Alert> log;
    int step = 0;
    for (const Step& s : GetParam().steps) {
        ++step;
        const QDateTime now = kStart.addMSecs(s.nowMs);
        NotifyPlan plan;
        if (s.tickOnly) {
            plan = policy.tick(now);
        } else {
            for (const Line& l : s.appended)
                log.append(alertOf(l));
            plan = policy.pass(log, now);
        }
        QStringList titles;
        for (const Alert& a : plan.popups)
            titles << a.title;
        // The step number names the failing step in the table.
        EXPECT_EQ(titles, s.popups) << "step " << step;
        EXPECT_EQ(plan.summary, s.summary) << "step " << step;
    }
}

// Short names keep the case table readable.
const Source net = Source::network;
const Source proc = Source::process;
const Severity crit = Severity::critical;
const Severity high = Severity::high;

// Worked rate limit from the tables: popups at 2000, 3000 and 4000 ms fill ten seconds, so "4" at
// 5000 ms is held; at 12000 ms the first popup's window (2000 + 10000) ends, the summary of 1
// comes out and "5" takes the free place; "6" waits until 13000 ms. With 40 lines in one look, 3
// pop up and 40 - 3 = 37 are summed when the first window ends.
INSTANTIATE_TEST_SUITE_P(
    Steps, Policy,
    ::testing::Values(
        Case{"old_findings_at_start_stay_silent",
             {{1000, {{-300, net, crit, "old"}, {0, proc, crit, "at start"}}, {}},
              {3000, {}, {}}}},
        Case{"three_new_criticals_between_two_looks_in_log_order",
             {{1000, {}, {}},
              {3000, {{5, net, crit, "a"}, {7, proc, crit, "b"}, {6, net, high, "c"}}, {"a", "b", "c"}},
              {5000, {}, {}}}},
        Case{"system_and_medium_are_never_notified",
             {{1000, {}, {}},
              {3000, {{5, Source::system, crit, "sys"}, {5, proc, Severity::medium, "med"}}, {}}}},
        Case{"same_second_as_the_newest_notified_but_new_content",
             {{1000, {}, {}},
              {3000, {{5, net, crit, "x"}}, {"x"}},
              {5000, {{5, proc, high, "y"}}, {"y"}},
              {7000, {}, {}}}},
        Case{"equal_lines_in_one_second_are_two_findings",
             {{1000, {}, {}},
              {3000, {{5, net, crit, "x"}}, {"x"}},
              {5000, {{5, net, crit, "x"}}, {"x"}},
              {7000, {}, {}}}},
        Case{"a_finding_sharing_its_second_with_history_is_new",
             {{1000, {{0, net, crit, "history"}}, {}},
              {3000, {{0, proc, crit, "later, same second"}}, {"later, same second"}}}},
        Case{"older_than_the_watermark_is_not_notified",
             {{1000, {}, {}},
              {3000, {{9, net, crit, "new"}}, {"new"}},
              {5000, {{8, net, crit, "late line, older stamp"}}, {}}}},
        Case{"forty_in_one_second_give_three_and_one_summary_of_the_rest",
             {{1000, {}, {}},
              {3000, burst(40, 2), {"burst", "burst", "burst"}},
              {12999, {}, {}, 0, true},
              {13000, {}, {}, 37, true},
              {15000, {}, {}}}},
        Case{"any_ten_seconds_hold_at_most_three",
             {{1000, {}, {}},
              {2000, {{1, net, crit, "1"}}, {"1"}},
              {3000, {{2, net, crit, "2"}}, {"2"}},
              {4000, {{3, net, crit, "3"}}, {"3"}},
              {5000, {{4, net, crit, "4"}}, {}},
              // The window of the first popup ends: the summary comes first,
              // then there is room for one more.
              {12000, {{11, net, crit, "5"}, {11, net, crit, "6"}}, {"5"}, 1},
              // "6" waits for the window of the second popup to end.
              {12999, {}, {}, 0, true},
              {13000, {}, {}, 1, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The restart moment is 700 ms into second 100, and stamps are whole seconds, so a line stamped
// 100 is expected to count as new, while 99 is not.
TEST(PolicyRestart, AfterTheLogIsEmptiedOnlyWhatIsStampedFromThatSecondOnIsNew)
{
    NotificationPolicy policy(kStart);
    // An empty log before the restart gives no popups.
    EXPECT_TRUE(policy.pass({}, kStart.addSecs(1)).popups.isEmpty());
    const QDateTime cleared = kStart.addSecs(100).addMSecs(700);
    policy.restart(cleared);
    const QList<Alert> log{alertOf({99, net, crit, "before"}), alertOf({100, net, crit, "same second"}),
                           alertOf({101, net, crit, "after"})};
    const NotifyPlan plan = policy.pass(log, cleared.addSecs(2));
    ASSERT_EQ(plan.popups.size(), 2);
    EXPECT_EQ(plan.popups[0].title, QStringLiteral("same second"));
    EXPECT_EQ(plan.popups[1].title, QStringLiteral("after"));
}

} // namespace
