// SPDX-License-Identifier: MIT
#include "ConfigChange.h"
#include "GuardConfig.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using tarnwick::test::readBytes;
using tarnwick::test::writeBytes;

namespace {

// Parses `json` for tests that expect success. On failure it records a non-fatal test failure and
// returns defaults, so the calling test keeps running.
GuardConfig parsed(const char* json)
{
    auto c = GuardConfig::fromJson(json);
    if (!c)
        ADD_FAILURE() << "did not parse: " << json;
    return c.value_or(GuardConfig{});
}

// The file written for defaults must match byte for byte: the key order, two-space indent, spacing
// after colons, and no trailing newline.
TEST(GuardConfig, DefaultFileTextIsExact)
{
    const QByteArray expected = R"({
  "toast_min_severity": "Medium",
  "auto_response_enabled": false,
  "auto_response_min_severity": "Critical",
  "auto_response_suspend": true,
  "auto_remove_persistence": true,
  "auto_stop_ransomware": true,
  "auto_stop_network_threat": true,
  "auto_kill_on_critical": false,
  "auto_quarantine": false,
  "ntfy_topic": "",
  "ntfy_server": "https://ntfy.sh",
  "game_mode_enabled": true,
  "game_processes": [],
  "watch_dirs": [],
  "ransomware_burst_count": 20,
  "ransomware_window_secs": 10
})";
    EXPECT_EQ(GuardConfig{}.toJson(), expected);
}

TEST(GuardConfig, ListsAndNonAsciiAreWrittenPlainly)
{
    GuardConfig c;
    c.gameProcesses = {QStringLiteral("oyun.exe"), QStringLiteral("Çay \"q\"")};
    c.ntfyTopic = QStringLiteral("ağ—");
    const QByteArray text = c.toJson();
    EXPECT_TRUE(text.contains("\"game_processes\": [\n    \"oyun.exe\",\n    \"Çay \\\"q\\\"\"\n  ],\n"));
    EXPECT_TRUE(text.contains("\"ntfy_topic\": \"ağ—\",\n"));
    // The text never ends with a newline, for lists as well as for defaults.
    EXPECT_FALSE(text.endsWith('\n'));
    // Reading the written text back gives an equal config, non-ASCII and escaped quotes included.
    EXPECT_EQ(GuardConfig::fromJson(std::string_view(text.constData(), text.size())), c);
}

// The reading rules, one case per rule. A boolean key takes only JSON true or false; any other
// scalar keeps the default. A string key takes numbers and booleans as their text. Numbers are cut
// toward zero, so 15.9 becomes 15 and -2.5 becomes -2. A null keeps the default. A wrong container
// type for a list or number key rejects the whole document.
TEST(GuardConfig, ReadsEachKeyTypeByTheSharedRules)
{
    struct Case {
        const char* json;
        bool valid;
        // Left empty for invalid cases; it is called only when a config was produced.
        std::function<bool(const GuardConfig&)> check = {};
    };
    const Case cases[] = {
        {"{}", true, [](const GuardConfig& c) { return c == GuardConfig{}; }},
        {R"({"auto_quarantine": "true"})", true, [](const GuardConfig& c) { return !c.autoQuarantine; }},
        {R"({"auto_quarantine": true})", true, [](const GuardConfig& c) { return c.autoQuarantine; }},
        {R"({"auto_response_enabled": 1})", true, [](const GuardConfig& c) { return !c.autoResponseEnabled; }},
        {R"({"game_mode_enabled": 0})", true, [](const GuardConfig& c) { return c.gameModeEnabled; }},
        {R"({"game_mode_enabled": "false"})", true, [](const GuardConfig& c) { return c.gameModeEnabled; }},
        {R"({"game_mode_enabled": false})", true, [](const GuardConfig& c) { return !c.gameModeEnabled; }},
        {R"({"auto_response_suspend": null})", true, [](const GuardConfig& c) { return c.autoResponseSuspend; }},
        {R"({"toast_min_severity": "urgent"})", true, [](const GuardConfig& c) { return c.toastMinSeverity == "urgent"; }},
        {R"({"toast_min_severity": null})", true, [](const GuardConfig& c) { return c.toastMinSeverity == "Medium"; }},
        {R"({"ntfy_topic": 12})", true, [](const GuardConfig& c) { return c.ntfyTopic == "12"; }},
        {R"({"ntfy_server": false})", true, [](const GuardConfig& c) { return c.ntfyServer == "false"; }},
        {R"({"game_processes": ["a", null, 3]})", true,
         [](const GuardConfig& c) { return c.gameProcesses == QStringList{"a", "null", "3"}; }},
        {R"({"watch_dirs": null})", true, [](const GuardConfig& c) { return c.watchDirs.isEmpty(); }},
        {R"({"ransomware_burst_count": 15.9, "ransomware_window_secs": -2.5})", true,
         [](const GuardConfig& c) { return c.ransomwareBurstCount == 15 && c.ransomwareWindowSecs == -2; }},
        {R"({"ransomware_burst_count": null})", true, [](const GuardConfig& c) { return c.ransomwareBurstCount == 20; }},
        {R"({"game_processes": "steam.exe"})", false},
        {R"({"watch_dirs": {}})", false},
        {R"({"ransomware_burst_count": "20"})", false},
        {R"({"ransomware_window_secs": true})", false},
        {R"(["toast_min_severity"])", false},
        {R"({"toast_min_severity": "Low",})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto config = GuardConfig::fromJson(c.json);
        // ASSERT ends the test at the first mismatch, so `check` is never called on a case that
        // produced no config.
        ASSERT_EQ(config.has_value(), c.valid);
        // Invalid cases carry an empty std::function, and calling one would throw, hence the
        // guard.
        if (config) {
            EXPECT_TRUE(c.check(*config));
        }
    }
}

TEST(GuardConfig, PresetsAndIntensity)
{
    const GuardConfig defaults;
    // Default fields read as Monitor. Turning on only the automatic response reads as Balanced.
    EXPECT_EQ(defaults.intensity(), "Monitor");
    EXPECT_EQ(parsed(R"({"auto_response_enabled": true})").intensity(), "Balanced");

    // Each named preset, applied to defaults, is read back under the same name.
    for (const char* name : {"Monitor", "Balanced", "Aggressive", "Enterprise"})
        EXPECT_EQ(defaults.withIntensity(QLatin1String(name)).intensity(), QLatin1String(name));
    // An unknown name, or a known name in the wrong case, leaves the config untouched.
    EXPECT_EQ(defaults.withIntensity("Custom"), defaults);
    EXPECT_EQ(defaults.withIntensity("aggressive"), defaults);

    // Aggressive, then lowering single fields.
    GuardConfig c = defaults.withIntensity("Aggressive");
    // A lower toast threshold does not move the reading off Aggressive. A burst count lowered to
    // 15 moves it up to Enterprise.
    c.toastMinSeverity = "Low";
    EXPECT_EQ(c.intensity(), "Aggressive");
    c.ransomwareBurstCount = 15;
    EXPECT_EQ(c.intensity(), "Enterprise");

    // Balanced does not undo what Enterprise set outside its own fields.
    const GuardConfig balanced = defaults.withIntensity("Enterprise").withIntensity("Balanced");
    EXPECT_FALSE(balanced.gameModeEnabled);
    EXPECT_EQ(balanced.toastMinSeverity, "Low");
    EXPECT_EQ(balanced.ransomwareBurstCount, 12);
    EXPECT_EQ(balanced.ransomwareWindowSecs, 8);
    EXPECT_EQ(balanced.intensity(), "Balanced");

    // Monitor only switches the response off; Aggressive comes back whole.
    const GuardConfig aggressive = defaults.withIntensity("Aggressive");
    // Monitor changes only autoResponseEnabled, so applying Aggressive again restores the earlier
    // config exactly.
    const GuardConfig monitor = aggressive.withIntensity("Monitor");
    GuardConfig expected = aggressive;
    expected.autoResponseEnabled = false;
    EXPECT_EQ(monitor, expected);
    EXPECT_EQ(monitor.withIntensity("Aggressive"), aggressive);

    GuardConfig kill = defaults.withIntensity("Balanced");
    kill.autoKillOnCritical = true;
    // Turning on kill-on-critical still reads as Balanced. Lowering the response threshold to
    // Medium matches no preset, so the reading is Custom.
    EXPECT_EQ(kill.intensity(), "Balanced");
    kill.autoResponseMinSeverity = "Medium";
    EXPECT_EQ(kill.intensity(), "Custom");

    // Presets leave the fields they do not own.
    GuardConfig own = defaults;
    own.autoQuarantine = true;
    own.ntfyTopic = "t";
    own.gameProcesses = {"g"};
    own.watchDirs = {"/w"};
    // Quarantine, the phone topic, game processes and watched folders are not touched by any
    // preset shown here.
    const GuardConfig e = own.withIntensity("Enterprise");
    EXPECT_TRUE(e.autoQuarantine);
    EXPECT_EQ(e.ntfyTopic, "t");
    EXPECT_EQ(e.gameProcesses, QStringList{"g"});
    EXPECT_EQ(e.watchDirs, QStringList{"/w"});
}

// withKey reads `value` as JSON text under the same rules as the file. It returns no config for an
// unknown key, text that is not JSON, or a wrong container or number type.
TEST(GuardConfig, WithKeyUsesTheFileRules)
{
    const GuardConfig d;
    EXPECT_EQ(d.withKey("ransomware_burst_count", "33")->ransomwareBurstCount, 33);
    // A string must be quoted JSON; a bare number is accepted and kept as its text.
    EXPECT_EQ(d.withKey("ntfy_topic", "\"alerts\"")->ntfyTopic, "alerts");
    EXPECT_EQ(d.withKey("ntfy_topic", "5")->ntfyTopic, "5");
    EXPECT_FALSE(d.withKey("auto_quarantine", "\"true\"")->autoQuarantine);
    EXPECT_EQ(d.withKey("game_processes", R"(["a","b"])")->gameProcesses, (QStringList{"a", "b"}));
    EXPECT_EQ(d.withKey("toast_min_severity", "null")->toastMinSeverity, "Medium");
    EXPECT_FALSE(d.withKey("game_processes", "\"a\""));
    EXPECT_FALSE(d.withKey("ransomware_window_secs", "\"9\""));
    EXPECT_FALSE(d.withKey("no_such_key", "1"));
    EXPECT_FALSE(d.withKey("ntfy_topic", "not json"));
}

TEST(GuardConfig, ReadWriteRoundTripAndFailures)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tarnwick.config.json"));
    // A missing file reads as defaults.
    EXPECT_EQ(readConfig(path), GuardConfig{});

    // Unknown keys such as "engine_extra" are ignored on reading.
    writeBytes(path, R"({"auto_response_enabled": true, "engine_extra": 1, "watch_dirs": ["/home"]})");
    GuardConfig c = readConfig(path);
    EXPECT_EQ(c.watchDirs, QStringList{"/home"});
    c.ntfyTopic = "mine";
    ASSERT_TRUE(writeConfig(path, c));
    // The written file is exactly toJson of the config, so unknown keys from the old file are not
    // carried over.
    EXPECT_EQ(readBytes(path), c.toJson());   // the extra key is gone
    EXPECT_EQ(readConfig(path), c);

    writeBytes(path, R"({"game_processes": "x", "auto_response_enabled": true})");
    // One invalid key rejects the whole file, so the valid "auto_response_enabled" is lost as
    // well.
    EXPECT_EQ(readConfig(path), GuardConfig{}); // nothing of a partly valid file survives

    ASSERT_TRUE(writeConfig(path, c));

    // A failed write answers false and leaves the old file whole.
    const QByteArray old = readBytes(path);
    // Writing fails when the parent folder does not exist, and also when the path is a folder.
    EXPECT_FALSE(writeConfig(dir.filePath("missing/Tarnwick.config.json"), c));
    EXPECT_FALSE(writeConfig(dir.path(), c));
    EXPECT_EQ(readBytes(path), old);
    // No file whose name starts with the config name plus a dot is left behind, hidden files
    // included, so a failed write leaves no side files.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("Tarnwick.config.json.").size(), 0);
}

} // namespace

namespace {

// Each test gets its own empty temporary folder. The fixed UTC time makes the names of kept copies
// predictable.
class ConfigChanges : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Tarnwick.config.json"));
    QDateTime now = QDateTime(QDate(2026, 3, 14), QTime(12, 30, 5), Qt::UTC);
    // The edit given to ConfigChange::save. It changes only ntfyTopic and keeps every other field
    // of the config it receives.
    static GuardConfig topic(const GuardConfig& c)
    {
        GuardConfig next = c;
        next.ntfyTopic = QStringLiteral("from-the-panel");
        return next;
    }
    // Lists the byte-for-byte copies that save keeps of unreadable files.
    QStringList copies() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("Tarnwick.config.json.unreadable-*")}, QDir::Files);
    }
};

TEST_F(ConfigChanges, AnUnreadableFileIsKeptByteForByteBeforeTheFirstWrite)
{
    const QByteArray mine = "{\n  \"ntfy_topic\": \"my-phone\",\n  \"ransomware_burst_count\": 33,\n}\n";
    writeBytes(path, mine);
    const Checked<GuardConfig> read = readConfigChecked(path);
    EXPECT_TRUE(read.status.unreadable());
    EXPECT_TRUE(read.status.error.contains(QStringLiteral("line 4"))) << read.status.error.toStdString();
    // An unreadable file reads as defaults, with the reason in `status`.
    EXPECT_EQ(read.value, GuardConfig{});

    // save reads the file, applies `topic`, and writes the result. Because the file was
    // unreadable, it first copies the old bytes to path + ".unreadable-" + the time in compact UTC
    // form.
    const ConfigChange first = ConfigChange::save(path, topic, now);
    ASSERT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_TRUE(first.before.unreadable());
    EXPECT_EQ(first.keptCopy, path + QStringLiteral(".unreadable-20260314T123005Z"));
    EXPECT_EQ(readBytes(first.keptCopy), mine);
    // The edit was applied to defaults, since nothing could be read from the file.
    EXPECT_EQ(readConfig(path), topic(GuardConfig{}));

    // The same second again, for another unreadable text: a second copy
    // beside the first, never over it.
    writeBytes(path, "not json");
    const ConfigChange second = ConfigChange::save(path, topic, now);
    ASSERT_TRUE(second.ok);
    // The same second gives the same name, so "-2" is appended instead of overwriting the first
    // copy.
    EXPECT_EQ(second.keptCopy, first.keptCopy + QStringLiteral("-2"));
    EXPECT_EQ(readBytes(first.keptCopy), mine);
    EXPECT_EQ(readBytes(second.keptCopy), "not json");

    // A readable file needs no copy.
    const ConfigChange third = ConfigChange::save(path, topic, now);
    ASSERT_TRUE(third.ok);
    EXPECT_TRUE(third.keptCopy.isEmpty());
    // Only the two unreadable versions left copies.
    EXPECT_EQ(copies().size(), 2);
}

// save applies the edit to the file as it is when save is called, not to a view loaded earlier.
// Changes made by another program to other keys survive.
TEST_F(ConfigChanges, AChangeIsMadeOnTheFileAsItIsNow)
{
    GuardConfig panelView;
    ASSERT_TRUE(writeConfig(path, panelView));
    // Another program changes a key the panel's edit does not touch.
    GuardConfig byHand = panelView;
    byHand.ransomwareBurstCount = 15;
    byHand.gameProcesses = {QStringLiteral("doom.exe")};
    ASSERT_TRUE(writeConfig(path, byHand));

    const ConfigChange change = ConfigChange::save(path, topic, now);
    ASSERT_TRUE(change.ok);
    // The result is byHand with only the topic changed: burst count 15 and "doom.exe" are kept.
    EXPECT_EQ(change.saved, topic(byHand));
    EXPECT_EQ(readConfig(path), topic(byHand));
}

TEST_F(ConfigChanges, NothingIsWrittenWhenNoCopyCanBeKept)
{
    // A folder where the file should be: unreadable, and no bytes to copy.
    ASSERT_TRUE(QDir().mkpath(path));
    // A folder at the config path cannot be read or copied. save refuses, gives a reason, and
    // leaves the folder and the copy list unchanged.
    const ConfigChange change = ConfigChange::save(path, topic, now);
    EXPECT_FALSE(change.ok);
    EXPECT_FALSE(change.error.isEmpty());
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(copies().isEmpty());
}

} // namespace

// What a change takes away is named; what it adds or leaves is not.
TEST(GuardConfig, WeakeningsNameWhatAChangeTakesAway)
{
    GuardConfig base;
    // The base has the response on, two watched folders, a phone topic and game mode off, so each
    // of these can be taken away in a case below.
    base.autoResponseEnabled = true;
    base.watchDirs = {QStringLiteral("/home/a/Documents"), QStringLiteral("/srv/share")};
    base.ntfyTopic = QStringLiteral("secret-topic");
    base.gameModeEnabled = false;
    struct Case {
        const char* name;
        std::function<void(GuardConfig&)> change;
        QStringList expected;
    } cases[] = {
        {"nothing", [](GuardConfig&) {}, {}},
        {"stronger", [](GuardConfig& c) {
             // Changes toward more protection produce no entries, even where a value was lowered.
             c.autoKillOnCritical = true;
             c.ransomwareBurstCount = 5;
             c.autoResponseMinSeverity = QStringLiteral("High");
             c.watchDirs << QStringLiteral("/data");
         }, {}},
        {"response off", [](GuardConfig& c) { c.autoResponseEnabled = false; }, {QStringLiteral("auto_response_enabled: on -> off")}},
        {"threshold raised", [](GuardConfig& c) { c.toastMinSeverity = QStringLiteral("Critical"); },
         {QStringLiteral("toast_min_severity: Medium -> Critical")}},
        {"threshold naming nothing", [](GuardConfig& c) { c.autoResponseMinSeverity = QStringLiteral("never"); },
         {QStringLiteral("auto_response_min_severity: Critical -> never")}},
        {"the mute of a burst count and a game", [](GuardConfig& c) {
             // A huge burst count, game mode turned on, and a common shell added as a game are
             // each named as a separate entry, in the expected order.
             c.ransomwareBurstCount = 1000000;
             c.gameModeEnabled = true;
             c.gameProcesses = {QStringLiteral("bash")};
         }, {QStringLiteral("ransomware_burst_count: 20 -> 1000000"), QStringLiteral("game_mode_enabled: off -> on"),
             QStringLiteral("game_processes adds bash")}},
        {"shorter window", [](GuardConfig& c) { c.ransomwareWindowSecs = 1; }, {QStringLiteral("ransomware_window_secs: 10 -> 1")}},
        {"folder dropped", [](GuardConfig& c) { c.watchDirs = {QStringLiteral("/srv/share")}; },
         {QStringLiteral("watch_dirs no longer lists /home/a/Documents")}},
        {"phone alerts off", [](GuardConfig& c) { c.ntfyTopic.clear(); }, {QStringLiteral("ntfy_topic removed: no more phone alerts")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the base, so no change carries over to the next
        // case.
        GuardConfig after = base;
        c.change(after);
        EXPECT_EQ(weakenings(base, after), c.expected);
    }
    // The home folders (an empty list) swapped for one empty folder.
    GuardConfig homes;
    // A default config has an empty watch list, which the expected message calls the home folders.
    // Replacing it with one explicit folder is named as a weakening.
    GuardConfig empty;
    empty.watchDirs = {QStringLiteral("/tmp/empty")};
    EXPECT_EQ(weakenings(homes, empty), QStringList{QStringLiteral("watch_dirs replaces the home folders with /tmp/empty")});
}
