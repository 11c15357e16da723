// SPDX-License-Identifier: MIT
#pragma once

#include "Clock.h"
#include "EngineCommandResult.h"
#include "EngineState.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace tarnwick {

class EngineMonitor;
class OsBackend;

// Starting and stopping the engine: the dashboard's button (one operation at
// a time, `busy` meanwhile), the tray's menu, the start at panel start, and
// the watchdog that restarts an engine it saw running and that went away.
// Every start says why it failed (`failure`), and `state` is what the top
// bar, the status hero and the tray tooltip tell.
class EngineControl : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by DashboardState")

    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(int state READ stateValue NOTIFY stateChanged)
    Q_PROPERTY(QString lookedAt READ lookedAt NOTIFY stateChanged)
    // The outcome (EngineCommandResult::Outcome) of the last start or stop
    // that failed, -1 when the last one worked; `failedStart` tells which.
    Q_PROPERTY(int failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(QString failureDetail READ failureDetail NOTIFY failureChanged)
    Q_PROPERTY(bool failedStart READ failedStart NOTIFY failureChanged)

public:
    struct Timing {
        // Waits before the engine is looked at again, after a command that
        // was only handed to the system (the effect shows later).
        std::chrono::milliseconds afterStart{2000};
        std::chrono::milliseconds afterStop{1000};
        std::chrono::milliseconds minRestartGap{15000}; // watchdog: restarts need strictly more
    };

    // `monitor` and `clock` must outlive this.
    EngineControl(std::shared_ptr<OsBackend> os, const Clock& clock, EngineMonitor& monitor,
                  QObject* parent = nullptr);

    void setTiming(const Timing& t) { m_timing = t; }
    const Timing& timing() const { return m_timing; }
    void dispose() { m_disposed = true; }

    // The dashboard's engine button; ignored while busy.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    QCoro::Task<> startTask();
    QCoro::Task<> stopTask();
    // The tray's menu: the same commands, without the button's busy state.
    // A stop from here lasts like one from the button.
    void startFromTray();
    void stopFromTray();
    // At panel start: starts the engine when none runs.
    QCoro::Task<> startIfStopped();
    // After each refresh: restarts an engine it saw running that has gone,
    // unless the user stopped it, at most once per `minRestartGap`.
    void watchdog(bool runningNow);
    // Looks again for the engine executable (it may have been installed).
    void checkInstalled();

    bool busy() const { return m_busy; }
    EngineState state() const;
    int stateValue() const { return int(state()); }
    QString lookedAt() const { return m_lookedAt; }
    int failure() const { return m_failure ? int(m_failure->outcome) : -1; }
    QString failureDetail() const { return m_failure ? m_failure->detail : QString(); }
    bool failedStart() const { return m_failedStart; }
    bool seenRunning() const { return m_seenRunning; }
    bool userStopped() const { return m_userStopped; }
    QDateTime lastRestart() const { return m_lastRestart; }

Q_SIGNALS:
    void busyChanged();
    void stateChanged();
    void failureChanged();
    // A start or stop finished (tests, benchmarks).
    void commandFinished(const tarnwick::EngineCommandResult& result);
    // A start or stop the user asked for (button or tray) finished: what it
    // came to, and whether the engine runs now. The window answers with it.
    void userCommandFinished(const tarnwick::EngineCommandResult& result, bool start, bool running);

private:
    enum class Command { start, stop };
    // Runs the command, waits for a launched one to settle, and records
    // whether the engine runs now and what failed.
    QCoro::Task<> runCommand(Command command, bool user);
    void setBusy(bool on);
    void setStarting(int delta);
    void setFailure(const std::optional<EngineCommandResult>& failure, bool start);
    void onRunningChanged();

    std::shared_ptr<OsBackend> m_os;   // shared with commands still running
    const Clock& m_clock;
    EngineMonitor& m_monitor;
    Timing m_timing;
    bool m_disposed = false;
    bool m_busy = false;
    int m_starting = 0;                 // starts in flight, from anywhere
    bool m_installed = false;
    QString m_lookedAt;
    std::optional<EngineCommandResult> m_failure;
    bool m_failedStart = false;
    bool m_seenRunning = false;
    bool m_userStopped = false;
    QDateTime m_lastRestart;
    EngineState m_lastState = EngineState::stopped;
};

} // namespace tarnwick
