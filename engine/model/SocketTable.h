// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace tarnwick::engine {

// One row of the kernel's socket tables (/proc/net/tcp, tcp6, udp, udp6).
struct SocketEntry {
    QString localAddr;
    quint16 localPort = 0;
    QString remoteAddr;
    quint16 remotePort = 0;
    int state = 0;              // kernel TCP state number
    quint64 inode = 0;
    uid_t uid = 0;
    bool operator==(const SocketEntry&) const = default;
};

// The rows of one table's text; lines that do not parse are skipped.
QList<SocketEntry> parseSocketTable(const QByteArray& text, bool ipv6);
// "ESTABLISHED", "SYN_SENT", "LISTEN"…; the number for an unknown state.
QString tcpStateName(int state);
inline constexpr int kTcpListen = 10;
// The TCP (and with `udp` also UDP) sockets of the network namespace seen
// by `pid` (0: the engine's own).
QList<SocketEntry> readSockets(qint64 pid = 0, bool udp = false);

// The inode of the other end of the connected UNIX socket with inode `ino`
// (a socketpair, or a connection to a listening socket), asked of the
// kernel's socket diagnostics in the engine's network namespace; 0 when it
// has none or cannot be told.
quint64 unixPeerInode(quint64 ino);

// Loopback, unspecified or link-local peers.
bool isLoopbackPeer(const QString& addr);
// Private ranges: 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7, and
// IPv4-mapped forms of them.
bool isPrivatePeer(const QString& addr);

} // namespace tarnwick::engine
