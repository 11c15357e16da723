// SPDX-License-Identifier: MIT
#pragma once

// The Windows facts the sentinels share: folders, user profiles, file
// identity and content, and what a process is. Win32 only.

#include "ProcessRules.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::win {

QString windowsFolder();        // C:\Windows
QString programDataFolder();    // C:\ProgramData, from the shell; empty if unknown
QString systemFolder();         // C:\Windows\system32

// A profile of the machine, from the profile list in the registry.
struct UserProfile {
    QString sid;
    QString path;               // C:\Users\name
    bool hiveLoaded = false;    // HKEY_USERS\<sid> exists (the user is logged on or a service runs as them)
};
QList<UserProfile> userProfiles();

// Each profile's temporary, roaming application-data and download folders,
// the public profile and the system's temporary folder, normalised.
WritableFolders writableFolders();

// Volume serial and file index: the file itself, whatever its name.
struct FileIdentity {
    quint32 volume = 0;
    quint64 index = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const QString& path);

// The lower-case original file name in the executable's version resource;
// empty when it has none.
QString versionOriginalName(const QString& path);

// SHA-256 of the file's content, read with every sharing mode so a running
// program's file can be read. nullopt when it cannot be read.
std::optional<QByteArray> sha256OfFile(const QString& path);

// What can be read of a running process. Fields stay empty when the process
// refuses (another user's, a protected one) or has ended.
struct ProcessFacts {
    quint64 startTime = 0;      // creation time (FILETIME); 0 when unknown
    QString image;
    QString cmdline;
    QString user;
};
ProcessFacts queryProcess(qint64 pid);

// The creation time of a process, 0 when it cannot be opened.
quint64 processStartTime(qint64 pid);

// Expands %VARIABLES% of the engine's environment.
QString expandEnvironment(const QString& text);

} // namespace tarnwick::win
