// SPDX-License-Identifier: MIT
#include "LinuxBackend.h"

#include "NtfyTestPush.h"
#include "PlatformLog.h"
#include "ProcessRunner.h"
#include "linux/ProcTable.h"
#include "linux/XdgAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QCoroTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace tarnwick {

namespace {

// The consent prompt waits for a person; past this the request is dropped.
constexpr std::chrono::minutes kConsentLimit{5};
constexpr std::chrono::milliseconds kExitPoll{50};
constexpr std::chrono::seconds kKillSettle{2};

QStringList pidArguments(const QString& signalOption, const QList<int>& pids)
{
    QStringList args{QStringLiteral("kill"), signalOption};
    for (const int pid : pids)
        args.append(QString::number(pid));
    return args;
}

} // namespace

LinuxBackend::LinuxBackend(ProcessRunner& runner, std::optional<QString> exeDir, UidSource effectiveUid)
    : m_runner(runner)
    , m_exeDir(std::move(exeDir))
    , m_effectiveUid(effectiveUid ? std::move(effectiveUid) : UidSource([] { return unsigned(::geteuid()); }))
{
}

QString LinuxBackend::imageName()
{
    return QStringLiteral("Tarnwick_engine");
}

QString LinuxBackend::uiExeDir() const
{
    return m_exeDir.value_or(QCoreApplication::applicationDirPath());
}

std::optional<QString> LinuxBackend::engineExePath()
{
    if (m_cachedEnginePath)
        return m_cachedEnginePath;
    // The engine is looked for beside the panel only: this project's build
    // puts every program in <build>/bin and its installation puts both in
    // the same bin folder, so where the build leaves the engine relative to
    // the panel is that folder too.
    const QStringList candidates{uiExeDir() + QLatin1Char('/') + imageName()};
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            m_cachedEnginePath = candidate;
            return candidate;
        }
    }
    return std::nullopt;
}

QCoro::Task<bool> LinuxBackend::engineRunning()
{
    // Reading /proc costs far less than a program run every two seconds.
    co_return !proc::findByName(imageName()).isEmpty();
}

QCoro::Task<bool> LinuxBackend::isElevated()
{
    co_return m_effectiveUid() == 0;
}

QCoro::Task<bool> LinuxBackend::startEngine()
{
    const std::optional<QString> found = engineExePath();
    if (!found)
        co_return false;
    const QString enginePath = *found;
    if (co_await engineRunning())
        co_return true;
    if (co_await isElevated()) {
        const QStringList args{QStringLiteral("run")};
        co_return m_runner.startDetached(enginePath, args);
    }
    // pkexec refuses a caller that is already gone, so it runs as an awaited
    // child; setsid -f then forks the engine off into a session of its own,
    // which outlives both pkexec and the panel.
    const QStringList args{QStringLiteral("setsid"), QStringLiteral("-f"), enginePath, QStringLiteral("run")};
    const ProcessResult result = co_await m_runner.runUncaptured(QStringLiteral("pkexec"), args, kConsentLimit);
    co_return result.started;
}

QCoro::Task<> LinuxBackend::waitForExit(QList<int> pids, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const bool anyLeft = std::any_of(pids.cbegin(), pids.cend(),
                                         [](int pid) { return proc::isLive(pid, imageName()); });
        if (!anyLeft)
            co_return;
        co_await QCoro::sleepFor(kExitPoll);
    }
}

QCoro::Task<bool> LinuxBackend::stopEngine()
{
    const QList<proc::ProcessEntry> engines = proc::findByName(imageName());
    if (engines.isEmpty())
        co_return true; // nothing to stop is a stop done
    const unsigned self = m_effectiveUid();

    QList<int> all;
    QList<int> foreign; // another user's engines: only pkexec may signal them
    for (const proc::ProcessEntry& engine : engines) {
        all.append(engine.pid);
        if (self != 0 && engine.uid != self)
            foreign.append(engine.pid);
        else if (::kill(engine.pid, SIGTERM) != 0 && errno == EPERM)
            foreign.append(engine.pid);
    }

    bool launched = true;
    bool mayEscalate = true;
    if (!foreign.isEmpty()) {
        const ProcessResult result = co_await m_runner.runUncaptured(
            QStringLiteral("pkexec"), pidArguments(QStringLiteral("-TERM"), foreign), kConsentLimit);
        launched = result.started;
        // After a refused prompt, a second one for SIGKILL would only nag.
        mayEscalate = result.started && result.exitCode == 0;
    }
    co_await waitForExit(all, m_stopGrace);

    QList<int> left;
    QList<int> foreignLeft;
    for (const int pid : all) {
        if (!proc::isLive(pid, imageName()))
            continue;
        left.append(pid);
        if (foreign.contains(pid))
            foreignLeft.append(pid);
        else
            ::kill(pid, SIGKILL);
    }
    if (!foreignLeft.isEmpty() && mayEscalate) {
        qCDebug(lcPlatform) << "engine ignored SIGTERM; asking to kill it";
        co_await m_runner.runUncaptured(QStringLiteral("pkexec"), pidArguments(QStringLiteral("-KILL"), foreignLeft),
                                        kConsentLimit);
    }
    // SIGKILL lands at once, but the process needs a moment to go.
    if (!left.isEmpty())
        co_await waitForExit(left, kKillSettle);
    co_return launched;
}

QCoro::Task<bool> LinuxBackend::isAutoStartEnabled()
{
    co_return xdg::isEnabled();
}

QCoro::Task<bool> LinuxBackend::setAutoStart(bool enable)
{
    co_return enable ? xdg::enable(autoStartProgram()) : xdg::disable();
}

QCoro::Task<bool> LinuxBackend::sendTestPush(GuardConfig config)
{
    return ntfy::sendTestPush(m_runner, std::move(config));
}

} // namespace tarnwick
