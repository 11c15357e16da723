// SPDX-License-Identifier: MIT
#include "events/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

constexpr int kStops[3] = {SIGTERM, SIGINT, SIGHUP};
// The handler cannot reach the object, so the write end lives here; -1 when no handler should
// write.
int g_pipeWrite = -1;

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStops)
        sigaddset(&set, s);
    return set;
}

// Writes the signal number as one byte to the non-blocking pipe, so a full pipe drops the byte
// instead of blocking. errno is saved because write may change it under the interrupted code.
void onStopSignal(int signo)
{
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    if (g_pipeWrite >= 0)
        (void)::write(g_pipeWrite, &b, 1);
    errno = saved;
}

} // namespace

// Threads created afterwards inherit this mask, so the stop signals stay pending for this class
// rather than reaching a thread with them unblocked.
void StopSignals::blockEarly()
{
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A signal mask survives fork and exec, so a child clears it before running another program.
void StopSignals::unblockAllInChild()
{
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

StopSignals::StopSignals(Mode mode, QObject* parent) : QObject(parent)
{
    const sigset_t set = stopSet();
    // signalfd only sees blocked signals. The previous mask is kept for the destructor and for the
    // pipe-failure path.
    pthread_sigmask(SIG_BLOCK, &set, &m_oldMask);
    if (mode == Mode::automatic) {
        m_readFd.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
        if (m_readFd) {
            m_usesSignalfd = true;
            m_how = QStringLiteral("signalfd");
        } else {
            m_how = QStringLiteral("signal handlers (signalfd failed: %1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
    } else {
        m_how = QStringLiteral("signal handlers");
    }
    if (!m_usesSignalfd) {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            // Deaf to the stop signals is worse than stopped by them: put
            // their usual handling back.
            pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
            m_how = QStringLiteral("none: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_readFd.reset(fds[0]);
        m_writeFd.reset(fds[1]);
        g_pipeWrite = fds[1];
        struct sigaction sa{};
        sa.sa_handler = &onStopSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        // The previous actions are saved so the destructor can put them back.
        for (int i = 0; i < 3; ++i)
            sigaction(kStops[i], &sa, &m_oldActions[i]);
        m_handlersInstalled = true;
        // Pending ones arrive now, through the handler.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    // Watches whichever read end was set up: the signalfd or the pipe.
    m_notifier = std::make_unique<QSocketNotifier>(m_readFd.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::drain);
}

StopSignals::~StopSignals()
{
    m_notifier.reset();
    if (m_handlersInstalled) {
        const sigset_t set = stopSet();
        // Blocking first keeps a signal from reaching the handler while the actions are restored
        // and the pipe is cleared.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (int i = 0; i < 3; ++i)
            sigaction(kStops[i], &m_oldActions[i], nullptr);
        g_pipeWrite = -1;
    }
    // After the pipe-failure path, neither condition holds, and the mask was already restored
    // there.
    if (m_readFd || m_handlersInstalled)
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

void StopSignals::drain()
{
    // Several queued signals collapse into one emission carrying the last number read.
    int last = 0;
    if (m_usesSignalfd) {
        signalfd_siginfo info{};
        // The descriptor is non-blocking, so the loop ends once the queue is empty.
        while (::read(m_readFd.get(), &info, sizeof info) == ssize_t(sizeof info))
            last = int(info.ssi_signo);
    } else {
        unsigned char b = 0;
        while (::read(m_readFd.get(), &b, 1) == 1)
            last = b;
    }
    if (last != 0)
        Q_EMIT stopRequested(last);
}

} // namespace tarnwick::engine
