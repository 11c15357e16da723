// SPDX-License-Identifier: MIT
#include "EngineLock.h"

#include <QByteArray>
#include <QFile>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarnwick::enginelock {

namespace {

// The first 4 KiB of a small file; empty with errno set when it cannot be
// opened, empty with errno 0 when it is empty.
QByteArray readSmall(const QByteArray& path)
{
    errno = 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    errno = readError;
    return n > 0 ? QByteArray(buffer.data(), n) : QByteArray();
}

} // namespace

Probe probe(const QString& lockPath)
{
    Probe out;
    const int fd = ::open(QFile::encodeName(lockPath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A link planted at the name is no engine's lock: the engine never
        // opens its lock through one.
        out.state = errno == ENOENT ? Probe::State::absent
                  : errno == ELOOP ? Probe::State::free
                                   : Probe::State::unknown;
        return out;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        out.state = Probe::State::free;
        return out;
    }
    out.file = FileId{info.st_dev, info.st_ino};
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        out.state = Probe::State::free;
    } else {
        out.state = errno == EWOULDBLOCK ? Probe::State::held : Probe::State::unknown;
    }
    ::close(fd);
    return out;
}

std::optional<pid_t> recordedPid(const QString& lockPath)
{
    const QByteArray text = readSmall(QFile::encodeName(lockPath)).trimmed();
    bool ok = false;
    const long pid = text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n')).trimmed().toLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The kernel names a locked file "MAJ:MIN:INODE" in /proc/locks and in
// fdinfo, with the device numbers in two-digit hex.
QByteArray lockFileName(FileId file)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02x:%02x:%lu", ::major(file.dev), ::minor(file.dev),
                  static_cast<unsigned long>(file.ino));
    return QByteArray(text);
}

namespace {

// A "lock:" line of an fdinfo, or a line of /proc/locks, that tells an
// exclusive flock on `name`. The fields are split on blanks, so a file
// whose inode number only starts with the one looked for never matches.
bool isWriteFlockOn(const QByteArray& line, const QByteArray& name)
{
    const QList<QByteArray> fields = line.simplified().split(' ');
    return fields.contains("FLOCK") && fields.contains("WRITE") && fields.contains(name);
}

// Whether one of `pid`'s descriptors holds the exclusive flock of the file
// named `name`. Reads only the process's fdinfo, which the kernel answers
// from its own tables: nothing here stats or opens a descriptor's target,
// which on a stalled network or FUSE mount could hang.
Holds holdsByFdinfo(pid_t pid, const QByteArray& name)
{
    const QByteArray base = "/proc/" + QByteArray::number(pid) + "/fdinfo";
    DIR* dir = ::opendir(base.constData());
    if (!dir)
        return errno == EACCES || errno == EPERM ? Holds::unknown : Holds::no;
    Holds answer = Holds::no;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray info = readSmall(base + '/' + entry->d_name);
        if (info.isEmpty() && errno == EACCES) {
            answer = Holds::unknown;
            continue;
        }
        for (const QByteArray& line : info.split('\n')) {
            if (line.startsWith("lock:") && isWriteFlockOn(line, name)) {
                ::closedir(dir);
                return Holds::yes;
            }
        }
    }
    ::closedir(dir);
    return answer;
}

} // namespace

Holds holdsLock(pid_t pid, FileId file)
{
    return holdsByFdinfo(pid, lockFileName(file));
}

QList<pid_t> lockTakers(FileId file)
{
    QList<pid_t> pids;
    const QByteArray name = lockFileName(file);
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiting
        // request ("1: -> FLOCK ...") is no holder.
        if (line.contains("->") || !isWriteFlockOn(line, name))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const qsizetype at = fields.indexOf("WRITE");
        bool ok = false;
        const long pid = at >= 0 && at + 1 < fields.size() ? fields[at + 1].toLong(&ok) : 0;
        if (ok && pid > 0 && !pids.contains(pid_t(pid)))
            pids.append(static_cast<pid_t>(pid));
    }
    return pids;
}

Holders findHolders(FileId file)
{
    Holders out;
    const QByteArray name = lockFileName(file);
    // Whoever took the lock first: usually the holder still. The lock
    // passes to a child across fork, so when the taker no longer holds it
    // every process's fdinfo is read.
    for (const pid_t pid : lockTakers(file)) {
        switch (holdsByFdinfo(pid, name)) {
        case Holds::yes: out.pids.append(pid); break;
        case Holds::unknown: out.unreadable = true; break;
        case Holds::no: break;
        }
    }
    if (!out.pids.isEmpty())
        return out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        switch (holdsByFdinfo(static_cast<pid_t>(pid), name)) {
        case Holds::yes: out.pids.append(static_cast<pid_t>(pid)); break;
        case Holds::unknown: out.unreadable = true; break;
        case Holds::no: break;
        }
    }
    ::closedir(proc);
    return out;
}

} // namespace tarnwick::enginelock
