// SPDX-License-Identifier: MIT
#pragma once

#include "EngineOptions.h"
#include "rules/Finding.h"
#include "events/KernelEvents.h"
#include "model/PackageFiles.h"
#include "model/ProcessInfo.h"
#include "model/SecretFiles.h"
#include "sentinels/PersistenceSentinel.h"
#include "rules/ProcessRules.h"
#include "model/ProcessTable.h"
#include "model/PtyMasters.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace tarnwick::engine {

class BpfEventSource;
class FanotifyHub;
struct FanEvent;

// How the process sentinel learns of programs, best first.
enum class ProcEvents { bpf, netlink, poll };

// Learns of every program start, fork, exit, replaced standard stream,
// outbound connection and memfd: from the engine's BPF programs when they
// load (the kernel's own record of each, so a program that exits at once
// is seen whole), else program starts from the kernel's process connector
// (netlink), else by polling /proc. Keeps the process table up to date and
// runs the rule table on each event. Running programs are checked again now
// and then for what can change after the start (a deleted executable,
// standard input and output turned into a network socket).
class ProcessSentinel : public QObject {
    Q_OBJECT
public:
    // `watched` says whether a process is watched at all.
    using WatchFn = std::function<bool(const ProcessInfo&)>;
    struct Options {
        ProcSource source = ProcSource::automatic;
        bool bpf = true;             // try the BPF programs first
        int pollMs = 500;
        int sweepMs = 5000;
        bool reportLocalPeers = false; // loopback peers count as remote
        // The secret files whose reads are judged, found below rootPrefix
        // at the start and again at each sweep.
        QString rootPrefix;
        QList<SecretPattern> secretPatterns = defaultSecretPatterns();
    };
    ProcessSentinel(Options options, WatchFn watched, std::shared_ptr<ExeCatalog> catalog,
                    std::shared_ptr<ProcessTable> table, QObject* parent = nullptr);
    ~ProcessSentinel() override;

    // Starts watching. Findings about programs already running come first.
    void start();
    ProcEvents events() const { return m_events; }
    bool usesNetlink() const { return m_events == ProcEvents::netlink; }
    // Why the BPF programs or netlink are not used (empty when the best
    // source is, or a lesser one was asked for).
    QString degradedReason() const { return m_degraded; }
    // What the BPF programs could not give on this kernel (empty: all).
    QString missingParts() const;
    // Records the kernel dropped for want of room (BPF only); nullopt when
    // the count cannot be read (`why` says why).
    std::optional<quint64> lostEvents(QString* why = nullptr) const;
    // Reads the events waiting now.
    void drain();

    // Where recently downloaded files are remembered (by the files sentinel).
    void setDownloadLookup(std::function<std::optional<DownloadMark>(const FileId&)> lookup)
    {
        m_downloads = std::move(lookup);
    }
    // Deletions the file systems report: a running program whose executable
    // is removed is judged at once, not only when a sweep finds it.
    void watchDeletions(const std::shared_ptr<FanotifyHub>& hub);
    // A connection seen by a scan of the socket tables (the fallback path):
    // the rules that look at connections run on it as on a kernel record.
    void connectionSeen(const ProcessInfo& owner, const InetPeer& peer);

    // The remote end of a connected internet socket of `pid` with this
    // inode, and whether it was accepted from a listening port.
    static std::optional<InetPeer> inetPeer(qint64 pid, quint64 inode);
    // The rule context for `p` (no table: what /proc tells). For callers
    // outside the sentinel.
    static RuleContext contextFor(const ProcessInfo& p, const std::shared_ptr<ExeCatalog>& catalog);

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);
    // A watched program started (or was first seen).
    void executed(const tarnwick::engine::ProcessInfo& p);
    // Every connection the kernel reported, for the network and DNS
    // sentinels (before the watched filter: they apply their own).
    void connectionMade(const tarnwick::engine::KernelConnect& c, const tarnwick::engine::ProcessInfo& owner);

private:
    bool openNetlink();
    void readNetlink();
    void onKernel(const KernelEvent& ev);
    void onExec(const ProcessInfo& p);
    // On the intake thread: reads what a program's start leaves only for a
    // moment (a script's descriptor).
    void earlyLook(const KernelEvent& ev);
    bool waitsForNeighbors(const ProcessInfo& p) const;
    void onConnect(const KernelConnect& c);
    void onFileEvent(const FanEvent& e);
    void onAct(qint64 pid, quint64 start, uid_t uid, const QString& comm, const ProcessAct& act);
    void onSecretOpen(const KernelSecretOpen& o);
    void onCreds(const KernelCreds& c);
    void onSharedMap(const KernelSharedMap& m);
    // A process whose record says root, though its image before the exec
    // and its parent were not root and it ran no privileged program.
    void checkCredsAtExec(const ProcessInfo& p);
    // The same on a fork or exit record: the process `pid` holds real uid
    // `uid` now (`seen` says which record showed it).
    void checkCredsAtRecord(qint64 pid, quint64 start, uid_t uid, const QString& seen);
    // Finds the secret files and the folders whose files' mappings matter
    // again, and tells the kernel side their inodes when they changed.
    void refreshSecrets();
    // The secret of the list that this record's file is, if any.
    const SecretFile* secretOf(const FileId& file, const QString& path) const;
    // Judges the shells waiting for their neighbours' records: those whose
    // neighbours are in (unless `deadlineOnly`) and those past the bound.
    void judgeWaiting(bool deadlineOnly);
    bool neighborsSettled(qint64 pid, quint64 start) const;
    void poll();
    void sweep();
    void inspect(qint64 pid);
    void evaluate(const ProcessInfo& p, RuleTrigger trigger, std::optional<InetPeer> connection = std::nullopt);
    void checkReadersFedBy(const ProcessInfo& writer);
    void report(const QList<Finding>& findings);
    bool isWatched(const ProcessInfo& p) const { return !m_watched || m_watched(p); }
    bool peerCounts(const QString& addr) const;
    RuleContext context(const ProcessInfo& p, RuleTrigger trigger);
    std::optional<ProcessInfo> processOf(qint64 pid, quint64 start = 0) const;
    QList<LinkedProcess> writersOf(const StdioFacts& fd, qint64 except);
    QList<LinkedProcess> upstreamWritersOf(const ProcessInfo& relay);
    std::optional<InetPeer> remoteLinkOf(const ProcessInfo& p);
    std::optional<FdTarget> fdTargetOf(const ProcessInfo& p, int fd);
    // Shells taking commands from a pipe, FIFO or UNIX socket with no
    // connection up their channel yet: looked at again when a watched
    // process connects (the relay at the far end may connect last).
    void rememberChannelShell(const ProcessInfo& p, const RuleContext& ctx);
    void recheckChannelShells();

    Options m_opt;
    WatchFn m_watched;
    std::shared_ptr<ExeCatalog> m_catalog;
    std::shared_ptr<ProcessTable> m_table;
    ProcEvents m_events = ProcEvents::poll;
    std::unique_ptr<BpfEventSource> m_bpf;
    int m_nlFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_pollTimer;
    QTimer m_sweepTimer;
    QTimer m_waitTimer;
    struct Waiting {
        qint64 pid = 0;
        quint64 start = 0;
        ProcessInfo info;
        qint64 deadlineMs = 0;
    };
    QList<Waiting> m_waiting;
    QString m_degraded;
    PackageFiles m_packages;
    PtyMasters m_ptys;
    std::function<std::optional<DownloadMark>(const FileId&)> m_downloads;

    // The secret files by inode, as last found.
    QHash<quint64, QList<SecretFile>> m_secrets;
    QString m_secretsWhy; // why the kernel side did not take the last list
    QHash<quint64, quint8> m_marks; // inode -> TW_INODE_* last given to the kernel side
    QList<PersistLocation> m_persist; // start-up places, as last found

    struct ChannelShell {
        qint64 pid = 0;
        quint64 start = 0;
    };
    QList<ChannelShell> m_channelShells;
    // Connections come in bursts: the shells are looked at once per beat.
    QTimer m_channelTimer;
    // What a script's descriptor was when its interpreter started
    // ("pid/start/fd"), read at once: a short script closes it soon.
    QHash<QString, FdTarget> m_scriptFds;
    // The same, read on the kernel records' intake thread as soon as the
    // program's start is taken in (earlyLook), for onExec to pick up.
    std::mutex m_earlyMutex;
    QHash<QString, FdTarget> m_earlyScriptFds;

    // pid -> start time of the processes already inspected (netlink, poll).
    QHash<qint64, quint64> m_known;
    // (pid, start time, rule) already reported.
    QSet<QString> m_reported;
};

} // namespace tarnwick::engine
