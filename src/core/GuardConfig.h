// SPDX-License-Identifier: MIT
#pragma once

#include "ReadStatus.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace tarnwick {

// The engine's configuration file, one field per key. A plain value: changes
// are made on a copy, which is written whole.
struct GuardConfig {
    QString toastMinSeverity = QStringLiteral("Medium");
    bool autoResponseEnabled = false;
    QString autoResponseMinSeverity = QStringLiteral("Critical");
    bool autoResponseSuspend = true;
    bool autoRemovePersistence = true;
    bool autoStopRansomware = true;
    bool autoStopNetworkThreat = true;
    bool autoKillOnCritical = false;
    bool autoQuarantine = false;
    QString ntfyTopic;
    QString ntfyServer = defaultNtfyServer();
    bool gameModeEnabled = true;
    QStringList gameProcesses;
    QStringList watchDirs;
    qint64 ransomwareBurstCount = 20;
    qint64 ransomwareWindowSecs = 10;

    static QString defaultNtfyServer();

    // A whole configuration document; nullopt when it is not an object or a
    // key has the wrong type (nothing of a partly valid file survives).
    static std::optional<GuardConfig> fromJson(std::string_view json);
    // The same, telling in `error` what was wrong (where the JSON breaks, or
    // which key has the wrong type).
    static std::optional<GuardConfig> fromJson(std::string_view json, QString* error);
    // The sixteen keys in file order, two-space pretty print, non-ASCII
    // unescaped, no final line feed: exactly what writeConfig writes.
    QByteArray toJson() const;

    // A copy with the named preset applied ("Monitor", "Balanced",
    // "Aggressive", "Enterprise"); any other name gives an unchanged copy.
    GuardConfig withIntensity(const QString& name) const;
    // "Monitor", "Balanced", "Aggressive", "Enterprise" or "Custom".
    QString intensity() const;

    // A copy with one key of the file set from a JSON value, read by the same
    // rules as the file; nullopt for an unknown key or a wrongly typed value.
    std::optional<GuardConfig> withKey(const QString& key, std::string_view jsonValue) const;

    bool operator==(const GuardConfig&) const = default;
};

// What a change from `before` to `after` takes away from the protection,
// one line each for people ("auto_stop_ransomware: on -> off", "watch_dirs
// no longer lists /home/a"): a response or alert turned off or made rarer,
// a threshold raised, a watched folder dropped, a game process added. Empty
// when nothing is weakened.
QStringList weakenings(const GuardConfig& before, const GuardConfig& after);

// Missing, unreadable or invalid file: the default configuration.
GuardConfig readConfig(const QString& path);
// The same, with whether the file could be read: the value is the default
// configuration when it is missing or unreadable, and the status says which.
Checked<GuardConfig> readConfigChecked(const QString& path);
// Replaces the file atomically; false when it could not be written, and the
// old file then stays whole.
bool writeConfig(const QString& path, const GuardConfig& config);

} // namespace tarnwick
