// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "ConfigChange.h"
#include "Conn.h"
#include "GuardConfig.h"
#include "GuardStats.h"
#include "OsKind.h"
#include "QuarantineItem.h"
#include "UiPrefs.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

// Linux: the machine-wide data folder of the engine service, root's alone;
// users change it only through tarnwick-apply.
inline const QString kMachineDataDir = QStringLiteral("/var/lib/Tarnwick");

// The engine data folder and every file in it. Synchronous and never
// throwing: readers give their default value, actions answer false. The
// panel runs these on a worker thread; tarnwickctl calls them directly.
class EngineData {
public:
    // Looks up an environment variable; nullopt when it is not defined.
    using EnvLookup = std::function<std::optional<QString>(const char* name)>;
    static std::optional<QString> systemEnv(const char* name);

    // Resolves the folder from the environment on every call:
    // Windows: %ProgramData%, else %LOCALAPPDATA%, else the temporary folder,
    // followed by "Tarnwick"; other systems: %ProgramData%, else
    // %LOCALAPPDATA%, else the user's data home (XDG), followed by "Tarnwick".
    explicit EngineData(OsKind os = hostOs(), EnvLookup env = systemEnv);
    // A fixed folder (tarnwickctl --data-dir, tests). On Windows its
    // forward slashes become backslashes, so every path has one separator.
    static EngineData atFolder(const QString& dir, OsKind os = hostOs());

    // The data folder. Only computed: nothing here touches the file system,
    // so it can be asked anywhere (the panel's UI thread included).
    QString dataDir() const;
    // Creates the data folder (with its parents) when missing; off the UI
    // thread, since the folder may sit on a slow or stalled mount. Only a
    // folder of this system's own kind is created.
    bool ensureDataDir() const;
    QString logFile() const;        // Tarnwick.log.jsonl
    QString statsFile() const;      // Tarnwick.stats.json
    QString connsFile() const;      // Tarnwick.conns.json
    QString configFile() const;     // Tarnwick.config.json
    QString prefsFile() const;      // Tarnwick.ui.json
    QString quarantineDir() const;  // quarantine (not created)

    // The log, else the connections file, else the configuration file exists.
    bool engineFilesPresent() const;

    QList<Alert> readAlerts() const { return tarnwick::readAlerts(logFile()); }
    GuardStats readStats() const { return tarnwick::readStats(statsFile()); }
    Checked<GuardStats> readStatsChecked() const { return tarnwick::readStatsChecked(statsFile()); }
    QList<Conn> readConns() const { return tarnwick::readConns(connsFile()); }
    Checked<QList<Conn>> readConnsChecked() const { return tarnwick::readConnsChecked(connsFile()); }
    GuardConfig readConfig() const { return tarnwick::readConfig(configFile()); }
    Checked<GuardConfig> readConfigChecked() const { return tarnwick::readConfigChecked(configFile()); }
    bool writeConfig(const GuardConfig& c) const { return ensureDataDir() && tarnwick::writeConfig(configFile(), c); }
    // Merges one change into the configuration file as it is now (see
    // ConfigChange::save).
    ConfigChange changeConfig(const ConfigEdit& edit, const QDateTime& now = QDateTime::currentDateTime()) const
    {
        return ConfigChange::save(configFile(), edit, now);
    }
    QList<QuarantineItem> readQuarantine() const { return tarnwick::readQuarantine(quarantineDir()); }
    Checked<QList<QuarantineItem>> readQuarantineChecked() const
    {
        return tarnwick::readQuarantineChecked(quarantineDir());
    }
    QuarantineResult restoreQuarantine(const QuarantineItem& i,
                                       const QDateTime& now = QDateTime::currentDateTime()) const
    {
        return tarnwick::restoreQuarantine(quarantineDir(), i, now);
    }
    bool deleteQuarantine(const QuarantineItem& i) const { return tarnwick::deleteQuarantine(quarantineDir(), i); }
    UiPrefs readUiPrefs() const { return tarnwick::readUiPrefs(prefsFile()); }
    bool writeUiPrefs(const UiPrefs& p) const { return ensureDataDir() && tarnwick::writeUiPrefs(prefsFile(), p); }
    bool clearLogs() const { return tarnwick::clearLogs(logFile()); }

    OsKind os() const { return m_os; }

private:
    OsKind m_os;
    EnvLookup m_env;
    std::optional<QString> m_fixedDir;
    QString join(const QString& name) const;
};

} // namespace tarnwick
