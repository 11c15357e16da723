// SPDX-License-Identifier: MIT
#include "OsBackend.h"

#include "EngineData.h"

#include <QCoreApplication>

namespace tarnwick {

QString OsBackend::dataFolder() const
{
    // Without an explicit folder, a fresh EngineData resolves the default on every call.
    return m_dataFolder ? *m_dataFolder : EngineData().dataDir();
}

QCoro::Task<EngineCommandResult> OsBackend::startEngineChecked()
{
    using Outcome = EngineCommandResult::Outcome;
    // Installation is checked first, so a missing executable is reported even when nothing runs.
    if (!engineExePath())
        co_return EngineCommandResult{Outcome::notInstalled, engineLookedAt()};
    if (co_await engineRunning())
        co_return EngineCommandResult{Outcome::alreadyRunning, {}};
    // The plain startEngine only says whether the launch was handed off. The result is therefore
    // launched rather than started.
    const bool launched = co_await startEngine();
    co_return EngineCommandResult{launched ? Outcome::launched : Outcome::failed,
                                  launched ? QString() : QStringLiteral("The engine could not be launched.")};
}

QCoro::Task<EngineCommandResult> OsBackend::stopEngineChecked()
{
    using Outcome = EngineCommandResult::Outcome;
    if (!co_await engineRunning())
        co_return EngineCommandResult{Outcome::notRunning, {}};
    // stopEngine reports only whether the stop was sent, so success is launched, not stopped.
    const bool sent = co_await stopEngine();
    co_return EngineCommandResult{sent ? Outcome::launched : Outcome::failed,
                                  sent ? QString() : QStringLiteral("The stop could not be launched.")};
}

QString OsBackend::autoStartProgram() const
{
    // Without an explicit program, the running executable's own path is registered.
    return m_autoStartProgram.value_or(QCoreApplication::applicationFilePath());
}

} // namespace tarnwick
