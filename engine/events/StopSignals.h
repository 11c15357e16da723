// SPDX-License-Identifier: MIT
#pragma once

#include "io/UniqueFd.h"

#include <QObject>
#include <QString>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace tarnwick::engine {

// The stop signals (SIGTERM, SIGINT, SIGHUP) as a Qt signal on the event
// loop: through a signalfd where the kernel gives one, else through
// handlers that write into a pipe, so a failed signalfd never leaves the
// engine deaf to them with the signals blocked. The previous handlers and
// signal mask come back when it goes.
class StopSignals : public QObject {
    Q_OBJECT
public:
    enum class Mode { automatic, pipe };

    explicit StopSignals(Mode mode = Mode::automatic, QObject* parent = nullptr);
    ~StopSignals() override;

    // Blocks the stop signals in the calling thread: call first thing, before
    // any thread exists, so they wait for this object instead of ending the
    // process half-started.
    static void blockEarly();

    // For a child between fork and exec: the engine's blocked signal mask is
    // inherited across exec, and a child started with the stop signals
    // blocked could not be stopped by them. Async-signal-safe.
    static void unblockAllInChild();

    bool valid() const { return m_readFd.valid(); }
    // How the signals arrive; names the signalfd failure when it fell back.
    QString how() const { return m_how; }

Q_SIGNALS:
    void stopRequested(int signo);

private:
    void drain();

    UniqueFd m_readFd;
    UniqueFd m_writeFd;
    bool m_usesSignalfd = false;
    bool m_handlersInstalled = false;
    sigset_t m_oldMask{};
    struct sigaction m_oldActions[3]{};
    QString m_how;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tarnwick::engine
