// SPDX-License-Identifier: MIT
#pragma once

#include "OsBackend.h"
#include "linux/EngineLock.h"

#include <chrono>
#include <functional>

namespace tarnwick {

// Linux: the engine of a data folder is whichever process holds the flock on
// its "Tarnwick.engine.lock" (EngineLock); no process is ever chosen by its
// name. It is started with "run --detach" (which returns once the engine
// holds its folder), directly as root and through pkexec (the polkit consent
// prompt) otherwise, and stopped through a pidfd after checking that the
// process still holds the lock: SIGTERM, then SIGKILL. An engine this user
// may not signal is stopped by tarnwickctl through pkexec, which repeats
// those checks as root. Start at login is an XDG autostart entry; the push
// goes through curl.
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
    QString engineLookedAt() const override;

    // Whether a process holds the data folder's engine lock.
    QCoro::Task<bool> engineRunning() override;
    QCoro::Task<bool> isElevated() override;
    QCoro::Task<bool> startEngine() override;
    QCoro::Task<bool> stopEngine() override;
    QCoro::Task<EngineCommandResult> startEngineChecked() override;
    QCoro::Task<EngineCommandResult> stopEngineChecked() override;
    QCoro::Task<bool> isAutoStartEnabled() override;
    QCoro::Task<bool> setAutoStart(bool enable) override;
    QCoro::Task<bool> sendTestPush(GuardConfig config) override;

    // How long a stop waits after SIGTERM before it sends SIGKILL.
    void setStopGrace(std::chrono::milliseconds grace) { m_stopGrace = grace; }
    // How the data folder's lock is looked at (enginelock::probe); tests put
    // a probe that stalls as a hung mount would.
    using LockProbe = std::function<enginelock::Probe(const QString&)>;
    void setLockProbe(LockProbe probe) { m_lockProbe = std::move(probe); }
    // The tarnwickctl that stops another user's engine through pkexec;
    // beside the running program unless set.
    void setControlProgram(const QString& path) { m_controlProgram = path; }

    // The engine's file name.
    static QString imageName();

private:
    QString lockPath() const;
    QCoro::Task<EngineCommandResult> stopThroughConsent();

    ProcessRunner& m_runner;
    std::optional<QString> m_exeDir;
    UidSource m_effectiveUid;
    std::chrono::milliseconds m_stopGrace{10000};
    LockProbe m_lockProbe = enginelock::probe;
    std::optional<QString> m_controlProgram;
};

} // namespace tarnwick
