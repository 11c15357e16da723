// SPDX-License-Identifier: MIT
#pragma once

#include "OsBackend.h"
#include "windows/WindowsFolders.h"

namespace tarnwick {

// Windows: tasklist, taskkill, powershell (the elevation test and the starts
// and stops through the consent prompt), reg on the per-user Run key, curl.
// Every program is started by its full path in the system folder, never by
// bare name: Windows would look in the current folder first, where anyone
// may have put a program of that name.
class WindowsBackend final : public OsBackend {
public:
    // `exeDir` overrides the folder of the running executable; `folders`
    // are where the system programs and the installed product are.
    explicit WindowsBackend(ProcessRunner& runner, std::optional<QString> exeDir = std::nullopt,
                            WindowsFolders folders = {});

    QString uiExeDir() const override;
    // Beside the panel, then in the installed product's folder under the
    // program files folder. Never in a development folder: the engine is
    // started with administrator rights.
    std::optional<QString> engineExePath() override;

    QCoro::Task<bool> engineRunning() override;
    QCoro::Task<bool> isElevated() override;
    QCoro::Task<bool> startEngine() override;
    QCoro::Task<bool> stopEngine() override;
    QCoro::Task<bool> isAutoStartEnabled() override;
    QCoro::Task<bool> setAutoStart(bool enable) override;
    QCoro::Task<bool> sendTestPush(GuardConfig config) override;

    // The full path of a system program (`name` with its ".exe", or a path
    // below the system folder), with this system's separators.
    QString systemProgram(const QString& name) const;

    // The PowerShell command that starts `program` with `arguments` (already
    // in PowerShell's list syntax) through the consent prompt, hidden. The
    // path is a single-quoted literal, so nothing in a folder name ($(...),
    // quotes) is run as code.
    static QString elevatedStartCommand(const QString& program, const QString& arguments);
    // The same for the engine path with the argument "run".
    static QString elevatedStartCommand(const QString& enginePath);

private:
    ProcessRunner& m_runner;
    std::optional<QString> m_exeDir;
    WindowsFolders m_folders;
};

} // namespace tarnwick
