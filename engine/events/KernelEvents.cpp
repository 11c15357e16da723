// SPDX-License-Identifier: MIT
#include "events/KernelEvents.h"
#include "io/ByteNames.h"

#include "model/TerminalDevice.h"

#include "tw_events.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Reads up to the first NUL but never past `cap`, so a field the kernel filled to its full size
// without a terminator still ends inside the buffer.
QString cString(const char* s, size_t cap)
{
    return bytenames::fromBytes(QByteArrayView(s, qsizetype(::strnlen(s, cap))));
}

// Any family other than AF_INET6 is read as IPv4. Returns an empty string when inet_ntop fails.
QString addressText(const __u8* bytes, int family)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family == AF_INET6 ? AF_INET6 : AF_INET, bytes, buf, sizeof buf))
        return {};
    return QString::fromLatin1(buf);
}

// Components from the leaf up, each ending in NUL, joined from the root
// down.
QString pathText(const tw_path& p)
{
    QStringList parts;
    // The length is clamped to the buffer, so an oversized `len` cannot read past it.
    const size_t len = std::min<size_t>(p.len, sizeof p.buf);
    size_t off = 0;
    while (off < len) {
        const size_t n = ::strnlen(p.buf + off, len - off);
        if (n > 0)
            parts.prepend(bytenames::fromBytes(QByteArrayView(p.buf + off, qsizetype(n))));
        // Skips the component and its NUL; empty components are dropped. Example: buf "c\0b\0a\0"
        // with len 6 collects c, then b, then a, each prepended, giving "/a/b/c".
        off += n + 1;
    }
    // With no components the result is "/".
    const QString joined = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    // A truncated walk lacks its upper components, so an ellipsis marks the missing prefix.
    return (p.flags & TW_PATH_TRUNCATED) ? QStringLiteral("\u2026") + joined : joined;
}

StdioFacts factsOf(const tw_fd& fd)
{
    StdioFacts f;
    f.ino = fd.ino;
    switch (fd.kind) {
    case TW_FD_FILE:
        f.kind = StdioFacts::Kind::file;
        break;
    case TW_FD_PIPE:
        f.kind = StdioFacts::Kind::pipe;
        break;
    case TW_FD_FIFO:
        f.kind = StdioFacts::Kind::fifo;
        break;
    case TW_FD_SOCKET:
        f.kind = StdioFacts::Kind::socket;
        f.family = fd.family;
        f.sockType = fd.sotype;
        f.tcpState = fd.state;
        // Set for every socket, even when no peer address is filled in below.
        f.peerKnown = true;
        // A zero destination port means no peer was recorded, and the address and ports are left
        // empty.
        if (f.isInet() && fd.dport != 0) {
            f.peerAddr = addressText(fd.daddr, fd.family);
            f.peerPort = fd.dport;
            f.localPort = fd.sport;
        }
        f.accepted = (fd.sflags & TW_FD_ACCEPTED) != 0;
        break;
    case TW_FD_CHR:
        // The kernel packs a 12-bit major above a 20-bit minor. Example: 0x8800001 gives major
        // 136, minor 1.
        f.major = fd.rdev >> 20;
        f.minor = fd.rdev & 0xfffff;
        f.kind = terminaldevice::isTerminal(f.major, f.minor) ? StdioFacts::Kind::tty : StdioFacts::Kind::chr;
        break;
    case TW_FD_NONE:
        f.kind = StdioFacts::Kind::none;
        break;
    default:
        f.kind = StdioFacts::Kind::other;
        break;
    }
    return f;
}

std::array<StdioFacts, 3> stdioOf(const tw_fd fds[3])
{
    return {factsOf(fds[0]), factsOf(fds[1]), factsOf(fds[2])};
}

// Only sockets, pipes, FIFOs and terminals get text; files, other character devices and the rest
// give an empty string.
QString stdioText(const StdioFacts& f)
{
    switch (f.kind) {
    case StdioFacts::Kind::socket:
        return QStringLiteral("socket:[%1]").arg(f.ino);
    case StdioFacts::Kind::pipe:
        return QStringLiteral("pipe:[%1]").arg(f.ino);
    case StdioFacts::Kind::fifo:
        return QStringLiteral("fifo:[%1]").arg(f.ino);
    case StdioFacts::Kind::tty:
        if (const auto pts = terminaldevice::ptsIndex(f.major, f.minor))
            return QStringLiteral("/dev/pts/%1").arg(*pts);
        // A terminal that terminaldevice gives no pts index for is named by its device numbers.
        return QStringLiteral("tty:%1:%2").arg(f.major).arg(f.minor);
    default:
        return {};
    }
}

ProcessInfo fromExec(const tw_exec& e)
{
    ProcessInfo p;
    p.fromKernel = true;
    p.pid = e.pid;
    p.ppid = e.ppid;
    p.uid = e.uid;
    p.startTime = ticksFromNs(e.start_ns);
    p.comm = cString(e.comm, sizeof e.comm);
    p.exeReadable = true;
    p.exeId = FileId{devFromKernel(e.exe.dev), e.exe.ino};
    p.exeSize = qint64(e.exe.size);
    p.exeMode = e.exe.mode;
    p.exeUid = e.exe.uid;
    // A link count of zero means the executable was unlinked while it ran.
    p.exeDeleted = e.exe.nlink == 0;
    const bool memoryFs = e.exe.fs_magic == TMPFS_MAGIC || e.exe.fs_magic == HUGETLBFS_MAGIC
                       || e.exe.fs_magic == RAMFS_MAGIC;
    QString exe = pathText(e.exe_path);
    // Everything after the last '/'. With no '/', lastIndexOf gives -1, so the whole string is
    // taken.
    const QString leaf = exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1);
    // A memfd needs all three at once: a detached path, a file on an in-memory file system, and a
    // leaf beginning with "memfd:".
    p.memfd = (e.exe_path.flags & TW_PATH_DETACHED) && memoryFs && leaf.startsWith(QLatin1String("memfd:"));
    p.exe = exe;
    // A record read late (the engine was held up) may come after the file
    // was deleted, and after the deletion's own event found no process
    // running it yet: a path that leads nowhere any more says so. (Only a
    // missing name: device numbers from the kernel and from stat differ on
    // some file systems, so a replaced file is left to the sweep.)
    if (!p.exeDeleted && !p.memfd && !(e.exe_path.flags & TW_PATH_DETACHED) && e.exe_path.len > 0
        && exe.startsWith(QLatin1Char('/'))) {
        struct stat st{};
        // Only ENOENT counts as deleted. Any other failure, such as a permission error, leaves
        // exeDeleted false.
        if (::lstat(bytenames::toBytes(exe).constData(), &st) != 0 && errno == ENOENT)
            p.exeDeleted = true;
    }
    constexpr quint32 frozen = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
    // Sealed only when all three seals are present. Write and grow without shrink does not count.
    p.memfdSealed = p.memfd && (e.exe.seals & frozen) == frozen;
    if (!p.memfd) {
        p.exeFolder.known = true;
        // Only permission bits are kept; the file-type bits are masked off.
        p.exeFolder.mode = e.exe.dir_mode & 07777;
        p.exeFolder.uid = e.exe.dir_uid;
        p.exeFolder.memoryFs = e.exe.fs_magic == TMPFS_MAGIC || e.exe.fs_magic == RAMFS_MAGIC;
        if (!(e.exe_path.flags & TW_PATH_DETACHED))
            findWritablePlace(p.exeFolder, exe.left(std::max<qsizetype>(exe.lastIndexOf(QLatin1Char('/')), 1)));
    }
    const QString cwd = e.cwd.len > 0 ? pathText(e.cwd) : QString();
    // A detached working folder is dropped, leaving p.cwd empty.
    if (!cwd.isEmpty() && !(e.cwd.flags & TW_PATH_DETACHED))
        p.cwd = cwd;
    const QString filename = cString(e.filename, sizeof e.filename);
    const QString interp = cString(e.interp, sizeof e.interp);
    // binfmt_script puts the interpreter's name in place of the file exec
    // was given: the file is then a script.
    if (!interp.isEmpty() && interp != filename && !filename.startsWith(QLatin1String("/dev/fd/")))
        p.script = filename.startsWith(QLatin1Char('/')) || p.cwd.isEmpty() ? filename : p.cwd + QLatin1Char('/') + filename;
    p.argvTruncated = (e.flags & TW_EXEC_ARGS_TRUNCATED) != 0;
    // When the kernel had more sockets than the record holds, heldSockets is left unset rather
    // than filled with a partial list.
    if (!(e.flags & TW_EXEC_SOCKS_MORE)) {
        QList<quint64> socks;
        for (size_t i = 0; i < std::min<size_t>(e.nsocks, TW_SOCKS_MAX); ++i)
            socks << e.socks[i];
        p.heldSockets = socks;
    }
    p.parentHolds = e.parent_holds & 7;
    p.parentHoldsKnown = true;
    // The argv length is clamped to the buffer so the split cannot read past it.
    const size_t alen = std::min<size_t>(e.args_len, sizeof e.args);
    for (const QByteArray& a : QByteArray(e.args, qsizetype(alen)).split('\0'))
        p.argv << bytenames::fromBytes(a);
    // The final NUL leaves an empty last piece after the split. Example: "ls\0-l\0" splits into
    // "ls", "-l", "", and the empty piece is removed. Empty arguments at the very end go with it.
    while (!p.argv.isEmpty() && p.argv.back().isEmpty())
        p.argv.removeLast();
    std::optional<QString>* vars[3] = {&p.ldPreload, &p.ldAudit, &p.ldLibraryPath};
    for (int i = 0; i < 3; ++i) {
        // A variable with zero length stays nullopt, so an unset variable is told apart from a set
        // one.
        if (e.env_len[i] > 0)
            *vars[i] = cString(e.env[i], std::min<size_t>(e.env_len[i], TW_ENV_MAX));
    }
    p.fds = stdioOf(e.fds);
    for (size_t i = 0; i < 3; ++i)
        p.stdio[i] = stdioText(p.fds[i]);
    return p;
}

// Copies into the caller's storage, so fields are never read from ring-buffer memory that may be
// misaligned for T. Returns null when the record is shorter than T.
template <typename T>
const T* recordAs(const void* data, size_t size, T* copy)
{
    if (size < sizeof(T))
        return nullptr;
    std::memcpy(copy, data, sizeof(T));
    return copy;
}

} // namespace

quint64 ticksFromNs(quint64 ns)
{
    // Nanoseconds per tick are computed once. With 100 ticks per second that is 10,000,000, so 2.5
    // s gives 250 ticks.
    static const quint64 perTick = 1000000000ull / quint64(::sysconf(_SC_CLK_TCK));
    return ns / perTick;
}

quint64 devFromKernel(quint32 kdev)
{
    // The same 12/20-bit split as the descriptor facts, re-encoded with makedev so the result
    // compares equal to stat's st_dev.
    return quint64(::makedev(kdev >> 20, kdev & 0xfffff));
}

QString KernelConnect::text() const
{
    return addr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(addr).arg(port)
                                           : QStringLiteral("%1:%2").arg(addr).arg(port);
}

std::optional<KernelEvent> decodeKernelRecord(const void* data, size_t size)
{
    // The kind word needs at least four bytes, and memcpy reads it without assuming alignment.
    if (size < sizeof(__u32))
        return std::nullopt;
    __u32 kind = 0;
    std::memcpy(&kind, data, sizeof kind);
    switch (kind) {
    case TW_EXEC: {
        // Large: decoded straight from the ring buffer's memory, which
        // libbpf hands over aligned.
        // The record ends where its argv does.
        constexpr size_t head = offsetof(tw_exec, args);
        if (size < head)
            return std::nullopt;
        const auto& e = *static_cast<const tw_exec*>(data);
        // Comparing against size - head cannot wrap, since size >= head was checked. This keeps
        // the argv read inside the record.
        if (e.args_len > size - head)
            return std::nullopt;
        return KernelEvent(fromExec(e));
    }
    case TW_FORK: {
        tw_fork r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        return KernelEvent(KernelFork{r.pid, r.ppid, ticksFromNs(r.start_ns), stdioOf(r.fds), r.uid});
    }
    case TW_EXIT: {
        tw_exit r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        return KernelEvent(KernelExit{r.pid, ticksFromNs(r.start_ns), r.uid});
    }
    case TW_STDIO: {
        tw_stdio r;
        // Only the three standard descriptors are reported; any higher newfd rejects the record.
        if (!recordAs(data, size, &r) || r.newfd > 2)
            return std::nullopt;
        return KernelEvent(KernelStdio{r.pid, ticksFromNs(r.start_ns), int(r.newfd), factsOf(r.fd)});
    }
    case TW_CONNECT: {
        tw_connect r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        KernelConnect c;
        c.pid = r.pid;
        c.start = ticksFromNs(r.start_ns);
        c.uid = r.uid;
        c.comm = cString(r.comm, sizeof r.comm);
        c.addr = addressText(r.daddr, r.family);
        c.port = r.dport;
        c.localPort = r.sport;
        // 17 is the IP protocol number of UDP.
        c.udp = r.proto == 17;
        c.socketIno = r.sock_ino;
        return KernelEvent(c);
    }
    case TW_MEMFD: {
        tw_memfd r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        return KernelEvent(KernelMemfd{r.pid, ticksFromNs(r.start_ns), cString(r.name, sizeof r.name),
                                       FileId{devFromKernel(r.creator_dev), r.creator_ino}, r.flags});
    }
    case TW_SOCK_CLOSE: {
        tw_sock_close r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        return KernelEvent(KernelSockClose{r.sock_ino});
    }
    case TW_ACCESS: {
        tw_access r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        KernelAccess a;
        a.pid = r.pid;
        a.start = ticksFromNs(r.start_ns);
        a.uid = r.uid;
        a.target = r.target;
        a.targetStart = ticksFromNs(r.target_start_ns);
        a.targetUid = r.target_uid;
        a.throughFile = (r.mode & TW_ACCESS_FSCREDS) != 0;
        a.ret = r.ret;
        a.comm = cString(r.comm, sizeof r.comm);
        return KernelEvent(a);
    }
    case TW_MODULE: {
        tw_module r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        return KernelEvent(KernelModule{r.pid, ticksFromNs(r.start_ns), r.uid, r.from_file != 0, r.ret,
                                        r.file_ino ? FileId{devFromKernel(r.file_dev), r.file_ino} : FileId{}});
    }
    case TW_USERNS: {
        tw_userns r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        return KernelEvent(KernelUserns{r.pid, ticksFromNs(r.start_ns), r.uid});
    }
    case TW_INODE_FLAGS: {
        // Read in place like the exec record, so the full struct size is required first.
        if (size < sizeof(tw_inode_flags))
            return std::nullopt;
        const auto& r = *static_cast<const tw_inode_flags*>(data);
        KernelInodeFlags f;
        f.pid = r.pid;
        f.start = ticksFromNs(r.start_ns);
        f.uid = r.uid;
        f.file = FileId{devFromKernel(r.dev), r.ino};
        f.flags = r.flags;
        f.path = pathText(r.path);
        return KernelEvent(f);
    }
    case TW_SECRET_OPEN: {
        if (size < sizeof(tw_secret_open))
            return std::nullopt;
        const auto& r = *static_cast<const tw_secret_open*>(data);
        KernelSecretOpen o;
        o.pid = r.pid;
        o.start = ticksFromNs(r.start_ns);
        o.uid = r.uid;
        o.euid = r.euid;
        o.fileUid = r.file_uid;
        o.file = FileId{devFromKernel(r.dev), r.ino};
        o.openFlags = r.f_flags;
        o.path = pathText(r.path);
        o.comm = cString(r.comm, sizeof r.comm);
        return KernelEvent(o);
    }
    case TW_FILE_CAPS: {
        if (size < sizeof(tw_file_caps))
            return std::nullopt;
        const auto& r = *static_cast<const tw_file_caps*>(data);
        KernelFileCaps c;
        c.pid = r.pid;
        c.start = ticksFromNs(r.start_ns);
        c.uid = r.uid;
        // The declared value size is clamped to the buffer before decoding.
        c.caps = decodeFileCaps(r.value, std::min<size_t>(r.size, sizeof r.value));
        const QString name = cString(r.name, sizeof r.name);
        const bool detached = r.path.flags & TW_PATH_DETACHED;
        // An empty walk that is not detached is the root folder itself.
        const QString base = pathText(r.path);
        // An absolute name is used as is. An empty name takes the walk. A relative name is joined
        // to an attached walk, "/etc" and "x" giving "/etc/x" but "/" and "x" giving "/x".
        if (name.startsWith(QLatin1Char('/')))
            c.path = name;
        else if (name.isEmpty())
            c.path = base; // a descriptor's own file, as far as the walk got
        else if (!detached)
            c.path = base == QLatin1String("/") ? base + name : base + QLatin1Char('/') + name;
        else
            c.path = name; // relative to a folder the record could not name
        return KernelEvent(c);
    }
    case TW_CREDS: {
        tw_creds r;
        if (!recordAs(data, size, &r))
            return std::nullopt;
        KernelCreds c;
        c.pid = r.pid;
        c.start = ticksFromNs(r.start_ns);
        c.call = int(r.call);
        c.oldUid = r.old_uid;
        c.oldEuid = r.old_euid;
        c.oldGid = r.old_gid;
        c.oldEgid = r.old_egid;
        c.newUid = r.new_uid;
        c.newEuid = r.new_euid;
        c.newGid = r.new_gid;
        c.newEgid = r.new_egid;
        c.oldCaps = r.old_caps;
        c.newCaps = r.new_caps;
        c.comm = cString(r.comm, sizeof r.comm);
        return KernelEvent(c);
    }
    case TW_SHARED_MAP: {
        if (size < sizeof(tw_shared_map))
            return std::nullopt;
        const auto& r = *static_cast<const tw_shared_map*>(data);
        KernelSharedMap m;
        m.pid = r.pid;
        m.start = ticksFromNs(r.start_ns);
        m.uid = r.uid;
        m.euid = r.euid;
        m.file = FileId{devFromKernel(r.dev), r.ino};
        m.fileUid = r.file_uid;
        m.fileMode = r.file_mode;
        m.secretMark = r.marks & TW_INODE_SECRET;
        m.folderMark = r.marks & TW_INODE_FOLDER;
        m.path = pathText(r.path);
        m.comm = cString(r.comm, sizeof r.comm);
        return KernelEvent(m);
    }
    default:
        return std::nullopt;
    }
}

FileCaps decodeFileCaps(const quint8* value, size_t size)
{
    // Little-endian 32-bit words: magic_etc, then (permitted, inheritable)
    // pairs, then (revision 3) the root uid.
    auto word = [&](size_t i) {
        quint32 w = 0;
        for (size_t b = 0; b < 4; ++b)
            w |= quint32(value[i * 4 + b]) << (8 * b);
        return w;
    };
    FileCaps c;
    if (size < 4)
        return c;
    const quint32 magic = word(0);
    // The revision sits in the top byte of the first word, and the effective flag in bit 0.
    c.revision = int(magic >> 24);
    c.effective = magic & 0x1;
    // Three, five and six words respectively. An unknown revision yields 0, so only revision and
    // effective are filled and valid stays false.
    const size_t need = c.revision == 1 ? 12 : c.revision == 2 ? 20 : c.revision == 3 ? 24 : 0;
    if (need == 0 || size < need)
        return c;
    c.valid = true;
    c.permitted = word(1);
    c.inheritable = word(2);
    if (c.revision >= 2) {
        // Revisions 2 and 3 add the high halves, as the next (permitted, inheritable) pair.
        c.permitted |= quint64(word(3)) << 32;
        c.inheritable |= quint64(word(4)) << 32;
    }
    if (c.revision == 3)
        c.rootUid = word(5);
    return c;
}

} // namespace tarnwick::engine
