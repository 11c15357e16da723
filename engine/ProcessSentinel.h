// SPDX-License-Identifier: MIT
#pragma once

#include "EngineOptions.h"
#include "Finding.h"
#include "ProcessInfo.h"
#include "ProcessRules.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tarnwick::engine {

// Learns of every program start, through the kernel's process connector
// (netlink) when it can, else by polling /proc, and runs the process rules
// on it. Running programs are checked again now and then for what can
// change after the start (a deleted executable, standard input or output
// turned into a network socket).
class ProcessSentinel : public QObject {
    Q_OBJECT
public:
    // `watched` says whether a process is watched at all.
    using WatchFn = std::function<bool(const ProcessInfo&)>;
    // `catalog` tells shells and interpreters by their executable (null:
    // by name only).
    ProcessSentinel(ProcSource source, int pollMs, int sweepMs, WatchFn watched,
                    std::shared_ptr<ExeCatalog> catalog = nullptr, QObject* parent = nullptr);
    ~ProcessSentinel() override;

    // Starts watching. Findings about programs already running come first.
    void start();
    bool usesNetlink() const { return m_nlFd >= 0; }
    // Why netlink is not used (empty when it is, or polling was asked for).
    QString degradedReason() const { return m_degraded; }

    // The remote end of a connected internet socket of `pid` with this
    // inode, and whether it was accepted from a listening port.
    static std::optional<InetPeer> inetPeer(qint64 pid, quint64 inode);
    // The rule context for `p`: its peers, its parent when it matters, and
    // what its executable is.
    static RuleContext contextFor(const ProcessInfo& p, const std::shared_ptr<ExeCatalog>& catalog);

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);

private:
    bool openNetlink();
    void readNetlink();
    void poll();
    void sweep();
    void inspect(qint64 pid);
    void report(const QList<Finding>& findings);
    void correlatePipes(const ProcessInfo& p);
    RuleContext contextFor(const ProcessInfo& p) const { return contextFor(p, m_catalog); }

    ProcSource m_source;
    int m_pollMs;
    int m_sweepMs;
    WatchFn m_watched;
    std::shared_ptr<ExeCatalog> m_catalog;
    int m_nlFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_pollTimer;
    QTimer m_sweepTimer;
    QString m_degraded;

    // pid -> start time of the processes already inspected.
    QHash<qint64, quint64> m_known;
    // (pid, start time, rule) already reported.
    QSet<QString> m_reported;

    struct PipeEnd {
        ProcessInfo proc;
        PipeFeeder kind = PipeFeeder::none;
        qint64 seenMs = 0;
    };
    QHash<quint64, PipeEnd> m_feeders; // pipe inode -> decoder/downloader writing into it
    QHash<quint64, PipeEnd> m_readers; // pipe inode -> shell reading its program from it
};

} // namespace tarnwick::engine
