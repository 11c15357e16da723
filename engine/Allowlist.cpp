// SPDX-License-Identifier: MIT
#include "Allowlist.h"

namespace tarnwick::engine {

Allowlist::Allowlist(qint64 selfPid, ReadFn read, ListFn list)
    : m_self(selfPid), m_read(std::move(read)), m_list(std::move(list))
{
    // A reader or lister left empty falls back to a /proc one, so callers may pass their own for
    // one side and rely on /proc for the other.
    if (!m_read)
        m_read = [](qint64 pid) { return readProcess(pid, false); };
    if (!m_list)
        m_list = [] { return listPids(); };
}

bool Allowlist::isPanelName(const QString& name)
{
    return name == QLatin1String("tarnwick") || name == QLatin1String("tarnwickctl");
}

bool Allowlist::isLoginShell(const ProcessInfo& p)
{
    // A login shell must lead its own session (sid equal to pid) and have a first argument that
    // starts with "-"; a process whose argv is empty never counts.
    return p.sid == p.pid && !p.argv.isEmpty() && p.argv.front().startsWith(QLatin1Char('-'));
}

QSet<qint64> Allowlist::ancestorsOf(qint64 pid) const
{
    QSet<qint64> out;
    qint64 cur = pid;
    // Collects parents upward, not `pid` itself, and stops at pid 1, after 128 steps, at an
    // unreadable process, at a ppid of 0 or less, or at a repeated parent, so a loop in the read
    // data ends. Example: 500 with parent 400, whose parent is 1, gives {400, 1}.
    for (int depth = 0; depth < 128 && cur > 1; ++depth) {
        const auto p = m_read(cur);
        if (!p || p->ppid <= 0 || out.contains(p->ppid))
            break;
        out.insert(p->ppid);
        cur = p->ppid;
    }
    return out;
}

// The cheap checks come first; the last scan reads every listed process and walks the ancestors of
// each anchor, so one call can cost many reads.
std::optional<QString> Allowlist::protectedReason(qint64 pid) const
{
    if (pid <= 1)
        return QStringLiteral("init");
    if (pid == m_self)
        return QStringLiteral("the engine itself");
    const auto p = m_read(pid);
    if (!p)
        return QStringLiteral("process is gone");
    // Pid 2 and its direct children count as kernel threads even when the flag is unset.
    if (p->kernelThread || pid == 2 || p->ppid == 2)
        return QStringLiteral("kernel thread");
    if (p->ppid == m_self)
        return QStringLiteral("started by the engine");
    if (isPanelName(p->image()) || isPanelName(p->comm))
        return QStringLiteral("the Tarnwick panel");
    if (isLoginShell(*p))
        return QStringLiteral("a login shell");
    if (ancestorsOf(m_self).contains(pid))
        return QStringLiteral("an ancestor of the engine");
    // Anchors elsewhere in the system: panels and login shells.
    for (qint64 other : m_list()) {
        if (other == pid)
            continue;
        const auto q = m_read(other);
        if (!q || q->kernelThread)
            continue;
        if (!(isPanelName(q->image()) || isPanelName(q->comm) || isLoginShell(*q)))
            continue;
        // Only an anchor whose chain of parents holds `pid` protects it.
        if (ancestorsOf(other).contains(pid))
            return isLoginShell(*q) ? QStringLiteral("an ancestor of a login shell")
                                    : QStringLiteral("an ancestor of the Tarnwick panel");
    }
    return std::nullopt;
}

} // namespace tarnwick::engine
