// SPDX-License-Identifier: MIT
#pragma once

#include "WinFinding.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::win {

// What a program is, told by its executable rather than its name.
struct ExeKind {
    // The lower-case file name of the system program (in the Windows system
    // folder) whose content this executable has, e.g. "cmd.exe"; empty when
    // it is no system program's copy.
    QString systemProgram;
    // The product the executable says it is (its version resource's original
    // file name, lower case), e.g. "winword.exe"; empty when it has none.
    QString originalName;
};

// One new process as the process sentinel saw it.
struct ProcessRecord {
    qint64 pid = 0;
    qint64 ppid = 0;
    quint64 startTime = 0;
    QString image;                   // full path; empty when it could not be read
    QString cmdline;                 // from the process's own parameters
    QString user;
    ExeKind kind;
    QString parentImage;
    ExeKind parentKind;
};

// The folders that anyone can drop a program into, normalised (see
// normalisedPath): each user's temporary, roaming application-data and
// download folders, the public profile and the system's temporary folder.
struct WritableFolders {
    QStringList temp;
    QStringList appData;
    QStringList downloads;
    QStringList publicDirs;
};

enum class FolderKind { none, temp, appData, downloads, publicProfile };
FolderKind folderKindOf(const QString& path, const WritableFolders& folders);

// Shells and script hosts by their system program's name: cmd, PowerShell,
// the Windows Script Host, mshta and the loaders that run script.
bool isShellOrScriptHost(const QString& systemProgram);
// Office programs and browsers by the product name of their executable.
bool isOfficeOrBrowser(const ExeKind& kind);

// Every rule that matches a new process, most severe first.
QList<WinFinding> judgeProcess(const ProcessRecord& p, const WritableFolders& folders);

// Fills the Process/Path/PID/Cmdline facts of a finding from a process.
WinFinding processFinding(const ProcessRecord& p, Severity severity, const QString& rule, const QString& title,
                          const QString& summary);

} // namespace tarnwick::win
