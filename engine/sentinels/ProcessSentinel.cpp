// SPDX-License-Identifier: MIT
#include "sentinels/ProcessSentinel.h"

#include "model/TerminalDevice.h"

#include "events/BpfEventSource.h"
#include "events/FanotifyHub.h"
#include "events/bpf/tw_events.h"
#include "model/ProcessHandle.h"
#include "io/ByteNames.h"
#include "io/HostPaths.h"
#include "io/SafeFiles.h"
#include "io/UniqueFd.h"
#include "model/SocketTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// capturedFeeders counts a child only if its exec was at most this many milliseconds (10 s) before
// the check and its standard output is a pipe. Older children are skipped.
constexpr qint64 kCapturedWindowMs = 10000;
// The longest a shell fed through a pipe waits for the feeder's exec
// record; it is judged as soon as that arrives.
constexpr qint64 kNeighborBoundMs = 3000;
// On the fallback path, which has no such record to wait for.
constexpr qint64 kNeighborFallbackMs = 60;

// Builds the key report() uses to emit each finding once, as "pid/startTime/rule", with 0 when the
// finding has no pid. For pid 412, start time 9001 and rule "x" the key is "412/9001/x". sweep()
// reads the part before the first slash back as the pid, to drop the keys of ended processes.
QString reportKey(const Finding& f)
{
    return QStringLiteral("%1/%2/%3").arg(f.pid.value_or(0)).arg(f.startTime).arg(f.rule);
}

// Wall-clock milliseconds. The waiting deadlines and the times handed to the process table both
// come from it, so they share one clock.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The link targets of every descriptor of a process.
QList<QByteArray> descriptorLinks(qint64 pid)
{
    QList<QByteArray> out;
    const QByteArray dirPath = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* d = ::opendir(dirPath.constData());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char buf[256];
        // Each entry is read relative to the open folder, skipping "." and "..". A process that is
        // gone or unreadable yields an empty list. A target longer than 256 bytes comes back cut
        // to 256, which is still enough for the "socket:[…]" texts callers compare.
        const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, buf, sizeof buf);
        if (n > 0)
            out << QByteArray(buf, int(n));
    }
    ::closedir(d);
    return out;
}

// The processes with `link` ("pipe:[123]") on descriptor 1 or 2, by a walk
// over /proc: for pipes the table did not see being set up.
QList<qint64> procWritersOf(const QByteArray& link, qint64 except)
{
    QList<qint64> out;
    // Every pid but `except` is looked at. A pid is listed once even when both its output and its
    // error descriptor lead to the pipe, because the inner loop stops at the first match.
    for (qint64 pid : listPids()) {
        if (pid == except)
            continue;
        for (const char* fd : {"1", "2"}) {
            char buf[64];
            const QByteArray path = "/proc/" + QByteArray::number(pid) + "/fd/" + fd;
            const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
            // Comparing the length first keeps a longer link that only starts with the same bytes
            // from matching. The 64-byte buffer holds any "pipe:[inode]" text.
            if (n == link.size() && QByteArrayView(buf, n) == link) {
                out << pid;
                break;
            }
        }
    }
    return out;
}

// What /proc/<pid>/fd/<fd> leads to; nullopt when the process (with that
// start time) or the descriptor is gone.
std::optional<FdTarget> readFdTarget(qint64 pid, quint64 start, int fd)
{
    const QByteArray base = "/proc/" + QByteArray::number(pid);
    // The process folder is opened once, so the link read and the stat below go through the same
    // /proc entry and fail together when the process has ended.
    const UniqueFd dir(::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return std::nullopt;
    const QByteArray name = "fd/" + QByteArray::number(fd);
    char buf[4096];
    const ssize_t n = ::readlinkat(dir.get(), name.constData(), buf, sizeof buf - 1);
    struct stat st{};
    // fstatat without AT_SYMLINK_NOFOLLOW follows the descriptor's link, so `st` describes the
    // file, pipe or socket the descriptor holds, not the link itself.
    if (n <= 0 || ::fstatat(dir.get(), name.constData(), &st, 0) != 0)
        return std::nullopt;
    // The pid may have been reused between the event and this look.
    const auto now = readProcessStat(pid);
    // The start time is checked after the descriptor was read, so a pid reused in between is
    // caught. A start of 0 skips the check.
    if (!now || (start != 0 && now->startTime != start))
        return std::nullopt;
    FdTarget t;
    const QString link = QString::fromUtf8(buf, int(n));
    if (S_ISREG(st.st_mode) && link.startsWith(QLatin1Char('/'))) {
        t.kind = FdTarget::Kind::file;
        // A regular file is marked deleted when it has no links left. Only then is the "
        // (deleted)" suffix (10 characters) cut off, so "/tmp/x (deleted)" becomes "/tmp/x", while
        // a live file whose name really ends that way keeps its name.
        t.deleted = st.st_nlink == 0;
        t.path = t.deleted && link.endsWith(QLatin1String(" (deleted)")) ? link.chopped(10) : link;
        t.id = FileId::of(st);
    } else if (S_ISFIFO(st.st_mode)) {
        t.kind = FdTarget::Kind::pipe;
        t.ino = quint64(st.st_ino);
        // An anonymous pipe's link reads like "pipe:[123]", which does not start with '/', so its
        // path stays empty. A named FIFO keeps its path, and fdWriters tells the two apart by
        // that.
        t.path = link.startsWith(QLatin1Char('/')) ? link : QString();
    } else if (S_ISSOCK(st.st_mode)) {
        t.kind = FdTarget::Kind::socket;
        t.ino = quint64(st.st_ino);
    }
    // A descriptor of none of the three kinds, such as a terminal or a device, still yields a
    // target, with the default kind and no path.
    return t;
}

// The processes with `link` ("socket:[123]") on any descriptor.
QList<qint64> procHoldersOf(const QByteArray& link, qint64 except)
{
    QList<qint64> out;
    // Unlike procWritersOf, every descriptor of each process is compared, since a socket end may
    // sit on any number. Each pid is listed once.
    for (qint64 pid : listPids()) {
        if (pid == except)
            continue;
        for (const QByteArray& l : descriptorLinks(pid)) {
            if (l == link) {
                out << pid;
                break;
            }
        }
    }
    return out;
}

StdioFacts ttyChannelOf(int ptsIndex)
{
    // A terminal channel built from a pts index alone, using the device numbers the terminal
    // helper gives for it. It can then be matched through channel() against other processes'
    // descriptors in the table.
    StdioFacts f;
    f.kind = StdioFacts::Kind::tty;
    const auto device = terminaldevice::ptsDevice(ptsIndex);
    f.major = device.major;
    f.minor = device.minor;
    return f;
}

} // namespace

ProcessSentinel::ProcessSentinel(Options options, WatchFn watched, std::shared_ptr<ExeCatalog> catalog,
                                 std::shared_ptr<ProcessTable> table, QObject* parent)
    : QObject(parent), m_opt(options), m_watched(std::move(watched)), m_catalog(std::move(catalog)),
      m_table(table ? std::move(table) : std::make_shared<ProcessTable>())
{
    // Registering Finding lets the finding signal carry it through queued connections between
    // threads.
    qRegisterMetaType<tarnwick::engine::Finding>();
    connect(&m_pollTimer, &QTimer::timeout, this, &ProcessSentinel::poll);
    connect(&m_sweepTimer, &QTimer::timeout, this, &ProcessSentinel::sweep);
    // Fires once, 250 ms after a connection arms it, to recheck the shells that read commands from
    // a channel.
    m_channelTimer.setSingleShot(true);
    m_channelTimer.setInterval(250);
    connect(&m_channelTimer, &QTimer::timeout, this, &ProcessSentinel::recheckChannelShells);
    // While shells wait for their neighbours this timer runs every 20 ms and pulls in pending
    // records first. Without BPF it only checks deadlines, because no exec records of the
    // neighbours will arrive.
    m_waitTimer.setInterval(20);
    connect(&m_waitTimer, &QTimer::timeout, this, [this] {
        drain();
        judgeWaiting(m_events != ProcEvents::bpf);
    });
}

ProcessSentinel::~ProcessSentinel()
{
    // The notifier is destroyed before its descriptor is closed, and the BPF source is dropped
    // early too; both were wired to call back into this object.
    m_notifier.reset();
    m_bpf.reset();
    if (m_nlFd >= 0)
        ::close(m_nlFd);
}

std::optional<InetPeer> ProcessSentinel::inetPeer(qint64 pid, quint64 inode)
{
    // Searches the socket table read for `pid` for the socket with this inode. A listening socket,
    // or one with no remote port, has no peer and yields nullopt.
    const QList<SocketEntry> table = readSockets(pid, true);
    for (const SocketEntry& e : table) {
        if (e.inode != inode)
            continue;
        if (e.remotePort == 0 || e.state == kTcpListen)
            return std::nullopt;
        InetPeer peer;
        const QString addr = e.remoteAddr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(e.remoteAddr)
                                                                      : e.remoteAddr;
        peer.text = QStringLiteral("%1:%2").arg(addr).arg(e.remotePort);
        // The connection counts as inbound when a listening socket in the same table has the same
        // local port, meaning it was accepted on a port this host serves.
        for (const SocketEntry& l : table)
            peer.inbound = peer.inbound || (l.state == kTcpListen && l.localPort == e.localPort);
        return peer;
    }
    return std::nullopt;
}

bool ProcessSentinel::openNetlink()
{
    // The socket is non-blocking so readNetlink can read until the queue is empty. It is
    // close-on-exec so programs started later do not inherit it.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd < 0) {
        m_degraded = QStringLiteral("the process connector is unavailable (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Room for bursts of starts; a root engine may exceed the system limit.
    const int rcv = 4 * 1024 * 1024;
    // SO_RCVBUFFORCE can go past the system ceiling but needs administrator rights. When it is
    // refused, SO_RCVBUF asks for the same size, and the kernel caps that at the ceiling.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);

    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    addr.nl_pid = 0; // let the kernel pick a unique port id
    // Binding to the process connector's group subscribes to its multicast. From here on, each
    // failure records the reason in m_degraded, closes the socket and returns false, so m_nlFd
    // stays negative.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        m_degraded = QStringLiteral("joining the process connector needs administrator rights (%1)")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }

    // nlmsghdr, then cn_msg, then the listen operation, packed back to back.
    alignas(nlmsghdr) char msg[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* nl = reinterpret_cast<nlmsghdr*>(msg);
    // The length covers the netlink header, the connector message and the operation. The send
    // below must write exactly that many bytes, or the subscription counts as refused.
    nl->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    nl->nlmsg_type = NLMSG_DONE;
    auto* cn = static_cast<cn_msg*>(NLMSG_DATA(nl));
    cn->id.idx = CN_IDX_PROC;
    cn->id.val = CN_VAL_PROC;
    cn->len = sizeof(proc_cn_mcast_op);
    // PROC_CN_MCAST_LISTEN asks the kernel to start sending fork, exec and exit records to this
    // socket.
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(cn->data, &op, sizeof op);
    if (::send(fd, msg, nl->nlmsg_len, 0) != ssize_t(nl->nlmsg_len)) {
        m_degraded = QStringLiteral("the process connector refused to listen (%1)")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return false;
    }
    // The descriptor is kept and watched for reading only after the subscription succeeded.
    m_nlFd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ProcessSentinel::readNetlink);
    return true;
}

void ProcessSentinel::start()
{
    QString bpfWhy;
    // BPF is tried only when it is enabled and the source is left to automatic choice. If the BPF
    // source fails to open it is dropped, and its reason stays in bpfWhy.
    if (m_opt.bpf && m_opt.source == ProcSource::automatic) {
        m_bpf = std::make_unique<BpfEventSource>([this](const KernelEvent& ev) { onKernel(ev); }, this);
        m_bpf->setEarlyLook([this](const KernelEvent& ev) { earlyLook(ev); });
        if (m_bpf->open(&bpfWhy)) {
            m_events = ProcEvents::bpf;
            // The secret files' list and the folder marks go to the kernel side as soon as it is
            // loaded, so opens and shared mappings are marked from the start.
            refreshSecrets();
        } else {
            m_bpf.reset();
        }
    }
    if (m_events != ProcEvents::bpf) {
        // Without BPF the process connector comes next, unless polling was asked for. If the
        // connector cannot be joined, /proc is polled instead.
        if (m_opt.source != ProcSource::poll && openNetlink())
            m_events = ProcEvents::netlink;
        else
            m_events = ProcEvents::poll;
        // When BPF failed, its reason leads m_degraded and the connector's reason, if any,
        // follows. BPF reason "x" with connector reason "y" gives "…loaded: x; y".
        if (!bpfWhy.isEmpty()) {
            const QString lesser = m_degraded;
            m_degraded = QStringLiteral("the kernel event programs (BPF) could not be loaded: %1").arg(bpfWhy);
            if (!lesser.isEmpty())
                m_degraded += QStringLiteral("; %1").arg(lesser);
        }
    }
    // What runs already is looked at once, as if it had just started, right
    // after the caller has announced the start.
    QTimer::singleShot(0, this, [this] {
        for (qint64 pid : listPids())
            inspect(pid);
    });
    // Only the polling path needs the poll timer; the sweep runs on every path.
    if (m_events == ProcEvents::poll)
        m_pollTimer.start(m_opt.pollMs);
    m_sweepTimer.start(m_opt.sweepMs);
}

QString ProcessSentinel::missingParts() const
{
    // Without a BPF source there are no missing parts to report. With one, the source's own list
    // is followed by the secret files' list when the kernel side refused it, joined by ", ".
    if (!m_bpf)
        return {};
    QString parts = m_bpf->missingParts();
    if (!m_secretsWhy.isEmpty())
        parts += (parts.isEmpty() ? QString() : QStringLiteral(", "))
               + QStringLiteral("the secret files' list (%1)").arg(m_secretsWhy);
    return parts;
}

std::optional<quint64> ProcessSentinel::lostEvents(QString* why) const
{
    // Without BPF nothing can be lost this way, so the count is 0 rather than unknown.
    return m_bpf ? m_bpf->lost(why) : std::optional<quint64>(0);
}

void ProcessSentinel::drain()
{
    // Reads whatever is queued from the active sources now instead of waiting for the event loop.
    // The wait timer calls this before judging waiting shells.
    if (m_bpf)
        m_bpf->drain();
    if (m_nlFd >= 0)
        readNetlink();
}

void ProcessSentinel::onKernel(const KernelEvent& ev)
{
    const qint64 now = nowMs();
    // Each record kind goes to its own handler. Records other than a start, fork or exit mostly
    // become a ProcessAct that the rules judge through onAct.
    if (const auto* p = std::get_if<ProcessInfo>(&ev)) {
        onExec(*p);
    } else if (const auto* f = std::get_if<KernelFork>(&ev)) {
        // The parent's credentials, as the child holds them from the fork.
        checkCredsAtRecord(f->ppid, 0, f->uid, QStringLiteral("when it forked"));
        // The credentials are checked before the table learns of the fork, against the parent's
        // entry looked up with start time 0.
        m_table->fork(f->pid, f->ppid, f->start, f->fds, now);
    } else if (const auto* x = std::get_if<KernelExit>(&ev)) {
        // The credentials are checked before the exit is recorded, while the table can still find
        // the entry.
        checkCredsAtRecord(x->pid, x->start, x->uid, QStringLiteral("when it ended"));
        m_table->exit(x->pid, x->start, now);
    } else if (const auto* s = std::get_if<KernelStdio>(&ev)) {
        // The table is updated first, so the evaluation sees the new standard descriptor. A new
        // output or error descriptor (fd above 0) may now feed other processes, so their readers
        // are judged again too.
        m_table->setStdio(s->pid, s->start, s->fd, s->facts);
        const ProcessTable::Entry* e = m_table->find(s->pid, s->start);
        if (e && isWatched(e->info)) {
            const ProcessInfo info = e->info;
            evaluate(info, RuleTrigger::stdio);
            if (s->fd > 0)
                checkReadersFedBy(info);
        }
    } else if (const auto* c = std::get_if<KernelConnect>(&ev)) {
        onConnect(*c);
    } else if (const auto* m = std::get_if<KernelMemfd>(&ev)) {
        // The entry is looked up before memfdCreated, so the record keeps the executable the
        // process ran when it made the memfd, or an empty path if that is unknown.
        const ProcessTable::Entry* e = m_table->find(m->pid, m->start);
        m_table->memfdCreated(m->pid, m->start,
                              ProcessTable::Memfd{m->name, m->creatorExe, e ? e->info.exe : QString(), now});
    } else if (const auto* c = std::get_if<KernelSockClose>(&ev)) {
        m_table->socketClosed(c->socketIno);
    } else if (const auto* a = std::get_if<KernelAccess>(&ev)) {
        ProcessAct act;
        act.kind = ProcessAct::Kind::memoryAccess;
        act.targetPid = a->target;
        act.target = processOf(a->target, a->targetStart);
        // The system calls' tracepoints know only the target's pid.
        act.targetUid = a->targetUid != uid_t(-1) ? a->targetUid : act.target ? act.target->uid : uid_t(-1);
        act.throughFile = a->throughFile;
        // Refused by a permission check; a request that got past it and
        // failed later (a bad address) still reached the other process.
        act.refused = a->ret == -EPERM || a->ret == -EACCES;
        // The error is kept as a positive errno: a return of -EPERM is stored as EPERM.
        act.error = -a->ret;
        onAct(a->pid, a->start, a->uid, a->comm, act);
    } else if (const auto* mod = std::get_if<KernelModule>(&ev)) {
        ProcessAct act;
        act.kind = ProcessAct::Kind::moduleLoad;
        act.refused = mod->ret != 0;
        act.error = int(-mod->ret);
        // A module loaded from a descriptor is named by device and inode, as "file <dev>:<ino>". A
        // descriptor that is not a file gets a fixed text instead.
        if (mod->fromFile)
            act.path = mod->file.valid() ? QStringLiteral("file %1:%2").arg(mod->file.dev).arg(mod->file.ino)
                                         : QStringLiteral("(a descriptor that is no file)");
        onAct(mod->pid, mod->start, mod->uid, QString(), act);
    } else if (const auto* u = std::get_if<KernelUserns>(&ev)) {
        ProcessAct act;
        act.kind = ProcessAct::Kind::userNamespace;
        onAct(u->pid, u->start, u->uid, QString(), act);
    } else if (const auto* so = std::get_if<KernelSecretOpen>(&ev)) {
        onSecretOpen(*so);
    } else if (const auto* fc = std::get_if<KernelFileCaps>(&ev)) {
        ProcessAct act;
        act.kind = ProcessAct::Kind::fileCapability;
        act.path = fc->path;
        act.capsValid = fc->caps.valid;
        act.capsPermitted = fc->caps.permitted;
        act.capsInheritable = fc->caps.inheritable;
        act.capsEffective = fc->caps.effective;
        onAct(fc->pid, fc->start, fc->uid, QString(), act);
    } else if (const auto* sm = std::get_if<KernelSharedMap>(&ev)) {
        onSharedMap(*sm);
    } else if (const auto* cr = std::get_if<KernelCreds>(&ev)) {
        onCreds(*cr);
    } else if (const auto* fl = std::get_if<KernelInodeFlags>(&ev)) {
        ProcessAct act;
        act.kind = ProcessAct::Kind::fileFlags;
        act.path = fl->path;
        act.immutable = fl->immutable();
        act.appendOnly = fl->appendOnly();
        onAct(fl->pid, fl->start, fl->uid, QString(), act);
    }
    // After a start or an end, a waiting shell's neighbours may have settled, so waiting shells
    // are judged on that as well as on their deadlines.
    if (!m_waiting.isEmpty()
        && (std::holds_alternative<ProcessInfo>(ev) || std::holds_alternative<KernelExit>(ev)))
        judgeWaiting(false);
}

namespace {

// Set-uid or set-gid and root's, or carrying file capabilities: a program
// whose start may rightly raise its rights.
bool privilegedProgram(const ProcessInfo& p)
{
    // A set-uid or set-gid program counts only when root owns the file. Mode 04755 owned by uid 0
    // counts; the same mode owned by uid 1000 does not.
    if ((p.exeMode & (S_ISUID | S_ISGID)) && p.exeUid == 0)
        return true;
    // A deleted, memfd-backed or unnamed image cannot be looked up by path. Its file capabilities
    // are not checked, and it counts as not privileged.
    if (p.exe.isEmpty() || p.memfd || p.exeDeleted)
        return false;
    // getxattr with a null buffer returns the attribute's size. Any positive size means the file
    // carries capabilities; an error (-1) or an empty attribute does not.
    return ::getxattr(bytenames::toBytes(p.exe).constData(), "security.capability", nullptr, 0) > 0;
}

QString credsCallName(int call)
{
    // The kernel side numbers the calls from 1. Index 0 and anything past the table give an empty
    // name: 3 gives "setresuid", 8 gives "".
    static const char* const names[] = {"", "setuid", "setreuid", "setresuid", "setgid", "setregid", "setresgid", "capset"};
    return call > 0 && size_t(call) < std::size(names) ? QString::fromLatin1(names[call]) : QString();
}

} // namespace

void ProcessSentinel::refreshSecrets()
{
    // Only the BPF source can use inode marks, so without it nothing is resolved.
    if (!m_bpf)
        return;
    // `found` maps an inode number to every secret file with that number, since files on several
    // devices may share one. `marks` maps it to the bits sent to the kernel side.
    QHash<quint64, QList<SecretFile>> found;
    QHash<quint64, quint8> marks;
    for (const SecretFile& f : resolveSecretFiles(m_opt.rootPrefix, m_opt.secretPatterns)) {
        found[f.id.ino] << f;
        marks[f.id.ino] |= TW_INODE_SECRET;
    }
    // The folders whose files' writable shared mappings are looked at: the
    // start-up places and the system's program and library folders. Links
    // are not followed below a home.
    m_persist = persistenceLocations(m_opt.rootPrefix, userHomes(m_opt.rootPrefix));
    auto markFolder = [&](const QString& dir, bool follow) {
        struct stat st{};
        const QByteArray b = bytenames::toBytes(dir);
        if ((follow ? ::stat(b.constData(), &st) : ::lstat(b.constData(), &st)) == 0 && S_ISDIR(st.st_mode))
            marks[quint64(st.st_ino)] |= TW_INODE_FOLDER;
    };
    for (const PersistLocation& loc : std::as_const(m_persist)) {
        if (!loc.folder) {
            // A single-file place marks the folder that holds it. Below a home the folder is
            // looked at with lstat, so a symlinked folder there is not marked.
            markFolder(loc.path.left(loc.path.lastIndexOf(QLatin1Char('/'))), !loc.inHome);
            continue;
        }
        markFolder(loc.path, !loc.inHome);
        // A place with depth 1 also marks each real sub-folder, never through a symlink.
        if (loc.depth > 0) {
            const QDir d(loc.path);
            for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden))
                markFolder(loc.path + QLatin1Char('/') + sub, false);
        }
    }
    // The program and library folders are resolved under the root prefix and followed even when
    // they are symlinks.
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib64", "/usr/libexec", "/usr/local/bin",
                            "/usr/local/sbin", "/usr/local/lib", "/bin", "/sbin", "/lib", "/lib64"})
        markFolder(underRoot(m_opt.rootPrefix, QString::fromLatin1(dir)), true);
    const QString usrLib = underRoot(m_opt.rootPrefix, QStringLiteral("/usr/lib"));
    // Multiarch folders under /usr/lib, named like "x86_64-linux-gnu", are marked as well.
    for (const QString& triplet : QDir(usrLib).entryList({QStringLiteral("*-linux-gnu*")}, QDir::Dirs | QDir::NoDotAndDotDot))
        markFolder(usrLib + QLatin1Char('/') + triplet, true);
    // When the marks are unchanged, the kernel side is not written again. m_secrets is still
    // refreshed, in case the paths or kinds behind the same inodes changed.
    if (marks == m_marks) {
        m_secrets = std::move(found);
        return;
    }
    // Tried again at the next sweep when the kernel side refuses the list;
    // said meanwhile among the missing parts.
    if (!m_bpf->setInodeMarks(marks, &m_secretsWhy))
        return;
    m_secretsWhy.clear();
    m_marks = std::move(marks);
    m_secrets = std::move(found);
}

const SecretFile* ProcessSentinel::secretOf(const FileId& file, const QString& path) const
{
    // The kernel side knows inodes only: the device must agree, or (where
    // a file system shows stat another device number than the kernel's
    // own) the path.
    const auto it = m_secrets.constFind(file.ino);
    // Only inodes in the current list are known. An inode the kernel marked but the list no longer
    // holds gives nullptr.
    if (it == m_secrets.constEnd())
        return nullptr;
    for (const SecretFile& f : *it) {
        // A match needs either the same device and inode or the same path, so one inode number
        // shared by files on different devices is not mixed up.
        if (f.id == file || f.path == path)
            return &f;
    }
    return nullptr;
}

void ProcessSentinel::onSecretOpen(const KernelSecretOpen& o)
{
    const SecretFile* match = secretOf(o.file, o.path);
    // Opens of files missing from the current list produce no act, even when the kernel side
    // marked the inode.
    if (!match)
        return;
    ProcessAct act;
    act.kind = ProcessAct::Kind::secretRead;
    act.path = o.path;
    act.secretKind = match->kind;
    act.fileOwner = o.fileUid;
    act.systemSecret = match->system;
    onAct(o.pid, o.start, o.uid, o.comm, act);
}

void ProcessSentinel::onSharedMap(const KernelSharedMap& m)
{
    ProcessAct act;
    act.kind = ProcessAct::Kind::sharedWriteMap;
    act.path = m.path;
    act.fileOwner = m.fileUid;
    // The secret lookup runs only when the kernel flagged the mapped file's inode.
    if (const SecretFile* s = m.secretMark ? secretOf(m.file, m.path) : nullptr)
        act.secretKind = s->kind;
    for (const PersistLocation& loc : std::as_const(m_persist)) {
        // A folder place takes any path inside it but not the folder itself; a file place needs
        // the exact path. The first place that matches names the act.
        const bool hit = loc.folder ? pathWithin(m.path, loc.path) && m.path != loc.path : m.path == loc.path;
        if (hit) {
            act.persistence = persistPlaceName(loc.kind, m.path);
            break;
        }
    }
    QString rel = m.path;
    // The root prefix is cut off so system paths are judged as the host sees them. With prefix
    // "/mnt/r", "/mnt/r/usr/bin/x" is judged as "/usr/bin/x".
    if (!m_opt.rootPrefix.isEmpty() && pathWithin(m.path, m_opt.rootPrefix))
        rel = m.path.mid(m_opt.rootPrefix.size());
    act.systemFile = isSystemPath(rel);
    // A program or library by its first bytes (an ELF image or a #! script),
    // read from the same file the record names (by inode), whatever the
    // path leads to now.
    // The name is looked up without opening what it leads to (a device or
    // a FIFO put there since); only the regular file of the record's inode
    // is opened, through that handle.
    if ((m.fileMode & 0111) || act.systemFile) {
        // Looked at only when the file has an execute bit or lies in a system folder. The handle
        // must be a regular file with the record's inode, otherwise act.program stays false.
        const int pathFd = ::open(bytenames::toBytes(m.path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st{};
        if (pathFd >= 0 && ::fstat(pathFd, &st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_ino) == m.file.ino) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(pathFd);
            // Reopening through /proc/self/fd reads the very inode the O_PATH handle holds.
            // O_NONBLOCK and O_NOCTTY keep the open from stalling or taking a terminal.
            const int fd = ::open(self.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            char head[4] = {};
            // "#!" needs at least two bytes. The buffer starts zeroed, so a two- or three-byte
            // read can never match the four-byte ELF magic.
            if (fd >= 0 && ::read(fd, head, sizeof head) >= 2)
                act.program = std::memcmp(head, "\x7f" "ELF", 4) == 0 || (head[0] == '#' && head[1] == '!');
            if (fd >= 0)
                ::close(fd);
        }
        if (pathFd >= 0)
            ::close(pathFd);
    }
    onAct(m.pid, m.start, m.uid, m.comm, act);
}

void ProcessSentinel::onCreds(const KernelCreds& c)
{
    ProcessAct act;
    act.kind = ProcessAct::Kind::credentialGain;
    act.oldUid = c.oldUid;
    act.oldEuid = c.oldEuid;
    act.oldGid = c.oldGid;
    act.oldEgid = c.oldEgid;
    act.newUid = c.newUid;
    act.newEuid = c.newEuid;
    act.newGid = c.newGid;
    act.newEgid = c.newEgid;
    act.oldCaps = c.oldCaps;
    act.newCaps = c.newCaps;
    act.call = credsCallName(c.call);
    // privilegedExec is set only when the process can be found; otherwise it keeps its default.
    if (const auto who = processOf(c.pid, c.start))
        act.privilegedExec = privilegedProgram(*who);
    // The record's old uid is passed, so a process the table never saw is attributed to the user
    // it was before the change.
    onAct(c.pid, c.start, c.oldUid, c.comm, act);
}

void ProcessSentinel::checkCredsAtExec(const ProcessInfo& p)
{
    // Only kernel-sourced starts of watched processes now running as uid 0 are checked. onExec
    // calls this before the table records the exec, so `before` still holds the image that ran
    // until now.
    if (!p.fromKernel || p.uid != 0 || !isWatched(p))
        return;
    const ProcessTable::Entry* before = m_table->find(p.pid, p.startTime);
    const ProcessTable::Entry* parent = m_table->find(p.ppid);
    auto act = credentialGainAtExec(p, before ? &before->info : nullptr, parent ? &parent->info : nullptr,
                                    privilegedProgram);
    if (!act)
        return;
    // The call name says where the gain was seen, for example "when it started /usr/bin/su".
    act->call = QStringLiteral("when it started %1").arg(p.exe);
    RuleContext ctx = context(p, RuleTrigger::act);
    ctx.act = act;
    report(processFindings(p, ctx));
}

void ProcessSentinel::checkCredsAtRecord(qint64 pid, quint64 start, uid_t uid, const QString& seen)
{
    // Only records whose process holds uid 0 are checked. Fork records pass start time 0, so any
    // entry with that pid is taken.
    if (uid != 0)
        return;
    const ProcessTable::Entry* e = m_table->find(pid, start);
    if (!e || !isWatched(e->info))
        return;
    const ProcessTable::Entry* parent = m_table->find(e->info.ppid);
    auto act = credentialGainSeen(&e->info, uid, parent ? &parent->info : nullptr, privilegedProgram);
    if (!act)
        return;
    act->call = seen;
    const ProcessInfo who = e->info;
    RuleContext ctx = context(who, RuleTrigger::act);
    ctx.act = act;
    report(processFindings(who, ctx));
}

void ProcessSentinel::onAct(qint64 pid, quint64 start, uid_t uid, const QString& comm, const ProcessAct& act)
{
    auto who = processOf(pid, start);
    if (!who) {
        // Gone already, and never seen by the table: what the record says.
        who = ProcessInfo{};
        // The substitute carries only what the record gives: pid, start time, uid and command
        // name. isWatched then judges it like any other process.
        who->pid = pid;
        who->startTime = start;
        who->uid = uid;
        who->comm = comm;
    }
    if (!isWatched(*who))
        return;
    RuleContext ctx = context(*who, RuleTrigger::act);
    ctx.act = act;
    report(processFindings(*who, ctx));
}

void ProcessSentinel::judgeWaiting(bool deadlineOnly)
{
    const qint64 now = nowMs();
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const ProcessTable::Entry* e = m_table->find(it->pid, it->start);
        // A shell is judged once its deadline has passed, or, unless only deadlines count, once
        // its neighbours have settled. Otherwise it keeps waiting.
        const bool due = now >= it->deadlineMs;
        if (!due && (deadlineOnly || !neighborsSettled(it->pid, it->start))) {
            ++it;
            continue;
        }
        // The table's current view is preferred, since the standard descriptors may have been
        // filled in meanwhile. If the entry is gone, the view taken when the shell was queued is
        // used.
        const ProcessInfo info = e ? e->info : it->info;
        // The shell is removed before it is evaluated, so it is judged only once.
        it = m_waiting.erase(it);
        evaluate(info, RuleTrigger::exec);
    }
    // With nobody waiting, the 20 ms timer stops; onExec starts it again for the next shell.
    if (m_waiting.isEmpty())
        m_waitTimer.stop();
}

bool ProcessSentinel::neighborsSettled(qint64 pid, quint64 start) const
{
    const ProcessTable::Entry* self = m_table->find(pid, start);
    // With no table entry there is nothing to wait for, so the shell counts as settled.
    if (!self)
        return true;
    // The programs at the other end of its input (forked beside it, their
    // pipe known from the fork record) and the ones it forked itself before
    // its exec (a process substitution's writer) have replaced their
    // images, or ended: their records are in.
    for (const ProcessTable::Entry* child : m_table->childrenOf(pid, start)) {
        if (child->alive && child->inherited)
            return false;
    }
    const QString ch = self->info.fds[0].channel();
    if (!ch.isEmpty()) {
        // 0b110 is the mask writersOf uses for a channel's writers. Any other process on the
        // shell's input that is alive and still flagged inherited keeps the shell waiting.
        for (const ProcessTable::Entry* w : m_table->onChannel(ch, 0b110)) {
            if (w->info.pid != pid && w->alive && w->inherited)
                return false;
        }
    }
    return true;
}

void ProcessSentinel::earlyLook(const KernelEvent& ev)
{
    const auto* p = std::get_if<ProcessInfo>(&ev);
    if (!p)
        return;
    // Only starts that name their script by a descriptor are looked at. The target is read at this
    // point, before a short script can finish and close it.
    const auto script = scriptArgument(*p);
    const auto fd = script ? scriptDescriptor(*p, *script) : std::nullopt;
    if (!fd)
        return;
    const auto t = readFdTarget(p->pid, p->startTime, *fd);
    if (!t)
        return;
    // The mutex guards m_earlyScriptFds, which onExec reads and erases from.
    const std::lock_guard lock(m_earlyMutex);
    constexpr qsizetype kMaxEarly = 1024;
    // When 1024 entries have piled up, all are dropped at once, which bounds memory. onExec then
    // reads the descriptor itself.
    if (m_earlyScriptFds.size() >= kMaxEarly)
        m_earlyScriptFds.clear();
    m_earlyScriptFds.insert(QStringLiteral("%1/%2/%3").arg(p->pid).arg(p->startTime).arg(*fd), *t);
}

void ProcessSentinel::onExec(const ProcessInfo& p)
{
    // Credentials are checked before the table records the exec, so the table still shows the
    // previous image. The table is updated before the watch check, so every process is tracked,
    // watched or not.
    checkCredsAtExec(p);
    m_table->exec(p, nowMs());
    if (!isWatched(p))
        return;
    // A script named by its descriptor: what that descriptor is, read when
    // the start was taken in (or now), before a short script is done with it.
    if (const auto script = scriptArgument(p)) {
        if (const auto fd = scriptDescriptor(p, *script)) {
            // The key has the form "pid/start/fd", for example "412/9001/63", the same form
            // earlyLook and fdTargetOf use.
            const QString key = QStringLiteral("%1/%2/%3").arg(p.pid).arg(p.startTime).arg(*fd);
            std::optional<FdTarget> early;
            {
                const std::lock_guard lock(m_earlyMutex);
                if (const auto it = m_earlyScriptFds.constFind(key); it != m_earlyScriptFds.constEnd()) {
                    early = *it;
                    m_earlyScriptFds.erase(it);
                }
            }
            // The early target wins. Without it the descriptor is read now, which fails if the
            // process has already closed it.
            if (const auto t = early ? early : readFdTarget(p.pid, p.startTime, *fd)) {
                constexpr qsizetype kMaxScriptFds = 1024;
                // Like the early map, this one is emptied whole at 1024 entries. sweep also drops
                // the entries of ended processes.
                if (m_scriptFds.size() >= kMaxScriptFds)
                    m_scriptFds.clear();
                m_scriptFds.insert(QStringLiteral("%1/%2/%3").arg(p.pid).arg(p.startTime).arg(*fd), *t);
            }
        }
    }
    // Every watched start is announced before it is judged, including shells that then go on to
    // wait.
    Q_EMIT executed(p);
    if (!waitsForNeighbors(p)) {
        evaluate(p, RuleTrigger::exec);
        return;
    }
    // A shell reading from a pipe may start before the program at the
    // pipe's other end has replaced itself with its own image (both come
    // from one fork a moment apart): judged once the kernel has told that
    // exec (or exit), or at the latest after a bound, on what is known
    // then. On the fallback path nothing reports those, so it waits for
    // the bound only when a neighbour is still a bare fork.
    m_waiting.append(Waiting{p.pid, p.startTime, p, nowMs() + kNeighborBoundMs});
    // With BPF, a shell whose neighbours have already settled is judged at once rather than on the
    // timer.
    if (m_events == ProcEvents::bpf && neighborsSettled(p.pid, p.startTime)) {
        judgeWaiting(false);
        return;
    }
    if (m_events != ProcEvents::bpf) {
        // /proc and the connector give no fork records for the table to
        // wait on: a short look later, as before.
        m_waiting.last().deadlineMs = nowMs() + kNeighborFallbackMs;
    }
    if (!m_waitTimer.isActive())
        m_waitTimer.start();
}

bool ProcessSentinel::waitsForNeighbors(const ProcessInfo& p) const
{
    RuleContext ctx;
    // Only the catalog's roles are supplied, which is what isShellLike needs to tell a shell.
    if (m_catalog)
        ctx.codeRoles = [this](const ProcessInfo& q) { return m_catalog->codeRoles(q.exeId, q.exeSize, nullptr); };
    if (!isShellLike(p, ctx))
        return false;
    // A shell reading from a pipe or FIFO waits. So does one running a script named like
    // "/dev/fd/63" or "/proc/…", as a process substitution gives.
    const auto kind = p.fds[0].kind;
    if (kind == StdioFacts::Kind::pipe || kind == StdioFacts::Kind::fifo)
        return true;
    const auto script = scriptArgument(p);
    return script && (script->startsWith(QLatin1String("/dev/fd/")) || script->startsWith(QLatin1String("/proc/")));
}

bool ProcessSentinel::peerCounts(const QString& addr) const
{
    // Loopback peers count only when local peers are asked for.
    return m_opt.reportLocalPeers || !isLoopbackPeer(addr);
}

void ProcessSentinel::onConnect(const KernelConnect& c)
{
    ProcessTable::Link link;
    link.text = c.text();
    link.addr = c.addr;
    link.port = c.port;
    link.udp = c.udp;
    link.socketIno = c.socketIno;
    link.atMs = nowMs();
    // The link goes into the table for every connect, watched or not, so remoteLinkOf can find it
    // later.
    m_table->connected(c.pid, c.start, link);
    const auto owner = processOf(c.pid, c.start);
    ProcessInfo who;
    if (owner) {
        who = *owner;
    } else {
        who.pid = c.pid;
        who.startTime = c.start;
        who.comm = c.comm;
        who.uid = c.uid;
    }
    // connectionMade is emitted for every connect. When neither the table nor /proc knows the
    // owner, the process is built from the record.
    Q_EMIT connectionMade(c, who);
    // Rules run only for a known, watched owner with a peer that counts. The peer is passed as
    // outbound.
    if (!owner || !isWatched(*owner) || !peerCounts(c.addr))
        return;
    evaluate(*owner, RuleTrigger::connect, InetPeer{link.text, false});
    checkReadersFedBy(*owner);
    // Shells reading commands from a channel are looked at again 250 ms later, since this
    // connection may be what now feeds one of them.
    if (!m_channelShells.isEmpty() && !m_channelTimer.isActive())
        m_channelTimer.start();
}

void ProcessSentinel::watchDeletions(const std::shared_ptr<FanotifyHub>& hub)
{
    // With a null hub, deletions are not watched.
    if (hub)
        connect(hub.get(), &FanotifyHub::event, this, &ProcessSentinel::onFileEvent);
}

void ProcessSentinel::onFileEvent(const FanEvent& e)
{
    // Only deletions of files count; folders are skipped.
    if (!(e.mask & FAN_DELETE) || (e.mask & FAN_ONDIR))
        return;
    const QString path = e.dir + QLatin1Char('/') + e.name;
    // Each process still running the deleted image is judged again on a copy flagged exeDeleted.
    // The table's own entry is left as it was.
    for (const ProcessTable::Entry* r : m_table->runningImage(path)) {
        ProcessInfo info = r->info;
        info.exeDeleted = true;
        if (isWatched(info))
            evaluate(info, RuleTrigger::recheck);
    }
}

void ProcessSentinel::connectionSeen(const ProcessInfo& owner, const InetPeer& peer)
{
    // The same tail as onConnect, for connections found by other means, with the peer as given.
    if (!isWatched(owner))
        return;
    evaluate(owner, RuleTrigger::connect, peer);
    checkReadersFedBy(owner);
    if (!m_channelShells.isEmpty() && !m_channelTimer.isActive())
        m_channelTimer.start();
}

void ProcessSentinel::checkReadersFedBy(const ProcessInfo& writer)
{
    // Readers matter only when the writer talks to a remote peer; otherwise nothing is done.
    if (!remoteLinkOf(writer))
        return;
    QList<StdioFacts> channels;
    // Only standard output (1) and standard error (2) count as channels the writer feeds.
    for (size_t fd = 1; fd < 3; ++fd) {
        if (!writer.fds[fd].channel().isEmpty())
            channels << writer.fds[fd];
    }
    // Pty relays are scripts and relays (python's pty module, socat):
    // only their descriptors are searched for a terminal's master side.
    const RuleContext ctx = context(writer, RuleTrigger::neighbor);
    const ExeRoles roles = codeRolesOf(writer, ctx);
    if (roles & (roleBit(ExeRole::shell) | roleBit(ExeRole::interpreter) | roleBit(ExeRole::relay))) {
        // For shells, interpreters and relays, each pty master they hold adds the terminal on its
        // other side as a fed channel.
        for (int index : PtyMasters::mastersHeldBy(writer.pid))
            channels << ttyChannelOf(index);
    }
    if (channels.isEmpty())
        return;
    QSet<qint64> seen;
    for (const StdioFacts& ch : std::as_const(channels)) {
        // 0b001 picks the processes holding the channel as standard input. Each reader that is
        // alive and watched, and is not the writer, is judged again once per pid.
        for (const ProcessTable::Entry* r : m_table->onChannel(ch.channel(), 0b001)) {
            if (!r->alive || r->info.pid == writer.pid || seen.contains(r->info.pid) || !isWatched(r->info))
                continue;
            seen.insert(r->info.pid);
            const ProcessInfo reader = r->info;
            evaluate(reader, RuleTrigger::neighbor);
        }
    }
}

void ProcessSentinel::readNetlink()
{
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        ssize_t n = ::recv(m_nlFd, buf, sizeof buf, 0);
        // EINTR retries, and ENOBUFS catches up through poll() before reading on. Any other error,
        // EAGAIN included, ends the read until the notifier fires again.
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
        // NLMSG_NEXT shrinks n as it steps, so NLMSG_OK stops at the end of this datagram.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_NOOP)
                continue;
            const auto* cn = static_cast<const cn_msg*>(NLMSG_DATA(h));
            // Anything that is not a process connector record, or is too short to hold a
            // proc_event, is skipped.
            if (cn->id.idx != CN_IDX_PROC || cn->id.val != CN_VAL_PROC || cn->len < sizeof(proc_event))
                continue;
            proc_event ev;
            // Copied into an aligned local rather than read in place from the message buffer.
            std::memcpy(&ev, cn->data, sizeof ev);
            if (ev.what == proc_event::PROC_EVENT_EXEC) {
                // On exec, the whole process is inspected by its thread-group id.
                inspect(ev.event_data.exec.process_tgid);
            } else if (ev.what == proc_event::PROC_EVENT_FORK
                       && ev.event_data.fork.child_pid == ev.event_data.fork.child_tgid) {
                // Only forks that start a new process are recorded, where the child's pid equals
                // its thread-group id; new threads are skipped. The start time comes from /proc
                // and is 0 if the child has already gone.
                const auto st = readProcessStat(ev.event_data.fork.child_tgid);
                m_table->fork(ev.event_data.fork.child_tgid, ev.event_data.fork.parent_tgid, st ? st->startTime : 0,
                              std::nullopt, nowMs());
            } else if (ev.what == proc_event::PROC_EVENT_EXIT
                       && ev.event_data.exit.process_pid == ev.event_data.exit.process_tgid) {
                // Only the leader's exit ends the process. Removing it from m_known keeps poll()
                // from recording the exit again; the table gets start time 0.
                m_known.remove(ev.event_data.exit.process_tgid);
                m_table->exit(ev.event_data.exit.process_tgid, 0, nowMs());
            }
        }
    }
}

void ProcessSentinel::poll()
{
    const QList<qint64> pids = listPids();
    QSet<qint64> alive(pids.begin(), pids.end());
    for (auto it = m_known.begin(); it != m_known.end();) {
        // m_known maps each pid seen to its start time. Pids no longer listed have ended, and the
        // table learns that with the start time seen.
        if (!alive.contains(it.key())) {
            m_table->exit(it.key(), it.value(), nowMs());
            it = m_known.erase(it);
        } else {
            ++it;
        }
    }
    for (qint64 pid : pids) {
        auto it = m_known.constFind(pid);
        if (it == m_known.constEnd()) {
            // inspect() enters the new pid into m_known.
            inspect(pid);
            continue;
        }
        // Same pid, new program: an exec, or a reused pid.
        const auto st = readProcessStat(pid);
        // A pid whose start time no longer matches is inspected as new. If its stat cannot be
        // read, it is left for the next poll.
        if (st && st->startTime != it.value())
            inspect(pid);
    }
}

RuleContext ProcessSentinel::contextFor(const ProcessInfo& p, const std::shared_ptr<ExeCatalog>& catalog)
{
    // A lighter context than context(). It has roles and role checks from the given catalog, the
    // peer lookup, and the parent read from /proc without a start-time check.
    RuleContext ctx;
    ctx.inetPeer = &ProcessSentinel::inetPeer;
    if (catalog) {
        ctx.codeRoles = [catalog](const ProcessInfo& q) {
            return catalog->codeRoles(q.exeId, q.exeSize, [&q] {
                // The bytes are read from the very process the rules look
                // at, or not at all.
                const auto h = ProcessHandle::open(q.pid, q.startTime);
                // An empty handle comes back when the process with that start time is gone, so no
                // bytes are read.
                return h ? h->openExe() : UniqueFd();
            });
        };
        // A deleted executable has no role.
        ctx.hasRole = [catalog](const ProcessInfo& q, ExeRole r) { return !q.exeDeleted && catalog->is(r, q.exeId); };
    }
    if (p.ppid > 0)
        ctx.parent = readProcess(p.ppid, false);
    return ctx;
}

std::optional<ProcessInfo> ProcessSentinel::processOf(qint64 pid, quint64 start) const
{
    // A pid of 0 or below has no process.
    if (pid <= 0)
        return std::nullopt;
    if (const ProcessTable::Entry* e = m_table->find(pid, start))
        return e->info;
    // Not in the table, so it is read from /proc. It is rejected when a start time was given and
    // differs; start 0 accepts whatever runs under the pid.
    auto p = readProcess(pid, false);
    if (!p || (start != 0 && p->startTime != start))
        return std::nullopt;
    return p;
}

QList<LinkedProcess> ProcessSentinel::writersOf(const StdioFacts& fd, qint64 except)
{
    QList<LinkedProcess> out;
    // For a terminal, the writer is whoever holds the master side of its pts. A terminal that is
    // not a pts gives none.
    if (fd.kind == StdioFacts::Kind::tty) {
        const auto pts = terminaldevice::ptsIndex(fd.major, fd.minor);
        if (!pts)
            return out;
        const auto holder = m_ptys.holderOf(*pts);
        if (holder && holder->pid != except) {
            if (const auto p = processOf(holder->pid, holder->startTime))
                out << LinkedProcess{*p, QStringLiteral("terminal")};
        }
        return out;
    }
    // Family 0 is treated as a UNIX socket, since its family is not known.
    if (fd.kind == StdioFacts::Kind::socket && (fd.family == AF_UNIX || fd.family == 0)) {
        // The holders of the other end (a socketpair's, or the connection's
        // to a listening socket): only /proc can tell.
        const quint64 peer = unixPeerInode(fd.ino);
        // Peer inode 0 means the other end could not be found.
        if (peer == 0)
            return out;
        for (qint64 pid : procHoldersOf("socket:[" + QByteArray::number(peer) + "]", except)) {
            if (auto p = processOf(pid))
                out << LinkedProcess{*p, QStringLiteral("UNIX socket")};
        }
        return out;
    }
    // Other kinds, such as files or sockets of other families, have no writers here.
    if (fd.kind != StdioFacts::Kind::pipe && fd.kind != StdioFacts::Kind::fifo)
        return out;
    const QString via = fd.kind == StdioFacts::Kind::pipe ? QStringLiteral("pipe") : QStringLiteral("FIFO");
    // The table's writers on the channel come first. Only when the table knows none is an
    // anonymous pipe searched for in /proc, on descriptors 1 and 2 only. FIFOs get no such search.
    for (const ProcessTable::Entry* e : m_table->onChannel(fd.channel(), 0b110)) {
        if (e->info.pid != except)
            out << LinkedProcess{e->info, via};
    }
    if (out.isEmpty() && fd.kind == StdioFacts::Kind::pipe) {
        for (qint64 pid : procWritersOf("pipe:[" + QByteArray::number(fd.ino) + "]", except)) {
            if (auto p = readProcess(pid, false))
                out << LinkedProcess{*p, via};
        }
    }
    return out;
}

std::optional<InetPeer> ProcessSentinel::remoteLinkOf(const ProcessInfo& p)
{
    if (const ProcessTable::Entry* e = m_table->find(p.pid, p.startTime)) {
        // Links are walked from the end, so the newest recorded connection with a counting peer
        // wins.
        for (auto it = e->links.crbegin(); it != e->links.crend(); ++it) {
            if (peerCounts(it->addr))
                return InetPeer{it->text, false};
        }
    }
    // Next comes a standard descriptor connected to a counting peer. Inbound is left false here.
    for (const StdioFacts& fd : p.fds) {
        if (fd.hasPeer() && peerCounts(fd.peerAddr)) {
            const QString addr = fd.peerAddr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(fd.peerAddr) : fd.peerAddr;
            return InetPeer{QStringLiteral("%1:%2").arg(addr).arg(fd.peerPort), false};
        }
    }
    // A socket it holds that the events did not show (opened before the
    // engine started, or on the fallback path).
    const auto st = readProcessStat(p.pid);
    // /proc is used only when the pid still has the expected start time.
    if (!st || (p.startTime != 0 && st->startTime != p.startTime))
        return std::nullopt;
    QSet<quint64> sockets;
    for (const QByteArray& link : descriptorLinks(p.pid)) {
        // socketInode gives 0 for links that are not sockets, which leaves them out.
        if (const quint64 ino = socketInode(QString::fromLatin1(link)))
            sockets.insert(ino);
    }
    if (sockets.isEmpty())
        return std::nullopt;
    const QList<SocketEntry> table = readSockets(p.pid, true);
    QSet<quint16> listening;
    for (const SocketEntry& s : table) {
        if (s.state == kTcpListen)
            listening.insert(s.localPort);
    }
    for (const SocketEntry& s : table) {
        // The first connected, non-listening socket of this process with a counting peer is taken.
        // It is inbound when a listening socket shares its local port, as with a session on port
        // 22 and a listener on 22.
        if (!sockets.contains(s.inode) || s.remotePort == 0 || s.state == kTcpListen || !peerCounts(s.remoteAddr))
            continue;
        const QString addr = s.remoteAddr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(s.remoteAddr) : s.remoteAddr;
        return InetPeer{QStringLiteral("%1:%2").arg(addr).arg(s.remotePort), listening.contains(s.localPort)};
    }
    return std::nullopt;
}

QList<LinkedProcess> ProcessSentinel::upstreamWritersOf(const ProcessInfo& relay)
{
    QList<LinkedProcess> out;
    // Its standard input, unless it is the one its parent has too (a
    // program run from a terminal or a script reads what they read, which
    // is no hop of a channel).
    const StdioFacts& in = relay.fds[0];
    std::optional<ProcessInfo> parent;
    if (relay.ppid > 0)
        parent = processOf(relay.ppid);
    // Standard input counts as the parent's when the kind, inode and device numbers all match.
    const bool inherited = parent && parent->fds[0].kind == in.kind && parent->fds[0].ino == in.ino
        && parent->fds[0].major == in.major && parent->fds[0].minor == in.minor;
    if (!inherited)
        out << writersOf(in, relay.pid);
    // Pipes and FIFOs it opened for reading itself (cat f): the kernel's
    // records hold only the standard descriptors, so these come from /proc
    // while it runs.
    const QByteArray base = "/proc/" + QByteArray::number(relay.pid);
    const UniqueFd dir(::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto st = dir ? readProcessStat(relay.pid) : std::nullopt;
    // The stat is read only when the folder opened. A differing start time means the pid now
    // belongs to another process, and only the standard-input writers found so far are returned.
    if (!st || (relay.startTime != 0 && st->startTime != relay.startTime))
        return out;
    const UniqueFd fdDir(::openat(dir.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate. fdDir
    // then stays valid for the fstatat and readlinkat calls below.
    DIR* d = fdDir ? ::fdopendir(::dup(fdDir.get())) : nullptr;
    if (!d)
        return out;
    QSet<quint64> done;
    int looked = 0;
    while (dirent* e = ::readdir(d)) {
        bool ok = false;
        const int fd = QByteArray(e->d_name).toInt(&ok);
        // Only numbered descriptors from 3 up are looked at, at most 256 of them. The counter
        // rises only for those.
        if (!ok || fd < 3 || ++looked > 256)
            continue;
        struct stat fst{};
        // The link is followed to the pipe itself. Each FIFO inode is handled once, even when it
        // is open on several descriptors.
        if (::fstatat(fdDir.get(), e->d_name, &fst, 0) != 0 || !S_ISFIFO(fst.st_mode) || done.contains(fst.st_ino))
            continue;
        // Opened for reading only: a descriptor it writes to is no input.
        QFile info(QString::fromLatin1(base + "/fdinfo/" + e->d_name));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        bool readOnly = false;
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("flags:")) {
                // The fdinfo flags are octal, and the access mode must be read-only. "flags:
                // 0100000" is read-only; "0100001" is write-only and is skipped.
                const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
                readOnly = ok && (flags & O_ACCMODE) == O_RDONLY;
            }
        }
        if (!readOnly)
            continue;
        done.insert(fst.st_ino);
        char buf[64];
        const ssize_t n = ::readlinkat(fdDir.get(), e->d_name, buf, sizeof buf);
        StdioFacts f;
        // A link that parses as "pipe:[…]" is an anonymous pipe; anything else is treated as a
        // named FIFO.
        f.kind = n > 0 && pipeInode(QString::fromLatin1(buf, int(n))) ? StdioFacts::Kind::pipe : StdioFacts::Kind::fifo;
        f.ino = quint64(fst.st_ino);
        out << writersOf(f, relay.pid);
    }
    ::closedir(d);
    return out;
}

std::optional<FdTarget> ProcessSentinel::fdTargetOf(const ProcessInfo& p, int fd)
{
    const QString key = QStringLiteral("%1/%2/%3").arg(p.pid).arg(p.startTime).arg(fd);
    // A target taken at the start, such as a script's descriptor, wins over a fresh look, because
    // the descriptor may be closed by now.
    if (const auto it = m_scriptFds.constFind(key); it != m_scriptFds.constEnd())
        return *it;
    return readFdTarget(p.pid, p.startTime, fd);
}

void ProcessSentinel::rememberChannelShell(const ProcessInfo& p, const RuleContext& ctx)
{
    const StdioFacts& in = p.fds[0];
    // Pipes, FIFOs and UNIX sockets (family 0 included) on standard input count as channels.
    const bool channel = in.kind == StdioFacts::Kind::pipe || in.kind == StdioFacts::Kind::fifo
        || (in.kind == StdioFacts::Kind::socket && (in.family == AF_UNIX || in.family == 0));
    if (!channel || !takesCommandsFromStdin(p, ctx))
        return;
    // A process already listed by pid and start time is not added twice.
    for (const ChannelShell& c : std::as_const(m_channelShells)) {
        if (c.pid == p.pid && c.start == p.startTime)
            return;
    }
    constexpr qsizetype kMaxChannelShells = 64;
    // At 64 entries the oldest is dropped first.
    if (m_channelShells.size() >= kMaxChannelShells)
        m_channelShells.removeFirst();
    m_channelShells.append(ChannelShell{p.pid, p.startTime});
}

void ProcessSentinel::recheckChannelShells()
{
    // The list is copied because removeIf changes m_channelShells while it is walked.
    const QList<ChannelShell> shells = m_channelShells;
    for (const ChannelShell& c : shells) {
        const ProcessTable::Entry* e = m_table->find(c.pid, c.start);
        // Ended or unknown processes are dropped from the list.
        if (!e || !e->alive) {
            m_channelShells.removeIf([&c](const ChannelShell& o) { return o.pid == c.pid && o.start == c.start; });
            continue;
        }
        const ProcessInfo info = e->info;
        evaluate(info, RuleTrigger::neighbor);
        // Found: nothing more to wait for.
        if (m_reported.contains(QStringLiteral("%1/%2/interactive-channel").arg(c.pid).arg(c.start)))
            m_channelShells.removeIf([&c](const ChannelShell& o) { return o.pid == c.pid && o.start == c.start; });
    }
}

RuleContext ProcessSentinel::context(const ProcessInfo& p, RuleTrigger trigger)
{
    RuleContext ctx;
    ctx.trigger = trigger;
    ctx.inetPeer = &ProcessSentinel::inetPeer;
    if (m_catalog) {
        // One look per executable and evaluation: the rules ask often.
        auto memo = std::make_shared<QHash<FileId, std::pair<ExeRoles, QString>>>();
        auto roles = [catalog = m_catalog, memo](const ProcessInfo& q) -> const std::pair<ExeRoles, QString>& {
            if (const auto it = memo->constFind(q.exeId); it != memo->constEnd())
                return *it;
            QString original;
            const ExeRoles r = catalog->codeRoles(q.exeId, q.exeSize, [&q]() -> UniqueFd {
                // The bytes of the very file that was run: through the
                // process while it still runs that file (it may have
                // replaced itself since), else by its path while that
                // still names the same file.
                auto same = [&q](UniqueFd fd) {
                    struct stat st{};
                    // A descriptor is kept only if it stats to the id recorded for the executable.
                    // Otherwise an empty handle comes back, so no other file's bytes are read.
                    return fd && ::fstat(fd.get(), &st) == 0 && FileId::of(st) == q.exeId ? std::move(fd) : UniqueFd();
                };
                if (const auto h = ProcessHandle::open(q.pid, q.startTime)) {
                    if (UniqueFd fd = same(h->openExe()))
                        return fd;
                }
                // A deleted, memfd-backed or unnamed image has no path to fall back on.
                if (q.exeDeleted || q.memfd || q.exe.isEmpty())
                    return UniqueFd();
                return same(UniqueFd(::open(QFile::encodeName(q.exe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)));
            }, &original);
            // The roles and the name of the original it copies are stored together; codeRoles and
            // copyOf each read one side.
            return *memo->insert(q.exeId, {r, original});
        };
        ctx.codeRoles = [roles](const ProcessInfo& q) { return roles(q).first; };
        ctx.copyOf = [roles](const ProcessInfo& q) { return roles(q).second; };
        ctx.hasRole = [catalog = m_catalog](const ProcessInfo& q, ExeRole r) {
            return !q.exeDeleted && catalog->is(r, q.exeId);
        };
    }
    if (p.ppid > 0) {
        // A parent that started after the child belongs to a reused pid and is left out. A child
        // with start time 0 takes any parent.
        if (auto parent = processOf(p.ppid); parent && (parent->startTime <= p.startTime || p.startTime == 0))
            ctx.parent = parent;
    }
    ctx.stdinWriters = [this](const ProcessInfo& q) { return writersOf(q.fds[0], q.pid); };
    ctx.upstreamWriters = [this](const ProcessInfo& q) { return upstreamWritersOf(q); };
    ctx.fdTarget = [this](const ProcessInfo& q, int fd) { return fdTargetOf(q, fd); };
    ctx.listensOn = [](quint16 port) {
        // Any TCP socket on the host listening on the port counts, read with pid 0.
        for (const SocketEntry& e : readSockets(0, false)) {
            if (e.state == kTcpListen && e.localPort == port)
                return true;
        }
        return false;
    };
    ctx.ancestors = [this](const ProcessInfo& q) {
        QList<ProcessInfo> out;
        ProcessInfo cur = q;
        // The walk goes at most 32 steps up, and stops at a missing parent or at pid 0.
        for (int depth = 0; depth < 32 && cur.ppid > 0; ++depth) {
            const auto up = processOf(cur.ppid);
            // A parent younger than its child is a reused pid's.
            if (!up || (cur.startTime != 0 && up->startTime > cur.startTime))
                break;
            out << *up;
            cur = *up;
        }
        return out;
    };
    ctx.remoteLink = [this](const ProcessInfo& q) { return remoteLinkOf(q); };
    ctx.holdsPipe = [](const ProcessInfo& holder, quint64 ino) {
        // The read end: a descriptor on the pipe opened for reading only
        // (sharing the writer's own end is no channel between them).
        const QByteArray want = "pipe:[" + QByteArray::number(ino) + "]";
        const QByteArray base = "/proc/" + QByteArray::number(holder.pid);
        DIR* d = ::opendir((base + "/fd").constData());
        if (!d)
            return false;
        bool found = false;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char buf[64];
            const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, buf, sizeof buf);
            // Only descriptors whose link is exactly this pipe are checked. For each, fdinfo
            // decides whether it was opened read-only; one such descriptor is enough.
            if (n != want.size() || QByteArrayView(buf, n) != want)
                continue;
            QFile info(QString::fromLatin1(base + "/fdinfo/" + e->d_name));
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : info.readAll().split('\n')) {
                if (line.startsWith("flags:")) {
                    bool ok = false;
                    const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
                    found = found || (ok && (flags & O_ACCMODE) == O_RDONLY);
                }
            }
        }
        ::closedir(d);
        return found;
    };
    ctx.capturedFeeders = [this](const ProcessInfo& parent) {
        QList<ProcessInfo> out;
        const qint64 now = nowMs();
        // A child counts when its output is a pipe, its exec was within the captured window, and
        // nobody else reads that pipe.
        for (const ProcessTable::Entry* c : m_table->childrenOf(parent.pid, parent.startTime)) {
            const StdioFacts& out1 = c->info.fds[1];
            if (out1.kind != StdioFacts::Kind::pipe || now - c->execMs > kCapturedWindowMs)
                continue;
            // Read by the parent itself: no other process has the pipe as
            // its input (a pipeline's next command would).
            if (!m_table->onChannel(out1.channel(), 0b001).isEmpty())
                continue;
            out << c->info;
        }
        return out;
    };
    ctx.fdWriters = [this](const ProcessInfo& q, int fd) {
        const auto t = fdTargetOf(q, fd);
        StdioFacts f;
        if (t && t->kind == FdTarget::Kind::pipe) {
            // A pipe, or a FIFO by its path.
            f.kind = t->path.isEmpty() ? StdioFacts::Kind::pipe : StdioFacts::Kind::fifo;
            f.ino = t->ino;
            return writersOf(f, q.pid);
        }
        // A socket descriptor is looked up as a UNIX socket.
        if (t && t->kind == FdTarget::Kind::socket) {
            f.kind = StdioFacts::Kind::socket;
            f.family = AF_UNIX;
            f.ino = t->ino;
            return writersOf(f, q.pid);
        }
        // Gone from /proc: a process substitution's writer is a child it
        // forked before its exec, writing into a pipe (the table knows).
        QList<LinkedProcess> out;
        // Only when the descriptor could not be read at all are the children writing into pipes
        // offered.
        if (!t) {
            for (const ProcessTable::Entry* c : m_table->childrenOf(q.pid, q.startTime)) {
                if (c->info.fds[1].kind == StdioFacts::Kind::pipe)
                    out << LinkedProcess{c->info, QStringLiteral("pipe")};
            }
        }
        return out;
    };
    ctx.packageOwns = [this](const QString& path) {
        // Without a package database, a system path counts as package-owned.
        return m_packages.available() ? m_packages.owns(path) : isSystemPath(path);
    };
    ctx.memfdCreator = [this](const ProcessInfo& q) -> std::optional<ProcessInfo> {
        // The memfd was made by the process itself before its exec, or by
        // its parent; the kernel's record names the executable that did.
        auto recorded = [this](qint64 pid, quint64 start) -> std::optional<ProcessInfo> {
            const ProcessTable::Entry* e = m_table->find(pid, start);
            // The most recent memfd the table holds for the process gives the creator's executable
            // id and path.
            if (!e || e->memfds.isEmpty())
                return std::nullopt;
            ProcessInfo who;
            who.pid = pid;
            who.startTime = e->info.startTime;
            who.exeId = e->memfds.back().creatorExe;
            who.exe = e->memfds.back().creatorPath;
            who.exeReadable = true;
            return who;
        };
        if (auto who = recorded(q.pid, q.startTime))
            return who;
        // Next, the parent's memfds, looked up with start time 0.
        if (auto who = recorded(q.ppid, 0))
            return who;
        // Without the kernel's records: the parent that started it.
        if (m_events != ProcEvents::bpf)
            return processOf(q.ppid);
        return std::nullopt;
    };
    if (m_downloads)
        ctx.downloaded = m_downloads;
    ctx.folderOf = [](const QString& dir) { return folderFacts(dir); };
    ctx.fileIdOf = [](const QString& path) {
        struct stat st{};
        // When stat fails, an empty FileId is returned.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? FileId::of(st) : FileId{};
    };
    return ctx;
}

void ProcessSentinel::evaluate(const ProcessInfo& p, RuleTrigger trigger, std::optional<InetPeer> connection)
{
    RuleContext ctx = context(p, trigger);
    ctx.connection = std::move(connection);
    const QList<Finding> found = processFindings(p, ctx);
    // A shell that raised nothing at its start is kept as a channel shell, to be looked at again
    // when something feeding it connects out.
    if (trigger == RuleTrigger::exec && found.isEmpty() && isShellLike(p, ctx))
        rememberChannelShell(p, ctx);
    report(found);
}

void ProcessSentinel::inspect(qint64 pid)
{
    auto p = readProcess(pid, true);
    // Vanished pids and kernel threads are skipped. The pid goes into m_known before onExec, so
    // poll() does not inspect it again.
    if (!p || p->kernelThread)
        return;
    m_known.insert(pid, p->startTime);
    onExec(*p);
}

void ProcessSentinel::report(const QList<Finding>& findings)
{
    for (const Finding& f : findings) {
        const QString key = reportKey(f);
        // A finding already reported for the same pid, start time and rule is dropped.
        if (m_reported.contains(key))
            continue;
        // A shell fed through a pipe is not reported again when the shell
        // that set the pipe up was, nor the other way round.
        if ((f.rule == QLatin1String("piped-payload") || f.rule == QLatin1String("piped-download")) && f.pid) {
            const auto self = m_table->find(*f.pid, f.startTime);
            const qint64 ppid = self ? self->info.ppid : 0;
            if (ppid > 0 && m_reported.contains(QStringLiteral("%1/parent-piped").arg(ppid)))
                continue;
            m_reported.insert(QStringLiteral("%1/parent-piped").arg(*f.pid));
        }
        m_reported.insert(key);
        Q_EMIT finding(f);
    }
}

void ProcessSentinel::sweep()
{
    // A new key, or a shadow file replaced (every passwd run renames a new
    // one into place): a few dozen lstat calls and folder reads a sweep.
    refreshSecrets();
    const qint64 now = nowMs();
    // Old table entries are pruned first, so the later checks see current entries.
    m_table->prune(now);
    const QList<qint64> pids = listPids();
    const QSet<qint64> alive(pids.begin(), pids.end());
    // Report keys and piped markers of ended pids are removed, so a reused pid can be reported
    // again.
    for (auto it = m_reported.begin(); it != m_reported.end();) {
        const qint64 pid = it->section(QLatin1Char('/'), 0, 0).toLongLong();
        if (!alive.contains(pid))
            it = m_reported.erase(it);
        else
            ++it;
    }
    for (auto it = m_scriptFds.begin(); it != m_scriptFds.end();) {
        if (!alive.contains(it.key().section(QLatin1Char('/'), 0, 0).toLongLong()))
            it = m_scriptFds.erase(it);
        else
            ++it;
    }
    // Channel shells are rechecked on every sweep as well as after connections.
    recheckChannelShells();
    for (qint64 pid : pids) {
        // Cheap look first: only a deleted or memory-backed executable, or
        // standard input and output on one socket, is worth the full read.
        const auto st = readProcessStat(pid);
        if (!st || st->kernelThread)
            continue;
        char buf[4096];
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
        const QByteArray exe = n > 0 ? QByteArray(buf, int(n)) : QByteArray();
        const bool suspectExe = exe.endsWith(" (deleted)") || exe.startsWith("/memfd:");
        // A process is read in full and judged again only when its executable link ends in "
        // (deleted)" or starts with "/memfd:", or when its standard input and output are one
        // socket.
        if (!suspectExe && !stdioOnOneSocket(pid))
            continue;
        auto p = readProcess(pid, false);
        if (!p || !isWatched(*p))
            continue;
        evaluate(*p, RuleTrigger::recheck);
    }
}

} // namespace tarnwick::engine
