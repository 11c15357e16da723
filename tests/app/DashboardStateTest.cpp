// SPDX-License-Identifier: MIT
#include "AppTestSupport.h"

#include "AppMode.h"
#include "RunTask.h"
#include "UiPrefs.h"
#include "ViewLogic.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QSignalSpy>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;
using Outcome = EngineCommandResult::Outcome;

namespace {

// Each test gets a fresh harness. SetUp resets the shared AppMode to dark and English, because
// that singleton outlives every test and some tests change it.
class Dashboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppMode::instance().setDark(true);
        AppMode::instance().setTurkish(false);
    }
    DashboardHarness h;
    DashboardState& s() { return *h.state; }
    EngineMonitor& monitor() { return *h.state->monitor(); }
    EngineControl& engine() { return *h.state->engine(); }
    // Every step of a test relies on this: the refresh task has been run to its end before the
    // next line checks the monitor.
    void refresh() { runTask(monitor().refresh()); }
    QDateTime now() const { return h.clock.now(); }
};

// ---- derived values -----------------------------------------------------------

struct DerivedCase {
    const char* name;
    // A negative offset puts the alert in the past. The harness clock stands at 12:00 local time,
    // so offsets down to -1801 stay on the same day.
    qint64 offsetSecs;   // alert time relative to `now`
    // When set, offsetSecs is ignored and the alert is stamped at the start of the clock's day.
    bool atMidnight;     // alert exactly at today's local midnight instead
    Source source;
    Severity severity;
    int today;
    // The severity's number when the alert is inside the recent window. Per these cases, info is
    // 0, low 1, medium 2 and critical 4.
    int worst;           // -1 none
};

class DerivedValues : public Dashboard, public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(DerivedValues, CountAndWorstFollowTheirBoundaries)
{
    const DerivedCase& c = GetParam();
    // startOfDay() gives local midnight of the clock's date, which is the boundary the first case
    // checks.
    const QDateTime ts = c.atMidnight ? now().date().startOfDay() : now().addSecs(c.offsetSecs);
    h.log(ts, c.source, c.severity, QStringLiteral("x"));
    refresh();
    EXPECT_EQ(monitor().threatsToday(), c.today);
    EXPECT_EQ(monitor().worstRecent(), c.worst);
}

// Worked example: an alert 1800 s old is still recent, so worst is 4. At 1801 s it is old, so
// worst is -1, yet it was still today, so today stays 1. Low and info count toward worst but never
// toward today, and system alerts count toward neither.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, DerivedValues,
    ::testing::Values(
        DerivedCase{"exactly_midnight_not_today", 0, true, Source::network, Severity::high, 0, -1},
        DerivedCase{"one_second_after_midnight", 0, false, Source::network, Severity::medium, 1, 2},
        DerivedCase{"exactly_30_minutes_counts", -1800, false, Source::process, Severity::critical, 1, 4},
        DerivedCase{"30_minutes_and_1s_is_old", -1801, false, Source::process, Severity::critical, 1, -1},
        DerivedCase{"system_never_counts", -10, false, Source::system, Severity::critical, 0, -1},
        DerivedCase{"low_not_a_threat_but_recent", -10, false, Source::dns, Severity::low, 0, 1},
        DerivedCase{"info_recent_counts_for_worst", -10, false, Source::files, Severity::info, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dashboard, LastBySourceHasSixEntriesAndKeepsTheLastLineOfEach)
{
    // With no log at all, every source still has a slot, and each says it has nothing.
    refresh();
    QVariantList empty = monitor().lastBySource();
    ASSERT_EQ(empty.size(), 6);
    for (const QVariant& e : empty)
        EXPECT_FALSE(e.toMap().value(QStringLiteral("has")).toBool());

    // The log order decides, not the time stamp.
    h.log(now().addSecs(-5), Source::dns, Severity::critical, QStringLiteral("first"));
    // This line is older by time stamp but written later, and it replaces "first" as the DNS
    // source's last entry.
    h.log(now().addSecs(-60), Source::dns, Severity::info, QStringLiteral("second"));
    refresh();
    // The list is indexed by the enum's number, so its order follows Source.
    const QVariantMap dns = monitor().lastBySource().at(int(Source::dns)).toMap();
    EXPECT_TRUE(dns.value(QStringLiteral("has")).toBool());
    EXPECT_EQ(dns.value(QStringLiteral("title")).toString(), QStringLiteral("second"));
    EXPECT_EQ(dns.value(QStringLiteral("severity")).toInt(), int(Severity::info));
    EXPECT_FALSE(monitor().lastBySource().at(int(Source::network)).toMap().value(QStringLiteral("has")).toBool());
}

TEST_F(Dashboard, NoEngineFilesGiveEmptyStateAndKeepPolling)
{
    // A second refresh with the files still missing checks that polling goes on. A missing file is
    // not counted as unreadable.
    refresh();
    refresh();
    EXPECT_FALSE(monitor().filesPresent());
    EXPECT_EQ(monitor().alertCount(), 0);
    EXPECT_EQ(monitor().totalAlerts(), 0);
    EXPECT_FALSE(monitor().statsUnreadable());

    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    refresh();
    EXPECT_TRUE(monitor().filesPresent());
}

TEST_F(Dashboard, UnreadableFilesAreMarkedAndABadEntryHidesOnlyItself)
{
    // The string "5" where a number belongs is enough to mark the whole stats file unreadable.
    writeFile(h.data.statsFile(), R"({"total_alerts": 12, "threats": "5"})");
    // Only the entry with a non-numeric pid is dropped. The valid entry after it is still listed,
    // so skipped is 1 and count is 1.
    writeFile(h.data.connsFile(), R"({"conns": [
      {"pid": "not a number"},
      {"pid": 2, "image": "nc", "remote_addr": "5.6.7.8", "remote_port": 4444, "state": "ESTABLISHED", "flag": "shell"}
    ]})");
    QDir().mkpath(h.data.quarantineDir());
    // A record that is a JSON array rather than an object is skipped and counted, not fatal.
    writeFile(h.data.quarantineDir() + QStringLiteral("/bad.json"), "[1]");
    refresh();
    EXPECT_TRUE(monitor().statsUnreadable());
    EXPECT_FALSE(monitor().connsUnreadable());
    EXPECT_EQ(monitor().connsSkipped(), 1);
    EXPECT_EQ(monitor().connCount(), 1);         // the reverse shell is still listed
    EXPECT_EQ(monitor().suspiciousCount(), 1);
    EXPECT_EQ(monitor().quarantineSkipped(), 1);
    EXPECT_EQ(ViewLogic::readProblem(QStringLiteral("Tarnwick.stats.json"), monitor().statsUnreadable(), 0, false),
              QStringLiteral("Could not read Tarnwick.stats.json"));
    EXPECT_EQ(ViewLogic::readProblem(QStringLiteral("Tarnwick.conns.json"), false, monitor().connsSkipped(), false),
              QStringLiteral("1 unreadable entry of Tarnwick.conns.json left out"));

    // Truncated JSON makes the whole conns file unreadable and empties the list. Rewriting stats
    // in a valid form clears its mark and brings back total_alerts 12.
    writeFile(h.data.connsFile(), "{\"conns\": [");
    writeFile(h.data.statsFile(), R"({"total_alerts": 12})");
    refresh();
    EXPECT_TRUE(monitor().connsUnreadable());
    EXPECT_EQ(monitor().connCount(), 0);
    EXPECT_FALSE(monitor().statsUnreadable());
    EXPECT_EQ(monitor().totalAlerts(), 12);
}

// ---- the refresh while nothing changes -----------------------------------------

TEST_F(Dashboard, ARefreshReadsOnlyWhatChangedSinceTheLastRead)
{
    // Every change below alters a size or adds an entry, so the files' times
    // need not settle first.
    DashboardState::Timing t = s().timing();
    // A settle time of 0 lets every change below count at once.
    t.monitor.settle = 0ms;
    s().setTiming(t);
    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    writeFile(h.data.connsFile(), R"({"conns": []})");
    writeFile(h.data.statsFile(), R"({"total_alerts": 1})");
    ASSERT_TRUE(QDir().mkpath(h.data.quarantineDir()));
    refresh();
    // Four reads: the log, the connections, the stats and the quarantine folder, all new on this
    // first look.
    EXPECT_EQ(monitor().lastReads(), 4);

    QSignalSpy alerts(&monitor(), &EngineMonitor::alertsChanged);
    QSignalSpy conns(&monitor(), &EngineMonitor::connsChanged);
    QSignalSpy quarantine(&monitor(), &EngineMonitor::quarantineChanged);
    QSignalSpy stats(&monitor(), &EngineMonitor::statsChanged);
    QSignalSpy feedRows(s().feed(), &QAbstractItemModel::rowsInserted);
    const struct {
        const char* what;
        std::function<void()> change;
        int reads;
    } steps[] = {
        {"nothing", [] {}, 0},
        {"a finding", [&] { h.log(now(), Source::dns, Severity::low, QStringLiteral("b")); }, 1},
        {"the counters", [&] { writeFile(h.data.statsFile(), R"({"total_alerts": 22})"); }, 1},
        {"a quarantine record", [&] { writeFile(h.data.quarantineDir() + QStringLiteral("/q.json"), "{}"); }, 1},
        {"nothing again", [] {}, 0},
    };
    // For each step, exactly the sources that changed are read, so the "nothing" steps read 0 and
    // each single change reads 1.
    for (const auto& step : steps) {
        step.change();
        refresh();
        EXPECT_EQ(monitor().lastReads(), step.reads) << step.what;
    }
    // The conns file is never touched after the first read, so its spy stays at 0. Each other
    // source changed once, giving one signal each and one inserted feed row.
    EXPECT_EQ(alerts.count(), 1);
    EXPECT_EQ(feedRows.count(), 1);
    EXPECT_EQ(stats.count(), 1);
    EXPECT_EQ(monitor().totalAlerts(), 22);
    EXPECT_EQ(quarantine.count(), 1);
    EXPECT_EQ(conns.count(), 0);
    // Two alerts: "a" from before the loop and "b" from the finding step.
    EXPECT_EQ(monitor().alertCount(), 2);
}

TEST_F(Dashboard, ASameSizeRewriteRightAfterARefreshIsStillRead)
{
    // Same size, written within the same instant as the look before it:
    // the file's times cannot tell the two apart yet, so it is read.
    writeFile(h.data.statsFile(), R"({"total_alerts": 11})");
    refresh();
    // Both contents are the same length, so only the file's times could tell them apart, and here
    // they cannot yet.
    writeFile(h.data.statsFile(), R"({"total_alerts": 22})");
    refresh();
    EXPECT_EQ(monitor().totalAlerts(), 22);
}

TEST_F(Dashboard, ListsWaitForAViewButNotificationsDoNot)
{
    // The first threat pass only takes note of what is there and notifies nothing, so only later
    // findings can pop up.
    refresh(); // the first threat pass is silent
    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    refresh();
    ASSERT_EQ(s().feed()->rowCount(), 1);

    // With the views hidden, the monitor still reads and counts, but the list models are left
    // unchanged.
    s().setViewsShown(false);
    QSignalSpy inserted(s().feed(), &QAbstractItemModel::rowsInserted);
    h.log(now().addSecs(1), Source::process, Severity::critical, QStringLiteral("b"));
    writeFile(h.data.connsFile(), R"({"conns": [{"pid": 1, "image": "a", "remote_addr": "1.2.3.4",
      "remote_port": 443, "state": "ESTABLISHED", "flag": "ok"}]})");
    refresh();
    EXPECT_EQ(monitor().alertCount(), 2);
    EXPECT_EQ(monitor().connCount(), 1);
    EXPECT_EQ(s().feed()->rowCount(), 1);
    EXPECT_EQ(s().connections()->rowCount(), 0);
    EXPECT_EQ(inserted.count(), 0);
    // Only the critical "b" is notified. The low "a" from before never was.
    EXPECT_EQ(h.shownTitles(), QStringList{QStringLiteral("Tarnwick \u00B7 CRITICAL")});

    // Shown again: the lists catch up by the rows that are new.
    s().setViewsShown(true);
    ASSERT_EQ(s().feed()->rowCount(), 2);
    // The newest finding sits at row 0.
    EXPECT_EQ(s().feed()->index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("b"));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(s().connections()->rowCount(), 1);
}

// ---- the engine: state, start failures, watchdog --------------------------------

TEST_F(Dashboard, EveryPartTellsTheSameEngineState)
{
    TrayService& tray = *s().tray();
    // With the engine missing, checkInstalled records where it looked, and both the state and the
    // tray tooltip say the engine is not installed.
    h.os->installed = false;
    engine().checkInstalled();
    refresh();
    EXPECT_EQ(engine().state(), EngineState::notInstalled);
    EXPECT_EQ(engine().lookedAt(), QStringLiteral("/opt/tarnwick/Tarnwick_engine"));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tarnwick \u2014 protection off \u00B7 engine not installed"));

    h.os->installed = true;
    // A plain refresh lets the watchdog see the engine again, with no second checkInstalled call.
    refresh();                          // the watchdog looks for it again
    EXPECT_EQ(engine().state(), EngineState::stopped);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tarnwick \u2014 protection off"));

    // Starting shows while the start is under way, from any caller.
    QList<int> seen;
    // Each stateChanged is recorded to prove that starting is shown before running.
    QObject::connect(&engine(), &EngineControl::stateChanged, &engine(), [&] { seen << engine().stateValue(); });
    runTask(engine().startTask());
    EXPECT_EQ(seen, (QList<int>{int(EngineState::starting), int(EngineState::running)}));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Tarnwick \u2014 protected"));
}

TEST_F(Dashboard, EveryActionAnswersInTheWindowFromTheButtonOrTheTray)
{
    QSignalSpy answered(&s(), &DashboardState::answered);
    const auto last = [&] { return answered.last().at(0).toMap(); };
    const auto text = [&] {
        return ViewLogic::answerText(last().value("key").toString(), last().value("args").toStringList(), false);
    };
    h.os->installed = false;
    // A start with no engine answers at once with a failure that names the path looked at.
    runTask(engine().startTask());
    ASSERT_EQ(answered.count(), 1);
    EXPECT_FALSE(last().value("ok").toBool());
    EXPECT_EQ(text(), QStringLiteral("Could not start: no engine at /opt/tarnwick/Tarnwick_engine."));
    // Worded again in the language of the moment.
    EXPECT_EQ(ViewLogic::answerText(last().value("key").toString(), last().value("args").toStringList(), true),
              QStringLiteral("Başlatılamadı: /opt/tarnwick/Tarnwick_engine konumunda motor yok."));

    h.os->installed = true;
    engine().checkInstalled();
    // The start made at panel start emits no answer, so the count stays at 1.
    runTask(s().setupTray());           // the start at panel start: no answer
    EXPECT_EQ(answered.count(), 1);
    refresh();
    // A tray click runs its action asynchronously, so the answer is waited for rather than checked
    // straight away.
    s().tray()->onTrayMenuItemClick(QStringLiteral("stop"));
    ASSERT_TRUE(waitUntil([&] { return answered.count() == 2; }));
    EXPECT_TRUE(last().value("ok").toBool());
    EXPECT_EQ(text(), QStringLiteral("Protection is off until you start it again."));
    s().tray()->onTrayMenuItemClick(QStringLiteral("start"));
    ASSERT_TRUE(waitUntil([&] { return answered.count() == 3; }));
    EXPECT_EQ(text(), QStringLiteral("Protection is on."));

    // Clearing the logs answers in the same way as the engine actions do.
    runTask(s().clearLogsConfirmed());
    ASSERT_EQ(answered.count(), 4);
    EXPECT_TRUE(last().value("ok").toBool());
    EXPECT_EQ(text(), QStringLiteral("The alert history was emptied."));
}

TEST_F(Dashboard, AFailedStartSaysWhyAndTheStatusStaysOff)
{
    // Each failed outcome is paired with the detail the fake hands back and the sentence the view
    // must show for it.
    const struct {
        Outcome outcome;
        QString detail;
        QString shown;
    } cases[] = {
        {Outcome::consentDismissed, {}, QStringLiteral("Could not start: the permission prompt was closed.")},
        {Outcome::consentRefused, {}, QStringLiteral("Could not start: the administrator's consent was refused.")},
        {Outcome::exitedAtOnce, QStringLiteral("cannot open the data folder"),
         QStringLiteral("The engine stopped at once: cannot open the data folder")},
    };
    for (const auto& c : cases) {
        h.os->startOutcome = c.outcome;
        h.os->startDetail = c.detail;
        runTask(engine().startTask());
        EXPECT_FALSE(engine().busy());
        EXPECT_EQ(engine().state(), EngineState::stopped);
        // failure() holds the outcome's number. As shown below, a start that succeeds sets it back
        // to -1.
        EXPECT_EQ(engine().failure(), int(c.outcome));
        EXPECT_EQ(ViewLogic::commandProblem(engine().failure(), engine().failureDetail(), engine().failedStart(), false),
                  c.shown);
        EXPECT_EQ(s().tray()->toolTip(), QStringLiteral("Tarnwick \u2014 protection off"));
    }
    // The hero tells it while stopped.
    const QVariantMap hero = ViewLogic::hero(-1, engine().stateValue(), engine().lookedAt(),
                                             cases[2].shown, false);
    EXPECT_EQ(hero.value(QStringLiteral("subtitle")).toString(), cases[2].shown);

    // A start that works clears it.
    h.os->startOutcome = Outcome::started;
    runTask(engine().startTask());
    EXPECT_EQ(engine().failure(), -1);
    EXPECT_EQ(engine().state(), EngineState::running);
}

TEST_F(Dashboard, WatchdogNeverRestartsAnEngineItNeverSawRunning)
{
    // With the engine never seen running, 60 s of refreshes start nothing.
    h.os->running = false;
    for (int i = 0; i < 3; ++i) {
        refresh();
        h.clock.advance(20s);
    }
    EXPECT_EQ(h.os->starts, 0);
}

// Trace: restart 1 happens at T. The engine dies again at T+10 and nothing happens. At T+15 still
// nothing, because the gap must exceed 15 s. At T+16 the second restart comes.
TEST_F(Dashboard, WatchdogRestartsAtMostOncePerFifteenSecondsAndOnlyAfterSeeingItUp)
{
    QSignalSpy finished(&engine(), &EngineControl::commandFinished);
    h.os->running = true;
    refresh();                         // seen running
    h.os->running = false;
    refresh();                         // gone: restart 1 (now = T)
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(h.os->starts, 1);
    EXPECT_TRUE(h.os->running);
    refresh();                         // up again
    h.clock.advance(10s);
    h.os->running = false;             // dies 10 s after the restart
    refresh();
    EXPECT_EQ(h.os->starts, 1);
    h.clock.advance(5s);               // exactly 15 s: still not enough
    refresh();
    EXPECT_EQ(h.os->starts, 1);
    h.clock.advance(1s);
    refresh();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(h.os->starts, 2);
}

TEST_F(Dashboard, WatchdogDoesNotRetryAFailedRestart)
{
    QSignalSpy finished(&engine(), &EngineControl::commandFinished);
    h.os->running = true;
    refresh();
    h.os->running = false;
    // The restart is refused consent. The failure is not retried, even 60 s later.
    h.os->startOutcome = Outcome::consentRefused;
    refresh();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(h.os->starts, 1);
    for (int i = 0; i < 3; ++i) {
        h.clock.advance(20s);
        refresh();
    }
    EXPECT_EQ(h.os->starts, 1);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(Dashboard, AStopTheUserAskedForLastsFromTheButtonOrTheTray)
{
    QSignalSpy finished(&engine(), &EngineControl::commandFinished);
    h.os->running = true;
    refresh();
    // A stop the user asked for marks it, and the watchdog then leaves the engine down.
    runTask(engine().stopTask());
    EXPECT_TRUE(engine().userStopped());
    EXPECT_FALSE(monitor().running());
    h.clock.advance(60s);
    refresh();
    EXPECT_EQ(h.os->starts, 0);

    runTask(engine().startTask());    // the dashboard's start clears the stop
    EXPECT_FALSE(engine().userStopped());
    EXPECT_EQ(h.os->starts, 1);
    refresh();
    const int before = finished.count();
    // Before setupTray, the tray's clicks reach nothing. The one stop so far is the earlier
    // stopTask.
    s().tray()->onTrayMenuItemClick(QStringLiteral("stop")); // needs the tray listening
    EXPECT_EQ(h.os->stops, 1);         // not set up yet: nothing happened
    runTask(s().setupTray());
    s().tray()->onTrayMenuItemClick(QStringLiteral("stop"));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == before + 1; }));
    EXPECT_EQ(h.os->stops, 2);
    EXPECT_TRUE(engine().userStopped());
    for (int i = 0; i < 3; ++i) {       // the watchdog leaves it stopped
        h.clock.advance(60s);
        refresh();
    }
    EXPECT_EQ(h.os->starts, 1);
    EXPECT_FALSE(h.os->running);

    // A start from the tray clears the user's stop as well, so the watchdog guards the engine
    // again.
    s().tray()->onTrayMenuItemClick(QStringLiteral("start"));
    ASSERT_TRUE(waitUntil([&] { return finished.count() == before + 2; }));
    EXPECT_FALSE(engine().userStopped());
    EXPECT_TRUE(h.os->running);
    refresh();
    // The engine dies unasked, so 60 s later the watchdog brings it back.
    h.os->running = false;             // the engine dies: the watchdog brings it back
    h.clock.advance(60s);
    refresh();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == before + 3; }));
    EXPECT_EQ(h.os->starts, 3);
}

TEST_F(Dashboard, TrayShowsProtectedOffOrThreatAndOffersOnlyWhatApplies)
{
    runTask(s().setupTray());           // starts the engine
    refresh();
    TrayService* tray = s().tray();
    EXPECT_EQ(tray->iconPath(), TrayService::okIcon);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tarnwick \u2014 protected"));
    // The empty keys are separators. Only the action that applies, stop or start, is offered.
    EXPECT_EQ(tray->menuKeys(), (QStringList{"show", "", "stop", "", "quit"}));

    runTask(engine().stopTask());
    EXPECT_EQ(tray->iconPath(), TrayService::offIcon);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tarnwick \u2014 protection off"));
    EXPECT_EQ(tray->menuKeys(), (QStringList{"show", "", "start", "", "quit"}));
    const int stops = h.os->stops;
    // A click on a key that is not in the menu does nothing.
    tray->onTrayMenuItemClick(QStringLiteral("stop")); // not offered: nothing happens
    EXPECT_EQ(h.os->stops, stops);

    // A high finding 60 s old turns the tray to alert even while protection is off.
    h.log(now().addSecs(-60), Source::process, Severity::high, QStringLiteral("shell"));
    refresh();
    EXPECT_EQ(tray->iconPath(), TrayService::alertIcon);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tarnwick \u2014 THREAT DETECTED \u00B7 protection off"));

    h.os->installed = false;
    engine().checkInstalled();
    // While the threat is recent, it stays in the tooltip ahead of the not-installed note. Once 31
    // minutes pass and it leaves the 30-minute window, the note shows.
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tarnwick \u2014 THREAT DETECTED \u00B7 protection off"));
    h.clock.advance(31min);
    refresh();
    EXPECT_EQ(tray->iconPath(), TrayService::offIcon);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Tarnwick \u2014 protection off \u00B7 engine not installed"));
    // The off icon's path must exist under the Qt resource root.
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/") + TrayService::offIcon));
}

TEST_F(Dashboard, EngineButtonIgnoresASecondPressWhileBusy)
{
    EngineControl::Timing t = engine().timing();
    t.afterStart = 50ms;
    engine().setTiming(t);
    // With a launched outcome the 50 ms settle wait runs, which keeps the control busy long enough
    // for the presses below.
    h.os->startOutcome = Outcome::launched; // only handed over: the settle wait runs
    QSignalSpy busy(&engine(), &EngineControl::busyChanged);
    engine().start();
    EXPECT_TRUE(engine().busy());
    // Both this press and the stop arrive while busy, and both are ignored.
    engine().start();
    engine().stop();
    ASSERT_TRUE(waitUntil([&] { return !engine().busy(); }));
    EXPECT_EQ(h.os->starts, 1);
    EXPECT_EQ(h.os->stops, 0);
    // Two busy changes in all: on, then off.
    EXPECT_EQ(busy.count(), 2);
}

// ---- the threat pass -------------------------------------------------------------

TEST_F(Dashboard, FirstPassIsSilentButTurnsTheTrayToAlert)
{
    h.os->running = true;
    // A critical finding already in the log at the first pass is not notified, but the tray still
    // shows the threat.
    h.log(now().addSecs(-300), Source::network, Severity::critical, QStringLiteral("old"));
    refresh();
    EXPECT_TRUE(h.notifier->shown.isEmpty());
    EXPECT_TRUE(s().tray()->alerting());
    EXPECT_EQ(s().tray()->toolTip(), QStringLiteral("Tarnwick \u2014 THREAT DETECTED \u00B7 protection on"));

    // 31 minutes is past the 30-minute window, so the tray goes back to its ok look.
    h.clock.advance(31min);            // the finding ages out of the window
    refresh();
    EXPECT_FALSE(s().tray()->alerting());
    EXPECT_EQ(s().tray()->iconPath(), QStringLiteral("assets/tray_ok.png"));
    EXPECT_EQ(s().tray()->toolTip(), QStringLiteral("Tarnwick \u2014 protected"));
}

TEST_F(Dashboard, NewFindingsAreNotifiedOncePerFindingInLogOrder)
{
    refresh();
    const QDateTime t = now().addSecs(5);
    h.log(t, Source::network, Severity::critical, QStringLiteral("one"), QStringLiteral("a\nb"));
    // The system finding and the medium one below are not notified, whatever their severity.
    h.log(t.addSecs(1), Source::system, Severity::critical, QStringLiteral("system"));
    h.log(t.addSecs(1), Source::process, Severity::medium, QStringLiteral("medium"));
    h.log(t.addSecs(2), Source::process, Severity::critical, QStringLiteral("two"));
    // This line is stamped a second before "two" but written after it. Notifications follow the
    // log, so it comes third.
    h.log(t.addSecs(1), Source::files, Severity::high, QStringLiteral("three"));
    refresh();
    // Three notifications in all: "one", "two" and "three".
    ASSERT_EQ(h.notifier->shown.size(), 3);
    EXPECT_EQ(h.notifier->shown[0].title, QStringLiteral("Tarnwick \u00B7 CRITICAL"));
    EXPECT_EQ(h.notifier->shown[0].body, QStringLiteral("one"));
    EXPECT_EQ(h.notifier->shown[0].image, QStringLiteral(":/assets/notify_critical.png"));
    EXPECT_EQ(h.notifier->shown[0].urgency, Notification::Urgency::critical);
    EXPECT_EQ(h.notifier->shown[1].body, QStringLiteral("two"));
    EXPECT_EQ(h.notifier->shown[2].title, QStringLiteral("Tarnwick \u00B7 HIGH"));
    EXPECT_EQ(h.notifier->shown[2].image, QStringLiteral(":/assets/notify_high.png"));
    // High gets normal urgency, while critical gets critical urgency.
    EXPECT_EQ(h.notifier->shown[2].urgency, Notification::Urgency::normal);

    refresh();                         // nothing new
    EXPECT_EQ(h.notifier->shown.size(), 3);

    // Same second as the newest notified (the engine stamps whole seconds),
    // but another finding: counted, not lost.
    h.log(t.addSecs(2), Source::dns, Severity::high, QStringLiteral("same second"));
    h.clock.advance(20s);              // past the popup window
    refresh();
    ASSERT_EQ(h.notifier->shown.size(), 4);
    // The body may go on past the title, so only its start is compared.
    EXPECT_TRUE(h.notifier->shown[3].body.startsWith(QStringLiteral("same second")));
}

TEST_F(Dashboard, AFloodGivesAHandfulOfPopupsAndOneSummaryCountingTheRest)
{
    QSignalSpy summaries(s().threats(), &ThreatNotifier::summaryNotified);
    refresh();
    for (int i = 0; i < 40; ++i)
        h.log(now().addSecs(1), Source::process, Severity::critical, QStringLiteral("burst %1").arg(i));
    refresh();
    // Only three popups are shown. The other 40 - 3 = 37 are held for the summary.
    EXPECT_EQ(h.notifier->shown.size(), 3);
    h.clock.advance(10s);
    // The clock is moved by hand, so the tick that sends the summary is called directly.
    s().threats()->tick();
    ASSERT_EQ(summaries.count(), 1);
    EXPECT_EQ(summaries.at(0).at(0).toInt(), 37);
    ASSERT_EQ(h.notifier->shown.size(), 4);
    EXPECT_EQ(h.notifier->shown[3].title, QStringLiteral("Tarnwick \u00B7 37 more threats"));
    EXPECT_EQ(h.notifier->shown[3].body, QStringLiteral("Open Tarnwick to review them."));
    EXPECT_EQ(h.notifier->shown[3].urgency, Notification::Urgency::critical);
}

TEST_F(Dashboard, ClickingANotificationShowsTheWindowAndThatFinding)
{
    runTask(s().setupTray());
    refresh();
    h.log(now().addSecs(2), Source::network, Severity::critical, QStringLiteral("Reverse shell"),
          QStringLiteral("Process: nc"));
    refresh();
    ASSERT_EQ(h.notifier->shown.size(), 1);
    QSignalSpy wanted(s().windowBehaviour(), &WindowBehaviour::windowWanted);
    QSignalSpy detail(&s(), &DashboardState::detailRequested);
    // A click is routed back by the notification's token. With no window attached, the window is
    // asked for and the finding's details are sent out.
    h.notifier->click(0);
    EXPECT_EQ(wanted.count(), 1);      // no window attached here: it is asked for
    ASSERT_EQ(detail.count(), 1);
    const QVariantMap alert = detail.at(0).at(0).toMap();
    EXPECT_EQ(alert.value(QStringLiteral("title")).toString(), QStringLiteral("Reverse shell"));
    EXPECT_EQ(alert.value(QStringLiteral("detail")).toString(), QStringLiteral("Process: nc"));
    EXPECT_EQ(alert.value(QStringLiteral("severity")).toInt(), int(Severity::critical));
}

TEST_F(Dashboard, ClearingTheLogsMakesWhatFollowsNew)
{
    refresh();
    h.clock.advance(100s);
    // The clear happens with the clock at 100 s.
    runTask(s().clearLogsConfirmed());
    EXPECT_EQ(monitor().alertCount(), 0);
    EXPECT_EQ(QFileInfo(h.data.logFile()).size(), 0);

    // Written after the clear but stamped 10 s before it, so it is not new. "after" is stamped
    // past the clear, and only it is notified.
    h.log(now().addSecs(-10), Source::network, Severity::critical, QStringLiteral("before"));
    h.log(now().addSecs(1), Source::network, Severity::critical, QStringLiteral("after"));
    refresh();
    ASSERT_EQ(h.notifier->shown.size(), 1);
    EXPECT_TRUE(h.notifier->shown[0].body.startsWith(QStringLiteral("after")));
}

TEST_F(Dashboard, ClearLogsOnlyAsksUntilConfirmed)
{
    h.log(now(), Source::network, Severity::low, QStringLiteral("keep"));
    refresh();
    QSignalSpy asked(&s(), &DashboardState::clearLogsRequested);
    // clearLogs only asks for confirmation through the signal. The log stays whole until
    // clearLogsConfirmed runs.
    s().clearLogs();
    EXPECT_EQ(asked.count(), 1);
    refresh();                         // a later refresh still finds the log whole
    EXPECT_EQ(monitor().alertCount(), 1);
    EXPECT_GT(QFileInfo(h.data.logFile()).size(), 0);
}

// ---- preferences, lists, actions ------------------------------------------------

TEST_F(Dashboard, SavedPreferencesAreAppliedAndEachToggleWritesBoth)
{
    // The fields are dark, turkish and renderer, in that order. The saved prefs are light, Turkish
    // and the software renderer.
    ASSERT_TRUE(writeUiPrefs(h.data.prefsFile(), UiPrefs{false, true, RendererPref::software}));
    h.os->autoStart = true;
    runTask(s().loadUiPrefs());
    EXPECT_FALSE(AppMode::instance().dark());
    EXPECT_TRUE(AppMode::instance().turkish());
    EXPECT_TRUE(s().autoStart());

    // The renderer chosen by hand in the file stays through every toggle.
    s().setDark(true);
    // Prefs are written asynchronously, so the file is polled until it holds the new dark value,
    // with the hand-picked renderer kept.
    ASSERT_TRUE(waitUntil([&] {
        return readUiPrefs(h.data.prefsFile()) == UiPrefs{true, true, RendererPref::software};
    }));
    s().setTurkish(false);
    ASSERT_TRUE(waitUntil([&] {
        return readUiPrefs(h.data.prefsFile()) == UiPrefs{true, false, RendererPref::software};
    }));
}

TEST_F(Dashboard, AutoStartSwitchShowsWhatWasReadBack)
{
    // The switch shows the value read back after setAutoStart, here true after a single call.
    runTask(s().setAutoStartTask(true));
    EXPECT_TRUE(s().autoStart());
    EXPECT_EQ(h.os->autoStartCalls, QList<bool>{true});
}

TEST_F(Dashboard, FeedIsNewestFirstFilteredAndGrowsAtTheTop)
{
    // The tester fails the test at once on any model signal that breaks the item-model rules.
    QAbstractItemModelTester tester(s().feed(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    h.log(now(), Source::dns, Severity::low, QStringLiteral("b"));
    refresh();
    AlertListModel& feed = *s().feed();
    ASSERT_EQ(feed.rowCount(), 2);
    // Both lines carry the same time stamp. "b" was written later, so it is first.
    EXPECT_EQ(feed.index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("b"));

    QSignalSpy inserted(&feed, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&feed, &QAbstractItemModel::modelReset);
    h.log(now(), Source::network, Severity::high, QStringLiteral("c"));
    refresh();
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 are the first and last rows inserted. Both are 0, so one row went in at
    // the top, with no reset.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(feed.index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("c"));

    // Net, then All: the count and the rows agree.
    s().setFeedFilter(int(Source::network));
    ASSERT_EQ(feed.rowCount(), 2);
    EXPECT_EQ(feed.index(1).data(AlertListModel::TitleRole).toString(), QStringLiteral("a"));
    // Moving between tabs leaves the feed filter as it was.
    s().setTab(2);
    s().setTab(0);
    EXPECT_EQ(s().feedFilter(), int(Source::network));
    s().setFeedFilter(-1);
    EXPECT_EQ(feed.rowCount(), 3);
    // With the filter back to All (-1), the feed's count agrees with the monitor's.
    EXPECT_EQ(feed.count(), monitor().alertCount());
}

TEST_F(Dashboard, ConnectionsCountAndFilterSuspicious)
{
    writeFile(h.data.connsFile(), R"({"conns": [
      {"pid": 1, "image": "a.exe", "remote_addr": "1.2.3.4", "remote_port": 443, "state": "ESTABLISHED", "flag": "ok"},
      {"pid": 2, "image": "b.exe", "remote_addr": "5.6.7.8", "remote_port": 4444, "state": "ESTABLISHED", "flag": "shell"}
    ]})");
    refresh();
    EXPECT_EQ(monitor().connCount(), 2);
    EXPECT_EQ(monitor().suspiciousCount(), 1);
    EXPECT_EQ(s().connections()->rowCount(), 2);
    // The filter narrows the rows shown, but the monitor's count stays at 2.
    s().setSuspiciousOnly(true);
    ASSERT_EQ(s().connections()->rowCount(), 1);
    EXPECT_EQ(s().connections()->index(0).data(ConnListModel::ImageRole).toString(), QStringLiteral("b.exe"));
    EXPECT_EQ(monitor().connCount(), 2);
}

class QuarantineActions : public Dashboard {
protected:
    // The file being restored lives inside the harness's temporary folder, so restores never touch
    // real paths.
    QString target = h.dir.filePath(QStringLiteral("restored/evil.exe"));
    void SetUp() override
    {
        Dashboard::SetUp();
        ASSERT_TRUE(QDir().mkpath(h.data.quarantineDir()));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    }
    // Writes a record (.json) holding the content's size and SHA-256, next to the quarantined
    // bytes (.bin) under the same id.
    void add(const QString& id, const QByteArray& content, qint64 ts)
    {
        QJsonObject rec{{QStringLiteral("id"), id},
                        {QStringLiteral("original_path"), target},
                        {QStringLiteral("reason"), QStringLiteral("Reverse shell")},
                        {QStringLiteral("ts_unix"), ts},
                        {QStringLiteral("size"), content.size()},
                        {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(
                                                        content, QCryptographicHash::Sha256).toHex())}};
        writeFile(h.data.quarantineDir() + QLatin1Char('/') + id + QStringLiteral(".json"),
                  QJsonDocument(rec).toJson());
        writeFile(h.data.quarantineDir() + QLatin1Char('/') + id + QStringLiteral(".bin"), content);
    }
    // Runs one action to its end and gives (ok, message).
    std::pair<bool, QString> act(const QString& id, bool restore)
    {
        // The spy exists before the action starts, so an answer that comes quickly is not missed.
        QSignalSpy finished(&s(), &DashboardState::quarantineActionFinished);
        if (restore)
            s().restoreQuarantine(id);
        else
            s().deleteQuarantine(id);
        // A missing answer comes back as a failure with a marker message, so the test fails on the
        // value rather than hanging.
        if (!waitUntil([&] { return finished.count() == 1; }))
            return {false, QStringLiteral("<no answer>")};
        last = finished.at(0).at(1).toMap();
        return {finished.at(0).at(0).toBool(), worded(false)};
    }
    // The last answer, worded in English or Turkish.
    QString worded(bool turkish) const
    {
        return ViewLogic::answerText(last.value(QStringLiteral("key")).toString(),
                                     last.value(QStringLiteral("args")).toStringList(), turkish);
    }
    QVariantMap last;
};

TEST_F(QuarantineActions, EachActionSaysWhatCameOfItAndTheListFollowsTheFolder)
{
    add(QStringLiteral("q1"), "abc", 1700000000);
    add(QStringLiteral("q2"), "restored bytes", 1700000100);
    refresh();
    ASSERT_EQ(monitor().quarantineCount(), 2);

    // Deleting q1 removes its .bin and drops it from both the monitor and the list.
    auto [ok, message] = act(QStringLiteral("q1"), false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(message, QStringLiteral("Deleted evil.exe."));
    // Worded again at a language switch, not kept in the language of the moment.
    EXPECT_EQ(worded(true), QStringLiteral("evil.exe silindi."));
    // A name holding a place marker stays as it is.
    EXPECT_EQ(ViewLogic::answerText(QStringLiteral("restore_failed"), {QStringLiteral("a%2b%1"), QStringLiteral("why")},
                                    false),
              QStringLiteral("Could not restore a%2b%1: why"));
    EXPECT_EQ(monitor().quarantineCount(), 1);
    EXPECT_EQ(s().quarantine()->rowCount(), 1);
    EXPECT_FALSE(QFile::exists(h.data.quarantineDir() + QStringLiteral("/q1.bin")));

    // Restoring onto a file written since: that file becomes the list's
    // new item instead of being lost.
    writeFile(target, "the user's file");
    std::tie(ok, message) = act(QStringLiteral("q2"), true);
    EXPECT_TRUE(ok) << message.toStdString();
    EXPECT_EQ(message, QStringLiteral("Restored evil.exe to %1. The file that was there is now in the quarantine.")
                           .arg(target));
    EXPECT_EQ(readFile(target), "restored bytes");
    ASSERT_EQ(monitor().quarantineCount(), 1);
    const QuarantineItem kept = monitor().quarantineItems().first();
    EXPECT_TRUE(kept.reason.contains(QStringLiteral("restore")));
    EXPECT_EQ(readFile(h.data.quarantineDir() + QLatin1Char('/') + kept.id + QStringLiteral(".bin")),
              "the user's file");
    EXPECT_EQ(s().quarantine()->rowCount(), 1);
}

TEST_F(QuarantineActions, ASwappedContentIsRefusedWithItsReason)
{
    add(QStringLiteral("q1"), "original", 1700000000);
    refresh();
    // Only the .bin changes, so it no longer matches the hash in the record and the restore is
    // refused.
    writeFile(h.data.quarantineDir() + QStringLiteral("/q1.bin"), "swapped");
    const auto [ok, message] = act(QStringLiteral("q1"), true);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Could not restore evil.exe: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("SHA-256"))) << message.toStdString();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(monitor().quarantineCount(), 1);
}

TEST_F(Dashboard, TestPushUsesTheCurrentConfigurationAndAnswersBySignal)
{
    // The settings are loaded first, so the push sees the configuration the settings report.
    runTask(s().settings()->reload());
    QSignalSpy done(&s(), &DashboardState::testPushFinished);
    h.os->pushResult = false;
    s().sendTestPush();
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(h.os->lastPushConfig, s().settings()->config());
}

TEST_F(Dashboard, NothingIsAppliedAfterDispose)
{
    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    auto pending = monitor().refresh();  // suspended on the worker's read
    auto config = s().settings()->reload();
    // A read the worker finished before the task first awaited it is taken
    // at once, before the dispose, and rightly so: only what was still
    // pending at the dispose must stay unapplied.
    const int alertsAtDispose = monitor().alertCount();
    const bool loadedAtDispose = s().settings()->configLoaded();
    // After dispose, the tasks still pending may run to their end but must not change what the
    // monitor or the settings hold.
    s().dispose();
    runTask(std::move(pending));
    runTask(std::move(config));
    EXPECT_EQ(monitor().alertCount(), alertsAtDispose);
    EXPECT_EQ(s().settings()->configLoaded(), loadedAtDispose);
}

TEST_F(Dashboard, AppendedFindingTriggersARefreshWithoutWaitingForThePoll)
{
    QSignalSpy refreshed(&monitor(), &EngineMonitor::refreshed);
    // The poll interval is an hour here, so only the first refresh comes from start().
    s().start();                        // the poll interval is one hour here
    ASSERT_TRUE(waitUntil([&] { return refreshed.count() >= 1; }));
    const int before = h.notifier->shown.size();
    h.log(now().addSecs(1), Source::network, Severity::critical, QStringLiteral("live"));
    // Only the data-folder watch can bring this refresh within the wait.
    ASSERT_TRUE(waitUntil([&] { return h.notifier->shown.size() == before + 1; }));
    EXPECT_EQ(s().feed()->index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("live"));
}

// The search reads the rotated logs as well as the live one, within the
// feed's filter, and keeps only the newest matches it can show; a blank
// search goes back to the feed. Its line says what was found.
TEST_F(Dashboard, SearchFindsOlderFindingsInTheRotatedLogsWithinTheFilter)
{
    QByteArray rotated;
    // kSearchKeep + 5 matching lines go in the rotated log. With the "Callback" line, whose detail
    // holds XMRig, that makes kSearchKeep + 6 matches. The live "Reverse shell" line does not
    // match.
    for (int i = 0; i < DashboardState::kSearchKeep + 5; ++i)
        rotated += logLine(now().addDays(-3).addSecs(i), Source::process, Severity::high,
                           QStringLiteral("Miner %1").arg(i), QStringLiteral("Process: xmrig"));
    rotated += logLine(now().addDays(-2), Source::network, Severity::high, QStringLiteral("Callback"),
                       QStringLiteral("Process: XMRig pool"));
    writeFile(h.data.logFile() + QStringLiteral(".1"), rotated);
    h.log(now(), Source::network, Severity::critical, QStringLiteral("Reverse shell"), QStringLiteral("Process: nc"));
    refresh();
    ASSERT_EQ(s().feed()->count(), 1);

    QSignalSpy changed(&s(), &DashboardState::searchChanged);
    const auto settled = [&] { return !s().search().value("busy").toBool() && changed.count() > 0; };
    const auto status = [&] { return ViewLogic::searchStatus(s().search(), false); };

    // The text is trimmed, and the match ignores letter case.
    s().searchHistory(QStringLiteral("  XMRIG "));
    ASSERT_TRUE(waitUntil(settled));
    EXPECT_EQ(s().search().value("text").toString(), QStringLiteral("XMRIG"));
    EXPECT_EQ(s().search().value("matched").toLongLong(), DashboardState::kSearchKeep + 6);
    ASSERT_EQ(s().found()->count(), DashboardState::kSearchKeep);
    // "Callback" is stamped a day after the Miner lines, so it is the newest match and comes
    // first.
    EXPECT_EQ(s().found()->index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("Callback"));
    EXPECT_EQ(status(), QStringLiteral("The newest 500 of the 506 findings that match \u201cXMRIG\u201d."));
    EXPECT_EQ(s().feed()->count(), 1); // the live feed is left as it was

    // The filter narrows the search too, which runs again.
    changed.clear();
    // Only "Callback" is a network finding, so the search run again under the filter finds one.
    s().setFeedFilter(int(Source::network));
    ASSERT_TRUE(waitUntil(settled));
    ASSERT_EQ(s().found()->count(), 1);
    EXPECT_EQ(status(), QStringLiteral("1 finding matches \u201cXMRIG\u201d."));

    changed.clear();
    s().searchHistory(QStringLiteral("no such thing"));
    ASSERT_TRUE(waitUntil(settled));
    EXPECT_EQ(s().found()->count(), 0);
    EXPECT_EQ(status(), QStringLiteral("No finding matches \u201cno such thing\u201d."));
    EXPECT_EQ(ViewLogic::searchStatus(s().search(), true), QStringLiteral("\u201cno such thing\u201d ile eşleşen bulgu yok."));

    // A blank search ends the search at once and clears its status line.
    s().searchHistory(QStringLiteral("   "));
    EXPECT_FALSE(s().search().value("active").toBool());
    EXPECT_EQ(status(), QString());
}

// A search replaced before it ends applies nothing: the list never shows
// an older search's answer, not even for a moment.
TEST_F(Dashboard, OnlyTheLastSearchIsApplied)
{
    h.log(now(), Source::process, Severity::high, QStringLiteral("alpha"));
    h.log(now(), Source::process, Severity::high, QStringLiteral("beta"));
    QStringList applied; // what the list held each time a search answered
    QObject::connect(&s(), &DashboardState::searchChanged, &s(), [&] {
        if (!s().search().value("busy").toBool() && s().found()->count() > 0)
            applied << s().found()->index(0).data(AlertListModel::TitleRole).toString();
    });
    // Four changes in a row. Only the last search's answer may reach the list.
    s().searchHistory(QStringLiteral("alpha"));
    s().searchHistory(QStringLiteral("beta"));
    s().clearSearch();
    s().searchHistory(QStringLiteral("beta"));
    // The searches run one at a time, in order: once the last has
    // answered, every earlier one has ended.
    ASSERT_TRUE(waitUntil([&] { return !s().search().value("busy").toBool(); }));
    // Events still queued after the last answer are handled before the check, so any later change
    // would be caught.
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, QStringList{QStringLiteral("beta")});
    EXPECT_EQ(s().search().value("text").toString(), QStringLiteral("beta"));
}

TEST_F(Dashboard, SetupStartsTheEngineWhenItIsNotRunning)
{
    h.os->running = false;
    runTask(s().setupTray());
    EXPECT_EQ(h.os->starts, 1);
    // Once set up, closing the window is held back and the menu offers stop.
    EXPECT_TRUE(s().windowBehaviour()->preventClose());
    EXPECT_EQ(s().tray()->menuKeys(), (QStringList{"show", "", "stop", "", "quit"}));
    // The engine is running by now, so a second setup starts nothing.
    runTask(s().setupTray());           // already running: no second start
    EXPECT_EQ(h.os->starts, 1);
}

} // namespace
