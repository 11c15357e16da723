// SPDX-License-Identifier: MIT
#include "output/SyslogForwarder.h"

#include "rules/Finding.h"
#include "output/SyslogRecord.h"

#include <unistd.h>

namespace tarnwick::engine {

// Each target gets its own sender and queue of the given capacity. The name is captured per
// target, so dropped() says which one recovered.
SyslogForwarder::SyslogForwarder(const QList<SyslogTarget>& targets, qsizetype queueCapacity, QObject* parent)
    : QObject(parent), m_capacity(queueCapacity), m_hostName(SyslogRecord::hostName()), m_pid(::getpid())
{
    for (const SyslogTarget& t : targets) {
        const QString name = t.text();
        // The sender's thread hands the news to this object's thread.
        auto onBack = [this, name](qint64 count) {
            QMetaObject::invokeMethod(
                this, [this, name, count] { Q_EMIT dropped(name, count); }, Qt::QueuedConnection);
        };
        m_senders.push_back(std::make_unique<SyslogSender>(t, queueCapacity, onBack));
    }
}

SyslogForwarder::~SyslogForwarder()
{
    // One deadline is shared by all senders, and every stop is requested before any is joined, so
    // the flushes run side by side rather than one after another.
    const auto deadline = SyslogSender::Clock::now() + std::chrono::milliseconds(SyslogSender::kFlushMs);
    for (auto& s : m_senders)
        s->requestStop(deadline);
    m_senders.clear(); // joins each thread
}

QStringList SyslogForwarder::problems() const
{
    QStringList out;
    for (const auto& s : m_senders) {
        if (!s->problem().isEmpty())
            out << QStringLiteral("%1: %2").arg(s->target().text(), s->problem());
    }
    return out;
}

// Each of the two message forms is built at most once, on first need, and the same bytes are
// queued to every sender of that kind.
void SyslogForwarder::send(const Finding& finding, const Alert& alert)
{
    const SyslogRecord record = SyslogRecord::from(finding, alert);
    QByteArray network;
    QByteArray local;
    for (auto& s : m_senders) {
        if (s->target().transport == SyslogTarget::Transport::local) {
            if (local.isEmpty())
                local = record.localForm(m_pid);
            s->enqueue(local);
        } else {
            if (network.isEmpty())
                network = record.rfc5424(m_hostName, m_pid);
            s->enqueue(network);
        }
    }
}

} // namespace tarnwick::engine
