// SPDX-License-Identifier: MIT
#include "model/ProcessInfo.h"
#include "io/ByteNames.h"

#include "model/TerminalDevice.h"

#include "io/SafeFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// A small /proc file of the folder `dirFd` (up to `cap` bytes).
QByteArray readSmall(int dirFd, const char* leaf, qsizetype cap)
{
    const UniqueFd fd(::openat(dirFd, leaf, O_RDONLY | O_CLOEXEC));
    return safefiles::readUpTo(fd.get(), cap);
}

QString readLinkAt(int dirFd, const char* leaf)
{
    char buf[4096];
    // readlinkat does not end the text with a NUL, so only the n bytes returned are used; an error
    // gives an empty string.
    const ssize_t n = ::readlinkat(dirFd, leaf, buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return bytenames::fromBytes(QByteArrayView(buf, qsizetype(n)));
}

int openProcDir(qint64 pid)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid);
    return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool parseStat(const QByteArray& stat, ProcessInfo* p)
{
    // "pid (comm) state ppid pgrp session tty tpgid flags ... starttime(22)"
    const qsizetype open = stat.indexOf('(');
    // The last ')' is taken because comm may itself hold parentheses and spaces: in '42 (a) b) S 1
    // …' the name is 'a) b'.
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    p->comm = bytenames::fromBytes(stat.mid(open + 1, close - open - 1));
    // close + 2 skips the ')' and the space after it; f[i] is then field i + 3 of the line, so
    // ppid is field 4, flags field 9 and starttime field 22.
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // f[0] is field 3 (state).
    if (f.size() < 20)
        return false;
    p->ppid = f[1].toLongLong();
    p->pgid = f[2].toLongLong();
    p->sid = f[3].toLongLong();
    const quint64 flags = f[6].toULongLong();
    p->kernelThread = (flags & 0x00200000u) != 0; // PF_KTHREAD
    // Clock ticks since boot, the value that ProcessHandle and descendsFrom compare to tell a
    // reused pid.
    p->startTime = f[19].toULongLong();
    return true;
}

quint64 bracketInode(const QString& target, QLatin1String prefix)
{
    // Takes the digits between the prefix and the closing bracket, as 1234 from 'socket:[1234]'; 0
    // for any other shape or a non-number.
    if (!target.startsWith(prefix) || !target.endsWith(QLatin1Char(']')))
        return 0;
    bool ok = false;
    const quint64 v = target.mid(prefix.size(), target.size() - prefix.size() - 1).toULongLong(&ok);
    return ok ? v : 0;
}

} // namespace

bool StdioFacts::isInet() const
{
    return kind == Kind::socket && (family == AF_INET || family == AF_INET6);
}

bool StdioFacts::hasPeer() const
{
    return isInet() && peerKnown && peerPort != 0 && !peerAddr.isEmpty() && peerAddr != QLatin1String("0.0.0.0")
        && peerAddr != QLatin1String("::");
}

QString StdioFacts::channel() const
{
    // Pipes and fifos are named by inode and terminals by device numbers, so processes sharing one
    // get the same string.
    switch (kind) {
    case Kind::pipe:
        return QStringLiteral("pipe:%1").arg(ino);
    case Kind::fifo:
        return QStringLiteral("fifo:%1").arg(ino);
    case Kind::tty:
        return QStringLiteral("tty:%1:%2").arg(major).arg(minor);
    default:
        return {};
    }
}

StdioFacts stdioFactsAt(int procFd, int fd, QString* linkText)
{
    StdioFacts f;
    const QByteArray leaf = "fd/" + QByteArray::number(fd);
    const QString link = readLinkAt(procFd, leaf.constData());
    if (linkText)
        *linkText = link;
    struct stat st{};
    // fstatat follows the fd link to the open object itself, giving its type, inode and device; an
    // empty link or a failed stat returns the default facts.
    if (link.isEmpty() || ::fstatat(procFd, leaf.constData(), &st, 0) != 0)
        return f;
    f.ino = quint64(st.st_ino);
    switch (st.st_mode & S_IFMT) {
    case S_IFSOCK:
        f.kind = StdioFacts::Kind::socket;
        break;
    case S_IFIFO:
        // Anonymous pipes and named fifos both report S_IFIFO; only the 'pipe:[' link text tells
        // them apart.
        f.kind = link.startsWith(QLatin1String("pipe:[")) ? StdioFacts::Kind::pipe : StdioFacts::Kind::fifo;
        break;
    case S_IFCHR:
        f.major = ::major(st.st_rdev);
        f.minor = ::minor(st.st_rdev);
        f.kind = terminaldevice::isTerminal(f.major, f.minor) ? StdioFacts::Kind::tty : StdioFacts::Kind::chr;
        break;
    case S_IFREG:
        f.kind = StdioFacts::Kind::file;
        break;
    default:
        f.kind = StdioFacts::Kind::other;
        break;
    }
    return f;
}

FolderFacts folderFacts(const QString& dir)
{
    FolderFacts out;
    const UniqueFd fd = safefiles::openFolder(dir, safefiles::Links::trusted);
    struct stat st{};
    struct statfs fs{};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return out;
    out.known = true;
    out.mode = st.st_mode & 07777;
    out.uid = st.st_uid;
    out.memoryFs = ::fstatfs(fd.get(), &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
    findWritablePlace(out, dir);
    return out;
}

void findWritablePlace(FolderFacts& facts, const QString& dir)
{
    // Deeper than this, a path whose top levels are all root's is taken
    // as it is: the walk stays a bounded number of stat calls.
    constexpr int kMaxLevels = 256;
    const QByteArray path = bytenames::toBytes(dir);
    if (!path.startsWith('/'))
        return;
    // Below such a place, a chain of folders that only root can write was
    // made by root: nobody else can have put a program at its end, so the
    // place does not count there. One folder on the way that someone else
    // owns or may write to (what a user makes in /tmp) and it counts again;
    // so does a way that cannot be looked at to its end.
    qsizetype end = 0; // the prefix is path[0, end], "/" first
    for (int level = 0; level < kMaxLevels; ++level) {
        // For /tmp/u/bin the prefixes checked are /, /tmp, /tmp/u and /tmp/u/bin.
        const QByteArray prefix = end == 0 ? QByteArray("/") : path.left(end);
        struct stat st{};
        // A missing component, or one that is not a folder, ends the walk and leaves the place as
        // found so far.
        if (::stat(prefix.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return;
        // A folder counts as writable by others when its owner is not root or it has the group or
        // other write bit.
        const bool othersWrite = st.st_uid != 0 || (st.st_mode & 0022);
        // Once a place is found, the first such folder below it ends the walk with the place kept,
        // as with a user's /tmp/u below a 1777 /tmp.
        if (!facts.place.isEmpty()) {
            if (othersWrite)
                return;
        } else if (othersWrite) {
            struct statfs fs{};
            const bool memory = ::statfs(prefix.constData(), &fs) == 0
                             && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
            // Only a world-writable folder or a tmpfs/ramfs folder becomes the place; a folder
            // that is merely user-owned or group-writable is passed and the walk goes on.
            if ((st.st_mode & 0002) || memory) {
                facts.place = bytenames::fromBytes(prefix);
                facts.placeMode = st.st_mode & 07777;
                facts.placeMemoryFs = memory;
                if (end >= path.size())
                    return; // the folder itself is the place
            }
        }
        // With a 1777 /tmp and then a root-owned 0755 /tmp/r, the walk ends here and /tmp is
        // cleared as the place.
        if (end >= path.size()) {
            // Only root's folders below the place, down to this one.
            facts.place.clear();
            facts.placeMode = 0;
            facts.placeMemoryFs = false;
            return;
        }
        const qsizetype next = path.indexOf('/', end + 1);
        end = next < 0 ? path.size() : next;
    }
}

void readLoaderVariables(const QByteArray& env, ProcessInfo* p)
{
    qsizetype pos = 0;
    while (pos < env.size()) {
        qsizetype end = env.indexOf('\0', pos);
        if (end < 0)
            end = env.size();
        const QByteArrayView entry(env.constData() + pos, end - pos);
        // An empty value such as 'LD_PRELOAD=' resets the slot to nullopt, the same as when the
        // variable is absent.
        for (auto [name, slot] : {std::pair{QByteArrayView("LD_PRELOAD="), &p->ldPreload},
                                  std::pair{QByteArrayView("LD_AUDIT="), &p->ldAudit},
                                  std::pair{QByteArrayView("LD_LIBRARY_PATH="), &p->ldLibraryPath}}) {
            // The last definition is the one the loader sees.
            if (entry.startsWith(name))
                *slot = entry.size() > name.size() ? std::optional(bytenames::fromBytes(entry.sliced(name.size())))
                                                   : std::nullopt;
        }
        pos = end + 1;
    }
}

QString ProcessInfo::image() const
{
    // A readable exe path that is not a memfd gives its last component, so /usr/bin/python3 gives
    // python3; otherwise comm is used, a name the process can set itself.
    if (exeReadable && !memfd) {
        const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
        return slash >= 0 ? exe.mid(slash + 1) : exe;
    }
    return comm;
}

std::optional<ProcessInfo> readProcessStat(qint64 pid)
{
    const int dir = openProcDir(pid);
    if (dir < 0)
        return std::nullopt;
    ProcessInfo p;
    p.pid = pid;
    const bool ok = parseStat(readSmall(dir, "stat", 2048), &p);
    ::close(dir);
    if (!ok)
        return std::nullopt;
    return p;
}

std::optional<ProcessInfo> readProcess(qint64 pid, bool withEnv)
{
    const int dir = openProcDir(pid);
    if (dir < 0)
        return std::nullopt;
    auto p = readProcessAt(dir, pid, withEnv);
    ::close(dir);
    return p;
}

std::optional<ProcessInfo> readProcessAt(int dir, qint64 pid, bool withEnv)
{
    ProcessInfo p;
    p.pid = pid;
    if (!parseStat(readSmall(dir, "stat", 2048), &p))
        return std::nullopt;

    const QByteArray status = readSmall(dir, "status", 8192);
    // The Uid line lists the real, effective, saved and filesystem uids, separated by tabs; the
    // first, the real uid, is kept, and no such line leaves uid at its default.
    const qsizetype u = status.indexOf("\nUid:\t");
    if (u >= 0)
        p.uid = uid_t(status.mid(u + 6, 12).split('\t').value(0).toULong());

    QString exe = readLinkAt(dir, "exe");
    if (!exe.isEmpty()) {
        p.exeReadable = true;
        const QLatin1String deleted(" (deleted)");
        // The kernel adds ' (deleted)' to the link of an unlinked executable; the marker becomes
        // exeDeleted and is dropped from the path.
        if (exe.endsWith(deleted)) {
            p.exeDeleted = true;
            exe.chop(deleted.size());
        }
        // A memfd executable links as '/memfd:' plus its name, and as an unlinked file it also
        // carries the deleted marker.
        p.memfd = exe.startsWith(QLatin1String("/memfd:"));
        p.exe = exe;
        // The executable the process runs, whatever its name says.
        struct stat st{};
        // Stat follows the exe link to the file in use, so the id, size and times are those of the
        // running image.
        if (::fstatat(dir, "exe", &st, 0) == 0) {
            p.exeId = FileId::of(st);
            p.exeSize = st.st_size;
            p.exeMtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            p.exeMode = st.st_mode;
            p.exeUid = st.st_uid;
        }
        // Folder facts are taken only for a path that still names the file on disk; '/x' has '/'
        // as its folder.
        if (!p.memfd && !p.exeDeleted) {
            const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
            p.exeFolder = folderFacts(slash > 0 ? exe.left(slash) : QStringLiteral("/"));
        }
        if (p.memfd) {
            const int fd = ::openat(dir, "exe", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                // F_GET_SEALS fails for a file that is not sealable; sealed means the write, grow
                // and shrink seals are all set, so the content can no longer change.
                const int seals = ::fcntl(fd, F_GET_SEALS);
                constexpr int frozen = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
                p.memfdSealed = seals >= 0 && (seals & frozen) == frozen;
                ::close(fd);
            }
        }
    }

    const QByteArray cmd = readSmall(dir, "cmdline", 16384);
    for (const QByteArray& a : cmd.split('\0'))
        p.argv << bytenames::fromBytes(a);
    // Splitting on NUL leaves an empty piece after the final NUL; any trailing empty arguments go
    // with it.
    while (!p.argv.isEmpty() && p.argv.back().isEmpty())
        p.argv.removeLast();

    if (withEnv)
        readLoaderVariables(readSmall(dir, "environ", 256 * 1024), &p);

    // Descriptors 0, 1 and 2 fill fds with typed facts and stdio with the raw link text.
    for (int fd = 0; fd < 3; ++fd)
        p.fds[size_t(fd)] = stdioFactsAt(dir, fd, &p.stdio[size_t(fd)]);
    p.cwd = readLinkAt(dir, "cwd");
    return p;
}

QList<qint64> listPids()
{
    QList<qint64> pids;
    DIR* d = ::opendir("/proc");
    if (!d)
        return pids;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        // Only names that start with 1 to 9 and are wholly numeric are pids; self, thread-self and
        // other entries are skipped.
        if (*n < '1' || *n > '9')
            continue;
        char* end = nullptr;
        const long long v = std::strtoll(n, &end, 10);
        if (end && *end == '\0')
            pids << v;
    }
    ::closedir(d);
    return pids;
}

bool stdioOnOneSocket(qint64 pid)
{
    char in[64];
    char out[64];
    const QByteArray base = "/proc/" + QByteArray::number(pid) + "/fd/";
    const ssize_t a = ::readlink((base + '0').constData(), in, sizeof in);
    const ssize_t b = ::readlink((base + '1').constData(), out, sizeof out);
    // True when stdin and stdout link to the same 'socket:[…]' text, that is the same socket
    // inode; a > 8 requires something after the prefix.
    return a > 8 && a == b && std::memcmp(in, out, size_t(a)) == 0 && std::memcmp(in, "socket:[", 8) == 0;
}

quint64 socketInode(const QString& linkTarget)
{
    return bracketInode(linkTarget, QLatin1String("socket:["));
}

quint64 pipeInode(const QString& linkTarget)
{
    return bracketInode(linkTarget, QLatin1String("pipe:["));
}

} // namespace tarnwick::engine
