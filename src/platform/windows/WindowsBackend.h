// SPDX-License-Identifier: MIT
#pragma once

#include "OsBackend.h"

namespace tarnwick {

// Windows: tasklist, taskkill, powershell (the elevation test and the starts
// and stops through the consent prompt), reg on the per-user Run key, curl.
// Every program is looked up on the search path when it runs, so tests put
// stand-ins first on PATH.
class WindowsBackend final : public OsBackend {
public:
    // `exeDir` overrides the folder of the running executable.
    explicit WindowsBackend(ProcessRunner& runner, std::optional<QString> exeDir = std::nullopt);

    QString uiExeDir() const override;
    // Beside the panel, then the engine's release build five folders above
    // the panel, then the developer's fixed build path.
    std::optional<QString> engineExePath() override;

    QCoro::Task<bool> engineRunning() override;
    QCoro::Task<bool> isElevated() override;
    QCoro::Task<bool> startEngine() override;
    QCoro::Task<bool> stopEngine() override;
    QCoro::Task<bool> isAutoStartEnabled() override;
    QCoro::Task<bool> setAutoStart(bool enable) override;
    QCoro::Task<bool> sendTestPush(GuardConfig config) override;

    // The PowerShell command that starts `enginePath` with "run" through the
    // consent prompt. The path is a single-quoted literal, so nothing in a
    // folder name ($(...), quotes) is run as code.
    static QString elevatedStartCommand(const QString& enginePath);

private:
    ProcessRunner& m_runner;
    std::optional<QString> m_exeDir;
};

} // namespace tarnwick
