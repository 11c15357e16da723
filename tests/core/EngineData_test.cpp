// SPDX-License-Identifier: MIT
#include "EngineData.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace tarnwick;
using tarnwick::test::writeBytes;

namespace {

// Builds a fake environment for EngineData: a name found in the map yields its value, and any
// other name yields nullopt, as if the variable were unset. This lets a test fix the folder choice
// without reading or changing the process environment.
EngineData::EnvLookup envOf(std::map<std::string, QString> vars)
{
    // The map is moved into the lambda, so the lookup owns its own copy and stays valid after the
    // caller's argument is gone.
    return [vars = std::move(vars)](const char* name) -> std::optional<QString> {
        // The `const char*` name is turned into a `std::string` key for the search.
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

// On Windows the data folder is chosen in this order: ProgramData, then LOCALAPPDATA, then TMP.
// For example, with only LOCALAPPDATA and TMP set, the base is the local AppData folder, and the
// log becomes that base plus "\Tarnwick\Tarnwick.log.jsonl".
TEST(EngineData, WindowsFolderOrder)
{
    const struct {
        std::map<std::string, QString> env;
        const char* log;
    } cases[] = {
        {{{"ProgramData", "C:\\ProgramData"}, {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}},
         "C:\\ProgramData\\Tarnwick\\Tarnwick.log.jsonl"},
        {{{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}, {"TMP", "C:\\Temp"}},
         "C:\\Users\\u\\AppData\\Local\\Tarnwick\\Tarnwick.log.jsonl"},
        {{{"ProgramData", ""}, {"LOCALAPPDATA", "C:\\L"}}, "\\Tarnwick\\Tarnwick.log.jsonl"},
        {{{"TMP", "C:\\Temp"}}, "C:\\Temp\\Tarnwick\\Tarnwick.log.jsonl"},
    };
    for (const auto& c : cases) {
        // Passing OsKind::Windows forces Windows rules and backslashes, so these expectations hold
        // on any host.
        const EngineData d(OsKind::Windows, envOf(c.env));
        EXPECT_EQ(d.logFile(), QLatin1String(c.log));
    }
    // Every path is the data folder, one backslash and a fixed file or folder name. Only the base
    // comes from the environment.
    const EngineData d(OsKind::Windows, envOf({{"ProgramData", "D:\\PD"}}));
    EXPECT_EQ(d.dataDir(), "D:\\PD\\Tarnwick");
    EXPECT_EQ(d.statsFile(), "D:\\PD\\Tarnwick\\Tarnwick.stats.json");
    EXPECT_EQ(d.connsFile(), "D:\\PD\\Tarnwick\\Tarnwick.conns.json");
    EXPECT_EQ(d.configFile(), "D:\\PD\\Tarnwick\\Tarnwick.config.json");
    EXPECT_EQ(d.prefsFile(), "D:\\PD\\Tarnwick\\Tarnwick.ui.json");
    EXPECT_EQ(d.quarantineDir(), "D:\\PD\\Tarnwick\\quarantine");
    // Computing paths creates nothing. On a non-Windows host this name is not a real folder, so it
    // must still be absent.
    EXPECT_FALSE(QFileInfo::exists("D:\\PD\\Tarnwick")); // not created on a foreign system
    // Without any variable the system's temporary folder is the base.
    EXPECT_TRUE(EngineData(OsKind::Windows, envOf({})).dataDir().endsWith("\\Tarnwick"));
}

// Both variables point at the same base, so the data folder lands under `base` whichever one the
// host system reads.
TEST(EngineData, PathsAreOnlyComputedTheFolderIsMadeOnRequest)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // "deep/data" does not exist yet, so ensureDataDir has to create more than one level.
    const QString base = home.filePath(QStringLiteral("deep/data"));
    const EngineData d(hostOs(), envOf({{"ProgramData", base}, {"XDG_DATA_HOME", base}}));
    const QString dir = d.dataDir();
    EXPECT_FALSE(d.logFile().isEmpty());
    EXPECT_FALSE(d.configFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir)); // asking for paths creates nothing
    EXPECT_TRUE(d.ensureDataDir());
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // A second call on an existing folder still reports success.
    EXPECT_TRUE(d.ensureDataDir());      // already there
    UiPrefs prefs;
    const EngineData other = EngineData::atFolder(home.filePath(QStringLiteral("elsewhere")));
    // writeUiPrefs creates its folder itself; it does not need ensureDataDir first.
    EXPECT_TRUE(other.writeUiPrefs(prefs)); // a write makes its folder
    EXPECT_TRUE(QFileInfo::exists(other.prefsFile()));
}

// Each of the three files on its own is enough. Stats, UI prefs and the quarantine folder do not
// count.
TEST(EngineData, FilesPresentLooksAtLogConnsAndConfigOnly)
{
    const char* files[] = {"Tarnwick.log.jsonl", "Tarnwick.conns.json", "Tarnwick.config.json"};
    for (const char* f : files) {
        QTemporaryDir dir;
        const auto d = EngineData::atFolder(dir.path());
        EXPECT_FALSE(d.engineFilesPresent());
        // An empty file counts: only whether the file exists is checked, not what it contains.
        writeBytes(dir.filePath(f), "");
        EXPECT_TRUE(d.engineFilesPresent()) << f;
    }
    QTemporaryDir dir;
    const auto d = EngineData::atFolder(dir.path());
    writeBytes(dir.filePath("Tarnwick.stats.json"), "{}");
    writeBytes(dir.filePath("Tarnwick.ui.json"), "{}");
    QDir().mkpath(dir.filePath("quarantine"));
    EXPECT_FALSE(d.engineFilesPresent());
    // Returned paths use the host's native separators.
    EXPECT_EQ(d.configFile(), QDir::toNativeSeparators(dir.filePath("Tarnwick.config.json")));
}

// A folder given with mixed separators is rewritten with only the target system's separator before
// any file name is appended.
TEST(EngineData, FixedFolderPathsUseOneSeparator)
{
    const struct {
        OsKind os;
        const char* dir;
        const char* config;
        const char* quarantine;
    } cases[] = {
        {OsKind::Windows, "C:/x", "C:\\x\\Tarnwick.config.json", "C:\\x\\quarantine"},
        {OsKind::Windows, "D:\\data/Tarnwick", "D:\\data\\Tarnwick\\Tarnwick.config.json",
         "D:\\data\\Tarnwick\\quarantine"},
        {OsKind::Posix, "/srv/x", "/srv/x/Tarnwick.config.json", "/srv/x/quarantine"},
    };
    for (const auto& c : cases) {
        // Neither folder is created: each is foreign to one of the systems.
        const EngineData d = EngineData::atFolder(QString::fromLatin1(c.dir), c.os);
        EXPECT_EQ(d.configFile(), QLatin1String(c.config));
        EXPECT_EQ(d.quarantineDir(), QLatin1String(c.quarantine));
    }
}

} // namespace
