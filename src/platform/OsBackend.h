// SPDX-License-Identifier: MIT
#pragma once

#include "EngineCommandResult.h"
#include "GuardConfig.h"
#include "OsKind.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tarnwick {

class ProcessRunner;

// Everything the panel does to the operating system: find, start and stop the
// engine, start at login, the phone test push. Answers never throw; a
// failure is "no".
class OsBackend {
public:
    virtual ~OsBackend() = default;

    // The folder holding the running program's resolved executable.
    virtual QString uiExeDir() const = 0;
    // The engine executable to start; once found, remembered for good.
    virtual std::optional<QString> engineExePath() = 0;
    std::optional<QString> cachedEnginePath() const { return m_cachedEnginePath; }

    // The program registered to start at login: the running executable
    // unless set otherwise (tarnwickctl registers the panel beside it).
    QString autoStartProgram() const;
    void setAutoStartProgram(const QString& path) { m_autoStartProgram = path; }

    // The data folder whose engine the commands look at: "running" means an
    // engine runs on this folder. Unset: the folder EngineData resolves.
    void setDataFolder(const QString& dir) { m_dataFolder = dir; }
    QString dataFolder() const;
    // Where the engine executable was looked for, for "not installed".
    virtual QString engineLookedAt() const { return uiExeDir(); }

    virtual QCoro::Task<bool> engineRunning() = 0;
    virtual QCoro::Task<bool> isElevated() = 0;
    virtual QCoro::Task<bool> startEngine() = 0;
    virtual QCoro::Task<bool> stopEngine() = 0;
    // A start or stop that says what it came to. The defaults build on the
    // plain commands above; a backend that can tell more overrides them.
    virtual QCoro::Task<EngineCommandResult> startEngineChecked();
    virtual QCoro::Task<EngineCommandResult> stopEngineChecked();
    virtual QCoro::Task<bool> isAutoStartEnabled() = 0;
    virtual QCoro::Task<bool> setAutoStart(bool enable) = 0;
    virtual QCoro::Task<bool> sendTestPush(GuardConfig config) = 0;

protected:
    std::optional<QString> m_cachedEnginePath;
    std::optional<QString> m_autoStartProgram;
    std::optional<QString> m_dataFolder;
};

// The backend of `os`, running its commands through `runner` (which must
// outlive it). `exeDir` overrides the folder of the running executable.
std::unique_ptr<OsBackend> makeOsBackend(ProcessRunner& runner, OsKind os = hostOs(),
                                         std::optional<QString> exeDir = std::nullopt);

} // namespace tarnwick
