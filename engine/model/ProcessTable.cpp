// SPDX-License-Identifier: MIT
#include "model/ProcessTable.h"

namespace tarnwick::engine {

namespace {

// Each process keeps at most 16 connections. connected() drops the oldest one when a new one
// arrives, so a process that opens many sockets costs bounded memory.
constexpr qsizetype kMaxLinks = 16;
// Each process keeps at most 8 memfds. memfdCreated() drops the oldest the same way.
constexpr qsizetype kMaxMemfds = 8;

} // namespace

ProcessTable::ProcessTable(int keepExitedMs, qsizetype maxExited) : m_keepMs(keepExitedMs), m_maxExited(maxExited) {}

// Adds a pid to, or removes it from, the executable-path and stdio-channel indexes, keyed by the
// entry's current fields. A caller that changes exe or fds must remove with the old entry first
// and add afterwards, or stale pids stay in the sets. Memfd images are never indexed by path.
void ProcessTable::index(const Entry& e, bool add)
{
    if (!e.info.exe.isEmpty() && !e.info.memfd) {
        if (add) {
            m_byExe[e.info.exe].insert(e.info.pid);
        } else if (auto it = m_byExe.find(e.info.exe); it != m_byExe.end()) {
            it->remove(e.info.pid);
            // Empty sets are erased, so the map only holds paths that some entry runs.
            if (it->isEmpty())
                m_byExe.erase(it);
        }
    }
    // Only fds 0-2 with a non-empty channel (pipe, FIFO, terminal) are indexed. The same pipe on
    // fd 0 and fd 1 gives one set member.
    for (size_t fd = 0; fd < 3; ++fd) {
        const QString ch = e.info.fds[fd].channel();
        if (ch.isEmpty())
            continue;
        if (add) {
            m_byChannel[ch].insert(e.info.pid);
        } else if (auto it = m_byChannel.find(ch); it != m_byChannel.end()) {
            it->remove(e.info.pid);
            if (it->isEmpty())
                m_byChannel.erase(it);
        }
    }
}

// Keeps m_bySocket in step with an entry's links. Links with socket inode 0 are never indexed, so
// socketClosed() never removes them.
void ProcessTable::indexLinks(const Entry& e, bool add)
{
    for (const Link& l : e.links) {
        if (l.socketIno == 0)
            continue;
        if (add) {
            m_bySocket[l.socketIno].insert(e.info.pid);
        } else if (auto it = m_bySocket.find(l.socketIno); it != m_bySocket.end()) {
            it->remove(e.info.pid);
            if (it->isEmpty())
                m_bySocket.erase(it);
        }
    }
}

// Unindexes with the stored entry before dropping it. m_exited may still name the pid, and exit()
// and prune() skip such queue items once find() fails.
void ProcessTable::erase(qint64 pid)
{
    const auto it = m_entries.constFind(pid);
    if (it == m_entries.constEnd())
        return;
    index(*it, false);
    indexLinks(*it, false);
    m_entries.erase(it);
}

// A stored entry with the same start time, or an incoming start time of 0 (unknown), is the same
// process. Its links and memfds carry over. A reused pid starts empty. The fresh Entry makes the
// process alive and not inherited again.
void ProcessTable::exec(const ProcessInfo& p, qint64 nowMs)
{
    Entry e;
    if (const auto it = m_entries.constFind(p.pid); it != m_entries.constEnd()) {
        // The same process under a new image keeps its descriptors, so the
        // connections it holds; a reused pid is someone else.
        if (it->info.startTime == p.startTime || p.startTime == 0) {
            // Only what is still open after close-on-exec, when the exec's
            // record says.
            for (const Link& l : it->links) {
                // Without heldSockets (a /proc read) every link is kept. With links on inodes 5
                // and 7 and heldSockets {7}, only the link on 7 survives.
                if (!p.heldSockets || p.heldSockets->contains(l.socketIno))
                    e.links << l;
            }
            e.memfds = it->memfds;
        }
        // The old entry is erased before the insert so that its index entries leave under the old
        // exe and channels.
        erase(p.pid);
    }
    e.info = p;
    e.execMs = nowMs;
    index(e, true);
    indexLinks(e, true);
    m_entries.insert(p.pid, std::move(e));
}

void ProcessTable::fork(qint64 pid, qint64 ppid, quint64 start, const std::optional<std::array<StdioFacts, 3>>& fds,
                        qint64 nowMs)
{
    // Any entry already under this pid belongs to an earlier process and is dropped first.
    erase(pid);
    Entry e;
    // With the parent unknown, the child's info is empty apart from pid, ppid, start time and any
    // fds given.
    if (const Entry* parent = find(ppid)) {
        // The child runs the parent's image until it execs, and holds the
        // descriptors the parent held.
        e.info = parent->info;
        e.links = parent->links;
    }
    e.inherited = true;
    e.info.pid = pid;
    e.info.ppid = ppid;
    e.info.startTime = start;
    // fds from the event replace the ones copied from the parent. Otherwise the parent's stay.
    if (fds)
        e.info.fds = *fds;
    // A fork's facts of the exec belong to the parent's image.
    e.info.heldSockets.reset();
    e.info.parentHoldsKnown = false;
    e.execMs = nowMs;
    index(e, true);
    indexLinks(e, true);
    m_entries.insert(pid, std::move(e));
}

void ProcessTable::exit(qint64 pid, quint64 start, qint64 nowMs)
{
    const auto it = m_entries.find(pid);
    // Ignored when there is no entry, when it already exited (a repeated exit), or when both start
    // times are known and differ (a reused pid). The entry is kept, marked dead, until prune() or
    // the bound below.
    if (it == m_entries.end() || (start != 0 && it->info.startTime != start && it->info.startTime != 0) || !it->alive)
        return;
    it->alive = false;
    it->exitedMs = nowMs;
    m_exited.enqueue({pid, it->info.startTime});
    // With maxExited 4096, the 4097th exit evicts the oldest queued one. The evicted entry is
    // erased only if it is still that exited process; a pid that exec'd again since is alive and
    // stays.
    while (m_exited.size() > m_maxExited) {
        const auto [old, oldStart] = m_exited.dequeue();
        if (const Entry* e = find(old, oldStart); e && !e->alive)
            erase(old);
    }
}

void ProcessTable::setStdio(qint64 pid, quint64 start, int fd, const StdioFacts& facts)
{
    const auto it = m_entries.find(pid);
    // fd outside 0..2 is ignored. Unlike find(), a stored start time of 0 does not match a
    // non-zero start given here.
    if (fd < 0 || fd > 2 || it == m_entries.end() || (start != 0 && it->info.startTime != start))
        return;
    index(*it, false);
    it->info.fds[size_t(fd)] = facts;
    index(*it, true);
}

void ProcessTable::connected(qint64 pid, quint64 start, const Link& link)
{
    const auto it = m_entries.find(pid);
    if (it == m_entries.end() || (start != 0 && it->info.startTime != start))
        return;
    indexLinks(*it, false);
    // All of the entry's links were unindexed first, so the dropped link's inode leaves m_bySocket
    // unless another link uses it.
    if (it->links.size() >= kMaxLinks)
        it->links.removeFirst();
    it->links << link;
    indexLinks(*it, true);
}

void ProcessTable::socketClosed(quint64 socketIno)
{
    // take() removes the inode's set. Each holder loses every link on that inode, and holders
    // whose entries are gone are skipped.
    const auto holders = m_bySocket.take(socketIno);
    for (qint64 pid : holders) {
        const auto it = m_entries.find(pid);
        if (it == m_entries.end())
            continue;
        it->links.removeIf([socketIno](const Link& l) { return l.socketIno == socketIno; });
    }
}

void ProcessTable::memfdCreated(qint64 pid, quint64 start, const Memfd& memfd)
{
    const auto it = m_entries.find(pid);
    if (it == m_entries.end() || (start != 0 && it->info.startTime != start))
        return;
    if (it->memfds.size() >= kMaxMemfds)
        it->memfds.removeFirst();
    it->memfds << memfd;
}

void ProcessTable::prune(qint64 nowMs)
{
    // The queue is in exit order, so the walk stops at the first entry still within the keep time.
    // With keepMs 15000, exit at 1000 and now 17000, 16000 ≥ 15000, so it is erased. Queue items
    // whose entry is gone, alive again or reused are only dequeued.
    while (!m_exited.isEmpty()) {
        const auto [pid, start] = m_exited.head();
        const Entry* e = find(pid, start);
        if (e && !e->alive && nowMs - e->exitedMs < m_keepMs)
            break;
        m_exited.dequeue();
        if (e && !e->alive)
            erase(pid);
    }
}

const ProcessTable::Entry* ProcessTable::find(qint64 pid, quint64 start) const
{
    const auto it = m_entries.constFind(pid);
    // A start of 0 on either side matches any start time.
    if (it == m_entries.constEnd() || (start != 0 && it->info.startTime != 0 && it->info.startTime != start))
        return nullptr;
    return &*it;
}

QList<const ProcessTable::Entry*> ProcessTable::onChannel(const QString& channel, int fdMask) const
{
    QList<const Entry*> out;
    const auto it = m_byChannel.constFind(channel);
    if (it == m_byChannel.constEnd())
        return out;
    // The index only gives candidates. Each is rechecked against the descriptors in fdMask (mask 1
    // means fd 0 only) and listed at most once.
    for (qint64 pid : *it) {
        const Entry* e = find(pid);
        if (!e)
            continue;
        for (size_t fd = 0; fd < 3; ++fd) {
            if ((fdMask >> fd & 1) && e->info.fds[fd].channel() == channel) {
                out << e;
                break;
            }
        }
    }
    return out;
}

QList<const ProcessTable::Entry*> ProcessTable::runningImage(const QString& path) const
{
    QList<const Entry*> out;
    for (qint64 pid : m_byExe.value(path)) {
        const Entry* e = find(pid);
        // Exited entries stay in the index until erased, so only live ones are returned.
        if (e && e->alive && e->info.exe == path)
            out << e;
    }
    return out;
}

QList<const ProcessTable::Entry*> ProcessTable::childrenOf(qint64 pid, quint64 start) const
{
    QList<const Entry*> out;
    // A linear scan over every entry, alive or exited. start 0 turns the age check off.
    for (const Entry& e : m_entries) {
        // A child cannot be older than its parent: an older one is a
        // reused pid's.
        if (e.info.ppid == pid && (start == 0 || e.info.startTime >= start))
            out << &e;
    }
    return out;
}

} // namespace tarnwick::engine
