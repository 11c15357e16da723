// SPDX-License-Identifier: MIT
#include "ProcessSentinel.h"

#include "WinSystem.h"

#include <windows.h>
#include <tlhelp32.h>

namespace tarnwick::win {

ProcessSentinel::ProcessSentinel(int intervalMs, ExeClassifier& classifier, QObject* parent)
    : QObject(parent)
    , m_classifier(classifier)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ProcessSentinel::scan);
}

void ProcessSentinel::start()
{
    m_folders = writableFolders();
    scan();
    m_timer.start();
}

const ProcessRecord* ProcessSentinel::find(qint64 pid) const
{
    const auto it = m_live.constFind(pid);
    return it == m_live.constEnd() ? nullptr : &*it;
}

void ProcessSentinel::scan()
{
    const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return;
    struct Entry {
        qint64 pid;
        qint64 ppid;
        QString exe;
    };
    QList<Entry> entries;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = ::Process32FirstW(snap, &pe); ok; ok = ::Process32NextW(snap, &pe))
        entries << Entry{qint64(pe.th32ProcessID), qint64(pe.th32ParentProcessID), QString::fromWCharArray(pe.szExeFile)};
    ::CloseHandle(snap);

    QHash<qint64, ProcessRecord> next;
    QHash<qint64, QString> names;
    QList<qint64> fresh;
    for (const Entry& e : entries) {
        if (e.pid == 0)
            continue;
        const auto old = m_live.constFind(e.pid);
        // The same pid, parent and file name is taken for the same process
        // without opening it again: a pid reused that way within one
        // interval is missed, in exchange for no system call per process
        // and snapshot.
        if (old != m_live.constEnd() && old->ppid == e.ppid && m_names.value(e.pid) == e.exe) {
            next.insert(e.pid, *old);
            names.insert(e.pid, e.exe);
            continue;
        }
        ProcessRecord r;
        r.pid = e.pid;
        r.ppid = e.ppid;
        const ProcessFacts facts = queryProcess(e.pid);
        r.startTime = facts.startTime;
        r.image = facts.image;
        r.cmdline = facts.cmdline;
        r.user = facts.user;
        r.kind = m_classifier.kindOf(r.image);
        next.insert(e.pid, r);
        names.insert(e.pid, e.exe);
        fresh << e.pid;
    }
    // Parents after all records exist, so a parent seen in this snapshot
    // counts; a parent that started after its child is a reused pid.
    for (qint64 pid : fresh) {
        ProcessRecord& r = next[pid];
        const auto parent = next.constFind(r.ppid);
        if (parent != next.constEnd() && parent->pid != r.pid
            && (parent->startTime == 0 || r.startTime == 0 || parent->startTime <= r.startTime)) {
            r.parentImage = parent->image;
            r.parentKind = parent->kind;
        }
    }
    m_live.swap(next);
    m_names.swap(names);
    if (m_baseline) {
        m_baseline = false;
        return;
    }
    for (qint64 pid : fresh) {
        const ProcessRecord& r = m_live[pid];
        ++m_seen;
        for (const WinFinding& f : judgeProcess(r, m_folders))
            Q_EMIT finding(f);
    }
}

} // namespace tarnwick::win
