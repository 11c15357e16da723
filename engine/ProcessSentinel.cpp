// SPDX-License-Identifier: MIT
#include "ProcessSentinel.h"

#include "ProcessHandle.h"
#include "SocketTable.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// How long, in milliseconds, a pipe end with no partner is kept in m_feeders or m_readers before
// sweep drops it.
constexpr qint64 kPipeMemoryMs = 30000;

// The key has the form "pid/startTime/rule", e.g. "1234/98765/fileless", so each rule reports once
// per process instance. sweep reads the first section back as the pid.
QString reportKey(const Finding& f)
{
    return QStringLiteral("%1/%2/%3").arg(f.pid.value_or(0)).arg(f.startTime).arg(f.rule);
}

} // namespace

// The timers are connected here but only started by start().
ProcessSentinel::ProcessSentinel(ProcSource source, int pollMs, int sweepMs, WatchFn watched,
                                 std::shared_ptr<ExeCatalog> catalog, QObject* parent)
    : QObject(parent), m_source(source), m_pollMs(pollMs), m_sweepMs(sweepMs), m_watched(std::move(watched)),
      m_catalog(std::move(catalog))
{
    // Registers Finding so that the finding signal can carry it over queued connections.
    qRegisterMetaType<tarnwick::engine::Finding>();
    connect(&m_pollTimer, &QTimer::timeout, this, &ProcessSentinel::poll);
    connect(&m_sweepTimer, &QTimer::timeout, this, &ProcessSentinel::sweep);
}

ProcessSentinel::~ProcessSentinel()
{
    // The notifier is destroyed before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_nlFd >= 0)
        ::close(m_nlFd);
}

std::optional<InetPeer> ProcessSentinel::inetPeer(qint64 pid, quint64 inode)
{
    // The first entry with the wanted inode decides the result; other entries are only used for
    // the listener check.
    const QList<SocketEntry> table = readSockets(pid, true);
    for (const SocketEntry& e : table) {
        if (e.inode != inode)
            continue;
        // A remote port of 0 means the socket is not connected; a listening socket has no single
        // peer.
        if (e.remotePort == 0 || e.state == kTcpListen)
            return std::nullopt;
        InetPeer peer;
        // IPv6 addresses are bracketed so that the port stays readable, e.g. "[::1]:4444".
        const QString addr = e.remoteAddr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(e.remoteAddr)
                                                                      : e.remoteAddr;
        peer.text = QStringLiteral("%1:%2").arg(addr).arg(e.remotePort);
        for (const SocketEntry& l : table)
            peer.inbound = peer.inbound || (l.state == kTcpListen && l.localPort == e.localPort);
        return peer;
    }
    return std::nullopt;
}

// On failure it sets m_degraded to the reason, closes what it opened and returns false, so that
// start falls back to polling.
bool ProcessSentinel::openNetlink()
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd < 0) {
        m_degraded = QStringLiteral("the process connector is unavailable (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Room for bursts of starts; a root engine may exceed the system limit.
    const int rcv = 4 * 1024 * 1024;
    // SO_RCVBUFFORCE needs privilege. Without it, the plain option applies, which the system limit
    // caps.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);

    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    addr.nl_pid = 0; // let the kernel pick a unique port id
    // Binding to the CN_IDX_PROC group is what lets the process events arrive on this socket.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        m_degraded = QStringLiteral("joining the process connector needs administrator rights (%1)")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }

    // nlmsghdr, then cn_msg, then the listen operation, packed back to back.
    alignas(nlmsghdr) char msg[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* nl = reinterpret_cast<nlmsghdr*>(msg);
    nl->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    nl->nlmsg_type = NLMSG_DONE;
    auto* cn = static_cast<cn_msg*>(NLMSG_DATA(nl));
    cn->id.idx = CN_IDX_PROC;
    cn->id.val = CN_VAL_PROC;
    cn->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(cn->data, &op, sizeof op);
    // The PROC_CN_MCAST_LISTEN message turns the events on; a short send counts as failure.
    if (::send(fd, msg, nl->nlmsg_len, 0) != ssize_t(nl->nlmsg_len)) {
        m_degraded = QStringLiteral("the process connector refused to listen (%1)")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    m_nlFd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ProcessSentinel::readNetlink);
    return true;
}

void ProcessSentinel::start()
{
    bool netlink = false;
    // ProcSource::poll skips netlink altogether and goes straight to polling.
    if (m_source != ProcSource::poll)
        netlink = openNetlink();
    // What runs already is looked at once, as if it had just started, right
    // after the caller has announced the start.
    QTimer::singleShot(0, this, [this] {
        for (qint64 pid : listPids())
            inspect(pid);
    });
    // The poll timer only runs when netlink is not in use. The sweep runs either way.
    if (!netlink) {
        m_pollTimer.start(m_pollMs);
    }
    m_sweepTimer.start(m_sweepMs);
}

void ProcessSentinel::readNetlink()
{
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        // The socket is non-blocking, so the loop keeps reading until recv fails. EAGAIN, or any
        // error other than EINTR and ENOBUFS, ends it.
        ssize_t n = ::recv(m_nlFd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // Events were lost in a burst: catch up from /proc.
                poll();
                continue;
            }
            return; // EAGAIN: drained
        }
        // One datagram may hold several netlink messages; NLMSG_OK and NLMSG_NEXT walk them while
        // counting n down.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_NOOP)
                continue;
            const auto* cn = static_cast<const cn_msg*>(NLMSG_DATA(h));
            if (cn->id.idx != CN_IDX_PROC || cn->id.val != CN_VAL_PROC || cn->len < sizeof(proc_event))
                continue;
            proc_event ev;
            std::memcpy(&ev, cn->data, sizeof ev);
            if (ev.what == proc_event::PROC_EVENT_EXEC) {
                // The tgid is the process id, so an exec in any thread inspects the whole process.
                inspect(ev.event_data.exec.process_tgid);
            } else if (ev.what == proc_event::PROC_EVENT_EXIT
                       && ev.event_data.exit.process_pid == ev.event_data.exit.process_tgid) {
                // Only the exit of the main thread (pid equal to tgid) forgets the process; exits
                // of other threads leave it known.
                m_known.remove(ev.event_data.exit.process_tgid);
            }
        }
    }
}

void ProcessSentinel::poll()
{
    const QList<qint64> pids = listPids();
    QSet<qint64> alive(pids.begin(), pids.end());
    // Dead pids are dropped first, so that a reused pid is inspected again as new.
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (!alive.contains(it.key()))
            it = m_known.erase(it);
        else
            ++it;
    }
    for (qint64 pid : pids) {
        auto it = m_known.constFind(pid);
        if (it == m_known.constEnd()) {
            inspect(pid);
            continue;
        }
        // Same pid, new program: an exec, or a reused pid.
        const auto st = readProcessStat(pid);
        if (st && st->startTime != it.value())
            inspect(pid);
    }
}

RuleContext ProcessSentinel::contextFor(const ProcessInfo& p, const std::shared_ptr<ExeCatalog>& catalog)
{
    RuleContext ctx;
    // Set whether a catalog exists or not; only codeKind depends on the catalog.
    ctx.inetPeer = &ProcessSentinel::inetPeer;
    if (catalog) {
        // The lambda captures the shared_ptr by value, which keeps the catalog alive for as long
        // as the context lives.
        ctx.codeKind = [catalog](const ProcessInfo& q) {
            return catalog->codeKind(q.exeId, q.exeSize, [&q] {
                // The bytes are read from the very process the rules look
                // at, or not at all.
                const auto h = ProcessHandle::open(q.pid, q.startTime);
                return h ? h->openExe() : UniqueFd();
            });
        };
    }
    // Only a shell-like process has its parent read, since the relay-shell rule is the only rule
    // that uses it. The parent is read without its environment.
    if (p.ppid > 0 && isShellLike(p, ctx))
        ctx.parent = readProcess(p.ppid, false);
    return ctx;
}

void ProcessSentinel::inspect(qint64 pid)
{
    auto p = readProcess(pid, true);
    if (!p || p->kernelThread)
        return;
    // The start time is recorded before the watch filter runs, so poll does not inspect an
    // unwatched process again and again.
    m_known.insert(pid, p->startTime);
    if (m_watched && !m_watched(*p))
        return;
    report(processFindings(*p, contextFor(*p), RuleScope::exec));
    correlatePipes(*p);
}

void ProcessSentinel::correlatePipes(const ProcessInfo& p)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // m_feeders holds writers waiting for their reader, and m_readers holds shells waiting for
    // their feeder; both are keyed by pipe inode. Whichever side starts second finds the first.
    const PipeFeeder kind = pipeFeederKind(p);
    if (kind != PipeFeeder::none) {
        // A feeder whose stdout is not a pipe is ignored.
        if (const quint64 pipe = pipeInode(p.stdio[1])) {
            if (auto r = m_readers.constFind(pipe); r != m_readers.constEnd()) {
                report({pipedPayloadFinding(r->proc, p, kind)});
                return;
            }
            m_feeders.insert(pipe, PipeEnd{p, kind, now});
        }
        return;
    }
    // The rule context is built again here, since readsProgramFromStdin needs the catalog check
    // for shells without a shell name.
    if (!readsProgramFromStdin(p, contextFor(p)))
        return;
    const quint64 pipe = pipeInode(p.stdio[0]);
    if (auto f = m_feeders.constFind(pipe); f != m_feeders.constEnd()) {
        report({pipedPayloadFinding(p, f->proc, f->kind)});
        return;
    }
    // The feeder may have started first and be running still: look among
    // the siblings for the one writing into this pipe.
    const QByteArray children = [&] {
        // This file lists the pids of the parent's main-thread children, separated by spaces. At
        // most 64 KiB is read, and an unreadable file gives no siblings.
        QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(p.ppid));
        return file.open(QIODevice::ReadOnly) ? file.read(65536) : QByteArray();
    }();
    for (const QByteArray& s : children.simplified().split(' ')) {
        const qint64 sib = s.toLongLong();
        // Entries that do not parse as pids, and the shell itself, are skipped.
        if (sib <= 0 || sib == p.pid)
            continue;
        auto q = readProcess(sib, false);
        if (q && pipeInode(q->stdio[1]) == pipe) {
            const PipeFeeder k = pipeFeederKind(*q);
            if (k != PipeFeeder::none) {
                report({pipedPayloadFinding(p, *q, k)});
                return;
            }
        }
    }
    // Stored only when no feeder was found, so that a feeder starting later can match it.
    m_readers.insert(pipe, PipeEnd{p, PipeFeeder::none, now});
}

void ProcessSentinel::report(const QList<Finding>& findings)
{
    for (const Finding& f : findings) {
        const QString key = reportKey(f);
        // Anything already reported under the same pid, start time and rule is dropped.
        if (m_reported.contains(key))
            continue;
        // A shell seen by the pipe rule is not reported again by the text
        // rule of its parent, nor the other way round.
        if (f.rule == QLatin1String("piped-payload") && f.pid) {
            // If the parent's own piped-payload finding was already reported, this one is skipped.
            // Example: after "bash -c 'curl x | sh'" (pid 100) is reported, the key
            // "100/parent-piped" suppresses a pipe finding for its child sh with ppid 100.
            if (auto st = readProcessStat(*f.pid); st && m_reported.contains(QStringLiteral("%1/parent-piped").arg(st->ppid)))
                continue;
            // This pid is marked so that its children's piped-payload findings are suppressed in
            // the same way.
            m_reported.insert(QStringLiteral("%1/parent-piped").arg(*f.pid));
        }
        m_reported.insert(key);
        Q_EMIT finding(f);
    }
}

void ProcessSentinel::sweep()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Unmatched pipe ends older than kPipeMemoryMs are dropped from both maps.
    for (auto* map : {&m_feeders, &m_readers}) {
        for (auto it = map->begin(); it != map->end();) {
            if (now - it->seenMs > kPipeMemoryMs)
                it = map->erase(it);
            else
                ++it;
        }
    }
    const QList<qint64> pids = listPids();
    const QSet<qint64> alive(pids.begin(), pids.end());
    for (auto it = m_reported.begin(); it != m_reported.end();) {
        // Every key begins with a pid, including the "parent-piped" markers. Keys of dead pids are
        // dropped, so that a reused pid can be reported again.
        const qint64 pid = it->section(QLatin1Char('/'), 0, 0).toLongLong();
        if (!alive.contains(pid))
            it = m_reported.erase(it);
        else
            ++it;
    }
    for (qint64 pid : pids) {
        // Cheap look first: only a deleted or memory-backed executable, or
        // standard input and output on one socket, is worth the full read.
        const auto st = readProcessStat(pid);
        if (!st || st->kernelThread)
            continue;
        char buf[4096];
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        // The raw link keeps the " (deleted)" and "/memfd:" text that readProcess strips.
        // Reserving one byte keeps n below the size of the buffer.
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
        const QByteArray exe = n > 0 ? QByteArray(buf, int(n)) : QByteArray();
        const bool suspectExe = exe.endsWith(" (deleted)") || exe.startsWith("/memfd:");
        // Processes with neither sign are skipped without the full read. The recheck rules can
        // only fire on these two signs.
        if (!suspectExe && !stdioOnOneSocket(pid))
            continue;
        // The environment is not read, because the recheck rules do not use it.
        auto p = readProcess(pid, false);
        if (!p || (m_watched && !m_watched(*p)))
            continue;
        // Recheck scope runs only the reverse-shell and fileless rules, and report drops any
        // finding already made for this process instance.
        report(processFindings(*p, contextFor(*p), RuleScope::recheck));
    }
}

} // namespace tarnwick::engine
