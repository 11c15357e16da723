// SPDX-License-Identifier: MIT
#pragma once

#include "EngineRecords.h"
#include "ExeClassifier.h"
#include "NetworkRules.h"
#include "WinFinding.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>

namespace tarnwick::win {

// The system's TCP tables (IPv4 and IPv6) with each connection's owning
// process, read every `intervalMs`. A connection opened and closed between
// two reads is missed; UDP has no peer in the system's table, so datagrams
// are not judged.
class NetworkSentinel : public QObject {
    Q_OBJECT
public:
    // Looks up a living process the process sentinel knows (nullptr: not known).
    using OwnerFn = std::function<const ProcessRecord*(qint64 pid)>;
    NetworkSentinel(int intervalMs, ExeClassifier& classifier, OwnerFn known, QObject* parent = nullptr);

    void start();
    void scan();
    const QList<WatchedConn>& connections() const { return m_conns; }

Q_SIGNALS:
    void finding(const tarnwick::win::WinFinding& f);
    void connectionsChanged();

private:
    QList<TcpRecord> readTables();

    QTimer m_timer;
    ExeClassifier& m_classifier;
    OwnerFn m_known;
    QList<WatchedConn> m_conns;
    QSet<QString> m_reported;   // flagged connections of the last scan
};

} // namespace tarnwick::win
