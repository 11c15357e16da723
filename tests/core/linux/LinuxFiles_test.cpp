// SPDX-License-Identifier: MIT
// What only a Linux build can show: file identity by inode, the C library's
// TZ handling and the POSIX data-folder order.
#include "Alert.h"
#include "EngineData.h"
#include "GuardConfig.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::writeBytes;

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        ADD_FAILURE() << "cannot stat " << path.toStdString();
        return 0;
    }
    return info.st_ino;
}

EngineData::EnvLookup envOf(std::map<std::string, QString> vars)
{
    return [vars = std::move(vars)](const char* name) -> std::optional<QString> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

} // namespace

TEST(FileIdentity, ConfigArrivesByRenameAndTheLogIsEmptiedInPlace)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("Tarnwick.config.json"));
    ASSERT_TRUE(writeConfig(config, GuardConfig{}));
    const ino_t configBefore = inodeOf(config);
    ASSERT_TRUE(writeConfig(config, GuardConfig{}));
    EXPECT_NE(inodeOf(config), configBefore); // never truncated in place

    const QString log = dir.filePath(QStringLiteral("Tarnwick.log.jsonl"));
    writeBytes(log, "{\"ts_unix\":1}\n");
    const ino_t logBefore = inodeOf(log);
    ASSERT_TRUE(clearLogs(log));
    EXPECT_EQ(inodeOf(log), logBefore); // the engine keeps appending to the same file
    EXPECT_EQ(QFileInfo(log).size(), 0);
}

TEST(LocalTimes, AreLocalWallTimesOnBothSidesOfDaylightSaving)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Tarnwick.log.jsonl"));
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    ::tzset();
    // 2026-01-15 12:00 UTC (EST, -5 h) and 2026-07-15 12:00 UTC (EDT, -4 h).
    writeBytes(log, "{\"ts_unix\":1768478400}\n{\"ts_unix\":1784116800}\n");
    const auto alerts = readAlerts(log);
    const auto single = Alert::tryParse(std::string_view("{\"ts_unix\":1784116800}"));
    // Qt::LocalTime values follow the zone in force, so compare before restoring it.
    const auto wall = [](const QDateTime& t) {
        return t.toString("yyyy-MM-dd HH:mm ") + QString::number(t.offsetFromUtc());
    };
    const QStringList texts{alerts.size() == 2 ? wall(alerts[0].ts) : QString(),
                            alerts.size() == 2 ? wall(alerts[1].ts) : QString(),
                            single ? wall(single->ts) : QString()};
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    ::tzset();

    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(texts, (QStringList{"2026-01-15 07:00 -18000", "2026-07-15 08:00 -14400", "2026-07-15 08:00 -14400"}));
}

TEST(EngineData, PosixFolderOrderNeverUsesTheSharedTemporaryFolder)
{
    QTemporaryDir tmp;
    const QString t = tmp.path();
    const struct {
        std::map<std::string, QString> env;
        QString dir;
    } cases[] = {
        {{{"ProgramData", t + "/pd"}, {"LOCALAPPDATA", t + "/la"}, {"XDG_DATA_HOME", t + "/x"}}, t + "/pd/Tarnwick"},
        {{{"LOCALAPPDATA", t + "/la"}, {"XDG_DATA_HOME", t + "/x"}}, t + "/la/Tarnwick"},
        {{{"XDG_DATA_HOME", t + "/x"}, {"HOME", t + "/h"}}, t + "/x/Tarnwick"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", t + "/h"}}, t + "/h/.local/share/Tarnwick"},
        {{{"ProgramData", ""}, {"XDG_DATA_HOME", ""}, {"HOME", t + "/h"}}, t + "/h/.local/share/Tarnwick"},
    };
    for (const auto& c : cases) {
        const EngineData d(OsKind::Posix, envOf(c.env));
        EXPECT_EQ(d.dataDir(), c.dir);
        EXPECT_TRUE(d.ensureDataDir());
        EXPECT_TRUE(QFileInfo(c.dir).isDir()) << c.dir.toStdString(); // created with its parents
        EXPECT_EQ(d.logFile(), c.dir + "/Tarnwick.log.jsonl");
        EXPECT_EQ(d.quarantineDir(), c.dir + "/quarantine");
    }
    EXPECT_FALSE(QFileInfo::exists(t + "/h/.local/share/Tarnwick/quarantine"));
    // With nothing set at all, the home folder of the account is used.
    const QString fallback = EngineData(OsKind::Posix, envOf({{"HOME", t + "/home"}})).dataDir();
    EXPECT_EQ(fallback, t + "/home/.local/share/Tarnwick");
    EXPECT_FALSE(fallback.startsWith(QDir::tempPath() + "/Tarnwick"));
}

// Emptying the log never reaches through its name into another file: a
// link or a second hard link standing there is left alone with its target.
TEST(ClearLogs, NeverEmptiesTheFileALinkLeadsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QString log = dir.filePath(QStringLiteral("Tarnwick.log.jsonl"));
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        QFile::remove(log);
        tarnwick::test::writeBytes(victim, "root's data");
        if (hard)
            ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(log).constData()), 0);
        else
            ASSERT_TRUE(QFile::link(victim, log));
        EXPECT_FALSE(tarnwick::clearLogs(log));
        EXPECT_EQ(tarnwick::test::readBytes(victim), QByteArray("root's data"));
    }
}
