// SPDX-License-Identifier: MIT
#include "EngineControl.h"

#include "EngineMonitor.h"
#include "OsBackend.h"

#include <QPointer>

#include <QCoroTimer>

namespace tarnwick {

using Outcome = EngineCommandResult::Outcome;

// m_lastRestart starts at the epoch, so the first watchdog restart is never held back by
// minRestartGap. checkInstalled here sets m_installed and m_lookedAt before any caller reads
// state().
EngineControl::EngineControl(std::shared_ptr<OsBackend> os, const Clock& clock, EngineMonitor& monitor,
                             QObject* parent)
    : QObject(parent)
    , m_os(std::move(os))
    , m_clock(clock)
    , m_monitor(monitor)
    , m_lastRestart(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
{
    connect(&m_monitor, &EngineMonitor::runningChanged, this, &EngineControl::onRunningChanged);
    checkInstalled();
}

// Running takes precedence over everything, so an engine seen running reports running even when no
// executable was found; starting is reported only while a start is in flight.
EngineState EngineControl::state() const
{
    if (m_monitor.running())
        return EngineState::running;
    // A counter rather than a flag, because tray, watchdog and panel-start commands can overlap;
    // each start adds one and removes it when it ends.
    if (m_starting > 0)
        return EngineState::starting;
    return m_installed ? EngineState::stopped : EngineState::notInstalled;
}

void EngineControl::checkInstalled()
{
    const bool installed = m_os->engineExePath().has_value();
    const QString lookedAt = m_os->engineLookedAt();
    // Returns only when both values are unchanged; lookedAt shares stateChanged, so a new path
    // alone still notifies.
    if (installed == m_installed && lookedAt == m_lookedAt)
        return;
    m_installed = installed;
    m_lookedAt = lookedAt;
    // This refreshes m_lastState first; the unconditional emit below covers lookedAt, which
    // state() does not reflect.
    onRunningChanged();
    Q_EMIT stateChanged();
}

void EngineControl::onRunningChanged()
{
    // Only a failed start is cleared by the engine running; a failed stop stays reported.
    if (m_monitor.running() && m_failure && m_failedStart)
        setFailure(std::nullopt, true); // whatever failed before, it runs now
    const EngineState now = state();
    // m_lastState begins as stopped, so the first state of notInstalled is emitted too.
    if (now != m_lastState) {
        m_lastState = now;
        Q_EMIT stateChanged();
    }
}

void EngineControl::setBusy(bool on)
{
    if (on == m_busy)
        return;
    m_busy = on;
    Q_EMIT busyChanged();
}

void EngineControl::setStarting(int delta)
{
    m_starting += delta;
    onRunningChanged();
}

void EngineControl::setFailure(const std::optional<EngineCommandResult>& failure, bool start)
{
    // Failures are equal when both are absent, or when outcome and detail match; the start flag
    // must match as well. Only a difference emits.
    const bool same = failure.has_value() == m_failure.has_value()
        && (!failure || (failure->outcome == m_failure->outcome && failure->detail == m_failure->detail))
        && m_failedStart == start;
    m_failure = failure;
    m_failedStart = start;
    if (!same)
        Q_EMIT failureChanged();
}

// One start or stop from anywhere: records what it came to and looks again at
// whether the engine runs. The task holds the backend alive, so it ends
// properly even when the dashboard goes away meanwhile.
QCoro::Task<> EngineControl::runCommand(Command command, bool user)
{
    QPointer<EngineControl> self(this);
    const std::shared_ptr<OsBackend> os = m_os;
    const bool start = command == Command::start;
    const auto settle = start ? m_timing.afterStart : m_timing.afterStop;
    if (start)
        setStarting(+1);
    EngineCommandResult result;
    if (start)
        result = co_await os->startEngineChecked();
    else
        result = co_await os->stopEngineChecked();
    // Only a command handed to the system waits, e.g. 2000 ms after a start; any other outcome is
    // checked at once.
    if (result.outcome == Outcome::launched)
        co_await QCoro::sleepFor(settle);
    const bool running = co_await os->engineRunning();
    // Every await above may outlive this object, and the local os copy kept the backend alive
    // until now.
    if (!self || m_disposed)
        co_return;
    // Running first: a start goes from starting to running directly.
    m_monitor.setRunning(running);
    if (start) {
        setStarting(-1);
        // Each start looks for the executable again, so an install that happened meanwhile shows
        // in state.
        checkInstalled();
    }
    if (!result.ok())
        setFailure(result, start);
    else if (!start || running || result.outcome != Outcome::launched)
        setFailure(std::nullopt, start);
    Q_EMIT commandFinished(result);
    // commandFinished handlers may have destroyed this object, so it is checked again.
    if (user && self)
        Q_EMIT userCommandFinished(result, start, running);
}

void EngineControl::start()
{
    startTask();
}

void EngineControl::stop()
{
    stopTask();
}

QCoro::Task<> EngineControl::startTask()
{
    // Only the button's tasks check busy; tray, panel-start and watchdog commands run regardless.
    if (m_busy || m_disposed)
        co_return; // one start or stop at a time
    QPointer<EngineControl> self(this);
    m_userStopped = false;
    setBusy(true);
    co_await runCommand(Command::start, true);
    // The object may be gone after the await, and setBusy would then touch freed state.
    if (self)
        setBusy(false);
}

QCoro::Task<> EngineControl::stopTask()
{
    if (m_busy || m_disposed)
        co_return;
    QPointer<EngineControl> self(this);
    m_userStopped = true;
    setBusy(true);
    co_await runCommand(Command::stop, true);
    if (self)
        setBusy(false);
}

void EngineControl::startFromTray()
{
    if (m_disposed)
        return;
    m_userStopped = false;
    runCommand(Command::start, true);
}

void EngineControl::stopFromTray()
{
    if (m_disposed)
        return;
    // A stop the user asked for lasts, wherever it was asked: the watchdog
    // is for engines that die.
    m_userStopped = true;
    runCommand(Command::stop, true);
}

QCoro::Task<> EngineControl::startIfStopped()
{
    QPointer<EngineControl> self(this);
    const std::shared_ptr<OsBackend> os = m_os;
    const bool running = co_await os->engineRunning();
    if (!self || m_disposed || running)
        co_return;
    co_await runCommand(Command::start, false);
}

void EngineControl::watchdog(bool runningNow)
{
    checkInstalled();
    // An engine that was never seen running is never restarted by the watchdog.
    if (runningNow) {
        m_seenRunning = true;
        return;
    }
    if (!m_seenRunning || m_userStopped || m_busy || m_disposed)
        return;
    const QDateTime now = m_clock.now();
    // The gap must be strictly exceeded: with 15000 ms, a restart at 15000 ms is refused and one
    // at 15001 ms proceeds.
    if (m_lastRestart.msecsTo(now) <= m_timing.minRestartGap.count())
        return;
    m_lastRestart = now;
    // One restart per disappearance; another needs the engine to be seen running again first.
    m_seenRunning = false;
    runCommand(Command::start, false);
}

} // namespace tarnwick
