// SPDX-License-Identifier: MIT
#include "GuardConfig.h"

#include "AtomicWrite.h"
#include "FileProblem.h"
#include "JsonRead.h"


#include <QSet>

#include <array>

namespace tarnwick {

namespace {

using Ordered = nlohmann::ordered_json;

// The sixteen keys in file order.
constexpr std::array<const char*, 16> kKeys{
    "toast_min_severity",
    "auto_response_enabled",
    "auto_response_min_severity",
    "auto_response_suspend",
    "auto_remove_persistence",
    "auto_stop_ransomware",
    "auto_stop_network_threat",
    "auto_kill_on_critical",
    "auto_quarantine",
    "ntfy_topic",
    "ntfy_server",
    "game_mode_enabled",
    "game_processes",
    "watch_dirs",
    "ransomware_burst_count",
    "ransomware_window_secs",
};

Ordered textArray(const QStringList& list)
{
    Ordered array = Ordered::array();
    for (const auto& s : list)
        array.push_back(s.toStdString());
    return array;
}

// ordered_json keeps insertion order, so these assignments fix the key order of the written file.
// They must stay in step with kKeys, which withKey checks against.
Ordered toOrdered(const GuardConfig& c)
{
    Ordered o = Ordered::object();
    o["toast_min_severity"] = c.toastMinSeverity.toStdString();
    o["auto_response_enabled"] = c.autoResponseEnabled;
    o["auto_response_min_severity"] = c.autoResponseMinSeverity.toStdString();
    o["auto_response_suspend"] = c.autoResponseSuspend;
    o["auto_remove_persistence"] = c.autoRemovePersistence;
    o["auto_stop_ransomware"] = c.autoStopRansomware;
    o["auto_stop_network_threat"] = c.autoStopNetworkThreat;
    o["auto_kill_on_critical"] = c.autoKillOnCritical;
    o["auto_quarantine"] = c.autoQuarantine;
    o["ntfy_topic"] = c.ntfyTopic.toStdString();
    o["ntfy_server"] = c.ntfyServer.toStdString();
    o["game_mode_enabled"] = c.gameModeEnabled;
    o["game_processes"] = textArray(c.gameProcesses);
    o["watch_dirs"] = textArray(c.watchDirs);
    o["ransomware_burst_count"] = c.ransomwareBurstCount;
    o["ransomware_window_secs"] = c.ransomwareWindowSecs;
    return o;
}

// Only the two lists and the two numbers can make the read fail, and they are all checked before
// anything is built. No partly filled configuration is returned. `error` receives just the first
// failure found.
std::optional<GuardConfig> fromObject(const jsonread::Json& o, QString* error = nullptr)
{
    using namespace jsonread;
    auto fail = [error](const char* why) -> std::optional<GuardConfig> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    if (!o.is_object())
        return fail("not a JSON object");
    // The defaults come from the struct's own initializers, so a key that is absent falls back to
    // the same value a fresh GuardConfig has.
    const GuardConfig d;
    const auto games = textList(o, "game_processes");
    const auto dirs = textList(o, "watch_dirs");
    const Number burst = number(o, "ransomware_burst_count");
    const Number window = number(o, "ransomware_window_secs");
    if (!games)
        return fail("game_processes is not a list");
    if (!dirs)
        return fail("watch_dirs is not a list");
    if (!burst.valid)
        return fail("ransomware_burst_count is not a number");
    if (!window.valid)
        return fail("ransomware_window_secs is not a number");

    GuardConfig c;
    c.toastMinSeverity = text(o, "toast_min_severity", d.toastMinSeverity);
    c.autoResponseEnabled = flagDefaultFalse(o, "auto_response_enabled");
    c.autoResponseMinSeverity = text(o, "auto_response_min_severity", d.autoResponseMinSeverity);
    c.autoResponseSuspend = flagDefaultTrue(o, "auto_response_suspend");
    c.autoRemovePersistence = flagDefaultTrue(o, "auto_remove_persistence");
    c.autoStopRansomware = flagDefaultTrue(o, "auto_stop_ransomware");
    c.autoStopNetworkThreat = flagDefaultTrue(o, "auto_stop_network_threat");
    c.autoKillOnCritical = flagDefaultFalse(o, "auto_kill_on_critical");
    c.autoQuarantine = flagDefaultFalse(o, "auto_quarantine");
    c.ntfyTopic = text(o, "ntfy_topic", d.ntfyTopic);
    c.ntfyServer = text(o, "ntfy_server", d.ntfyServer);
    c.gameModeEnabled = flagDefaultTrue(o, "game_mode_enabled");
    c.gameProcesses = *games;
    c.watchDirs = *dirs;
    c.ransomwareBurstCount = burst.or_(d.ransomwareBurstCount);
    c.ransomwareWindowSecs = window.or_(d.ransomwareWindowSecs);
    return c;
}

} // namespace

QString GuardConfig::defaultNtfyServer()
{
    return QStringLiteral("https://ntfy.sh");
}

std::optional<GuardConfig> GuardConfig::fromJson(std::string_view json)
{
    return fromJson(json, nullptr);
}

// When parsing fails, jsonError parses the text once more to say where it breaks. A wrongly typed
// key is reported by fromObject instead.
std::optional<GuardConfig> GuardConfig::fromJson(std::string_view json, QString* error)
{
    const auto value = jsonread::parse(json);
    if (!value) {
        if (error)
            *error = problem::jsonError(json);
        return std::nullopt;
    }
    return fromObject(*value, error);
}

QByteArray GuardConfig::toJson() const
{
    // Two-space indent, one key per line, [] for an empty list, UTF-8
    // unescaped, no line feed after the closing brace.
    const std::string text = toOrdered(*this).dump(2, ' ', false, Ordered::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Every preset starts from a copy of the current values. Monitor turns off only
// autoResponseEnabled and leaves the other switches as they were. No preset touches
// autoQuarantine, the ntfy keys or the lists. Balanced leaves the toast and ransomware thresholds
// unchanged.
GuardConfig GuardConfig::withIntensity(const QString& name) const
{
    GuardConfig c = *this; // a value copy: the lists are independent copies
    const auto act = [&c](const QString& minSeverity, bool kill) {
        c.autoResponseEnabled = true;
        c.autoResponseMinSeverity = minSeverity;
        c.autoResponseSuspend = true;
        c.autoRemovePersistence = true;
        c.autoStopRansomware = true;
        c.autoStopNetworkThreat = true;
        c.autoKillOnCritical = kill;
    };
    if (name == QLatin1String("Monitor")) {
        c.autoResponseEnabled = false;
    } else if (name == QLatin1String("Balanced")) {
        act(QStringLiteral("Critical"), false);
    } else if (name == QLatin1String("Aggressive")) {
        act(QStringLiteral("High"), true);
        c.toastMinSeverity = QStringLiteral("Medium");
        c.ransomwareBurstCount = 20;
        c.ransomwareWindowSecs = 10;
    } else if (name == QLatin1String("Enterprise")) {
        act(QStringLiteral("High"), true);
        c.toastMinSeverity = QStringLiteral("Low");
        c.ransomwareBurstCount = 12;
        c.ransomwareWindowSecs = 8;
        c.gameModeEnabled = false;
    }
    return c;
}

// Enterprise is tested before Aggressive because both act on High with kill on. For example, the
// Aggressive preset has burst 20 (above 15), so it reads back as Aggressive. The Enterprise preset
// has burst 12 and toast Low, so it reads back as Enterprise. A High threshold without kill falls
// through to Custom.
QString GuardConfig::intensity() const
{
    if (!autoResponseEnabled)
        return QStringLiteral("Monitor");
    const bool actsOnHigh = autoKillOnCritical && autoResponseMinSeverity == QLatin1String("High");
    if (actsOnHigh && ransomwareBurstCount <= 15 && toastMinSeverity == QLatin1String("Low"))
        return QStringLiteral("Enterprise");
    if (actsOnHigh)
        return QStringLiteral("Aggressive");
    if (autoResponseMinSeverity == QLatin1String("Critical"))
        return QStringLiteral("Balanced");
    return QStringLiteral("Custom");
}

// The key must be one of the sixteen names in kKeys; a key that is absent from the file but known
// is still accepted.
std::optional<GuardConfig> GuardConfig::withKey(const QString& key, std::string_view jsonValue) const
{
    const std::string k = key.toStdString();
    bool known = false;
    for (const char* name : kKeys)
        known = known || k == name;
    if (!known)
        return std::nullopt;
    const auto value = jsonread::parse(jsonValue);
    if (!value)
        return std::nullopt;
    // Round trip through the file's own reading rules.
    jsonread::Json object = jsonread::Json::parse(toOrdered(*this).dump());
    object[k] = *value;
    return fromObject(object);
}

namespace {

// The rank of a severity name (Low 1 … Critical 4); 5 for a name that is
// none, which acts on nothing.
int severityRank(const QString& name)
{
    // The comparison ignores letter case, so "HIGH" ranks 3, while a misspelt name ranks 5.
    static const char* const names[] = {"low", "medium", "high", "critical"};
    for (int i = 0; i < 4; ++i) {
        if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 5;
}

// Shown in a line of a finding: short, one line.
QString shownValue(const QString& s)
{
    // The value is cut to 120 UTF-16 units, and control and format characters become '?', so
    // outside text cannot break the line it is shown in.
    QString out = s.left(120);
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return out;
}

} // namespace

// Each check reports only the weakening direction; strengthening changes produce no line.
QStringList weakenings(const GuardConfig& before, const GuardConfig& after)
{
    QStringList out;
    const std::pair<const char*, bool GuardConfig::*> switches[] = {
        {"auto_response_enabled", &GuardConfig::autoResponseEnabled},
        {"auto_response_suspend", &GuardConfig::autoResponseSuspend},
        {"auto_remove_persistence", &GuardConfig::autoRemovePersistence},
        {"auto_stop_ransomware", &GuardConfig::autoStopRansomware},
        {"auto_stop_network_threat", &GuardConfig::autoStopNetworkThreat},
        {"auto_kill_on_critical", &GuardConfig::autoKillOnCritical},
        {"auto_quarantine", &GuardConfig::autoQuarantine},
    };
    for (const auto& [key, field] : switches) {
        if (before.*field && !(after.*field))
            out << QStringLiteral("%1: on -> off").arg(QLatin1String(key));
    }
    const std::pair<const char*, QString GuardConfig::*> thresholds[] = {
        {"auto_response_min_severity", &GuardConfig::autoResponseMinSeverity},
        {"toast_min_severity", &GuardConfig::toastMinSeverity},
    };
    for (const auto& [key, field] : thresholds) {
        // A higher rank acts on or shows fewer findings. For example, Medium (2) to High (3) is
        // listed. Any change to an unknown name counts as a raise to 5, while a change from an
        // unknown name to a known one is never listed.
        if (severityRank(after.*field) > severityRank(before.*field))
            out << QStringLiteral("%1: %2 -> %3").arg(QLatin1String(key), shownValue(before.*field), shownValue(after.*field));
    }
    // A larger burst count or a smaller window is listed; the opposite changes are not.
    if (after.ransomwareBurstCount > before.ransomwareBurstCount)
        out << QStringLiteral("ransomware_burst_count: %1 -> %2").arg(before.ransomwareBurstCount).arg(after.ransomwareBurstCount);
    if (after.ransomwareWindowSecs < before.ransomwareWindowSecs)
        out << QStringLiteral("ransomware_window_secs: %1 -> %2").arg(before.ransomwareWindowSecs).arg(after.ransomwareWindowSecs);
    if (!before.gameModeEnabled && after.gameModeEnabled)
        out << QStringLiteral("game_mode_enabled: off -> on");
    // Sets: the lists are as long as the file allows, and compared whole.
    const QSet<QString> games(before.gameProcesses.cbegin(), before.gameProcesses.cend());
    // Each name in `after` that was not in `before` gets its own line, so a name repeated in
    // `after` is listed each time.
    for (const QString& g : after.gameProcesses) {
        if (!games.contains(g))
            out << QStringLiteral("game_processes adds %1").arg(shownValue(g));
    }
    // An empty list watches the home folders.
    if (before.watchDirs != after.watchDirs) {
        const QSet<QString> kept(after.watchDirs.cbegin(), after.watchDirs.cend());
        for (const QString& d : before.watchDirs) {
            if (!kept.contains(d))
                out << QStringLiteral("watch_dirs no longer lists %1").arg(shownValue(d));
        }
        if (before.watchDirs.isEmpty())
            out << QStringLiteral("watch_dirs replaces the home folders with %1").arg(shownValue(after.watchDirs.join(QStringLiteral(", "))));
    }
    // Only the removal of a topic is reported; a changed topic or server is not.
    if (!before.ntfyTopic.isEmpty() && after.ntfyTopic.isEmpty())
        out << QStringLiteral("ntfy_topic removed: no more phone alerts");
    return out;
}

GuardConfig readConfig(const QString& path)
{
    // Any failure, whether the file is missing, unreadable, malformed or wrongly typed, gives the
    // default configuration with no sign of which it was; readConfigChecked tells those apart.
    const auto bytes = jsonread::readWholeFile(path);
    if (!bytes)
        return {};
    return GuardConfig::fromJson(jsonread::view(*bytes)).value_or(GuardConfig{});
}

Checked<GuardConfig> readConfigChecked(const QString& path)
{
    return jsonread::readFileChecked<GuardConfig>(path);
}

bool writeConfig(const QString& path, const GuardConfig& config)
{
    // The bytes are exactly those of toJson, with no line feed added.
    return writeFileAtomically(path, config.toJson());
}

} // namespace tarnwick
