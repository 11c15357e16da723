// SPDX-License-Identifier: MIT
#pragma once

#include "model/ProcessInfo.h"

#include <QHash>
#include <QList>
#include <QQueue>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

namespace tarnwick::engine {

// The engine's picture of the processes: who started whom, what their
// standard descriptors are, the connections they opened and the memfds they
// made, kept up to date by the kernel's events (or /proc on the fallback
// path). A process that has exited stays for a while, so what it did can
// still be read when a later event needs it (the decoder that fed a shell
// and is gone by the time the shell starts). Bounded: the oldest exited
// processes go first.
class ProcessTable {
public:
    struct Link {
        QString text;        // "addr:port"
        QString addr;
        quint16 port = 0;
        bool udp = false;
        quint64 socketIno = 0;
        qint64 atMs = 0;
    };
    struct Memfd {
        QString name;
        FileId creatorExe;
        QString creatorPath;
        qint64 atMs = 0;
    };
    struct Entry {
        ProcessInfo info;
        bool inherited = false; // a fork's copy of its parent: its own image is not known yet
        bool alive = true;
        qint64 exitedMs = 0;
        qint64 execMs = 0;
        // Connections it holds now: opened by it, or by the parent it was
        // forked from, while their socket is open and was kept across exec.
        QList<Link> links;
        QList<Memfd> memfds;
    };

    explicit ProcessTable(int keepExitedMs = 15000, qsizetype maxExited = 4096);

    // A new program image (or a process first seen).
    void exec(const ProcessInfo& p, qint64 nowMs);
    // A new process, a copy of its parent; `fds` when the event told them.
    void fork(qint64 pid, qint64 ppid, quint64 start, const std::optional<std::array<StdioFacts, 3>>& fds, qint64 nowMs);
    void exit(qint64 pid, quint64 start, qint64 nowMs);
    // One of the standard descriptors was replaced (dup2).
    void setStdio(qint64 pid, quint64 start, int fd, const StdioFacts& facts);
    void connected(qint64 pid, quint64 start, const Link& link);
    // The last descriptor of the socket with this inode was closed: no
    // process holds that connection any more.
    void socketClosed(quint64 socketIno);
    void memfdCreated(qint64 pid, quint64 start, const Memfd& memfd);
    // Drops exited processes older than the keep time.
    void prune(qint64 nowMs);

    // The process with this pid (and start time, when not 0), alive or
    // recently exited.
    const Entry* find(qint64 pid, quint64 start = 0) const;
    // The processes that have `channel` (StdioFacts::channel) on one of the
    // descriptors of `fdMask` (bit 0 for fd 0, …).
    QList<const Entry*> onChannel(const QString& channel, int fdMask) const;
    // The running processes whose image is the executable at `path`.
    QList<const Entry*> runningImage(const QString& path) const;
    // The children of a process, alive or recently exited.
    QList<const Entry*> childrenOf(qint64 pid, quint64 start) const;
    qsizetype size() const { return m_entries.size(); }

private:
    void index(const Entry& e, bool add);
    void indexLinks(const Entry& e, bool add);
    void erase(qint64 pid);

    int m_keepMs;
    qsizetype m_maxExited;
    QHash<qint64, Entry> m_entries;
    QHash<QString, QSet<qint64>> m_byChannel;
    QHash<quint64, QSet<qint64>> m_bySocket; // socket inode -> pids with a link on it
    QHash<QString, QSet<qint64>> m_byExe;    // executable path -> pids running it
    QQueue<std::pair<qint64, quint64>> m_exited; // in order of exit: pid, start
};

} // namespace tarnwick::engine
