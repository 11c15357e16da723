// SPDX-License-Identifier: MIT
#include "LinuxBackend.h"

#include "NtfyTestPush.h"
#include "PlatformLog.h"
#include "ProcessRunner.h"
#include "linux/EngineLock.h"
#include "linux/PidFd.h"
#include "linux/XdgAutostart.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTimer>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace tarnwick {

namespace {

using Outcome = EngineCommandResult::Outcome;

// The consent prompt waits for a person; past this the request is dropped.
constexpr std::chrono::minutes kConsentLimit{5};
// "run --detach" returns once the engine holds its folder.
constexpr std::chrono::seconds kDetachLimit{60};
constexpr std::chrono::milliseconds kExitPoll{50};
// A process's exit includes the kernel taking its event programs off, one
// system-call tracepoint after another (about 2 s for them all on a quiet
// machine, more on a busy one): the bounds leave room for that.
constexpr std::chrono::seconds kKillSettle{10};
// pkexec's own answers: the prompt was dismissed, or consent not given.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

QString lastLine(const QByteArray& text)
{
    const QList<QByteArray> lines = text.trimmed().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it).trimmed();
        if (!line.isEmpty())
            return line.left(300);
    }
    return {};
}

// The process holding the lock at `lock`, opened as a pidfd and checked
// after it was opened, so the process found is the one the descriptor
// names even if its pid is reused meanwhile. The pid the engine wrote is
// only a hint: the process must hold the lock through a descriptor of its own.
struct HolderSearch {
    enginelock::Probe look;
    std::optional<PidFd> holder;
    bool unreadable = false; // some processes' descriptors could not be read
};

HolderSearch searchHolder(const QString& lock, const LinuxBackend::LockProbe& probe)
{
    using enginelock::Holds;
    HolderSearch out;
    out.look = probe(lock);
    if (out.look.state != enginelock::Probe::State::held)
        return out;
    QList<pid_t> candidates;
    if (const auto recorded = enginelock::recordedPid(lock))
        candidates.append(*recorded);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            const enginelock::Holders found = enginelock::findHolders(out.look.file);
            candidates = found.pids;
            out.unreadable = out.unreadable || found.unreadable;
        }
        for (const pid_t pid : candidates) {
            std::optional<PidFd> process = PidFd::open(pid);
            if (!process)
                continue;
            const Holds holds = enginelock::holdsLock(pid, out.look.file);
            out.unreadable = out.unreadable || holds == Holds::unknown;
            if (holds == Holds::yes) {
                out.holder = std::move(process);
                return out;
            }
        }
    }
    return out;
}

QCoro::Task<bool> waitForExit(const PidFd& process, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process.exited()) {
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await QCoro::sleepFor(kExitPoll);
    }
    co_return true;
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

QString LinuxBackend::engineLookedAt() const
{
    return uiExeDir() + QLatin1Char('/') + imageName();
}

std::optional<QString> LinuxBackend::engineExePath()
{
    if (m_cachedEnginePath)
        return m_cachedEnginePath;
    // The engine is looked for beside the panel only: this project's build
    // puts every program in <build>/bin and its installation puts both in
    // the same bin folder.
    const QString candidate = engineLookedAt();
    if (!QFileInfo::exists(candidate))
        return std::nullopt;
    m_cachedEnginePath = candidate;
    return candidate;
}

QString LinuxBackend::lockPath() const
{
    return dataFolder() + QStringLiteral("/Tarnwick.engine.lock");
}

// The probe opens a file in the data folder, which may sit on a stalled
// network or FUSE mount: it runs on a worker, never on the caller's (the
// panel's UI) thread.
QCoro::Task<bool> LinuxBackend::engineRunning()
{
    const QString lock = lockPath();
    auto probe = QtConcurrent::run(
        [lock, look = m_lockProbe] { return look(lock).state == enginelock::Probe::State::held; });
    co_return co_await probe;
}

QCoro::Task<bool> LinuxBackend::isElevated()
{
    co_return m_effectiveUid() == 0;
}

QCoro::Task<bool> LinuxBackend::startEngine()
{
    const EngineCommandResult result = co_await startEngineChecked();
    co_return result.ok();
}

QCoro::Task<bool> LinuxBackend::stopEngine()
{
    const EngineCommandResult result = co_await stopEngineChecked();
    co_return result.ok();
}

QCoro::Task<EngineCommandResult> LinuxBackend::startEngineChecked()
{
    const std::optional<QString> found = engineExePath();
    if (!found)
        co_return EngineCommandResult{Outcome::notInstalled, engineLookedAt()};
    const QString enginePath = *found;
    if (co_await engineRunning())
        co_return EngineCommandResult{Outcome::alreadyRunning, {}};

    const bool root = co_await isElevated();
    // Both wait until the engine holds its folder (or says why it cannot);
    // pkexec also refuses a caller that is already gone, so it is awaited.
    const QStringList runArgs{QStringLiteral("run"), QStringLiteral("--detach")};
    const QStringList pkexecArgs = QStringList{enginePath} + runArgs;
    const QString pkexec = QStringLiteral("pkexec");
    ProcessResult r;
    if (root)
        r = co_await m_runner.runCollectingErrors(enginePath, runArgs, kDetachLimit);
    else
        r = co_await m_runner.runCollectingErrors(pkexec, pkexecArgs, kConsentLimit);
    if (!r.started) {
        co_return EngineCommandResult{Outcome::failed, root ? QStringLiteral("%1 could not be run.").arg(enginePath)
                                                           : QStringLiteral("pkexec could not be run; is it installed?")};
    }
    if (!root && r.exitCode == kPkexecDismissed)
        co_return EngineCommandResult{Outcome::consentDismissed, {}};
    if (!root && r.exitCode == kPkexecRefused)
        co_return EngineCommandResult{Outcome::consentRefused, {}};
    if (r.exitCode == 0) {
        if (co_await engineRunning())
            co_return EngineCommandResult{Outcome::started, {}};
        co_return EngineCommandResult{
            Outcome::failed, QStringLiteral("The engine started, but not on %1.").arg(dataFolder())};
    }
    const QString line = lastLine(r.stdErr);
    co_return EngineCommandResult{
        Outcome::exitedAtOnce,
        !line.isEmpty() ? line
        : r.exitCode < 0 ? QStringLiteral("it did not finish starting")
                         : QStringLiteral("exit code %1").arg(r.exitCode)};
}

QCoro::Task<EngineCommandResult> LinuxBackend::stopEngineChecked()
{
    using State = enginelock::Probe::State;
    const QString lock = lockPath();
    // Looking for the holder reads the file system and /proc: on a worker.
    auto search = QtConcurrent::run(
        [lock, look = m_lockProbe] { return std::make_shared<HolderSearch>(searchHolder(lock, look)); });
    const std::shared_ptr<HolderSearch> found = co_await search;
    const enginelock::Probe& look = found->look;
    if (look.state == State::absent || look.state == State::free)
        co_return EngineCommandResult{Outcome::notRunning, {}};
    const bool root = co_await isElevated();
    if (look.state == State::unknown) {
        if (!root)
            co_return co_await stopThroughConsent();
        co_return EngineCommandResult{Outcome::failed, QStringLiteral("%1 could not be opened.").arg(lock)};
    }
    std::optional<PidFd>& holder = found->holder;
    if (!holder) {
        if (!root && found->unreadable)
            co_return co_await stopThroughConsent();
        co_return EngineCommandResult{Outcome::failed,
                                      QStringLiteral("No process could be found holding %1.").arg(lock)};
    }

    const int sent = holder->signal(SIGTERM);
    if (sent == EPERM && !root)
        co_return co_await stopThroughConsent();
    if (sent != 0 && sent != ESRCH)
        co_return EngineCommandResult{Outcome::failed, QStringLiteral("The engine could not be signalled.")};
    if (!co_await waitForExit(*holder, m_stopGrace)) {
        qCDebug(lcPlatform) << "engine ignored SIGTERM; killing it";
        holder->signal(SIGKILL);
        co_await waitForExit(*holder, kKillSettle);
    }
    if (co_await engineRunning())
        co_return EngineCommandResult{Outcome::failed, QStringLiteral("The engine is still running.")};
    co_return EngineCommandResult{Outcome::stopped, {}};
}

QCoro::Task<EngineCommandResult> LinuxBackend::stopThroughConsent()
{
    const QString control = m_controlProgram.value_or(uiExeDir() + QStringLiteral("/tarnwickctl"));
    if (!QFileInfo(control).isExecutable()) {
        co_return EngineCommandResult{
            Outcome::failed, QStringLiteral("The engine belongs to another user, and %1 is missing.").arg(control)};
    }
    // As root, tarnwickctl makes the same checks on the same folder.
    const QStringList args{control, QStringLiteral("--data-dir"), dataFolder(), QStringLiteral("stop")};
    const QString pkexec = QStringLiteral("pkexec");
    const ProcessResult r = co_await m_runner.runCollectingErrors(pkexec, args, kConsentLimit);
    if (!r.started)
        co_return EngineCommandResult{Outcome::failed, QStringLiteral("pkexec could not be run; is it installed?")};
    if (r.exitCode == kPkexecDismissed)
        co_return EngineCommandResult{Outcome::consentDismissed, {}};
    if (r.exitCode == kPkexecRefused)
        co_return EngineCommandResult{Outcome::consentRefused, {}};
    if (r.exitCode != 0)
        co_return EngineCommandResult{Outcome::failed, lastLine(r.stdErr)};
    const bool stillRunning = co_await engineRunning();
    co_return EngineCommandResult{stillRunning ? Outcome::failed : Outcome::stopped,
                                  stillRunning ? QStringLiteral("The engine is still running.") : QString()};
}

// The autostart entry lives in the user's home, which may be a network
// mount: read and written on a worker.
QCoro::Task<bool> LinuxBackend::isAutoStartEnabled()
{
    auto work = QtConcurrent::run([] { return xdg::isEnabled(); });
    co_return co_await work;
}

QCoro::Task<bool> LinuxBackend::setAutoStart(bool enable)
{
    const QString program = autoStartProgram();
    auto work = QtConcurrent::run([enable, program] { return enable ? xdg::enable(program) : xdg::disable(); });
    co_return co_await work;
}

QCoro::Task<bool> LinuxBackend::sendTestPush(GuardConfig config)
{
    return ntfy::sendTestPush(m_runner, std::move(config));
}

} // namespace tarnwick
