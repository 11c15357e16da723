// SPDX-License-Identifier: MIT
#include "NetworkSentinel.h"

#include "CommandLine.h"
#include "WinSystem.h"

#include <QHash>
#include <QSet>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

namespace tarnwick::win {

namespace {

// The table's numeric state is turned into the text that connFlag and scan compare against. An
// unknown value becomes "?", which counts neither as holding a connection nor as listening.
QString stateName(DWORD s)
{
    switch (s) {
    case MIB_TCP_STATE_CLOSED: return QStringLiteral("CLOSED");
    case MIB_TCP_STATE_LISTEN: return QStringLiteral("LISTEN");
    case MIB_TCP_STATE_SYN_SENT: return QStringLiteral("SYN_SENT");
    case MIB_TCP_STATE_SYN_RCVD: return QStringLiteral("SYN_RCVD");
    case MIB_TCP_STATE_ESTAB: return QStringLiteral("ESTABLISHED");
    case MIB_TCP_STATE_FIN_WAIT1: return QStringLiteral("FIN_WAIT1");
    case MIB_TCP_STATE_FIN_WAIT2: return QStringLiteral("FIN_WAIT2");
    case MIB_TCP_STATE_CLOSE_WAIT: return QStringLiteral("CLOSE_WAIT");
    case MIB_TCP_STATE_CLOSING: return QStringLiteral("CLOSING");
    case MIB_TCP_STATE_LAST_ACK: return QStringLiteral("LAST_ACK");
    case MIB_TCP_STATE_TIME_WAIT: return QStringLiteral("TIME_WAIT");
    case MIB_TCP_STATE_DELETE_TCB: return QStringLiteral("DELETE_TCB");
    default: return QStringLiteral("?");
    }
}

QString addressText(int family, const void* addr)
{
    // INET6_ADDRSTRLEN also fits any IPv4 text. A failed conversion returns an empty string rather
    // than partial text.
    char buf[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, const_cast<void*>(addr), buf, sizeof buf))
        return {};
    return QString::fromLatin1(buf);
}

std::vector<char> table(ULONG family)
{
    std::vector<char> buf;
    DWORD size = 0;
    // The first call passes no buffer and a size of 0 to learn the needed size. The table can grow
    // between calls as connections open, so each retry adds 1024 spare bytes and at most four
    // tries are made. A fourth miss or any other error returns an empty buffer, and the caller
    // then skips that address family.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD rc = ::GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family,
                                               TCP_TABLE_OWNER_PID_ALL, 0);
        if (rc == NO_ERROR)
            return buf;
        if (rc != ERROR_INSUFFICIENT_BUFFER)
            return {};
        buf.resize(size + 1024);
        // The call reads size as the buffer's capacity, so it is set to the whole buffer, spare
        // bytes included.
        size = DWORD(buf.size());
    }
    return {};
}

} // namespace

NetworkSentinel::NetworkSentinel(int intervalMs, ExeClassifier& classifier, OwnerFn known, QObject* parent)
    : QObject(parent)
    , m_classifier(classifier)
    , m_known(std::move(known))
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &NetworkSentinel::scan);
}

void NetworkSentinel::start()
{
    scan();
    m_timer.start();
}

QList<TcpRecord> NetworkSentinel::readTables()
{
    QList<TcpRecord> out;
    QHash<qint64, std::optional<ProcessRecord>> owners;
    // Owners are cached per pid for this one read, so a process with many connections is looked up
    // once. A failed lookup is cached as well, as nullopt.
    auto ownerOf = [&](qint64 pid) -> std::optional<ProcessRecord> {
        // Pids 0 (System Idle Process) and 4 (System) and anything below get no owner. Their
        // connections are judged without a process record.
        if (pid <= 4)
            return std::nullopt;
        if (const auto it = owners.constFind(pid); it != owners.constEnd())
            return *it;
        std::optional<ProcessRecord> r;
        // The process sentinel's record is used first. Only when it has none is the process
        // queried here. A query that gave neither a start time nor an image counts as no owner. A
        // record built here has no parent fields set.
        if (const ProcessRecord* k = m_known ? m_known(pid) : nullptr) {
            r = *k;
        } else {
            const ProcessFacts facts = queryProcess(pid);
            if (facts.startTime != 0 || !facts.image.isEmpty()) {
                ProcessRecord p;
                p.pid = pid;
                p.startTime = facts.startTime;
                p.image = facts.image;
                p.cmdline = facts.cmdline;
                p.user = facts.user;
                p.kind = m_classifier.kindOf(p.image);
                r = p;
            }
        }
        owners.insert(pid, r);
        return r;
    };
    if (const auto v4 = table(AF_INET); !v4.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = t->table[i];
            TcpRecord r;
            r.localAddr = addressText(AF_INET, &row.dwLocalAddr);
            // The port sits in network byte order in the low 16 bits of a DWORD. Truncating to
            // u_short and then calling ntohs gives the host value. For example, port 443 (0x01BB)
            // is stored as 0xBB01 and comes out as 443.
            r.localPort = ntohs(u_short(row.dwLocalPort));
            r.remoteAddr = addressText(AF_INET, &row.dwRemoteAddr);
            r.remotePort = ntohs(u_short(row.dwRemotePort));
            r.state = stateName(row.dwState);
            r.owner = ownerOf(row.dwOwningPid);
            out << r;
        }
    }
    if (const auto v6 = table(AF_INET6); !v6.empty()) {
        const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
            TcpRecord r;
            r.localAddr = addressText(AF_INET6, row.ucLocalAddr);
            r.localPort = ntohs(u_short(row.dwLocalPort));
            r.remoteAddr = addressText(AF_INET6, row.ucRemoteAddr);
            r.remotePort = ntohs(u_short(row.dwRemotePort));
            r.state = stateName(row.dwState);
            r.owner = ownerOf(row.dwOwningPid);
            out << r;
        }
    }
    return out;
}

void NetworkSentinel::scan()
{
    QList<WatchedConn> conns;
    QSet<QString> flagged;
    for (const TcpRecord& r : readTables()) {
        // Listening sockets and rows without a remote port are dropped from both the published
        // list and the judging.
        if (r.state == u"LISTEN" || r.remotePort == 0)
            continue;
        WatchedConn w;
        // An unknown owner shows as pid 0 and image "?". The same pid 0 also goes into the report
        // key below.
        w.conn.pid = r.owner ? r.owner->pid : 0;
        w.conn.image = r.owner && !r.owner->image.isEmpty() ? fileNameOf(r.owner->image) : QStringLiteral("?");
        w.conn.remoteAddr = r.remoteAddr;
        w.conn.remotePort = r.remotePort;
        w.conn.state = r.state;
        w.conn.flag = connFlag(r);
        w.localAddr = r.localAddr;
        w.localPort = r.localPort;
        conns << w;
        // Every row in the list gets its flag, but a finding is emitted only for rows whose
        // verdict is not "ok".
        if (const auto f = judgeConnection(r)) {
            // Once per connection while it lasts.
            const QString key = QStringLiteral("%1/%2 %3:%4 %5:%6")
                                    .arg(w.conn.pid)
                                    .arg(r.owner ? r.owner->startTime : 0)
                                    .arg(r.localAddr)
                                    .arg(r.localPort)
                                    .arg(r.remoteAddr)
                                    .arg(r.remotePort);
            flagged.insert(key);
            if (!m_reported.contains(key))
                Q_EMIT finding(*f);
        }
    }
    // The remembered set is replaced, not extended. A flagged connection that closes and later
    // shows up again with the same key is reported again.
    m_reported = flagged;
    // The lists are compared element by element, so a change in row order alone also emits
    // connectionsChanged.
    if (conns != m_conns) {
        m_conns = conns;
        Q_EMIT connectionsChanged();
    }
}

} // namespace tarnwick::win
