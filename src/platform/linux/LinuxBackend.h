// SPDX-License-Identifier: MIT
#pragma once

#include "OsBackend.h"

#include <chrono>
#include <functional>

namespace tarnwick {

// Linux: the engine is found in /proc, started directly when running as root
// and through pkexec (the polkit consent prompt) otherwise, stopped with
// SIGTERM and then SIGKILL; start at login is an XDG autostart entry; the
// push goes through curl.
class LinuxBackend final : public OsBackend {
public:
    // The effective user id; a seam so tests can act as an ordinary user.
    using UidSource = std::function<unsigned()>;

    // `exeDir` overrides the folder of the running executable; an empty
    // `effectiveUid` asks the system.
    explicit LinuxBackend(ProcessRunner& runner, std::optional<QString> exeDir = std::nullopt,
                          UidSource effectiveUid = {});

    QString uiExeDir() const override;
    // Beside the panel (in the build tree and when installed alike).
    std::optional<QString> engineExePath() override;

    QCoro::Task<bool> engineRunning() override;
    QCoro::Task<bool> isElevated() override;
    QCoro::Task<bool> startEngine() override;
    QCoro::Task<bool> stopEngine() override;
    QCoro::Task<bool> isAutoStartEnabled() override;
    QCoro::Task<bool> setAutoStart(bool enable) override;
    QCoro::Task<bool> sendTestPush(GuardConfig config) override;

    // How long a stop waits after SIGTERM before it sends SIGKILL.
    void setStopGrace(std::chrono::milliseconds grace) { m_stopGrace = grace; }

    // The engine's file and process name (15 bytes: the kernel keeps it whole).
    static QString imageName();

private:
    QCoro::Task<> waitForExit(QList<int> pids, std::chrono::milliseconds limit);

    ProcessRunner& m_runner;
    std::optional<QString> m_exeDir;
    UidSource m_effectiveUid;
    std::chrono::milliseconds m_stopGrace{3000};
};

} // namespace tarnwick
