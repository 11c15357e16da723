// SPDX-License-Identifier: MIT
#pragma once

#include "io/RecentMap.h"
#include "ConnFlags.h"
#include "EngineRecords.h"
#include "model/ExeCatalog.h"
#include "rules/Finding.h"
#include "events/KernelEvents.h"
#include "model/ProcessInfo.h"
#include "model/SocketTable.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace tarnwick::engine {

// The verdict on one connection of `owner` (nullopt: owner unknown): "shell"
// when the owner is a shell or interpreter driven over a connection (told
// by its executable through `catalog`, else by name) or a relay running a
// program, "tunnel" for tunnelling tools, "callback" for a callback port to
// a peer that counts.
QString connFlag(const std::optional<ProcessInfo>& owner, const SocketEntry& s, bool peerCounts,
                 const std::shared_ptr<ExeCatalog>& catalog = nullptr);

// Watches outbound connections and reports the suspicious ones: the kernel's
// record of each TCP connect and first UDP datagram as it happens (so a
// short connection or a UDP beacon is seen), and /proc/net/tcp and tcp6
// every few seconds, mapped to their processes through /proc/<pid>/fd, for
// the connections file and for engines without the kernel's records.
class NetworkSentinel : public QObject {
    Q_OBJECT
public:
    using WatchFn = std::function<bool(const ProcessInfo&)>;
    NetworkSentinel(int intervalMs, bool reportLocalPeers, WatchFn watched,
                    std::shared_ptr<ExeCatalog> catalog = nullptr, QObject* parent = nullptr);

    void start();
    // Runs one scan now.
    void scan();
    // A connection from the kernel's record, judged at once.
    void connectionMade(const tarnwick::engine::KernelConnect& c, const tarnwick::engine::ProcessInfo& owner);
    // The watched connections of the last scan, in table order.
    const QList<WatchedConn>& connections() const { return m_conns; }

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);
    // The owner of an outbound connection first found by a scan, for the
    // rules that look at connections when the kernel's records are not there.
    void ownerFound(const tarnwick::engine::ProcessInfo& owner, const QString& peer);

private:
    void report(const std::optional<ProcessInfo>& owner, const QString& flag, const QString& remoteAddr,
                quint16 remotePort, const QString& local, bool udp);
    struct Owner {
        std::optional<ProcessInfo> proc;
        bool watched = true;
        bool reported = false;
    };
    void findOwners(const QSet<quint64>& inodes);

    int m_intervalMs;
    bool m_reportLocal;
    WatchFn m_watched;
    std::shared_ptr<ExeCatalog> m_catalog;
    QTimer m_timer;
    QHash<quint64, Owner> m_owners; // socket inode -> owner
    QList<WatchedConn> m_conns;
    RecentSet<QString> m_reportedKernel{4096}; // "pid/start/peer" reported from the kernel's records
    QList<std::pair<ProcessInfo, quint64>> m_foundNow; // owners found by the current scan
};

} // namespace tarnwick::engine
