// SPDX-License-Identifier: MIT
#include "WinEngine.h"

#include "FileSentinel.h"
#include "HostsSentinel.h"
#include "NetworkSentinel.h"
#include "PersistenceSentinel.h"
#include "ProcessSentinel.h"
#include "Responder.h"
#include "WinSystem.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tarnwick::win {

namespace {

// The risk a finding stands for, for the stats file's peak.
qint64 riskOf(Severity s)
{
    // The alert counters keep the highest value seen, so a single critical finding keeps peakRisk
    // at 95.
    switch (s) {
    case Severity::critical: return 95;
    case Severity::high: return 75;
    case Severity::medium: return 45;
    case Severity::low: return 20;
    case Severity::info: return 0;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

// The same finding about the same thing is reported once a minute at most.
constexpr qint64 repeatMs = 60'000;

} // namespace

WinEngine::WinEngine(EngineData data, EngineIntervals intervals, QObject* parent)
    : QObject(parent)
    , m_files(std::move(data))
    , m_intervals(intervals)
    , m_classifier(systemFolder())
{
    m_timer.setInterval(m_intervals.statsMs);
    connect(&m_timer, &QTimer::timeout, this, &WinEngine::tick);
}

WinEngine::~WinEngine() = default;

bool WinEngine::start(QString* error)
{
    // The lock is taken first, so an engine that fails to get it starts nothing.
    if (!m_files.lock(error))
        return false;
    m_up.start();
    // The configuration must be loaded before the file sentinel is configured and before any
    // finding reaches report.
    reloadConfig();
    m_responder = std::make_unique<Responder>(m_files.data(), QCoreApplication::applicationFilePath());
    const WritableFolders folders = writableFolders();

    // The process sentinel's start takes its baseline snapshot right away, so the network
    // sentinel's pid lookups find records from its first scan onward.
    m_process = new ProcessSentinel(m_intervals.processMs, m_classifier, this);
    connect(m_process, &ProcessSentinel::finding, this, &WinEngine::report);
    m_process->start();

    m_network = new NetworkSentinel(m_intervals.networkMs, m_classifier,
                                    [this](qint64 pid) { return m_process->find(pid); }, this);
    connect(m_network, &NetworkSentinel::finding, this, &WinEngine::report);
    connect(m_network, &NetworkSentinel::connectionsChanged, this,
            [this] { m_files.writeConns(m_network->connections()); });
    // An empty connection list is written before the first network scan.
    m_files.writeConns({});
    m_network->start();

    // The persistence sentinel uses a fixed 5-second interval instead of EngineIntervals.
    m_persistence = new PersistenceSentinel(5000, m_classifier, this);
    m_persistence->setWritableFolders(folders);
    connect(m_persistence, &PersistenceSentinel::finding, this, &WinEngine::report);
    m_persistence->start();

    m_hosts = new HostsSentinel(systemFolder() + QStringLiteral("\\drivers\\etc\\hosts"), this);
    connect(m_hosts, &HostsSentinel::finding, this, &WinEngine::report);
    // A hosts watch that cannot start is reported as an ordinary low finding through report.
    if (!m_hosts->start()) {
        WinFinding f;
        f.severity = Severity::low;
        f.rule = QStringLiteral("hosts-unwatched");
        f.title = QStringLiteral("Hosts file not watched");
        f.summary = QStringLiteral("The folder of the hosts file cannot be watched");
        report(f);
    }

    m_filesSentinel = new FileSentinel(m_intervals.filesMs, this);
    m_filesSentinel->configure(m_config.ransomwareBurstCount, m_config.ransomwareWindowSecs);
    connect(m_filesSentinel, &FileSentinel::finding, this, &WinEngine::report);
    m_filesSentinel->start(m_config.watchDirs);
    // The stats file says the engine watches: written once every sentinel
    // has taken its first look.
    tick();
    m_timer.start();
    return true;
}

void WinEngine::reloadConfig()
{
    const QString path = m_files.data().configFile();
    const QDateTime stamp = QFileInfo(path).lastModified();
    // On the first call the stamp is invalid, so the configuration is always read. A missing file
    // gives an invalid stamp each time, so it is re-read on every tick.
    if (stamp == m_configStamp && m_configStamp.isValid())
        return;
    m_configStamp = stamp;
    m_config = m_files.data().readConfig();
    // This is null during start's first reload. The sentinel is configured directly once it is
    // created.
    if (m_filesSentinel)
        m_filesSentinel->configure(m_config.ransomwareBurstCount, m_config.ransomwareWindowSecs);
}

void WinEngine::tick()
{
    reloadConfig();
    m_counters.uptimeSecs = m_up.elapsed() / 1000;
    m_files.writeStats(m_counters);
}

void WinEngine::report(const WinFinding& found)
{
    const qint64 now = m_up.elapsed();
    // Rule "r", path "C:\a.exe", pid 42, start 7 and no extras give the key "r|C:\a.exe|42|7|".
    const QString key = found.rule + QLatin1Char('|') + found.path + QLatin1Char('|')
                        + QString::number(found.pid.value_or(0)) + QLatin1Char('|') + QString::number(found.startTime)
                        + QLatin1Char('|') + found.extra.join(QLatin1Char('|'));
    // A matching key seen less than 60 seconds ago drops the finding. An older entry is
    // overwritten and the finding is reported.
    if (const auto it = m_recent.constFind(key); it != m_recent.constEnd() && now - *it < repeatMs)
        return;
    // Clearing the whole table bounds memory, but a repeat of a recent finding can then be
    // reported again straight away.
    if (m_recent.size() > 10000)
        m_recent.clear();
    m_recent.insert(key, now);

    WinFinding f = found;
    QStringList actions = m_responder->act(f, m_config);
    // Persistence removal uses the larger of high and the configured minimum. A minimum of medium
    // acts on high findings here, unlike the responder's rule.
    if (f.source == Source::persistence && m_config.autoResponseEnabled && m_config.autoRemovePersistence
        && f.severity >= std::max(Severity::high, severityFrom(m_config.autoResponseMinSeverity))) {
        QString action;
        const auto quarantine = [this, &f](const QString& path, QString* a) {
            return m_responder->quarantine(path, f.title, a);
        };
        if (m_persistence->remove(f, quarantine, &action))
            actions << action;
    }
    // Only actions actually taken are counted, both from the responder and from persistence
    // removal.
    m_counters.actions += actions.size();
    f.actions << actions;
    m_files.appendAlert(f.toAlert(QDateTime::currentDateTime()));
    ++m_counters.totalAlerts;
    // Only high and critical findings count as threats.
    if (f.severity >= Severity::high)
        ++m_counters.threats;
    m_counters.peakRisk = std::max(m_counters.peakRisk, riskOf(f.severity));
}

} // namespace tarnwick::win
