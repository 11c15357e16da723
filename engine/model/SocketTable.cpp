// SPDX-License-Identifier: MIT
#include "model/SocketTable.h"

#include "io/SafeFiles.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Reads the whole table through safefiles::readUpTo with a 64 MiB limit, so even a very large
// table is read in one call.
QByteArray readAll(const QByteArray& path)
{
    const UniqueFd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    return safefiles::readUpTo(fd.get(), 64 * 1024 * 1024);
}

// "0100007F:1F90" (IPv4) or 32 hex digits (IPv6), each 32-bit word in the
// kernel's byte order.
bool parseEndpoint(const QByteArray& text, bool ipv6, QString* addr, quint16* port)
{
    // The colon must sit right after the address digits, at 8 for IPv4 or 32 for IPv6. Any other
    // place, including no colon at all (-1), rejects the field.
    const qsizetype colon = text.indexOf(':');
    const qsizetype digits = ipv6 ? 32 : 8;
    if (colon != digits)
        return false;
    // The port follows the colon in hex, so "1F90" gives 8080.
    bool ok = false;
    *port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok)
        return false;
    unsigned char raw[16];
    // Each 8-digit group is one 32-bit word: IPv4 has one and IPv6 has four. On a little-endian
    // host, memcpy turns 0100007F into the bytes 7F 00 00 01, which is 127.0.0.1.
    for (int w = 0; w < digits / 8; ++w) {
        const quint32 word = text.mid(w * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(raw + w * 4, &word, 4); // host order, as the kernel printed it
    }
    char buf[INET6_ADDRSTRLEN];
    // For an IPv4-mapped IPv6 address, inet_ntop writes the dotted "::ffff:a.b.c.d" form, which
    // ipv4Of strips back to IPv4.
    if (!::inet_ntop(ipv6 ? AF_INET6 : AF_INET, raw, buf, sizeof buf))
        return false;
    *addr = QString::fromLatin1(buf);
    return true;
}

// Gives the address as a host-order number, taking dotted IPv4 or its "::ffff:" mapped form.
// Anything else returns false, so the peer checks fall through to ipv6Of.
bool ipv4Of(const QString& addr, quint32* out)
{
    QString a = addr;
    // Only a mapped form that contains a dot is stripped. "::ffff:7f00:1" stays whole and fails
    // the IPv4 parse.
    if (a.startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive) && a.contains(QLatin1Char('.')))
        a = a.mid(7);
    in_addr in{};
    if (::inet_pton(AF_INET, a.toLatin1().constData(), &in) != 1)
        return false;
    *out = ntohl(in.s_addr);
    return true;
}

bool ipv6Of(const QString& addr, unsigned char out[16])
{
    return ::inet_pton(AF_INET6, addr.toLatin1().constData(), out) == 1;
}

} // namespace

QList<SocketEntry> parseSocketTable(const QByteArray& text, bool ipv6)
{
    QList<SocketEntry> rows;
    const QList<QByteArray> lines = text.split('\n');
    // Starts at 1 to skip the column header. The empty piece after the final newline has fewer
    // than 10 fields and is dropped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // simplified trims the leading padding and collapses runs of spaces, so the fields split
        // on single spaces.
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (f.size() < 10)
            continue;
        SocketEntry e;
        bool ok = false;
        if (!parseEndpoint(f[1], ipv6, &e.localAddr, &e.localPort)
            || !parseEndpoint(f[2], ipv6, &e.remoteAddr, &e.remotePort))
            continue;
        // The state is hex: "0A" is 10, LISTEN (kTcpListen).
        e.state = f[3].toInt(&ok, 16);
        if (!ok)
            continue;
        // uid and inode are decimal, unlike the hex address and state fields. A row with any
        // unparsable field is dropped whole.
        e.uid = uid_t(f[7].toULong(&ok));
        if (!ok)
            continue;
        e.inode = f[9].toULongLong(&ok);
        if (!ok)
            continue;
        rows << e;
    }
    return rows;
}

QString tcpStateName(int state)
{
    // Indexed by state number. Slot 0 is unused, so names[10] is "LISTEN".
    static const char* const names[] = {"", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1",
                                        "FIN_WAIT2", "TIME_WAIT", "CLOSE", "CLOSE_WAIT", "LAST_ACK",
                                        "LISTEN", "CLOSING", "NEW_SYN_RECV"};
    // Numbers outside 1 to 12, for example 13, come back as the text "13".
    if (state >= 1 && state <= 12)
        return QLatin1String(names[state]);
    return QString::number(state);
}

QList<SocketEntry> readSockets(qint64 pid, bool udp)
{
    // A pid above 0 reads /proc/<pid>/net, the network namespace that process sees. Otherwise
    // /proc/net is read.
    const QByteArray base = pid > 0 ? "/proc/" + QByteArray::number(pid) + "/net/" : QByteArray("/proc/net/");
    QList<SocketEntry> all = parseSocketTable(readAll(base + "tcp"), false);
    all += parseSocketTable(readAll(base + "tcp6"), true);
    if (udp) {
        all += parseSocketTable(readAll(base + "udp"), false);
        all += parseSocketTable(readAll(base + "udp6"), true);
    }
    return all;
}

quint64 unixPeerInode(quint64 ino)
{
    // The request carries the inode as 32 bits, so 0 or a larger value returns 0 without asking
    // the kernel.
    if (ino == 0 || ino > 0xffffffffu)
        return 0;
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd)
        return 0;
    struct {
        nlmsghdr nlh;
        unix_diag_req req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.req.sdiag_family = AF_UNIX;
    // Matches sockets in every state. UDIAG_SHOW_PEER asks for the UNIX_DIAG_PEER attribute read
    // below.
    msg.req.udiag_states = ~0u;
    msg.req.udiag_ino = quint32(ino);
    msg.req.udiag_show = UDIAG_SHOW_PEER;
    // An exact look-up by inode: the kernel takes "no cookie" as any.
    msg.req.udiag_cookie[0] = ~0u;
    msg.req.udiag_cookie[1] = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return 0;
    alignas(nlmsghdr) char buf[8192];
    ssize_t n;
    // Retries only on EINTR. Any other error leaves n negative, the loop below does not run, and
    // the result is 0.
    do {
        n = ::recv(fd.get(), buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    // Only the first message decides. An error reply, a message too short for unix_diag_msg, or
    // one for another inode gives 0.
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); n > 0 && NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
            return 0;
        const auto* m = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
        if (m->udiag_ino != ino)
            return 0;
        // The attributes follow the unix_diag_msg header. len is what remains of this message
        // after that header.
        int len = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
        for (auto* a = reinterpret_cast<const rtattr*>(m + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            // The peer attribute holds a 32-bit inode, copied byte-wise into a quint32.
            if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(quint32)) {
                quint32 peer = 0;
                std::memcpy(&peer, RTA_DATA(a), sizeof peer);
                return peer;
            }
        }
        // A socket without a peer attribute gives 0.
        return 0;
    }
    return 0;
}

bool isLoopbackPeer(const QString& addr)
{
    quint32 v4 = 0;
    if (ipv4Of(addr, &v4))
        return (v4 >> 24) == 127 || v4 == 0 || (v4 >> 16) == 0xA9FE; // 127/8, 0.0.0.0, 169.254/16
    unsigned char b[16];
    if (!ipv6Of(addr, b))
        return false;
    // ::1 and :: are compared whole. For fe80::/10, the first byte must be FE and the top two bits
    // of the second byte must be 10.
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char any[16] = {};
    return std::memcmp(b, loop, 16) == 0 || std::memcmp(b, any, 16) == 0
        || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80); // fe80::/10
}

bool isPrivatePeer(const QString& addr)
{
    quint32 v4 = 0;
    if (ipv4Of(addr, &v4))
        return (v4 >> 24) == 10 || (v4 >> 20) == 0xAC1 || (v4 >> 16) == 0xC0A8
            || (v4 >> 22) == (0x6440 >> 6); // 100.64/10
    unsigned char b[16];
    if (!ipv6Of(addr, b))
        return false;
    // Masking the low bit of the first byte accepts both FC and FD, the whole fc00::/7 range.
    return (b[0] & 0xFE) == 0xFC; // fc00::/7
}

} // namespace tarnwick::engine
