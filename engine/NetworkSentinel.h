// SPDX-License-Identifier: MIT
#pragma once

#include "EngineRecords.h"
#include "ExeCatalog.h"
#include "Finding.h"
#include "ProcessInfo.h"
#include "SocketTable.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace tarnwick::engine {

// Verdict words of the connections file.
namespace connflag {
inline const QString ok = QStringLiteral("ok");
inline const QString shell = QStringLiteral("shell");
inline const QString tunnel = QStringLiteral("tunnel");
inline const QString callback = QStringLiteral("callback");
} // namespace connflag

// Ports that implants and handlers listen on by habit (Metasploit, Cobalt
// Strike, common reverse-shell examples).
bool isCallbackPort(quint16 port);

// The verdict on one connection of `owner` (nullopt: owner unknown): "shell"
// when the owner is a shell or interpreter driven over a connection (told
// by its executable through `catalog`, else by name) or a relay running a
// program, "tunnel" for tunnelling tools, "callback" for a callback port to
// a peer that counts.
QString connFlag(const std::optional<ProcessInfo>& owner, const SocketEntry& s, bool peerCounts,
                 const std::shared_ptr<ExeCatalog>& catalog = nullptr);

// Watches outbound TCP connections (/proc/net/tcp and tcp6, mapped to their
// processes through /proc/<pid>/fd) and reports the suspicious ones.
class NetworkSentinel : public QObject {
    Q_OBJECT
public:
    using WatchFn = std::function<bool(const ProcessInfo&)>;
    NetworkSentinel(int intervalMs, bool reportLocalPeers, WatchFn watched,
                    std::shared_ptr<ExeCatalog> catalog = nullptr, QObject* parent = nullptr);

    void start();
    // Runs one scan now.
    void scan();
    // The watched connections of the last scan, in table order.
    const QList<WatchedConn>& connections() const { return m_conns; }

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);

private:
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
};

} // namespace tarnwick::engine
