// SPDX-License-Identifier: MIT
#pragma once

#include "output/SyslogTarget.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::engine {

// Delivers messages to one syslog target from a thread of its own, so a
// slow, stuck or dead collector never holds up the engine: enqueue() only
// takes a lock for a moment. While the target is away messages wait in a
// bounded queue (what does not fit is counted as dropped) and the sender
// tries again after a pause that doubles from 250 ms up to 30 s. A message
// leaves the queue only once it was handed whole to the socket; one cut off
// by a broken connection is sent again whole on the next one. TCP uses
// octet-counted framing ("LEN SP MSG").
class SyslogSender {
public:
    using Clock = std::chrono::steady_clock;
    // Runs on the sender's thread when a message went through after
    // `dropped` messages did not fit the queue.
    using BackFn = std::function<void(qint64 dropped)>;

    static constexpr int kMinPauseMs = 250;
    static constexpr int kMaxPauseMs = 30000;
    static constexpr int kIoTimeoutMs = 5000;   // a connection or a send that takes longer is broken
    static constexpr int kFlushMs = 2000;       // what a stop waits for queued messages
    static constexpr int kNoWakeupPollMs = 100; // how often it looks for work without a wake-up descriptor

    SyslogSender(SyslogTarget target, qsizetype capacity, BackFn onBack = {});
    // Stops (see requestStop) and waits for the thread.
    ~SyslogSender();
    SyslogSender(const SyslogSender&) = delete;
    SyslogSender& operator=(const SyslogSender&) = delete;

    // Queues one message (unframed). False when the queue is full: the
    // message is dropped and counted.
    bool enqueue(const QByteArray& message);
    // Lets the thread send what is queued until `deadline`, then end it.
    void requestStop(Clock::time_point deadline);

    const SyslogTarget& target() const { return m_target; }
    // What went wrong setting the sender up ("" when nothing did); it works
    // all the same, at a slower pace.
    QString problem() const { return m_problem; }
    qsizetype queued() const;
    qint64 sent() const { return m_sent.load(); }

private:
    void run();
    bool connectTarget(Clock::time_point deadline);
    bool connectInet(Clock::time_point deadline);
    bool connectLocal();
    // 1 sent, 0 failed (reconnect), -1 this message can never be sent.
    int sendFrame(const QByteArray& message, Clock::time_point deadline);
    bool peerGone();
    // Waits for `events` on `fd` until `deadline` (sooner when a stop comes);
    // false on timeout or error.
    bool waitFor(int fd, short events, Clock::time_point deadline);
    void closeSocket();
    void wake();
    int sleepMs(int timeoutMs) const;

    const SyslogTarget m_target;
    const qsizetype m_capacity;
    const BackFn m_onBack;

    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_queue;   // guarded by m_mutex
    qint64 m_dropped = 0;             // guarded by m_mutex
    bool m_stop = false;              // guarded by m_mutex
    Clock::time_point m_stopDeadline; // guarded by m_mutex

    std::atomic<qint64> m_sent{0};
    int m_wakeFd = -1;
    QString m_problem;
    int m_fd = -1;                    // the thread's alone
    bool m_stream = false;            // the connected socket is a byte stream
    std::thread m_thread;
};

} // namespace tarnwick::engine
