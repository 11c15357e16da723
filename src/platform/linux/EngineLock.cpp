// SPDX-License-Identifier: MIT
#include "EngineLock.h"

#include <QByteArray>
#include <QFile>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::enginelock {

namespace {

QByteArray readSmall(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    return n > 0 ? QByteArray(buffer.data(), n) : QByteArray();
}

// An exclusive flock shows in the descriptor's fdinfo as
// "lock:\t1: FLOCK  ADVISORY  WRITE <pid> <maj:min:ino> 0 EOF". The pid there
// is whoever took the lock, which need not be the holder now (the lock
// passes to a child across fork), so only the descriptor decides.
bool fdinfoShowsWriteFlock(const QByteArray& fdinfo)
{
    for (const QByteArray& line : fdinfo.split('\n')) {
        if (line.startsWith("lock:") && line.contains("FLOCK") && line.contains("WRITE"))
            return true;
    }
    return false;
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

Holds holdsLock(pid_t pid, FileId file)
{
    const QByteArray base = "/proc/" + QByteArray::number(pid);
    DIR* dir = ::opendir((base + "/fd").constData());
    if (!dir)
        return errno == EACCES || errno == EPERM ? Holds::unknown : Holds::no;
    Holds answer = Holds::no;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray name(entry->d_name);
        struct stat info {};
        if (::stat((base + "/fd/" + name).constData(), &info) != 0)
            continue;
        if (info.st_dev != file.dev || info.st_ino != file.ino)
            continue;
        if (fdinfoShowsWriteFlock(readSmall(base + "/fdinfo/" + name))) {
            answer = Holds::yes;
            break;
        }
    }
    ::closedir(dir);
    return answer;
}

Holders findHolders(FileId file)
{
    Holders out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        switch (holdsLock(static_cast<pid_t>(pid), file)) {
        case Holds::yes: out.pids.append(static_cast<pid_t>(pid)); break;
        case Holds::unknown: out.unreadable = true; break;
        case Holds::no: break;
        }
    }
    ::closedir(proc);
    return out;
}

} // namespace tarnwick::enginelock
