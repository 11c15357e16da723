// SPDX-License-Identifier: MIT
#include "ProcessInfo.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Reads a small /proc file whole (up to `cap` bytes).
QByteArray readSmall(const QByteArray& path, qsizetype cap)
{
    // A failed open gives an empty result, the same as an empty file; callers cannot tell the two
    // apart.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray out;
    char buf[4096];
    while (out.size() < cap) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The last chunk is clipped so the result never exceeds cap bytes.
        out.append(buf, std::min<qsizetype>(n, cap - out.size()));
    }
    ::close(fd);
    return out;
}

QString readLink(const QByteArray& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    // Empty when the link cannot be read, for example after the process has exited or without
    // permission.
    if (n <= 0)
        return {};
    return QFile::decodeName(QByteArray(buf, int(n)));
}

bool parseStat(const QByteArray& stat, ProcessInfo* p)
{
    // "pid (comm) state ppid pgrp session tty tpgid flags ... starttime(22)"
    const qsizetype open = stat.indexOf('(');
    // The name can itself contain spaces and parentheses, so it runs from the first '(' to the
    // last ')'; the other fields start two characters after it, past ") ".
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    p->comm = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    const QList<QByteArray> f = stat.mid(close + 2).split(' ');
    // f[0] is field 3 (state).
    if (f.size() < 20)
        return false;
    // Indices are field number minus 3: f[1] is ppid (field 4), f[6] flags (field 9), f[19]
    // starttime (field 22); the size check above guarantees f[19] exists.
    p->ppid = f[1].toLongLong();
    p->pgid = f[2].toLongLong();
    p->sid = f[3].toLongLong();
    const quint64 flags = f[6].toULongLong();
    p->kernelThread = (flags & 0x00200000u) != 0; // PF_KTHREAD
    p->startTime = f[19].toULongLong();
    return true;
}

inline QByteArray procPath(qint64 pid, const char* leaf)
{
    return "/proc/" + QByteArray::number(pid) + '/' + leaf;
}

quint64 bracketInode(const QString& target, QLatin1String prefix)
{
    if (!target.startsWith(prefix) || !target.endsWith(QLatin1Char(']')))
        return 0;
    bool ok = false;
    // Gives 0 when the prefix or closing bracket is missing or the digits do not parse:
    // "socket:[4711]" yields 4711.
    const quint64 v = target.mid(prefix.size(), target.size() - prefix.size() - 1).toULongLong(&ok);
    return ok ? v : 0;
}

} // namespace

QString ProcessInfo::image() const
{
    // Basename of the executable path, "/usr/bin/python3" giving "python3"; when the link was
    // unreadable or points at a memfd, the kernel's comm is used instead.
    if (exeReadable && !memfd) {
        const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
        return slash >= 0 ? exe.mid(slash + 1) : exe;
    }
    return comm;
}

std::optional<ProcessInfo> readProcessStat(qint64 pid)
{
    ProcessInfo p;
    p.pid = pid;
    // Only the stat fields are filled; the other members keep their defaults.
    if (!parseStat(readSmall(procPath(pid, "stat"), 2048), &p))
        return std::nullopt;
    return p;
}

std::optional<ProcessInfo> readProcess(qint64 pid, bool withEnv)
{
    auto stat = readProcessStat(pid);
    if (!stat)
        return std::nullopt;
    ProcessInfo p = *stat;

    const QByteArray status = readSmall(procPath(pid, "status"), 8192);
    // The Uid line holds real, effective, saved and filesystem ids separated by tabs; skipping
    // "\nUid:\t" and taking the first tab-separated value keeps the real uid.
    const qsizetype u = status.indexOf("\nUid:\t");
    if (u >= 0)
        p.uid = uid_t(status.mid(u + 6, 12).split('\t').value(0).toULong());

    QString exe = readLink(procPath(pid, "exe"));
    if (!exe.isEmpty()) {
        p.exeReadable = true;
        const QLatin1String deleted(" (deleted)");
        // The kernel appends " (deleted)" to the link once the executable has been unlinked; it is
        // stripped so exe stays a usable path.
        if (exe.endsWith(deleted)) {
            p.exeDeleted = true;
            exe.chop(deleted.size());
        }
        p.memfd = exe.startsWith(QLatin1String("/memfd:"));
        p.exe = exe;
        if (p.memfd) {
            // Opening the exe link opens the memfd itself, so its seals can be read; memfdSealed
            // is set only when writing, growing and shrinking are all sealed, and stays at its
            // default if the open fails.
            const int fd = ::open(procPath(pid, "exe").constData(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                const int seals = ::fcntl(fd, F_GET_SEALS);
                constexpr int frozen = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
                p.memfdSealed = seals >= 0 && (seals & frozen) == frozen;
                ::close(fd);
            }
        }
    }

    const QByteArray cmd = readSmall(procPath(pid, "cmdline"), 16384);
    // Arguments are NUL-separated and end with a NUL, so splitting leaves trailing empty strings,
    // which are removed below.
    for (const QByteArray& a : cmd.split('\0'))
        p.argv << QString::fromUtf8(a);
    while (!p.argv.isEmpty() && p.argv.back().isEmpty())
        p.argv.removeLast();

    if (withEnv) {
        const QByteArray env = readSmall(procPath(pid, "environ"), 256 * 1024);
        qsizetype pos = 0;
        while (pos < env.size()) {
            qsizetype end = env.indexOf('\0', pos);
            if (end < 0)
                end = env.size();
            // Only a non-empty LD_PRELOAD value is kept; if the variable appears more than once,
            // the last one wins.
            if (env.mid(pos, 11) == "LD_PRELOAD=" && end - pos > 11)
                p.ldPreload = QString::fromUtf8(env.mid(pos + 11, end - pos - 11));
            pos = end + 1;
        }
    }

    // The targets of descriptors 0 to 2 (a path, socket, pipe or tty); each is empty when
    // unreadable.
    for (int fd = 0; fd < 3; ++fd) {
        const QByteArray path = "/proc/" + QByteArray::number(pid) + "/fd/" + QByteArray::number(fd);
        p.stdio[size_t(fd)] = readLink(path);
    }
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
        // Only names starting with 1 to 9 that parse whole as a number are taken, which skips
        // entries such as "self" and every non-process folder.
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

quint64 socketInode(const QString& linkTarget)
{
    return bracketInode(linkTarget, QLatin1String("socket:["));
}

quint64 pipeInode(const QString& linkTarget)
{
    return bracketInode(linkTarget, QLatin1String("pipe:["));
}

} // namespace tarnwick::engine
