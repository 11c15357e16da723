// SPDX-License-Identifier: MIT
#include "output/SyslogSender.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

using Clock = SyslogSender::Clock;

// Gives the milliseconds from now until `t`, clamped to between 0 and one day. A time already past
// gives 0, so poll() returns at once. The upper bound keeps the count inside an int. For example,
// a point 1.5 s ahead gives 1500.
int msUntil(Clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return int(std::clamp<qint64>(ms, 0, 24 * 3600 * 1000));
}

} // namespace

// A capacity of 0 or below becomes 1, so the queue always holds at least one message.
SyslogSender::SyslogSender(SyslogTarget target, qsizetype capacity, BackFn onBack)
    : m_target(std::move(target)), m_capacity(std::max<qsizetype>(capacity, 1)), m_onBack(std::move(onBack))
{
    // The descriptor is non-blocking, so neither wake() nor the drain reads can block. Several
    // writes add up in its counter, and one read clears them all.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        // Without its wake-up descriptor the thread would sleep through new
        // messages and stops; it looks for them at a short interval instead.
        m_problem = QStringLiteral("no wake-up descriptor (%1): it looks for work every %2 ms")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)))
                        .arg(kNoWakeupPollMs);
    }
    // The thread starts last, after m_wakeFd and m_problem are set, because run() reads both.
    m_thread = std::thread([this] { run(); });
}

SyslogSender::~SyslogSender()
{
    // If an earlier requestStop() set its own deadline, that deadline stays, because only the
    // first stop counts. Otherwise queued messages get kFlushMs.
    requestStop(Clock::now() + std::chrono::milliseconds(kFlushMs));
    if (m_thread.joinable())
        m_thread.join();
    // After the join no thread uses m_fd any more. run() has already closed the socket on its way
    // out, so this only covers the -1 case.
    closeSocket();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// After a stop it returns false without counting the message as dropped; only a full queue adds to
// m_dropped.
bool SyslogSender::enqueue(const QByteArray& message)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return false;
        // The oldest findings are kept: the start of an incident tells the
        // most, and the alert log has every finding anyway.
        if (qsizetype(m_queue.size()) >= m_capacity) {
            ++m_dropped;
            return false;
        }
        m_queue.push_back(message);
    }
    // The thread is woken outside the lock, so it does not wake up only to block on m_mutex.
    wake();
    return true;
}

// Only the first call takes effect; a later call cannot move the deadline in either direction.
void SyslogSender::requestStop(Clock::time_point deadline)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        m_stop = true;
        m_stopDeadline = deadline;
    }
    wake();
}

qsizetype SyslogSender::queued() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_queue.size());
}

// Writing 1 makes the eventfd readable. A failed write (a full counter) still leaves it readable,
// so the result is not checked.
void SyslogSender::wake()
{
    if (m_wakeFd < 0)
        return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

// Loops until `fd` reports, poll fails, or the deadline passes. Wake-ups are drained and then the
// loop reads the stop deadline again.
bool SyslogSender::waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        {
            // A stop shortens every wait to what is left of the flush.
            std::lock_guard lock(m_mutex);
            if (m_stop)
                deadline = std::min(deadline, m_stopDeadline);
        }
        // When m_wakeFd is -1, poll() skips that entry, so only `fd` and the timeout end the wait.
        pollfd p[2] = {{fd, events, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = ::poll(p, 2, sleepMs(msUntil(deadline)));
        // A signal interrupting poll() is not an error; the loop retries with the time that is
        // left.
        if (n < 0 && errno != EINTR)
            return false;
        // POLLERR or POLLHUP without the asked-for events gives false, as does POLLNVAL.
        if (n > 0 && p[0].revents)
            return (p[0].revents & events) != 0 && !(p[0].revents & POLLNVAL);
        if (n > 0 && p[1].revents) {
            quint64 drained = 0;
            [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &drained, sizeof drained);
        }
        if (Clock::now() >= deadline)
            return false;
    }
}

int SyslogSender::sleepMs(int timeoutMs) const
{
    // poll() passes over a negative descriptor, so only the time bounds
    // the sleep without a wake-up descriptor.
    if (m_wakeFd >= 0)
        return timeoutMs;
    // Example without a wake-up descriptor: -1 (no limit) becomes 100 and 5000 becomes 100, so new
    // messages are seen within 100 ms.
    return timeoutMs < 0 ? kNoWakeupPollMs : std::min(timeoutMs, kNoWakeupPollMs);
}

void SyslogSender::closeSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// The queue head is copied under the lock but sent without it, so enqueue() never waits on the
// network. A message is popped only once sendFrame() has settled it.
void SyslogSender::run()
{
    // The pause doubles after each failure: 250, 500, 1000 and so on up to 16000, then the cap of
    // 30000 ms. A successful connect resets it to 250.
    int pauseMs = kMinPauseMs;
    Clock::time_point nextTry = Clock::now();
    // Closes the socket and sets when the next connect may be tried; the message that failed stays
    // at the head.
    auto failed = [&] {
        closeSocket();
        nextTry = Clock::now() + std::chrono::milliseconds(pauseMs);
        pauseMs = std::min(pauseMs * 2, kMaxPauseMs);
    };

    for (;;) {
        QByteArray message;
        bool have = false;
        bool stopping = false;
        Clock::time_point stopDeadline;
        {
            std::lock_guard lock(m_mutex);
            have = !m_queue.empty();
            if (have)
                message = m_queue.front();
            stopping = m_stop;
            stopDeadline = m_stopDeadline;
        }
        const auto now = Clock::now();
        // A stop ends the loop once the queue is empty or the flush deadline has passed; anything
        // still queued then is not sent.
        if (stopping && (!have || now >= stopDeadline))
            break;
        // A collector that went away is noticed before the next message is
        // written into a connection nobody reads any more.
        if (m_fd >= 0 && peerGone())
            closeSocket();

        // During a stop the backoff pause is ignored, giving one last connect attempt inside the
        // flush window.
        if (have && m_fd < 0 && (now >= nextTry || stopping)) {
            // The attempt gets kIoTimeoutMs, or less when the stop deadline comes sooner: with 800
            // ms of flush left it gets 800 ms.
            const auto limit = std::min(now + std::chrono::milliseconds(kIoTimeoutMs),
                                        stopping ? stopDeadline : Clock::time_point::max());
            if (connectTarget(limit)) {
                pauseMs = kMinPauseMs;
            } else {
                failed();
                if (stopping)
                    break;
            }
        }
        if (have && m_fd >= 0) {
            const auto limit = std::min(now + std::chrono::milliseconds(kIoTimeoutMs),
                                        stopping ? stopDeadline : Clock::time_point::max());
            // A result of 1 pops the message and counts it as sent. A result of -1 pops it and
            // counts it as dropped. A result of 0 leaves it at the head to be sent again whole
            // after reconnecting.
            const int result = sendFrame(message, limit);
            if (result != 0) {
                qint64 dropped = 0;
                {
                    std::lock_guard lock(m_mutex);
                    m_queue.pop_front();
                    if (result < 0)
                        ++m_dropped;
                    else
                        std::swap(dropped, m_dropped);
                }
                if (result > 0) {
                    ++m_sent;
                    // The callback runs outside the lock, so it may call enqueue() or queued()
                    // without deadlocking.
                    if (dropped > 0 && m_onBack)
                        m_onBack(dropped);
                }
                // After a settled message the next one is tried at once, without sleeping.
                continue;
            }
            failed();
            if (stopping)
                break;
        }

        // Sleep until a message comes, the pause is over, or the collector
        // closes the connection.
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLIN | POLLRDHUP, 0}};
        // Without a timeout the thread sleeps until a wake-up or a socket event. A message waiting
        // out a pause sleeps only until nextTry.
        int timeout = -1;
        if (have && m_fd < 0)
            timeout = msUntil(nextTry);
        if (stopping)
            timeout = std::min(timeout < 0 ? msUntil(stopDeadline) : timeout, msUntil(stopDeadline));
        ::poll(fds, m_fd >= 0 ? 2 : 1, sleepMs(timeout));
        // The counter is cleared so the next poll() does not return at once for wake-ups already
        // handled.
        quint64 drained = 0;
        if (m_wakeFd >= 0) {
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &drained, sizeof drained);
        }
    }
    closeSocket();
}

// A zero-timeout poll() that only reads state. The error and hang-up flags count as gone. On a
// stream, a read of 0 bytes means the peer closed; on a datagram socket it is just an empty
// datagram.
bool SyslogSender::peerGone()
{
    pollfd p{m_fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))
        return true;
    if (p.revents & POLLIN) {
        // A collector has nothing to say; what it sends anyway is read away.
        char buf[512];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 && m_stream)
            return true;
        // A pending socket error, such as a refused datagram on a connected UDP socket, shows up
        // here and counts as gone.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return true;
    }
    return false;
}

bool SyslogSender::connectTarget(Clock::time_point deadline)
{
    // Any old socket is closed first, so m_fd never leaks across reconnects.
    closeSocket();
    if (m_target.transport == SyslogTarget::Transport::local)
        return connectLocal();
    return connectInet(deadline);
}

bool SyslogSender::connectLocal()
{
    const QByteArray path = QFile::encodeName(m_target.socketPath);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `>=` leaves room for the terminating NUL; addr is zero-filled, so the copied path is always
    // terminated.
    if (path.isEmpty() || size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // The local socket is a datagram socket almost everywhere; some syslog
    // daemons offer a stream one, where each message ends with a NUL.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            m_fd = fd;
            m_stream = type == SOCK_STREAM;
            return true;
        }
        const int err = errno;
        ::close(fd);
        // EPROTOTYPE means the socket exists with the other type, so the stream type is tried
        // next. Any other error ends the attempt.
        if (err != EPROTOTYPE)
            return false;
    }
    return false;
}

bool SyslogSender::connectInet(Clock::time_point deadline)
{
    const bool tcp = m_target.transport == SyslogTarget::Transport::tcp;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    // AI_NUMERICSERV matches the port, which is always passed as a number; the socket type picks
    // TCP or UDP addresses.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const QByteArray host = m_target.host.toUtf8();
    const QByteArray port = QByteArray::number(m_target.port);
    if (::getaddrinfo(host.constData(), port.constData(), &hints, &list) != 0 || !list) {
        // Without AI_ADDRCONFIG a loopback-only machine still reaches ::1.
        hints.ai_flags = AI_NUMERICSERV;
        if (::getaddrinfo(host.constData(), port.constData(), &hints, &list) != 0 || !list)
            return false;
    }
    bool ok = false;
    // Each resolved address is tried in order until one connects; the list is freed afterwards
    // either way.
    for (addrinfo* a = list; a && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (tcp) {
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        }
        // A non-blocking TCP connect usually returns EINPROGRESS. The socket becoming writable
        // ends the wait, and SO_ERROR then tells success from failure. A UDP connect returns at
        // once.
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
            int err = 0;
            socklen_t len = sizeof err;
            rc = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
        }
        if (rc == 0) {
            m_fd = fd;
            m_stream = tcp;
            ok = true;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(list);
    return ok;
}

int SyslogSender::sendFrame(const QByteArray& message, Clock::time_point deadline)
{
    // Example: "hello" over TCP becomes "5 hello", over a local stream socket "hello\0", and over
    // a datagram socket stays "hello".
    QByteArray frame;
    if (m_target.transport == SyslogTarget::Transport::tcp)
        frame = QByteArray::number(message.size()) + ' ' + message;
    else if (m_stream)
        frame = message + '\0';
    else
        frame = message;

    qsizetype done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(m_fd, frame.constData() + done, size_t(frame.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A datagram goes out whole or not at all, so a short count is treated as a broken
            // send.
            if (!m_stream && n != frame.size())
                return 0;
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full send buffer waits for room until the deadline. A timeout falls through to 0,
        // which leads to a reconnect.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(m_fd, POLLOUT, deadline))
            continue;
        // A datagram too big for the socket will never fit, so -1 makes run() drop it instead of
        // retrying it forever.
        if (n < 0 && errno == EMSGSIZE && !m_stream)
            return -1;
        return 0;
    }
    // Every byte of the frame was accepted by the socket.
    return 1;
}

} // namespace tarnwick::engine
