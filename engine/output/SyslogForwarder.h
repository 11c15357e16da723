// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "output/SyslogSender.h"
#include "output/SyslogTarget.h"

#include <QList>
#include <QStringList>
#include <QObject>

#include <memory>
#include <vector>

namespace tarnwick::engine {

struct Finding;

// Sends every finding to each syslog target the engine was given, one
// sender thread per target. Formatting and queueing is all the engine's
// thread does, so the alert log and detection never wait for a collector.
class SyslogForwarder : public QObject {
    Q_OBJECT
public:
    SyslogForwarder(const QList<SyslogTarget>& targets, qsizetype queueCapacity, QObject* parent = nullptr);
    // Gives every sender, together, a short while to deliver what is queued.
    ~SyslogForwarder() override;

    void send(const Finding& finding, const Alert& alert);

    qsizetype queueCapacity() const { return m_capacity; }
    // What went wrong setting the senders up, one text per target ("" when
    // nothing did).
    QStringList problems() const;

Q_SIGNALS:
    // Findings reach `target` again after `count` of them did not fit its
    // queue while it was away. Emitted on the forwarder's thread.
    void dropped(const QString& target, qint64 count);

private:
    qsizetype m_capacity;
    QByteArray m_hostName;
    qint64 m_pid;
    std::vector<std::unique_ptr<SyslogSender>> m_senders;
};

} // namespace tarnwick::engine
