// SPDX-License-Identifier: MIT
#include "model/PackageActivity.h"

#include "model/ExeCatalog.h"
#include "io/HostPaths.h"
#include "model/ProcessHandle.h"
#include "model/ProcessTable.h"
#include "io/SafeFiles.h"

#include <fcntl.h>

namespace tarnwick::engine {

namespace {

// The process holding a POSIX record lock on the file, as the kernel
// reports it; 0 when nobody does (or the lock has no owning process, as an
// open-file-description lock).
qint64 lockHolder(const QString& path)
{
    const auto parts = safefiles::splitPath(path);
    const UniqueFd dir = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    if (!dir)
        return 0;
    const UniqueFd fd = safefiles::openRegularAt(dir.get(), parts.leaf, O_RDONLY);
    if (!fd)
        return 0;
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid > 0 ? qint64(probe.l_pid) : 0;
}

} // namespace

PackageActivity::PackageActivity(QString rootPrefix, std::shared_ptr<ExeCatalog> catalog)
    : m_catalog(std::move(catalog))
{
    for (const char* f : {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"})
        m_locks << underRoot(rootPrefix, QLatin1String(f));
}

std::optional<PackageActivity::Holder> PackageActivity::holder() const
{
    if (!m_catalog)
        return std::nullopt;
    for (const QString& lock : m_locks) {
        const qint64 pid = lockHolder(lock);
        if (pid <= 0)
            continue;
        const auto h = ProcessHandle::open(pid);
        if (h && m_catalog->is(ExeRole::packageManager, h->exeId()))
            return Holder{h->pid(), h->startTime()};
    }
    return std::nullopt;
}

bool PackageActivity::excuses(std::optional<qint64> writer, quint64 writerStart, const ProcessTable* table) const
{
    const auto h = holder();
    if (!h)
        return false;
    if (!writer)
        return true;
    if (ProcessHandle::open(*writer, writerStart ? std::optional(writerStart) : std::nullopt))
        return descendsFrom(*writer, writerStart, h->pid, h->startTime);
    const ProcessTable::Entry* e = table ? table->find(*writer, writerStart) : nullptr;
    if (!e)
        return true; // gone without a trace: as good as unnamed
    for (int depth = 0; depth < 128 && e; ++depth) {
        if (e->info.pid == h->pid)
            return h->startTime == 0 || e->info.startTime == h->startTime;
        const ProcessTable::Entry* parent = table->find(e->info.ppid);
        // A parent younger than its child is a reused pid.
        if (parent && parent->info.startTime > e->info.startTime && e->info.startTime != 0)
            return false;
        if (!parent)
            return descendsFrom(e->info.ppid, 0, h->pid, h->startTime);
        e = parent;
    }
    return false;
}

} // namespace tarnwick::engine
