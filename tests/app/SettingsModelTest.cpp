// SPDX-License-Identifier: MIT
// The configuration as the settings panel edits it, on real files.
#include "AppTestSupport.h"

#include "AppMode.h"
#include "RunTask.h"
#include "ViewLogic.h"

#include <QSignalSpy>

using namespace tarnwick;
using namespace tarnwick::test;
using Problem = SettingsModel::Problem;

namespace {

// SetUp switches Turkish off so that the banner text checked below comes out in English. AppMode
// is shared by the whole process.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { AppMode::instance().setTurkish(false); }
    DashboardHarness h;
    SettingsModel& settings() { return *h.state->settings(); }
    QString file() const { return h.data.configFile(); }
    // Waits until every queued change is written and applied.
    [[nodiscard]] bool settled() { return waitUntil([&] { return settings().pendingChanges() == 0; }); }
};

TEST_F(Settings, EveryChangeIsMergedIntoTheFileAsItIsThen)
{
    GuardConfig onDisk;
    onDisk.ntfyTopic = QStringLiteral("t1");
    onDisk.gameProcesses = {QStringLiteral("GTA5.exe")};
    ASSERT_TRUE(writeConfig(file(), onDisk));
    // Reloading after the seed makes the model's copy match the disk before the file is edited
    // behind its back.
    runTask(settings().reload());
    EXPECT_TRUE(settings().configLoaded());
    EXPECT_EQ(settings().config(), onDisk);

    // tarnwickctl config set, during the session.
    GuardConfig byHand = onDisk;
    byHand.ransomwareWindowSecs = 30;
    byHand.autoQuarantine = true;
    // This write bypasses the model. The later edits must keep ransomwareWindowSecs 30 and
    // autoQuarantine, so each edit must be applied to the file as it stands and not to the copy
    // loaded above.
    ASSERT_TRUE(writeConfig(file(), byHand));

    // Several quick edits: each is made on what the file holds then.
    settings().setConfigValue(QStringLiteral("auto_response_enabled"), true);
    settings().addGame(QStringLiteral("  GTA5.EXE "));
    settings().addGame(QStringLiteral("gta5.exe"));
    // Surrounding spaces are trimmed: " my-topic " is stored as "my-topic".
    settings().setTopic(QStringLiteral(" my-topic "));
    // One step up from the file's value lands on 25, as want records below.
    settings().stepBurst(+1);
    // An unknown key changes nothing: want has no trace of it, and problem() stays none.
    settings().setConfigValue(QStringLiteral("no_such_key"), true);
    ASSERT_TRUE(settled());

    GuardConfig want = byHand;
    want.autoResponseEnabled = true;
    want.gameProcesses = {QStringLiteral("GTA5.exe"), QStringLiteral("gta5.exe")};
    want.ntfyTopic = QStringLiteral("my-topic");
    want.ransomwareBurstCount = 25;
    EXPECT_EQ(settings().config(), want);
    // The model and the file both equal want, so every queued change reached the disk and was
    // applied.
    EXPECT_EQ(readConfig(file()), want);
    EXPECT_EQ(settings().problem(), Problem::none);

    settings().removeGame(QStringLiteral("gta5.exe"));
    settings().applyIntensity(QStringLiteral("Monitor"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(settings().intensity(), QStringLiteral("Monitor"));
    EXPECT_EQ(settings().gameProcesses(), QStringList{QStringLiteral("GTA5.exe")});
    // The hand-set autoQuarantine survives two more rounds of writes.
    EXPECT_TRUE(readConfig(file()).autoQuarantine);
}

TEST_F(Settings, StepsStayWithinTheirBounds)
{
    // The burst is kept in 10..200. A value outside that range snaps to the nearer bound whichever
    // way it is stepped: 5 gives 10 both ways, and 300 gives 200 both ways. At 20 the step is 5,
    // giving 25 or 15.
    const struct {
        qint64 from;
        int direction;
        qint64 burst;
    } cases[] = {{5, +1, 10}, {5, -1, 10}, {300, +1, 200}, {300, -1, 200}, {10, -1, 10}, {195, +1, 200},
                 {20, +1, 25}, {20, -1, 15}};
    for (const auto& c : cases) {
        GuardConfig config;
        config.ransomwareBurstCount = c.from;
        // Only the file is rewritten between rows; stepBurst works from what the file holds, not
        // from the previous row's result.
        ASSERT_TRUE(writeConfig(file(), config));
        settings().stepBurst(c.direction);
        ASSERT_TRUE(settled());
        EXPECT_EQ(readConfig(file()).ransomwareBurstCount, c.burst) << c.from << " " << c.direction;
    }
}

TEST_F(Settings, AnUnreadableFileShowsTheDefaultsWithABannerAndIsKeptBeforeTheFirstWrite)
{
    const QByteArray mine = "{\n  \"ntfy_topic\": \"my-phone\",\n  \"ransomware_burst_count\": 33,\n}\n";
    writeFile(file(), mine);
    runTask(settings().reload());
    EXPECT_EQ(settings().config(), GuardConfig{});
    EXPECT_EQ(settings().problem(), Problem::unreadable);
    const QString banner = ViewLogic::configProblem(settings().problemValue(), settings().problemFile(),
                                                    settings().problemError(), settings().keptCopy(), false);
    EXPECT_TRUE(banner.startsWith(file() + QStringLiteral(" could not be read (not valid JSON at line 4"))) << banner.toStdString();
    EXPECT_EQ(readFile(file()), mine);  // reading changed nothing

    // The first write after a failed read copies the unreadable bytes to keptCopy in the same
    // folder. It then writes the defaults with the new intensity, and the problem moves from
    // unreadable to kept.
    settings().applyIntensity(QStringLiteral("Balanced"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(settings().problem(), Problem::kept);
    EXPECT_EQ(readFile(settings().keptCopy()), mine);
    EXPECT_EQ(QFileInfo(settings().keptCopy()).path(), h.dir.path());
    EXPECT_EQ(readConfig(file()), GuardConfig{}.withIntensity(QStringLiteral("Balanced")));
    EXPECT_TRUE(ViewLogic::configProblem(settings().problemValue(), settings().problemFile(),
                                         settings().problemError(), settings().keptCopy(), false)
                    .contains(settings().keptCopy()));
    settings().dismissProblem();
    EXPECT_EQ(settings().problem(), Problem::none);
}

TEST_F(Settings, AChangeThatCannotBeSavedSaysSoAndShowsWhatTheFileHolds)
{
    // A directory at the config path makes the write fail, and the directory is left in place.
    ASSERT_TRUE(QDir().mkpath(file())); // a folder where the file should be
    settings().setTopic(QStringLiteral("mine"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(settings().problem(), Problem::notSaved);
    EXPECT_FALSE(settings().problemError().isEmpty());
    // After the failed save the model shows what the file holds, an empty topic, not the unsaved
    // "mine".
    EXPECT_EQ(settings().ntfyTopic(), QString());
    EXPECT_TRUE(QFileInfo(file()).isDir());
}

TEST_F(Settings, AFileChangedByAnotherProgramIsShownAfterTheNextRefresh)
{
    ASSERT_TRUE(writeConfig(file(), GuardConfig{}));
    // A refresh and a reload first set a baseline for the file's current contents.
    runTask(h.state->monitor()->refresh());
    runTask(settings().reload());
    GuardConfig byHand;
    byHand.ntfyTopic = QStringLiteral("set by tarnwickctl");
    ASSERT_TRUE(writeConfig(file(), byHand));
    // Only the monitor is refreshed, with no reload() call. The model picks up the outside change
    // from that refresh, possibly later, hence the wait.
    runTask(h.state->monitor()->refresh());
    ASSERT_TRUE(waitUntil([&] { return settings().ntfyTopic() == byHand.ntfyTopic; }));
}

} // namespace
