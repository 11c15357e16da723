// SPDX-License-Identifier: MIT
#include "response/Allowlist.h"

#include "model/ExeCatalog.h"

namespace tarnwick::engine {

Allowlist::Allowlist(qint64 selfPid, std::shared_ptr<ExeCatalog> catalog, ReadFn read, ListFn list)
    : m_self(selfPid), m_catalog(std::move(catalog)), m_read(std::move(read)), m_list(std::move(list))
{
    if (!m_read)
        m_read = [](qint64 pid) { return readProcess(pid, false); };
    if (!m_list)
        m_list = [] { return listPids(); };
}

bool Allowlist::isTarnwick(const ProcessInfo& p) const
{
    return m_catalog && !p.exeDeleted && m_catalog->is(ExeRole::tarnwick, p.exeId);
}

bool Allowlist::isLoginShell(const ProcessInfo& p) const
{
    if (!m_catalog || p.sid != p.pid || p.ppid <= 1)
        return false;
    const auto parent = m_read(p.ppid);
    // A parent younger than its child is a pid reused after the real
    // parent went.
    return parent && parent->startTime <= p.startTime && !parent->exeDeleted
        && m_catalog->is(ExeRole::loginService, parent->exeId);
}

QSet<qint64> Allowlist::ancestorsOf(const ProcessInfo& p) const
{
    QSet<qint64> out;
    ProcessInfo cur = p;
    for (int depth = 0; depth < 128 && cur.ppid > 0; ++depth) {
        const auto parent = m_read(cur.ppid);
        if (!parent || out.contains(parent->pid) || parent->startTime > cur.startTime)
            break;
        out.insert(parent->pid);
        cur = *parent;
    }
    return out;
}

std::optional<QString> Allowlist::protectedReason(qint64 pid, quint64 startTime) const
{
    if (pid <= 1)
        return QStringLiteral("init");
    if (pid == m_self)
        return QStringLiteral("the engine itself");
    const auto p = m_read(pid);
    // A process that is gone (or whose pid now names another) is not
    // protected: the responder says so in its own words.
    if (!p || (startTime != 0 && p->startTime != startTime))
        return std::nullopt;
    if (p->kernelThread || pid == 2 || p->ppid == 2)
        return QStringLiteral("kernel thread");
    if (p->ppid == m_self)
        return QStringLiteral("started by the engine");
    if (isTarnwick(*p))
        return QStringLiteral("the Tarnwick panel");
    if (isLoginShell(*p))
        return QStringLiteral("a login shell");
    if (const auto self = m_read(m_self); self && ancestorsOf(*self).contains(pid))
        return QStringLiteral("an ancestor of the engine");
    // Anchors elsewhere in the system: panels and login shells.
    for (qint64 other : m_list()) {
        if (other == pid)
            continue;
        const auto q = m_read(other);
        if (!q || q->kernelThread || q->startTime < p->startTime)
            continue; // an anchor's ancestor started before it
        const bool panel = isTarnwick(*q);
        const bool login = !panel && isLoginShell(*q);
        if (!panel && !login)
            continue;
        if (ancestorsOf(*q).contains(pid))
            return login ? QStringLiteral("an ancestor of a login shell") : QStringLiteral("an ancestor of the Tarnwick panel");
    }
    return std::nullopt;
}

} // namespace tarnwick::engine
