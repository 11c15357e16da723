// SPDX-License-Identifier: MIT
#include "Engine.h"

#include "io/DataFolder.h"
#include "EngineRecords.h"
#include "io/HostPaths.h"
#include "io/SafeFiles.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <syslog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Off by default, like every layer's category: QT_LOGGING_RULES="tarnwick.engine=true".
Q_LOGGING_CATEGORY(lcEngine, "tarnwick.engine", QtCriticalMsg)

namespace tarnwick::engine {

namespace {

// A larger configuration gives nullopt and is rejected like one that does not parse.
constexpr qint64 kConfigCap = 1024 * 1024;

// Identity of the configuration file's current content: a changed stamp
// means it must be read again. Empty when the file is missing.
QByteArray statStamp(int dirFd, const QByteArray& name)
{
    struct stat st{};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    // Joins inode, size, modification time to the nanosecond, the nanosecond part of the change
    // time, and mode; a rewrite, a rename over it or a chmod changes it. For a link it describes
    // the link, which is not read.
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':'
         + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec))
         + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec)) + ':' + QByteArray::number(st.st_mode);
}

// The configuration file's bytes, read without following a link; nullopt
// when it is not a regular file or too large.
std::optional<QByteArray> readConfigBytes(int dirFd, const QByteArray& name)
{
    const UniqueFd fd = safefiles::openRegularAt(dirFd, name);
    return safefiles::readCapped(fd.get(), kConfigCap);
}

// Through the process table first (a process that has already exited is
// still there), else /proc.
bool isDescendantOf(const ProcessTable& table, qint64 pid, qint64 ancestor)
{
    // Each step prefers the table, so exited processes still link up, and falls back to /proc; a
    // pid known to neither gives false. Example: table 300→200, /proc 200→100, ancestor 100: the
    // walk reaches 100 and gives true. `pid` equal to `ancestor` also gives true.
    qint64 cur = pid;
    for (int depth = 0; depth < 128 && cur > 1; ++depth) {
        if (cur == ancestor)
            return true;
        if (const ProcessTable::Entry* e = table.find(cur); e && e->info.ppid > 0) {
            cur = e->info.ppid;
            continue;
        }
        const auto st = readProcessStat(cur);
        if (!st)
            return false;
        cur = st->ppid;
    }
    // A chain cut off at pid 1 or after 128 steps still matches when it stopped on the ancestor
    // itself, so ancestor 1 matches every chain that reaches init.
    return cur == ancestor;
}

} // namespace

Engine::Engine(const EngineOptions& options, DataFolder& folder, QObject* parent)
    : QObject(parent),
      m_opt(options),
      m_folder(folder),
      m_catalog(std::make_shared<ExeCatalog>()),
      m_packages(std::make_shared<PackageActivity>(options.rootPrefix, m_catalog)),
      m_table(std::make_shared<ProcessTable>()),
      m_log(folder, options.logMaxBytes, options.logKeep),
      m_allow(::getpid(), m_catalog),
      m_responder(folder, m_allow),
      m_phone(options.pushPerWindow, options.pushWindowSecs),
      m_selfPid(::getpid())
{
    // One filter shared by every sentinel, the rules and the file events, so all skip the same
    // processes.
    auto watch = [this](const ProcessInfo& p) { return watched(p); };
    ProcessSentinel::Options po;
    po.source = options.procSource;
    po.bpf = options.bpf;
    po.pollMs = options.procPollMs;
    po.sweepMs = options.sweepMs;
    po.reportLocalPeers = options.reportLocalPeers;
    po.rootPrefix = options.rootPrefix;
    for (const QString& extra : options.secretFiles)
        po.secretPatterns << secretPatternFrom(extra);
    // The catalog and table passed here are the ones later read through ctx and the download
    // tracker, so all see the same processes.
    m_proc = std::make_unique<ProcessSentinel>(po, watch, m_catalog, m_table);
    m_net = std::make_unique<NetworkSentinel>(options.netMs, options.reportLocalPeers, watch, m_catalog);
    connect(m_proc.get(), &ProcessSentinel::finding, this, &Engine::onFinding);
    connect(m_net.get(), &NetworkSentinel::finding, this, &Engine::onFinding);
    // A failed fanotify hub stays null with its reason in m_hubWhy, which the "Sentinels ready"
    // finding quotes when inotify stands in.
    if (!options.fileEventsInotify)
        m_hub = FanotifyHub::create(&m_hubWhy);
    else
        m_hubWhy = QStringLiteral("as asked");
    SentinelContext ctx;
    ctx.rootPrefix = options.rootPrefix;
    ctx.fileEvents = m_hub;
    ctx.processes = m_table;
    // These lambdas capture the engine and read m_proc, m_config and m_rules at call time, so a
    // reload takes effect without rebuilding the sentinels.
    ctx.drainProcessEvents = [this] { m_proc->drain(); };
    ctx.config = [this] { return m_config; };
    ctx.responder = &m_responder;
    // m_rules is only made further down, so until then every finding passes.
    ctx.ruleVerdict = [this](Finding& f) { return !m_rules || m_rules->judge(f); };
    ctx.watchedProcess = watch;
    ctx.reportLocalPeers = options.reportLocalPeers;
    ctx.quarantineDir = folder.filePath(QStringLiteral("quarantine"));
    ctx.selfPid = m_selfPid;
    ctx.readerUid = folder.ownerUid();
    ctx.readerGid = folder.ownerGid();
    ctx.catalog = m_catalog;
    // Captures the shared pointers, not the engine, so the callback keeps the tracker and table
    // alive as long as a sentinel holds it.
    ctx.packageManagerExcuses = [packages = m_packages, table = m_table](std::optional<qint64> writer, quint64 writerStart) {
        return packages->excuses(writer, writerStart, table.get());
    };
    m_persist = std::make_unique<PersistenceSentinel>(ctx);
    m_files = std::make_unique<FileSentinel>(ctx, options.fileEventsInotify ? FileEventSource::inotify
                                                                            : FileEventSource::automatic);
    m_dns = std::make_unique<DnsSentinel>(ctx, options.netMs);
    m_game = std::make_unique<GameMode>(ctx);
    const bool local = options.reportLocalPeers;
    // Loopback peers count as download sources only when local peers are reported.
    m_downloads = std::make_unique<DownloadTracker>(
        m_hub, m_table, m_catalog, [local](const QString& addr) { return local || !isLoopbackPeer(addr); }, m_selfPid);
    // Set after m_downloads exists; the lambda reads it on each call.
    m_proc->setDownloadLookup([this](const FileId& id) { return m_downloads->downloaded(id); });
    m_proc->watchDeletions(m_hub);
    connect(m_proc.get(), &ProcessSentinel::connectionMade, m_net.get(), &NetworkSentinel::connectionMade);
    connect(m_proc.get(), &ProcessSentinel::connectionMade, m_dns.get(), &DnsSentinel::connectionMade);
    // Without the kernel's records, the connection scan tells the process
    // rules of connections instead.
    connect(m_net.get(), &NetworkSentinel::ownerFound, this, [this](const ProcessInfo& owner, const QString& peer) {
        // With BPF the process sentinel sees connections itself; only in netlink or poll mode does
        // the scan pass them on.
        if (m_proc->events() != ProcEvents::bpf)
            m_proc->connectionSeen(owner, InetPeer{peer, false});
    });
    connect(m_persist.get(), &PersistenceSentinel::finding, this, &Engine::onFinding);
    connect(m_files.get(), &FileSentinel::finding, this, &Engine::onFinding);
    connect(m_dns.get(), &DnsSentinel::finding, this, &Engine::onFinding);
    connect(m_game.get(), &GameMode::activeChanged, this, [this](bool on, const QString& game) {
        // Periodic work slows down; event-driven detection goes on, so no
        // finding is dropped.
        m_dns->setSlowdown(m_game->slowdown());
        // The stats interval grows with the slowdown: 5000 ms with a slowdown of 4 gives 20000 ms.
        m_statsTimer.setInterval(m_opt.statsMs * m_game->slowdown());
        onFinding(Finding::system(Severity::info, on ? QStringLiteral("Game mode on") : QStringLiteral("Game mode off"),
                                  on ? QStringLiteral("%1 runs: the engine scans less often; it watches events at full pace and "
                                                     "keeps its priority.").arg(game)
                                     : QStringLiteral("No game runs any more: the engine works at full pace again.")));
    });
    // The forwarder exists only with targets; each drop is counted in the health record and said
    // as a medium finding, which reaches the alert log.
    if (!options.syslogTargets.isEmpty()) {
        m_syslog = std::make_unique<SyslogForwarder>(options.syslogTargets, options.syslogQueue);
        connect(m_syslog.get(), &SyslogForwarder::dropped, this, [this](const QString& target, qint64 count) {
            m_health.count(OutputHealth::Channel::syslog, count);
            onFinding(Finding::system(Severity::medium, QStringLiteral("Syslog messages dropped"),
                                      QStringLiteral("%1 findings were not sent to %2: it was away and its queue of %3 "
                                                     "was full. The alert log holds them all.")
                                          .arg(count)
                                          .arg(target)
                                          .arg(m_opt.syslogQueue)));
        });
    }
    // A push failure can arrive outside onFinding, so the queued follow-up is flushed at once.
    connect(&m_phone, &PhoneNotifier::failed, this,
            [this](const QString& why) { outputFailed(OutputHealth::Channel::push, why); flushFollowUps(); });
    if (!options.metricsFile.isEmpty())
        m_metrics = std::make_unique<MetricsFile>(options.metricsFile);
    connect(&m_statsTimer, &QTimer::timeout, this, &Engine::writeFiles);
    connect(&m_configTimer, &QTimer::timeout, this, [this] { checkConfig(false); });

    // Rules as data: overrides on every finding, and the file and Sigma
    // rules on process starts, file creations and connections.
    m_rules = std::make_unique<RuleBook>(options.rulesDirs, ::geteuid(), m_table, [this](const QByteArray& state) {
        // The rule book stores its state through the atomic write; a failure shows only under the
        // logging category, which is off by default.
        if (!m_folder.writeAtomic(m_folder.fd(), rulesFileName(), state))
            qCWarning(lcEngine) << "cannot write the rules file";
    });
    connect(m_rules.get(), &RuleBook::finding, this, &Engine::onFinding);
    connect(m_proc.get(), &ProcessSentinel::executed, m_rules.get(), &RuleBook::processStarted);
    // Connections reach the rules only from watched owners, and loopback peers only when local
    // peers are reported.
    connect(m_proc.get(), &ProcessSentinel::connectionMade, this, [this](const KernelConnect& c, const ProcessInfo& owner) {
        if (watched(owner) && (m_opt.reportLocalPeers || !isLoopbackPeer(c.addr)))
            m_rules->connectionMade(c, owner);
    });
    if (m_hub) {
        connect(m_hub.get(), &FanotifyHub::event, this, [this](const FanEvent& e) {
            // The engine's own file events are dropped, and those of a known unwatched process; a
            // pid missing from the table still reaches the rules.
            if (e.pid == m_selfPid)
                return;
            if (const ProcessTable::Entry* w = m_table->find(e.pid); w && !watched(w->info))
                return;
            m_rules->fileEvent(e);
        });
        // Only counted here; checkLostEvents says it on the next writeFiles.
        connect(m_hub.get(), &FanotifyHub::overflow, this, [this] { ++m_fileOverflows; });
    }
}

void Engine::reloadRules()
{
    m_rules->load(true);
}

Engine::~Engine() = default;

// The engine and its direct children are never watched; with onlyDescendantsOf set, only strict
// descendants of that pid are, the pid itself excluded.
bool Engine::watched(const ProcessInfo& p) const
{
    // The engine's own children are the push client: not a threat.
    if (p.pid == m_selfPid || p.ppid == m_selfPid)
        return false;
    if (m_opt.onlyDescendantsOf)
        return isDescendantOf(*m_table, p.pid, *m_opt.onlyDescendantsOf) && p.pid != *m_opt.onlyDescendantsOf;
    return true;
}

void Engine::start()
{
    // Uptime and start time are taken before anything else, so the stats and gauges count from
    // here.
    m_uptime.start();
    m_startedAt = QDateTime::currentSecsSinceEpoch();
    // Settings are read before any sentinel starts, so the first responses follow the file;
    // atStart says no "reloaded" or "weakened" finding.
    checkConfig(true);
    m_proc->start();

    QStringList lines;
    lines << QStringLiteral("Tarnwick engine %1 watches this machine.").arg(QStringLiteral(TARNWICK_VERSION));
    lines << QStringLiteral("Data folder: %1").arg(m_folder.path());
    switch (m_proc->events()) {
    case ProcEvents::bpf:
        lines << (m_proc->missingParts().isEmpty()
                      ? QStringLiteral("Process sentinel: kernel event programs (BPF): program starts, forks, exits, "
                                       "standard streams, connections and memfds.")
                      : QStringLiteral("Process sentinel: kernel event programs (BPF), without: %1.").arg(m_proc->missingParts()));
        break;
    case ProcEvents::netlink:
        lines << (m_opt.bpf ? QStringLiteral("Process sentinel: kernel process connector (netlink).")
                            : QStringLiteral("Process sentinel: kernel process connector (netlink); BPF programs off as asked."));
        break;
    case ProcEvents::poll:
        lines << QStringLiteral("Process sentinel: polling /proc every %1 ms.").arg(m_opt.procPollMs);
        break;
    }
    lines << (m_proc->events() == ProcEvents::bpf
                  ? QStringLiteral("Network sentinel: every TCP connect and first UDP datagram as the kernel records it, "
                                   "and /proc/net/tcp and tcp6 every %1 ms.")
                  : QStringLiteral("Network sentinel: /proc/net/tcp and tcp6 every %1 ms."))
                 .arg(m_opt.netMs);
    lines << m_startNotes;
    for (const SyslogTarget& t : m_opt.syslogTargets)
        lines << QStringLiteral("Syslog: %1.").arg(t.text());
    if (m_syslog) {
        // Queued, so they are said right after "Engine started", when its onFinding flushes
        // follow-ups.
        for (const QString& problem : m_syslog->problems())
            m_followUps << Finding::system(Severity::medium, QStringLiteral("Syslog sender degraded"),
                                           QStringLiteral("%1; findings still reach it, a little later.").arg(problem));
    }
    if (m_metrics)
        lines << QStringLiteral("Metrics file: %1").arg(m_metrics->path());
    // The first line becomes the summary and the rest its extra lines; two lines were always added
    // above, so the list is not empty.
    Finding started = Finding::system(Severity::info, QStringLiteral("Engine started"), lines.takeFirst());
    started.extra = lines;
    started.pid = m_selfPid;
    onFinding(started);
    m_rules->load(false);

    if (!m_proc->degradedReason().isEmpty())
        onFinding(Finding::system(Severity::medium, QStringLiteral("Process sentinel degraded"),
                                  QStringLiteral("%1 instead of the kernel's event programs: %2. "
                                                 "Very short-lived programs can be missed.")
                                      .arg(m_proc->usesNetlink() ? QStringLiteral("The process connector")
                                                                 : QStringLiteral("Polling /proc"),
                                           m_proc->degradedReason())));
    // Said on each start without administrator rights.
    if (::geteuid() != 0)
        onFinding(Finding::system(Severity::low, QStringLiteral("Sentinels degraded"),
                                  QStringLiteral("The engine runs without administrator rights: programs and connections "
                                                 "of other users cannot be inspected, and responses to them fail.")));

    m_net->start();
    {
        QStringList more;
        const bool persistOk = m_persist->start();
        more << (!persistOk ? QStringLiteral("Persistence sentinel: file events are unavailable; start-up places are not watched.")
                 : m_persist->knowsWriters()
                     ? QStringLiteral("Persistence sentinel: %1 folders, through fanotify on whole file systems with each writer.")
                           .arg(m_persist->watchCount())
                     : QStringLiteral("Persistence sentinel: inotify on %1 folders (writers unknown: %2).")
                           .arg(m_persist->watchCount())
                           .arg(m_hubWhy));
        more << m_files->start();
        const bool dnsOk = m_dns->start();
        more << (dnsOk ? QStringLiteral("DNS sentinel: name resolution files and port 53 peers.")
                       : QStringLiteral("DNS sentinel: the name resolution files cannot be watched."));
        m_game->start();
        // Root is read once for the table below: the process sentinel counts as up only as root
        // with neither polling nor a degraded reason, the network one only as root, files only
        // with fanotify; the gauges publish it.
        const bool root = ::geteuid() == 0;
        // Down when it runs degraded: polling, or the connector when the
        // kernel's event programs were wanted and could not be had.
        m_sentinelsUp = {{QStringLiteral("process"),
                          root && m_proc->events() != ProcEvents::poll && m_proc->degradedReason().isEmpty()},
                         {QStringLiteral("network"), root},
                         {QStringLiteral("persistence"), persistOk},
                         {QStringLiteral("files"), m_files->usesFanotify()},
                         {QStringLiteral("dns"), dnsOk}};
        if (!m_opt.rootPrefix.isEmpty())
            more << QStringLiteral("System paths are watched below %1.").arg(m_opt.rootPrefix);
        // Medium when persistence or DNS could not start, info otherwise.
        Finding f = Finding::system((persistOk && dnsOk) ? Severity::info : Severity::medium,
                                    QStringLiteral("Sentinels ready"), more.takeFirst());
        f.extra = more;
        onFinding(f);
    }
    // Written once now so the panel has stats before the first tick; the timers start last, so no
    // tick runs before the sentinels are up.
    writeFiles();
    m_statsTimer.start(m_opt.statsMs);
    m_configTimer.start(m_opt.configMs);
}

void Engine::stop()
{
    // Timers stop first so no tick runs in between; decoys go before the final finding, and the
    // last writeFiles counts that finding.
    m_statsTimer.stop();
    m_configTimer.stop();
    m_files->removeDecoys();
    Finding f = Finding::system(Severity::info, QStringLiteral("Engine stopped"),
                                QStringLiteral("The engine was asked to stop and has stopped watching."));
    f.pid = m_selfPid;
    onFinding(f);
    writeFiles();
}

void Engine::checkConfig(bool atStart)
{
    const QByteArray name = QFile::encodeName(configFileName());
    const QByteArray stamp = statStamp(m_folder.fd(), name);
    // An unchanged stamp means nothing is read; at start the file is read whatever the stamp.
    if (!atStart && stamp == m_configStamp)
        return;
    // Stored before parsing, so a rejected file is said once, not on every tick, until it changes
    // again.
    m_configStamp = stamp;
    if (stamp.isEmpty()) {
        // No file: the defaults, as the panel reads it.
        if (!atStart && !(m_config == GuardConfig{})) {
            // The removal is said only after start and only when the settings were not the
            // defaults already; medium when the defaults take protection away, listing at most 12
            // changes.
            const QStringList weaker = weakenings(m_config, GuardConfig{});
            Finding f = Finding::system(weaker.isEmpty() ? Severity::info : Severity::medium,
                                        QStringLiteral("Configuration reloaded"),
                                        QStringLiteral("The configuration file was removed; the defaults apply (%1).")
                                            .arg(GuardConfig{}.intensity()));
            for (const QString& w : weaker.mid(0, 12))
                f.extra << QStringLiteral("Changed: ") + w;
            onFinding(f);
        }
        m_config = GuardConfig{};
        return;
    }
    const auto bytes = readConfigBytes(m_folder.fd(), name);
    // This reason stands when the bytes could not be read, since fromJson is then not called.
    QString why = QStringLiteral("not a regular file no larger than %1 KiB").arg(kConfigCap / 1024);
    const auto parsed = bytes ? GuardConfig::fromJson(std::string_view(bytes->constData(), size_t(bytes->size())), &why)
                              : std::nullopt;
    // The last good settings stay; the reason shown is cut to 200 characters.
    if (!parsed) {
        onFinding(Finding::system(Severity::medium, QStringLiteral("Configuration rejected"),
                                  QStringLiteral("%1 is not a valid configuration (%2); the engine keeps its last good one (%3).")
                                      .arg(configFileName(), why.left(200), m_config.intensity())));
        return;
    }
    const bool changed = !(*parsed == m_config);
    // At start nothing counts as weakened: the previous value is only the initial default.
    const QStringList weaker = atStart ? QStringList() : weakenings(m_config, *parsed);
    m_config = *parsed;
    // A threshold that names no severity means no automatic response at
    // all, never "act on everything": said once for each such value.
    if (!responseThreshold(m_config)) {
        // Said once per bad value: "Hgh" warns, a reload still "Hgh" stays silent, a valid value
        // clears the memory, and "Hgh" again warns again.
        if (m_warnedThreshold != m_config.autoResponseMinSeverity)
            onFinding(Finding::system(
                Severity::medium, QStringLiteral("Configuration rejected"),
                QStringLiteral("auto_response_min_severity \"%1\" names no severity (Low, Medium, High or Critical); "
                               "the engine takes no automatic action until it does.")
                    .arg(m_config.autoResponseMinSeverity.left(64))));
        m_warnedThreshold = m_config.autoResponseMinSeverity;
    } else {
        m_warnedThreshold.clear();
    }
    // Weakening wins over the plain "reloaded" finding; only one of the two is said.
    if (!weaker.isEmpty()) {
        // Whoever can write the file can mute the engine: each such change
        // is a lasting finding that says what was taken away.
        Finding f = Finding::system(Severity::medium, QStringLiteral("Protection weakened by a configuration change"),
                                    QStringLiteral("New settings apply now and take protection away: protection level %1, "
                                                   "automatic response %2.")
                                        .arg(m_config.intensity(),
                                             m_config.autoResponseEnabled ? QStringLiteral("on") : QStringLiteral("off")));
        for (const QString& w : weaker.mid(0, 12))
            f.extra << QStringLiteral("Changed: ") + w;
        // Past 12 only a count follows: 15 changes give 12 lines and "Changed: 3 more".
        if (weaker.size() > 12)
            f.extra << QStringLiteral("Changed: %1 more").arg(weaker.size() - 12);
        onFinding(f);
    } else if (!atStart && changed)
        onFinding(Finding::system(Severity::info, QStringLiteral("Configuration reloaded"),
                                  QStringLiteral("New settings apply now: protection level %1, automatic response %2.")
                                      .arg(m_config.intensity(),
                                           m_config.autoResponseEnabled ? QStringLiteral("on") : QStringLiteral("off"))));
}

// The order matters: rules may drop or re-rate first, then the response, counters, alert log,
// syslog, metrics and push, and the queued follow-ups last.
void Engine::onFinding(Finding f)
{
    // A rule turned off, re-rated or excepted by the rule files.
    if (!m_rules->judge(f))
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Responses and the threat and risk counts apply only to findings from sentinels, not to the
    // engine's own; the responder returns how many actions it took under the current settings.
    if (f.source != Source::system) {
        // The persistence and files sentinels act themselves (removal into
        // the quarantine, suspension of an encrypting process).
        if (f.source == Source::persistence || f.source == Source::files)
            m_actions += f.actions.size();
        else
            m_actions += m_responder.respond(f, m_config);
        // Threats are findings rated high or above.
        if (f.severity >= Severity::high)
            ++m_threats;
        m_risk.add(f.severity, now);
    }
    // Every finding that passed the rules counts, the engine's own included.
    ++m_total;
    const Alert alert = f.toAlert(QDateTime::currentDateTime());
    // lastError is read right after the append, before anything else can change it.
    bool written = m_log.append(alert);
    int error = m_log.lastError();
    if (!written) {
        // Never blind without a word: put right what stands in the way,
        // try once more, else say it where it can still be heard.
        if (!m_repairing) {
            // Stops recursion: guardFolder and tamper call onFinding, and a failed append inside
            // them goes straight to sayBlind instead of repairing again.
            m_repairing = true;
            // The folder is put back first, so repair and the retry act on the folder as restored.
            guardFolder();
            const QString found = m_log.repair();
            written = m_log.append(alert);
            if (!written)
                error = m_log.lastError();
            // Said after the retried line, so the lost finding stays ahead of the tamper finding
            // in the log.
            if (!found.isEmpty())
                tamper(QStringLiteral("Alert log tampered with"), found);
            m_repairing = false;
        }
        if (!written) {
            // An error of 0 becomes EIO, so the message always names an error.
            const QString why = QString::fromLocal8Bit(std::strerror(error ? error : EIO));
            m_health.findingLost(f.severity, why, now);
            sayBlind(alert, why);
        }
    }
    if (written) {
        // Rotation problems and the count of lost findings are only queued once the log takes
        // lines again.
        if (const QString problem = m_log.takeRotationProblem(); !problem.isEmpty())
            outputFailed(OutputHealth::Channel::log, problem);
        // The log takes lines again: say how many it did not take.
        if (auto lost = m_health.takeLostReport(now))
            m_followUps << *lost;
    }
    // Only queued here, after the log: a collector never holds the engine up.
    if (m_syslog)
        m_syslog->send(f, alert);
    // Metrics count every finding that passed the rules, written or not.
    if (m_metrics)
        m_metrics->count(f);
    // The push notifier gets the finding with the current settings.
    m_phone.notify(f, m_config);
    // Follow-ups run after this finding has gone to every output.
    flushFollowUps();
}

void Engine::flushFollowUps()
{
    // Said one after the other, never inside one another.
    if (m_flushing)
        return;
    // A nested call returns at once; this loop picks up what it queued, so follow-ups of
    // follow-ups still go out, in order.
    m_flushing = true;
    while (!m_followUps.isEmpty())
        onFinding(m_followUps.takeFirst());
    m_flushing = false;
}

void Engine::outputFailed(OutputHealth::Channel channel, const QString& why)
{
    // The health record decides whether a finding is due; it is queued, not said, so the finding
    // under way finishes first.
    if (auto f = m_health.failed(channel, why, QDateTime::currentMSecsSinceEpoch()))
        m_followUps << *f;
}

void Engine::tamper(const QString& title, const QString& summary)
{
    // A files finding counts its empty actions instead of calling the responder, yet as high
    // severity it counts as a threat and raises the risk.
    Finding t;
    t.source = Source::files;
    t.severity = Severity::high;
    t.title = title;
    t.summary = summary;
    t.extra << QStringLiteral("Location: ") + m_folder.path();
    t.technique = MitreTechnique{QStringLiteral("T1562.001"), QStringLiteral("Impair Defenses: Disable or Modify Tools"), 7.1};
    t.rule = QStringLiteral("files/tamper");
    onFinding(t);
}

void Engine::guardFolder()
{
    const DataFolder::State state = m_folder.state();
    // The folder still lies at its name: only the lock needs a look.
    if (state == DataFolder::State::same) {
        m_folderLost = false;
        guardLock();
        return;
    }
    // The folder the engine holds, moved away (another folder swapped in
    // under its name, or a plain rename), is put back under its name: what
    // the panel reads there is the engine's own.
    QString other;
    QString error;
    // Renaming the held folder back is tried first; `other` receives where a swapped-in folder
    // went.
    if (m_folder.takeBackName(&other, &error)) {
        m_folderLost = false;
        tamper(QStringLiteral("Engine data folder tampered with"),
               other.isEmpty() ? QStringLiteral("The engine's data folder was moved away while it ran; the engine put it back.")
                               : QStringLiteral("Another folder was put in place of the engine's data folder while it ran; the "
                                                "engine put its own folder back (the other one is now at %1).")
                                     .arg(other));
        guardLock();
        return;
    }
    const QString what = state == DataFolder::State::gone ? QStringLiteral("deleted") : QStringLiteral("replaced");
    // Making a new folder is the last resort; m_folderLost makes the failure said once, cleared
    // once the folder is back.
    if (!m_folder.reopen(&error)) {
        if (m_folderLost)
            return;
        m_folderLost = true;
        const QString why = QStringLiteral("the data folder %1 was %2 and cannot be taken back: %3").arg(m_folder.path(), what, error);
        // Kept in the folder the engine still holds and said where an
        // administrator looks: the name now leads elsewhere.
        Alert a;
        a.ts = QDateTime::currentDateTime();
        a.source = Source::files;
        a.severity = Severity::high;
        a.title = QStringLiteral("Engine data folder tampered with");
        // syslog and stderr come first: the tamper finding lands in the held folder, which no
        // longer lies at the path an administrator looks at.
        sayBlind(a, why);
        tamper(a.title, QStringLiteral("The engine's data folder no longer lies at its name (%1); the engine keeps "
                                       "writing into the folder it holds.").arg(why));
        return;
    }
    m_folderLost = false;
    tamper(QStringLiteral("Engine data folder tampered with"),
           QStringLiteral("The engine's data folder was %1 while it ran; it was made again and the engine writes there.").arg(what));
}

void Engine::guardLock()
{
    // An intact lock also clears m_lockLost, so a later loss is said again.
    if (m_folder.lockIntact()) {
        m_lockLost = false;
        return;
    }
    QString holder;
    // `holder` receives the pid text of whoever now holds the lock, when relocking fails.
    if (m_folder.relock(&holder)) {
        m_lockLost = false;
        tamper(QStringLiteral("Engine lock file tampered with"),
               QStringLiteral("The engine's lock file was deleted or replaced while it ran; the engine locked it again, "
                              "so the panel and a second engine see it running."));
        return;
    }
    // A lock held by another process is said once while the loss lasts.
    if (m_lockLost)
        return;
    m_lockLost = true;
    tamper(QStringLiteral("Engine lock file tampered with"),
           QStringLiteral("The engine's lock file was replaced by one another process holds%1: the panel may show another "
                          "engine, or none, while this one runs.")
               .arg(holder.isEmpty() ? QString() : QStringLiteral(" (pid %1)").arg(holder)));
}

void Engine::sayBlind(const Alert& a, const QString& why)
{
    // Static, so openlog runs once per process, shared by every engine.
    static bool opened = false;
    if (!opened) {
        ::openlog("Tarnwick_engine", LOG_PID, LOG_DAEMON);
        opened = true;
    }
    // Only the first line of the detail goes out, with the title and severity name.
    const QByteArray line = QStringLiteral("cannot write the alert log (%1); finding: %2 [%3]: %4")
                                .arg(why, a.title, severityName(a.severity), a.detail.section(QLatin1Char('\n'), 0, 0))
                                .toUtf8();
    ::syslog(LOG_WARNING, "%s", line.constData());
    std::fprintf(stderr, "Tarnwick_engine: %s\n", line.constData());
    std::fflush(stderr);
}

qint64 Engine::countQuarantine() const
{
    const QByteArray name("quarantine");
    // A missing or linked quarantine folder counts 0.
    const int fd = ::openat(m_folder.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // On success the DIR takes the descriptor and closedir closes it; on failure it is closed
    // here.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return 0;
    }
    qint64 n = 0;
    while (dirent* e = ::readdir(d)) {
        const QByteArray entry(e->d_name);
        // Names ending in ".json" in any case count, unless they start with a dot: "a.JSON"
        // counts, ".a.json" does not.
        if (entry.toLower().endsWith(".json") && !entry.startsWith('.'))
            ++n;
    }
    ::closedir(d);
    return n;
}

void Engine::writeFiles()
{
    // Runs on every tick, so a moved folder is noticed even when no finding is written.
    guardFolder();
    // Emptying the log leaves a line that says so: the findings it held
    // are gone, and that must not pass unseen.
    if (const QString cut = m_log.takeEmptied(); !cut.isEmpty()) {
        // Said before the counters are read, so the totals written include it.
        Finding f = Finding::system(Severity::medium, QStringLiteral("Alert log emptied"), cut);
        f.technique = MitreTechnique{QStringLiteral("T1070.002"), QStringLiteral("Indicator Removal: Clear Linux or Mac System Logs"), 5.5};
        f.rule = QStringLiteral("system/log-emptied");
        onFinding(f);
    }
    EngineCounters c;
    c.totalAlerts = m_total;
    c.threats = m_threats;
    c.actions = m_actions;
    c.quarantined = countQuarantine();
    // An engine not yet started reports 0 uptime.
    c.uptimeSecs = m_uptime.isValid() ? m_uptime.elapsed() / 1000 : 0;
    c.peakRisk = m_risk.peak(QDateTime::currentSecsSinceEpoch());
    c.lostFindings = m_health.lostTotal();
    // A quarantine failure is said in its own finding's lines; here it is
    // only counted.
    m_health.count(OutputHealth::Channel::quarantine, m_responder.quarantineFailures() - m_quarantineFailuresSeen);
    // Keeps the total just counted, so each tick adds only the difference: 7 failures with 5 seen
    // adds 2.
    m_quarantineFailuresSeen = m_responder.quarantineFailures();
    for (int i = 0; i < OutputHealth::kChannels; ++i) {
        const auto channel = OutputHealth::Channel(i);
        c.outputFailures.append({OutputHealth::name(channel), m_health.failures(channel)});
    }
    // Each output said once per outage (and again while it lasts, at a
    // slow pace), or the panel and Prometheus would just go quiet.
    auto check = [this](OutputHealth::Channel channel, bool written, const QString& what) {
        // A success resets the channel's state in the health record; a failure goes through
        // outputFailed.
        if (written)
            m_health.succeeded(channel);
        else
            outputFailed(channel, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO))));
    };
    // errno is cleared before each write, so check reports that write's error, or EIO when none
    // was set.
    errno = 0;
    check(OutputHealth::Channel::stats, m_folder.writeAtomic(m_folder.fd(), statsFileName(), statsDocument(c), false), statsFileName());
    errno = 0;
    check(OutputHealth::Channel::connections,
          m_folder.writeAtomic(m_folder.fd(), connsFileName(), connsDocument(m_net->connections()), false), connsFileName());
    if (m_metrics) {
        errno = 0;
        check(OutputHealth::Channel::metrics, m_metrics->write(gauges(c)), m_metrics->path());
    }
    // Follow-ups queued by the writes and by the loss checks are said last.
    checkLostEvents();
    flushFollowUps();
}

void Engine::checkLostEvents()
{
    // Said once per spell of losses, with how many were lost up to then:
    // what the engine did not see cannot be judged, and must not pass for
    // a quiet machine.
    QString why;
    // A running total since the process sentinel started; nullopt when it cannot be read.
    const std::optional<quint64> counted = m_proc->lostEvents(&why);
    if (!counted) {
        // Not knowing is no reason to think nothing was lost: said once
        // per spell.
        if (!m_lostUnknown)
            onFinding(Finding::system(Severity::medium, QStringLiteral("Kernel event losses unknown"),
                                      QStringLiteral("The count of records the kernel's event programs could not "
                                                     "hand over cannot be read (%1); losses may pass unseen.")
                                          .arg(why)));
        m_lostUnknown = true;
        return;
    }
    m_lostUnknown = false;
    const quint64 lost = *counted;
    // Compared with the last tick's total: 10 then 25 says 15 lost; 25 again ends the spell
    // silently; 30 then starts a new one and says 5.
    const bool losing = lost > m_lostEvents;
    if (losing && !m_losingEvents)
        onFinding(Finding::system(Severity::medium, QStringLiteral("Kernel events lost"),
                                  QStringLiteral("%1 records of the kernel's event programs found no room in the ring "
                                                 "buffer or the engine's intake queue: programs started, connections made or descriptors changed "
                                                 "meanwhile may not have been judged.")
                                      .arg(lost - m_lostEvents)));
    m_losingEvents = losing;
    m_lostEvents = lost;

    // The file systems' event queue overflowing drops events without
    // counting them: the sentinels look at their folders again, and what
    // changed and changed back meanwhile was not seen. Said once a spell.
    const bool overflowing = m_fileOverflows > m_fileOverflowsSeen;
    // The same spells as above, counted from the hub's overflow signals since the last tick.
    if (overflowing && !m_losingFileEvents)
        onFinding(Finding::system(Severity::medium, QStringLiteral("File events lost"),
                                  QStringLiteral("The kernel's queue of file events overflowed %1 time(s): files "
                                                 "written, renamed or deleted meanwhile may not have been judged. The "
                                                 "sentinels looked at their folders again.")
                                      .arg(m_fileOverflows - m_fileOverflowsSeen)));
    m_losingFileEvents = overflowing;
    m_fileOverflowsSeen = m_fileOverflows;
}

EngineGauges Engine::gauges(const EngineCounters& c) const
{
    EngineGauges g;
    // Current risk is taken now; the peak comes from the counters read in writeFiles.
    g.risk = m_risk.current(QDateTime::currentSecsSinceEpoch());
    g.peakRisk = c.peakRisk;
    g.quarantined = c.quarantined;
    // Connections are counted per flag value, one gauge each.
    for (const WatchedConn& w : m_net->connections())
        ++g.connections[w.conn.flag];
    g.startTime = m_startedAt;
    g.sentinels = m_sentinelsUp;
    g.outputFailures = c.outputFailures;
    g.lostFindings = c.lostFindings;
    return g;
}

} // namespace tarnwick::engine
