// SPDX-License-Identifier: MIT
#include "model/PtyMasters.h"

#include "model/ProcessInfo.h"
#include "io/SafeFiles.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// "tty-index:\tN" of one descriptor's fdinfo; -1 when it has none.
int ttyIndex(int procFd, const char* fd)
{
    // Reads at most 4096 bytes of the descriptor's fdinfo. With "tty-index:\t4\n", the text after
    // the key is trimmed and cut at the newline, giving 4.
    const QByteArray leaf = QByteArray("fdinfo/") + fd;
    const UniqueFd info(::openat(procFd, leaf.constData(), O_RDONLY | O_CLOEXEC));
    const QByteArray text = safefiles::readUpTo(info.get(), 4096);
    const qsizetype at = text.indexOf("tty-index:");
    if (at < 0)
        return -1;
    bool ok = false;
    // 10 is the length of "tty-index:".
    const int n = text.mid(at + 10).trimmed().split('\n').value(0).toInt(&ok);
    return ok ? n : -1;
}

QList<int> mastersOf(int procFd)
{
    QList<int> out;
    // Lists the descriptors of the process reached through procFd. A master open on two
    // descriptors is listed twice.
    const int fdDir = ::openat(procFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return out;
    DIR* d = ::fdopendir(fdDir);
    if (!d) {
        ::close(fdDir);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char buf[32];
        // At most 32 bytes are read, and the target is not NUL-terminated, so the length n is
        // used. A failed read (n ≤ 0) gives an empty link, which matches nothing.
        const ssize_t n = ::readlinkat(::dirfd(d), e->d_name, buf, sizeof buf);
        const QByteArray link(buf, n > 0 ? int(n) : 0);
        if (link == "/dev/ptmx" || link == "/dev/pts/ptmx") {
            const int index = ttyIndex(procFd, e->d_name);
            if (index >= 0)
                out << index;
        }
    }
    ::closedir(d);
    return out;
}

} // namespace

QList<int> PtyMasters::mastersHeldBy(qint64 pid)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid);
    const UniqueFd dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir ? mastersOf(dir.get()) : QList<int>();
}

void PtyMasters::scan()
{
    // Rebuilds the whole map from every pid. Reading the start time through the same folder
    // descriptor ties it to the process whose descriptors were listed. A later pid holding the
    // same index overwrites an earlier one.
    m_holders.clear();
    for (qint64 pid : listPids()) {
        const QByteArray path = "/proc/" + QByteArray::number(pid);
        const UniqueFd dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir)
            continue;
        const QList<int> held = mastersOf(dir.get());
        if (held.isEmpty())
            continue;
        const auto st = readProcessAt(dir.get(), pid, false);
        if (!st)
            continue;
        for (int index : held)
            m_holders.insert(index, Holder{pid, st->startTime});
    }
}

std::optional<PtyMasters::Holder> PtyMasters::holderOf(int index)
{
    // A cached holder counts only if its start time is unchanged and it still holds this master.
    // Otherwise a full rescan runs, and its result is returned without this check.
    auto valid = [&](const Holder& h) {
        const auto st = readProcessStat(h.pid);
        return st && st->startTime == h.startTime && mastersHeldBy(h.pid).contains(index);
    };
    if (const auto it = m_holders.constFind(index); it != m_holders.constEnd() && valid(*it))
        return *it;
    scan();
    if (const auto it = m_holders.constFind(index); it != m_holders.constEnd())
        return *it;
    return std::nullopt;
}

} // namespace tarnwick::engine
