// SPDX-License-Identifier: MIT
#include "rules/DownloadTracker.h"

#include "model/ExeCatalog.h"
#include "model/ProcessTable.h"

#include <QDateTime>

#include <sys/fanotify.h>
#include <sys/stat.h>

namespace tarnwick::engine {

namespace {

// Cap on remembered files. Once a new file would make 1025, the file queued earliest is forgotten,
// whatever its age.
constexpr qsizetype kMaxMarks = 1024;
// Ten minutes, 600000 ms. downloaded() ignores older marks, but they stay in the hash until the
// cap pushes them out.
constexpr qint64 kKeepMs = 10 * 60 * 1000;

} // namespace

DownloadTracker::DownloadTracker(std::shared_ptr<FanotifyHub> hub, std::shared_ptr<ProcessTable> table,
                                 std::shared_ptr<ExeCatalog> catalog, std::function<bool(const QString&)> peerCounts,
                                 qint64 selfPid, QObject* parent)
    : QObject(parent), m_hub(std::move(hub)), m_table(std::move(table)), m_catalog(std::move(catalog)),
      m_peerCounts(std::move(peerCounts)), m_selfPid(selfPid)
{
    // Without a hub no event ever arrives, so downloaded() always returns nullopt.
    if (m_hub)
        connect(m_hub.get(), &FanotifyHub::event, this, &DownloadTracker::onEvent);
}

void DownloadTracker::onEvent(const FanEvent& e)
{
    // Only files closed after writing count, never folders, and never writes by the engine's own
    // pid.
    if (!(e.mask & FAN_CLOSE_WRITE) || (e.mask & FAN_ONDIR) || e.pid == m_selfPid || !m_table)
        return;
    const ProcessTable::Entry* w = m_table->find(e.pid);
    if (!w)
        return;
    // The writer fetches if the catalog gives its executable the downloader role, or if it holds
    // any link whose peer counts. Without a peerCounts function, any link at all counts.
    bool fetches = m_catalog && !w->info.exeDeleted
                && (m_catalog->codeRoles(w->info.exeId, w->info.exeSize, nullptr) & roleBit(ExeRole::downloader));
    for (const ProcessTable::Link& l : w->links)
        fetches = fetches || !m_peerCounts || m_peerCounts(l.addr);
    if (!fetches)
        return;
    // The file is known by the identity fstat gives it. If the open or the fstat fails, the event
    // is dropped.
    const UniqueFd fd = m_hub->openFile(e);
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return;
    const FileId id = FileId::of(st);
    // Only a new file is queued, so the queue and the hash keep the same keys. A rewritten file
    // gets a fresh time but keeps its older queue place.
    if (!m_marks.contains(id))
        m_order.enqueue(id);
    m_marks.insert(id, Mark{DownloadMark{w->info.image(), w->info.pid, e.dir + QLatin1Char('/') + e.name},
                            QDateTime::currentMSecsSinceEpoch()});
    while (m_order.size() > kMaxMarks)
        m_marks.remove(m_order.dequeue());
}

std::optional<DownloadMark> DownloadTracker::downloaded(const FileId& id) const
{
    const auto it = m_marks.constFind(id);
    // For example, a mark made at t is still returned at t+600000 ms, and no longer at t+600001.
    if (it == m_marks.constEnd() || QDateTime::currentMSecsSinceEpoch() - it->atMs > kKeepMs)
        return std::nullopt;
    return it->mark;
}

} // namespace tarnwick::engine
