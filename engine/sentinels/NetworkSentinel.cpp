// SPDX-License-Identifier: MIT
#include "sentinels/NetworkSentinel.h"

#include "rules/ProcessRules.h"
#include "sentinels/ProcessSentinel.h"

#include <QSet>

#include <cstring>
#include <dirent.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

QString endpoint(const QString& addr, quint16 port)
{
    return addr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(addr).arg(port)
                                           : QStringLiteral("%1:%2").arg(addr).arg(port);
}

bool isShellRelay(const ProcessInfo& p, const std::shared_ptr<ExeCatalog>& catalog)
{
    // The owner goes through the process rules with the context the process sentinel builds. A
    // reverse-shell hit counts only at critical severity; a relay-shell or netcat-exec hit counts
    // at any severity.
    const RuleContext ctx = ProcessSentinel::contextFor(p, catalog);
    for (const Finding& f : processFindings(p, ctx)) {
        if ((f.rule == QLatin1String("reverse-shell") && f.severity == Severity::critical)
            || f.rule == QLatin1String("relay-shell") || f.rule == QLatin1String("netcat-exec"))
            return true;
    }
    return false;
}

} // namespace

QString connFlag(const std::optional<ProcessInfo>& owner, const SocketEntry& s, bool peerCounts,
                 const std::shared_ptr<ExeCatalog>& catalog)
{
    // The order sets precedence: shell, then tunnel, then callback. With no owner only the port
    // can decide, and a callback port counts only toward a peer that counts.
    if (owner && isShellRelay(*owner, catalog))
        return connflag::shell;
    if (owner && isTunnelProcess(*owner))
        return connflag::tunnel;
    if (peerCounts && isCallbackPort(s.remotePort))
        return connflag::callback;
    return connflag::ok;
}

NetworkSentinel::NetworkSentinel(int intervalMs, bool reportLocalPeers, WatchFn watched,
                                 std::shared_ptr<ExeCatalog> catalog, QObject* parent)
    : QObject(parent), m_intervalMs(intervalMs), m_reportLocal(reportLocalPeers), m_watched(std::move(watched)),
      m_catalog(std::move(catalog))
{
    connect(&m_timer, &QTimer::timeout, this, &NetworkSentinel::scan);
}

void NetworkSentinel::start()
{
    // One scan runs at once, so connections are known before the first interval passes.
    scan();
    m_timer.start(m_intervalMs);
}

void NetworkSentinel::findOwners(const QSet<quint64>& inodes)
{
    // Each socket found is struck from this set, and the walk over processes stops once the set is
    // empty.
    QSet<quint64> missing = inodes;
    for (qint64 pid : listPids()) {
        const QByteArray dirPath = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* d = ::opendir(dirPath.constData());
        if (!d)
            continue;
        QList<quint64> mine;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char buf[64];
            const QByteArray link = dirPath + '/' + e->d_name;
            const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
            // Only links of the form "socket:[<inode>]" are sockets. At most 63 bytes are read,
            // and a text of 8 bytes or fewer holds no inode.
            if (n <= 8 || std::memcmp(buf, "socket:[", 8) != 0)
                continue;
            const quint64 inode = socketInode(QString::fromLatin1(buf, int(n)));
            if (missing.contains(inode))
                mine << inode;
        }
        ::closedir(d);
        if (mine.isEmpty())
            continue;
        // The process is read once for all its sockets. If it has gone meanwhile, proc is empty
        // and its sockets count as unwatched.
        const auto proc = readProcess(pid, false);
        const bool watched = proc && (!m_watched || m_watched(*proc));
        for (quint64 inode : mine) {
            m_owners.insert(inode, Owner{proc, watched, false});
            missing.remove(inode);
            if (watched)
                m_foundNow << std::pair{*proc, inode};
        }
        if (missing.isEmpty())
            break;
    }
    // Sockets without a visible owner (gone, or hidden from an unprivileged
    // engine) are remembered so they are not searched for again.
    for (quint64 inode : missing)
        m_owners.insert(inode, Owner{std::nullopt, !m_watched, false});
}

void NetworkSentinel::scan()
{
    const QList<SocketEntry> table = readSockets(0, false);
    QSet<quint16> listening;
    // A local port that is also listening marks the accepted side of an inbound connection. With a
    // server on port 22, a session whose local port is 22 is left out below.
    for (const SocketEntry& s : table) {
        if (s.state == kTcpListen)
            listening.insert(s.localPort);
    }
    QList<SocketEntry> outbound;
    QSet<quint64> present;
    QSet<quint64> unknown;
    for (const SocketEntry& s : table) {
        // Listening sockets, sockets with no remote port yet and entries with no inode are not
        // outbound connections held by a process.
        if (s.state == kTcpListen || s.remotePort == 0 || s.inode == 0 || listening.contains(s.localPort))
            continue;
        if (isLoopbackPeer(s.remoteAddr) && !m_reportLocal)
            continue;
        outbound << s;
        present.insert(s.inode);
        if (!m_owners.contains(s.inode))
            unknown.insert(s.inode);
    }
    // Owners of sockets no longer in the table are forgotten. This keeps the map the size of the
    // table, and a reused inode number is searched for afresh.
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (!present.contains(it.key()))
            it = m_owners.erase(it);
        else
            ++it;
    }
    // Cleared here and filled by findOwners, so ownerFound fires only for owners found in this
    // scan.
    m_foundNow.clear();
    if (!unknown.isEmpty())
        findOwners(unknown);
    for (const auto& [proc, inode] : std::as_const(m_foundNow)) {
        for (const SocketEntry& s : std::as_const(outbound)) {
            if (s.inode == inode)
                Q_EMIT ownerFound(proc, endpoint(s.remoteAddr, s.remotePort));
        }
    }

    QList<WatchedConn> conns;
    for (const SocketEntry& s : outbound) {
        // Every outbound inode is in the map by now, because findOwners records each unknown one,
        // whether or not an owner was found.
        Owner& owner = m_owners[s.inode];
        if (!owner.watched)
            continue;
        const bool peerCounts = m_reportLocal || (!isLoopbackPeer(s.remoteAddr) && !isPrivatePeer(s.remoteAddr));
        // The owner's standard input and output may have turned into this
        // socket since it was first seen.
        if (owner.proc && !owner.reported && stdioOnOneSocket(owner.proc->pid)
            && socketInode(owner.proc->stdio[0]) != s.inode)
            if (auto fresh = readProcess(owner.proc->pid, false); fresh && fresh->startTime == owner.proc->startTime)
                owner.proc = fresh;
        // Judged on the record re-read just above, which is taken only when the pid still has the
        // same start time, so a recycled pid's new program is not used.
        const QString flag = connFlag(owner.proc, s, peerCounts, m_catalog);

        WatchedConn w;
        w.conn.pid = owner.proc ? owner.proc->pid : 0;
        w.conn.image = owner.proc ? owner.proc->image() : QStringLiteral("?");
        w.conn.remoteAddr = s.remoteAddr;
        w.conn.remotePort = s.remotePort;
        w.conn.state = tcpStateName(s.state);
        w.conn.flag = flag;
        w.localAddr = s.localAddr;
        w.localPort = s.localPort;
        conns << w;

        // Every watched connection is listed, but a finding needs a flag other than ok, a peer
        // that counts and an owner entry not yet reported.
        if (flag == connflag::ok || !peerCounts || owner.reported)
            continue;
        // Set before the key check, so a connection already told from the kernel's record is not
        // checked again on later scans.
        owner.reported = true;
        // Already told from the kernel's record of the connect.
        const QString key = QStringLiteral("%1/%2/%3/%4")
                                .arg(owner.proc ? owner.proc->pid : 0)
                                .arg(owner.proc ? owner.proc->startTime : 0)
                                .arg(endpoint(s.remoteAddr, s.remotePort), flag);
        if (m_reportedKernel.contains(key))
            continue;
        report(owner.proc, flag, s.remoteAddr, s.remotePort, endpoint(s.localAddr, s.localPort), false);
    }
    m_conns = conns;
}

} // namespace tarnwick::engine

namespace tarnwick::engine {

void NetworkSentinel::report(const std::optional<ProcessInfo>& owner, const QString& flag, const QString& remoteAddr,
                             quint16 remotePort, const QString& local, bool udp)
{
    Finding f;
    f.source = Source::network;
    f.networkThreat = true;
    f.rule = QStringLiteral("conn-") + flag;
    if (owner) {
        f.process = owner->image();
        f.path = owner->exe;
        f.pid = owner->pid;
        f.startTime = owner->startTime;
        f.cmdline = owner->cmdline();
        f.exe = owner->exe;
        f.argv = owner->argv;
        f.uid = qint64(owner->uid);
    }
    const QString peer = endpoint(remoteAddr, remotePort);
    const QString kind = udp ? QStringLiteral("UDP ") : QString();
    // Any flag other than shell or tunnel is written as a callback finding, and only that title
    // carries the "UDP " prefix.
    if (flag == connflag::shell) {
        f.severity = Severity::critical;
        f.title = QStringLiteral("Reverse shell connection to %1").arg(peer);
        f.summary = QStringLiteral("A shell is driven over a network connection.");
        f.technique = MitreTechnique{QStringLiteral("T1059.004"), QStringLiteral("Unix Shell"), 9.8};
    } else if (flag == connflag::tunnel) {
        f.severity = Severity::high;
        f.title = QStringLiteral("Tunnel to %1").arg(peer);
        f.summary = QStringLiteral("A tunnelling tool carries traffic out of this machine.");
        f.technique = MitreTechnique{QStringLiteral("T1572"), QStringLiteral("Protocol Tunneling"), 7.5};
    } else {
        f.severity = Severity::high;
        f.title = QStringLiteral("%1Connection to callback port %2").arg(kind).arg(remotePort);
        f.summary = QStringLiteral("A connection goes to a port that remote-control implants use by habit.");
        f.technique = MitreTechnique{QStringLiteral("T1571"), QStringLiteral("Non-Standard Port"), 7.5};
    }
    f.peer = peer;
    f.extra << QStringLiteral("Remote: %1").arg(peer);
    if (!local.isEmpty())
        f.extra << QStringLiteral("Local: %1").arg(local);
    if (udp)
        f.extra << QStringLiteral("Protocol: UDP");
    Q_EMIT finding(f);
}

void NetworkSentinel::connectionMade(const KernelConnect& c, const ProcessInfo& owner)
{
    // A record without an address or port is dropped, and so is an owner the watch filter rejects.
    // With no filter, every owner is watched.
    if (c.addr.isEmpty() || c.port == 0 || (m_watched && !m_watched(owner)))
        return;
    if (isLoopbackPeer(c.addr) && !m_reportLocal)
        return;
    const bool peerCounts = m_reportLocal || (!isLoopbackPeer(c.addr) && !isPrivatePeer(c.addr));
    SocketEntry s;
    s.remoteAddr = c.addr;
    s.remotePort = c.port;
    // An owner whose executable could not be read is judged as unknown, so only a callback port
    // can flag the connection.
    const std::optional<ProcessInfo> known = owner.exeReadable ? std::optional(owner) : std::nullopt;
    const QString flag = connFlag(known, s, peerCounts, m_catalog);
    if (flag == connflag::ok || !peerCounts)
        return;
    // A shell's connection is found again by the scan while it lasts; the
    // kernel's record is what catches the short ones and UDP.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(c.pid).arg(c.start).arg(endpoint(c.addr, c.port), flag);
    if (m_reportedKernel.contains(key))
        return;
    // The key is stored before reporting, so a later scan that finds the same owner and peer with
    // the same flag skips it.
    m_reportedKernel.insert(key);
    // The kernel's record gives only the local port, written as ":port", or nothing when it is
    // zero.
    report(known, flag, c.addr, c.port, c.localPort ? QStringLiteral(":%1").arg(c.localPort) : QString(), c.udp);
}

} // namespace tarnwick::engine
