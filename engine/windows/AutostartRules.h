// SPDX-License-Identifier: MIT
#pragma once

#include "ProcessRules.h"
#include "WinFinding.h"

#include <QString>

namespace tarnwick::win {

// Where an autostart entry lives.
enum class AutostartPlace {
    runKey,          // a value of a Run or RunOnce key
    startupFolder,   // a file in a Startup folder
    winlogon,        // Winlogon's Shell, Userinit or Taskman value
    ifeo,            // a Debugger value of Image File Execution Options
    scheduledTask,   // a task file of the Task Scheduler
};

// One autostart entry.
struct AutostartEntry {
    QString place;          // the key ("HKU\<sid>\…\Run") or the folder
    QString name;           // the value's or the file's name
    QString command;        // what it runs, as written
    QString program;        // the program that command starts, resolved; may be empty
    ExeKind kind;           // what that program is
    AutostartPlace where = AutostartPlace::runKey;
    bool isFile() const { return where == AutostartPlace::startupFolder; }
};

// The command of a scheduled task's XML (UTF-16 or UTF-8): its first Exec
// action's Command, quoted, followed by its Arguments. Empty when it runs
// no program (a COM handler, e-mail).
QString taskCommand(const QByteArray& xml);

// The program a command line starts: its first argument with environment
// variables expanded by `expand`; empty when there is none.
QString programOfCommand(const QString& command);

// The finding for a new or changed autostart entry, rated by what it runs:
// a shell or script host with a download or encoded command is critical; a
// shell, a script or a program in a folder anyone can write is high; a
// program under the system or program folders is low; others medium.
// Winlogon and debugger entries are at least high: programs rarely set them.
WinFinding judgeAutostart(const AutostartEntry& e, const WritableFolders& folders, bool changed);

} // namespace tarnwick::win
