// SPDX-License-Identifier: MIT
#include "AppTestSupport.h"

#include "AppMode.h"
#include "RunTask.h"
#include "UiPrefs.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

class Dashboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppMode::instance().setDark(true);
        AppMode::instance().setTurkish(false);
    }
    DashboardHarness h;
    DashboardState& s() { return *h.state; }
    void refresh() { runTask(s().refresh()); }
    QDateTime now() const { return h.clock.now(); }
};

// ---- derived values -----------------------------------------------------------

struct DerivedCase {
    const char* name;
    qint64 offsetSecs;   // alert time relative to `now`
    bool atMidnight;     // alert exactly at today's local midnight instead
    Source source;
    Severity severity;
    int today;
    int worst;           // -1 none
};

class DerivedValues : public Dashboard, public ::testing::WithParamInterface<DerivedCase> {};

TEST_P(DerivedValues, CountAndWorstFollowTheirBoundaries)
{
    const DerivedCase& c = GetParam();
    const QDateTime ts = c.atMidnight ? now().date().startOfDay() : now().addSecs(c.offsetSecs);
    h.log(ts, c.source, c.severity, QStringLiteral("x"));
    refresh();
    EXPECT_EQ(s().threatsToday(), c.today);
    EXPECT_EQ(s().worstRecent(), c.worst);
}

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
    refresh();
    QVariantList empty = s().lastBySource();
    ASSERT_EQ(empty.size(), 6);
    for (const QVariant& e : empty)
        EXPECT_FALSE(e.toMap().value(QStringLiteral("has")).toBool());

    // The log order decides, not the time stamp.
    h.log(now().addSecs(-5), Source::dns, Severity::critical, QStringLiteral("first"));
    h.log(now().addSecs(-60), Source::dns, Severity::info, QStringLiteral("second"));
    refresh();
    const QVariantMap dns = s().lastBySource().at(int(Source::dns)).toMap();
    EXPECT_TRUE(dns.value(QStringLiteral("has")).toBool());
    EXPECT_EQ(dns.value(QStringLiteral("title")).toString(), QStringLiteral("second"));
    EXPECT_EQ(dns.value(QStringLiteral("severity")).toInt(), int(Severity::info));
    EXPECT_FALSE(s().lastBySource().at(int(Source::network)).toMap().value(QStringLiteral("has")).toBool());
}

TEST_F(Dashboard, NoEngineFilesGiveEmptyStateAndKeepPolling)
{
    refresh();
    refresh();
    EXPECT_FALSE(s().filesPresent());
    EXPECT_EQ(s().alertCount(), 0);
    EXPECT_EQ(s().totalAlerts(), 0);
    EXPECT_TRUE(s().configLoaded());
    EXPECT_EQ(s().config(), GuardConfig{});

    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    refresh();
    EXPECT_TRUE(s().filesPresent());
}

// ---- the watchdog ------------------------------------------------------------

TEST_F(Dashboard, WatchdogNeverRestartsAnEngineItNeverSawRunning)
{
    h.os->running = false;
    for (int i = 0; i < 3; ++i) {
        refresh();
        h.clock.advance(20s);
    }
    EXPECT_EQ(h.os->starts, 0);
}

TEST_F(Dashboard, WatchdogRestartsAtMostOncePerFifteenSecondsAndOnlyAfterSeeingItUp)
{
    h.os->running = true;
    refresh();                         // seen running
    h.os->running = false;
    refresh();                         // gone: restart 1 (now = T)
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
    EXPECT_EQ(h.os->starts, 2);
}

TEST_F(Dashboard, WatchdogDoesNotRetryAFailedRestart)
{
    h.os->running = true;
    refresh();
    h.os->running = false;
    h.os->startWorks = false;          // e.g. the elevation prompt was declined
    refresh();
    EXPECT_EQ(h.os->starts, 1);
    for (int i = 0; i < 3; ++i) {
        h.clock.advance(20s);
        refresh();
    }
    EXPECT_EQ(h.os->starts, 1);
}

TEST_F(Dashboard, StopFromDashboardIsRespectedStopFromTrayIsUndone)
{
    h.os->running = true;
    refresh();
    runTask(s().stopEngineTask());
    EXPECT_TRUE(s().userStopped());
    EXPECT_FALSE(s().running());
    h.clock.advance(60s);
    refresh();
    EXPECT_EQ(h.os->starts, 0);

    runTask(s().startEngineTask());    // the dashboard's start clears the stop
    EXPECT_FALSE(s().userStopped());
    EXPECT_EQ(h.os->starts, 1);
    refresh();
    s().tray()->onTrayMenuItemClick(QStringLiteral("stop")); // needs the tray listening
    EXPECT_EQ(h.os->stops, 1);         // not set up yet: nothing happened
    runTask(s().setupTray());
    s().tray()->onTrayMenuItemClick(QStringLiteral("stop"));
    QTest::qWait(0);
    EXPECT_EQ(h.os->stops, 2);
    EXPECT_FALSE(s().userStopped());
    h.clock.advance(60s);
    refresh();
    EXPECT_EQ(h.os->starts, 2);
    EXPECT_TRUE(h.os->running);
}

TEST_F(Dashboard, EngineButtonIgnoresASecondPressWhileBusy)
{
    DashboardState::Timing t = s().timing();
    t.afterStart = 50ms;
    s().setTiming(t);
    QSignalSpy busy(&s(), &DashboardState::busyChanged);
    s().startEngine();
    EXPECT_TRUE(s().busy());
    s().startEngine();
    s().stopEngine();
    QTRY_VERIFY_WITH_TIMEOUT(!s().busy(), 5000);
    EXPECT_EQ(h.os->starts, 1);
    EXPECT_EQ(h.os->stops, 0);
    EXPECT_TRUE(s().running());
    EXPECT_EQ(busy.count(), 2);
}

// ---- the threat pass -------------------------------------------------------------

TEST_F(Dashboard, FirstPassIsSilentButTurnsTheTrayToAlert)
{
    h.log(now().addSecs(-300), Source::network, Severity::critical, QStringLiteral("old"));
    refresh();
    EXPECT_TRUE(h.notifier->shown.isEmpty());
    EXPECT_TRUE(s().tray()->alerting());
    EXPECT_EQ(s().tray()->toolTip(), QStringLiteral("Tarnwick \u2014 THREAT DETECTED"));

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
    h.log(t.addSecs(1), Source::system, Severity::critical, QStringLiteral("system"));
    h.log(t.addSecs(1), Source::process, Severity::medium, QStringLiteral("medium"));
    h.log(t.addSecs(2), Source::process, Severity::critical, QStringLiteral("two"));
    h.log(t.addSecs(1), Source::files, Severity::high, QStringLiteral("three"));
    refresh();
    ASSERT_EQ(h.notifier->shown.size(), 3);
    EXPECT_EQ(h.notifier->shown[0].title, QStringLiteral("Tarnwick \u00B7 CRITICAL"));
    EXPECT_EQ(h.notifier->shown[0].body, QStringLiteral("one\na\nb"));
    EXPECT_EQ(h.notifier->shown[1].body, QStringLiteral("two\n"));
    EXPECT_EQ(h.notifier->shown[2].title, QStringLiteral("Tarnwick \u00B7 HIGH"));
    EXPECT_EQ(s().lastNotified(), t.addSecs(2));

    refresh();                         // nothing new
    EXPECT_EQ(h.notifier->shown.size(), 3);

    // Same second as the newest notified: the engine stamps whole seconds.
    h.log(t.addSecs(2), Source::dns, Severity::high, QStringLiteral("same second"));
    refresh();
    EXPECT_EQ(h.notifier->shown.size(), 3);
}

TEST_F(Dashboard, ClearingTheLogsMovesTheWatermarkToNow)
{
    refresh();
    h.clock.advance(100s);
    runTask(s().clearLogsConfirmed());
    EXPECT_EQ(s().alertCount(), 0);
    EXPECT_EQ(s().lastNotified(), now());
    EXPECT_EQ(QFileInfo(h.data.logFile()).size(), 0);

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
    s().clearLogs();
    EXPECT_EQ(asked.count(), 1);
    QTest::qWait(20);
    EXPECT_EQ(s().alertCount(), 1);
    EXPECT_GT(QFileInfo(h.data.logFile()).size(), 0);
}

// ---- preferences, configuration, lists ------------------------------------------------

TEST_F(Dashboard, SavedPreferencesAreAppliedAndEachToggleWritesBoth)
{
    ASSERT_TRUE(writeUiPrefs(h.data.prefsFile(), UiPrefs{false, true}));
    h.os->autoStart = true;
    runTask(s().loadUiPrefs());
    EXPECT_FALSE(AppMode::instance().dark());
    EXPECT_TRUE(AppMode::instance().turkish());
    EXPECT_TRUE(s().autoStart());

    s().setDark(true);
    QTRY_COMPARE_WITH_TIMEOUT(readUiPrefs(h.data.prefsFile()), (UiPrefs{true, true}), 5000);
    s().setTurkish(false);
    QTRY_COMPARE_WITH_TIMEOUT(readUiPrefs(h.data.prefsFile()), (UiPrefs{true, false}), 5000);
}

TEST_F(Dashboard, AutoStartSwitchShowsWhatWasReadBack)
{
    runTask(s().setAutoStartTask(true));
    EXPECT_TRUE(s().autoStart());
    EXPECT_EQ(h.os->autoStartCalls, QList<bool>{true});
}

TEST_F(Dashboard, ConfigurationIsReadOnceAndEveryChangeIsWrittenWhole)
{
    GuardConfig onDisk;
    onDisk.ntfyTopic = QStringLiteral("t1");
    onDisk.gameProcesses = {QStringLiteral("GTA5.exe")};
    ASSERT_TRUE(writeConfig(h.data.configFile(), onDisk));
    refresh();
    EXPECT_EQ(s().config(), onDisk);

    GuardConfig later = onDisk;
    later.ntfyTopic = QStringLiteral("changed by hand");
    ASSERT_TRUE(writeConfig(h.data.configFile(), later));
    refresh();
    EXPECT_EQ(s().ntfyTopic(), QStringLiteral("t1"));

    QSignalSpy changed(&s(), &DashboardState::configChanged);
    // Several quick edits: each builds on the one before, even mid-write.
    s().setConfigValue(QStringLiteral("auto_response_enabled"), true);
    s().addGame(QStringLiteral("  GTA5.EXE "));
    s().addGame(QStringLiteral("gta5.exe"));
    s().setTopic(QStringLiteral(" my-topic "));
    s().stepBurst(+1);
    s().setConfigValue(QStringLiteral("no_such_key"), true);
    QTRY_COMPARE_WITH_TIMEOUT(s().ransomwareBurstCount(), 25, 5000);

    GuardConfig want = onDisk;
    want.autoResponseEnabled = true;
    want.gameProcesses = {QStringLiteral("GTA5.exe"), QStringLiteral("gta5.exe")};
    want.ntfyTopic = QStringLiteral("my-topic");
    want.ransomwareBurstCount = 25;
    EXPECT_EQ(s().config(), want);
    EXPECT_EQ(readConfig(h.data.configFile()), want);

    s().removeGame(QStringLiteral("gta5.exe"));
    s().applyIntensity(QStringLiteral("Monitor"));
    QTRY_COMPARE_WITH_TIMEOUT(s().intensity(), QStringLiteral("Monitor"), 5000);
    EXPECT_EQ(s().gameProcesses(), QStringList{QStringLiteral("GTA5.exe")});
}

TEST(Stepper, ClampsFromInsideAndOutsideItsRange)
{
    struct Case {
        qint64 value;
        int dir;
        qint64 want;
    } cases[] = {{5, +1, 10}, {5, -1, 10}, {300, +1, 200}, {300, -1, 200},
                 {10, -1, 10}, {195, +1, 200}, {20, +1, 25}, {20, -1, 15}};
    for (const Case& c : cases)
        EXPECT_EQ(DashboardState::stepped(c.value, c.dir, 10, 200, 5), c.want) << c.value << " " << c.dir;
}

TEST_F(Dashboard, FeedIsNewestFirstFilteredAndGrowsAtTheTop)
{
    QAbstractItemModelTester tester(s().feed(), QAbstractItemModelTester::FailureReportingMode::Warning);
    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    h.log(now(), Source::dns, Severity::low, QStringLiteral("b"));
    refresh();
    AlertListModel& feed = *s().feed();
    ASSERT_EQ(feed.rowCount(), 2);
    EXPECT_EQ(feed.index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("b"));

    QSignalSpy inserted(&feed, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&feed, &QAbstractItemModel::modelReset);
    h.log(now(), Source::network, Severity::high, QStringLiteral("c"));
    refresh();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(feed.index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("c"));

    s().setFeedFilter(int(Source::network));
    ASSERT_EQ(feed.rowCount(), 2);
    EXPECT_EQ(feed.index(1).data(AlertListModel::TitleRole).toString(), QStringLiteral("a"));
    s().setTab(2);
    s().setTab(0);
    EXPECT_EQ(s().feedFilter(), int(Source::network));
    s().setFeedFilter(-1);
    EXPECT_EQ(feed.rowCount(), 3);
}

TEST(ListModel, SlidingWindowDropsAtTheBottomAndAddsAtTheTop)
{
    AlertListModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    auto make = [](int from, int to) {
        QList<Alert> l;
        for (int i = from; i < to; ++i) {
            Alert a;
            a.title = QString::number(i);
            l.append(a);
        }
        return l;
    };
    m.setAlerts(make(0, 5), std::nullopt);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    m.setAlerts(make(2, 7), std::nullopt); // log window slid by two lines
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 3);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 4);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 1);
    QStringList titles;
    for (int r = 0; r < m.rowCount(); ++r)
        titles << m.index(r).data(AlertListModel::TitleRole).toString();
    EXPECT_EQ(titles, (QStringList{"6", "5", "4", "3", "2"}));

    m.setAlerts(make(10, 12), std::nullopt); // nothing in common
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("11"));
}

TEST_F(Dashboard, ConnectionsCountAndFilterSuspicious)
{
    writeFile(h.data.connsFile(), R"({"conns": [
      {"pid": 1, "image": "a.exe", "remote_addr": "1.2.3.4", "remote_port": 443, "state": "ESTABLISHED", "flag": "ok"},
      {"pid": 2, "image": "b.exe", "remote_addr": "5.6.7.8", "remote_port": 4444, "state": "ESTABLISHED", "flag": "shell"}
    ]})");
    refresh();
    EXPECT_EQ(s().connCount(), 2);
    EXPECT_EQ(s().suspiciousCount(), 1);
    EXPECT_EQ(s().connections()->rowCount(), 2);
    s().setSuspiciousOnly(true);
    ASSERT_EQ(s().connections()->rowCount(), 1);
    EXPECT_EQ(s().connections()->index(0).data(ConnListModel::ImageRole).toString(), QStringLiteral("b.exe"));
    EXPECT_EQ(s().connCount(), 2);
}

TEST_F(Dashboard, QuarantineActionsReReadTheFolder)
{
    QDir().mkpath(h.data.quarantineDir());
    const QString target = h.dir.filePath(QStringLiteral("restored/evil.exe"));
    for (const char* id : {"q1", "q2"}) {
        QJsonObject rec{{QStringLiteral("id"), QString::fromLatin1(id)},
                        {QStringLiteral("original_path"), target},
                        {QStringLiteral("reason"), QStringLiteral("test")},
                        {QStringLiteral("ts_unix"), 1700000000},
                        {QStringLiteral("size"), 3}};
        writeFile(h.data.quarantineDir() + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".json"),
                  QJsonDocument(rec).toJson());
        writeFile(h.data.quarantineDir() + QLatin1Char('/') + QLatin1String(id) + QStringLiteral(".bin"), "abc");
    }
    refresh();
    ASSERT_EQ(s().quarantineCount(), 2);

    QSignalSpy changed(&s(), &DashboardState::quarantineChanged);
    s().deleteQuarantine(QStringLiteral("q1"));
    QTRY_COMPARE_WITH_TIMEOUT(s().quarantineCount(), 1, 5000);
    EXPECT_FALSE(QFile::exists(h.data.quarantineDir() + QStringLiteral("/q1.bin")));

    s().deleteQuarantine(QStringLiteral("unknown")); // not listed: nothing happens
    s().restoreQuarantine(QStringLiteral("q2"));
    QTRY_COMPARE_WITH_TIMEOUT(s().quarantineCount(), 0, 5000);
    EXPECT_EQ(s().quarantine()->rowCount(), 0);
}

TEST_F(Dashboard, TestPushUsesTheCurrentConfigurationAndAnswersBySignal)
{
    refresh();
    QSignalSpy done(&s(), &DashboardState::testPushFinished);
    h.os->pushResult = false;
    s().sendTestPush();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(h.os->lastPushConfig, s().config());
}

TEST_F(Dashboard, NothingIsAppliedAfterDispose)
{
    h.log(now(), Source::network, Severity::low, QStringLiteral("a"));
    auto pending = s().refresh();       // suspended on the worker's read
    s().dispose();
    runTask(std::move(pending));
    EXPECT_EQ(s().alertCount(), 0);
    EXPECT_FALSE(s().configLoaded());
}

TEST_F(Dashboard, AppendedFindingTriggersARefreshWithoutWaitingForThePoll)
{
    s().start();                        // poll interval is one hour here
    QSignalSpy refreshed(&s(), &DashboardState::refreshed);
    QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() >= 1, 5000);
    QTest::qWait(150);
    const int before = h.notifier->shown.size();
    h.log(now().addSecs(1), Source::network, Severity::critical, QStringLiteral("live"));
    QTRY_COMPARE_WITH_TIMEOUT(h.notifier->shown.size(), before + 1, 5000);
    EXPECT_EQ(s().feed()->index(0).data(AlertListModel::TitleRole).toString(), QStringLiteral("live"));
}

TEST_F(Dashboard, SetupStartsTheEngineWhenItIsNotRunning)
{
    h.os->running = false;
    runTask(s().setupTray());
    EXPECT_EQ(h.os->starts, 1);
    EXPECT_TRUE(s().preventClose());
    EXPECT_EQ(s().tray()->menuKeys(),
              (QStringList{"show", "", "start", "stop", "", "quit"}));
    runTask(s().setupTray());           // already running: no second start
    EXPECT_EQ(h.os->starts, 1);
}

} // namespace
