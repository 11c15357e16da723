// SPDX-License-Identifier: MIT
#include "output/PhoneNotifier.h"

#include "CurlConfig.h"
#include "events/StopSignals.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace tarnwick::engine {

namespace {

// Looks the program up on PATH first, then tries three fixed locations. An empty result makes
// pump() fail the push with "curl is not installed".
QString curlProgram()
{
    QString p = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (p.isEmpty()) {
        // pkexec leaves a minimal PATH, or none.
        for (const char* c : {"/usr/bin/curl", "/bin/curl", "/usr/local/bin/curl"}) {
            if (QFileInfo(QLatin1String(c)).isExecutable())
                return QLatin1String(c);
        }
    }
    return p;
}

} // namespace

// The limiter works in milliseconds, so the window is converted here. The summary timer is
// single-shot; notify() and flushSummary() re-arm it as needed.
PhoneNotifier::PhoneNotifier(int perWindow, int windowSecs, QObject* parent)
    : QObject(parent), m_limiter(perWindow, qint64(windowSecs) * 1000)
{
    m_summaryTimer.setSingleShot(true);
    connect(&m_summaryTimer, &QTimer::timeout, this, &PhoneNotifier::flushSummary);
}

QStringList PhoneNotifier::curlArgs()
{
    return curlconfig::args();
}

// Title, priority and tags become headers. A nullopt from curlconfig passes through to send(),
// which reports it as an unusable address.
std::optional<QByteArray> PhoneNotifier::curlConfig(const QString& server, const QString& topic, const QString& title,
                                                    const QString& priority, const QString& tags, const QString& body)
{
    return curlconfig::post(server, topic,
                            {{QStringLiteral("Title"), title}, {QStringLiteral("Priority"), priority},
                             {QStringLiteral("Tags"), tags}},
                            body);
}

// Only critical findings from a non-system source are pushed. Server and topic are copied from the
// config on each call, and summaries sent later by flushSummary() use the copy made by the most
// recent call.
void PhoneNotifier::notify(const Finding& f, const GuardConfig& config)
{
    if (f.severity != Severity::critical || f.source == Source::system)
        return;
    m_server = config.ntfyServer;
    m_topic = config.ntfyTopic;
    // A blank topic turns pushing off entirely; the finding is not even counted by the limiter.
    if (m_topic.trimmed().isEmpty())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // When the push is held back, the timer is armed for the next free slot, at least 50 ms away,
    // and left alone if already armed. For example, with 3 pushes per 60 s sent at 0, 10 and 20 s,
    // a held push at 30 s arms the timer for 30 s.
    if (!m_limiter.tryPush(now)) {
        if (!m_summaryTimer.isActive())
            m_summaryTimer.start(int(std::max<qint64>(50, m_limiter.nextSlotMs(now) - now)));
        return;
    }
    QString body = f.title;
    if (!f.process.isEmpty())
        body += QStringLiteral("\nProcess: %1").arg(f.process);
    if (f.pid)
        body += QStringLiteral("\nPID: %1").arg(*f.pid);
    for (const QString& a : f.actions)
        body += QStringLiteral("\nAction: %1").arg(a);
    send(QStringLiteral("Tarnwick: ") + f.title, QStringLiteral("urgent"), QStringLiteral("rotating_light,warning"), body);
}

// takeSummary() gives 0 when no slot is free yet. In that case the timer is re-armed while pushes
// are still held, so the count is not lost.
void PhoneNotifier::flushSummary()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int n = m_limiter.takeSummary(now);
    if (n == 0) {
        if (m_limiter.heldBack() > 0)
            m_summaryTimer.start(int(std::max<qint64>(50, m_limiter.nextSlotMs(now) - now)));
        return;
    }
    send(QStringLiteral("Tarnwick: %1 more critical finding%2").arg(n).arg(n == 1 ? "" : "s"),
         QStringLiteral("high"), QStringLiteral("rotating_light"),
         QStringLiteral("%1 more critical finding%2 since the last alert. Open Tarnwick for details.")
             .arg(n)
             .arg(n == 1 ? "" : "s"));
}

// When the queue is full, the oldest waiting push is given up and reported, and the new one is
// still queued.
void PhoneNotifier::send(const QString& title, const QString& priority, const QString& tags, const QString& body)
{
    const auto cfg = curlConfig(m_server, m_topic, title, priority, tags, body);
    if (!cfg) {
        Q_EMIT failed(QStringLiteral("the server and topic make no usable address"));
        return;
    }
    if (m_waiting.size() >= kMaxWaiting) {
        m_waiting.removeFirst();
        Q_EMIT failed(QStringLiteral("more than %1 alerts were waiting for curl").arg(kMaxWaiting));
    }
    m_waiting.append(Push{*cfg, 0});
    pump();
}

// Each finished attempt calls pump() again through `finish`, so waiting pushes start as slots free
// up.
void PhoneNotifier::pump()
{
    // A busy curl never costs a push: it waits for a free one.
    while (m_running < kMaxRunning && !m_waiting.isEmpty()) {
        Push push = m_waiting.takeFirst();
        // A program set by the test seam overrides the lookup. Otherwise curl is looked up again
        // for every push.
        const QString program = m_curl.isEmpty() ? curlProgram() : m_curl;
        if (program.isEmpty()) {
            attemptFailed(std::move(push), QStringLiteral("curl is not installed"));
            continue;
        }
        auto* proc = new QProcess(this);
        proc->setProgram(program);
        proc->setArguments(curlArgs());
        proc->setStandardOutputFile(QProcess::nullDevice());
        proc->setStandardErrorFile(QProcess::nullDevice());
        // The modifier runs in the forked child before curl is executed.
        proc->setChildProcessModifier(&StopSignals::unblockAllInChild);
        ++m_running;
        // Exactly one of these ends the attempt.
        auto done = std::make_shared<bool>(false);
        auto finish = [this, proc, push, done](const QString& why) {
            if (*done)
                return;
            *done = true;
            --m_running;
            // deleteLater, because this runs inside a signal of `proc` itself.
            proc->deleteLater();
            // An empty reason means curl exited with code 0 and the push is done.
            if (!why.isEmpty())
                attemptFailed(push, why);
            pump();
        };
        connect(proc, &QProcess::finished, this, [finish](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit)
                finish(QStringLiteral("curl ended abnormally"));
            else if (code != 0)
                finish(QStringLiteral("curl exited with code %1").arg(code));
            else
                finish(QString());
        });
        connect(proc, &QProcess::errorOccurred, this, [finish](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                finish(QStringLiteral("curl could not be started"));
        });
        // The config, which contains the topic, reaches curl only on its standard input. Closing
        // the write channel ends that input.
        const QByteArray config = push.config;
        connect(proc, &QProcess::started, proc, [proc, config] {
            proc->write(config);
            proc->closeWriteChannel();
        });
        proc->start();
    }
}

// `push` travels by value, so its attempt count goes with the retry. The pause doubles: with
// kRetryMs 5000, it is 5 s after the first failure and 10 s after the second, and the third
// failure emits "<why>, 3 attempts".
void PhoneNotifier::attemptFailed(Push push, const QString& why)
{
    if (++push.attempts >= kMaxAttempts) {
        Q_EMIT failed(QStringLiteral("%1, %2 attempts").arg(why).arg(push.attempts));
        return;
    }
    const int pause = m_retryMs << (push.attempts - 1);
    QTimer::singleShot(pause, this, [this, push] {
        // The queue may have filled during the pause. In that case the retry is given up, unlike
        // send(), which evicts the oldest waiting push.
        if (m_waiting.size() >= kMaxWaiting) {
            Q_EMIT failed(QStringLiteral("more than %1 alerts were waiting for curl").arg(kMaxWaiting));
            return;
        }
        m_waiting.append(push);
        pump();
    });
}

} // namespace tarnwick::engine
