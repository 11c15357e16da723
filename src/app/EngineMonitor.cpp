// SPDX-License-Identifier: MIT
#include "EngineMonitor.h"

#include "AlertSummary.h"
#include "OsBackend.h"
#include "ViewFormat.h"
#include "VisibleText.h"

#include <QFileInfo>
#include "DataFolderWatch.h"
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick {

// What one refresh read; a part left empty was found unchanged (its stamp
// equal to the settled one of the values held) and not read.
struct EngineMonitor::Snapshot {
    quint64 generation = 0; // when the refresh began
    Stamps stamps;
    std::optional<QList<Alert>> alerts;
    std::optional<Checked<QList<Conn>>> conns;
    std::optional<Checked<QList<QuarantineItem>>> quarantine;
    std::optional<Checked<GuardStats>> stats;
    bool running = false;
    bool filesPresent = false;
    QPair<QDateTime, qint64> configStamp;
    QDateTime statsModified; // with `stats`: when the engine last wrote them
    int reads = 0;
};

namespace {

QVariantMap sourceEntry(Source source, const std::optional<Alert>& last)
{
    QVariantMap m;
    m.insert(QStringLiteral("source"), int(source));
    m.insert(QStringLiteral("has"), last.has_value());
    m.insert(QStringLiteral("title"), last ? visible::line(last->title) : QString());
    m.insert(QStringLiteral("severity"), last ? int(last->severity) : -1);
    m.insert(QStringLiteral("ts"), last ? last->ts : QDateTime());
    m.insert(QStringLiteral("hhmm"), last ? view::hhmm(last->ts) : QString());
    return m;
}

} // namespace

EngineMonitor::EngineMonitor(EngineData data, std::shared_ptr<OsBackend> os, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_data(std::move(data))
    , m_os(std::move(os))
    , m_clock(clock)
{
    m_pollTimer.setInterval(m_timing.poll);
    connect(&m_pollTimer, &QTimer::timeout, this, &EngineMonitor::requestRefresh);
    m_watchTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, [this] {
        m_lastWatchRefresh = QDateTime::currentMSecsSinceEpoch();
        requestRefresh();
    });
    updateDerived(true);
}

EngineMonitor::~EngineMonitor()
{
    dispose();
}

void EngineMonitor::setTiming(const Timing& t)
{
    m_timing = t;
    m_pollTimer.setInterval(t.poll);
}

void EngineMonitor::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    // The folder is watched once the first refresh has made sure it exists.
    connect(this, &EngineMonitor::refreshEnded, this, &EngineMonitor::watchDataFolder, Qt::SingleShotConnection);
    refresh();
    m_pollTimer.start();
}

void EngineMonitor::dispose()
{
    m_disposed = true;
    m_pollTimer.stop();
    m_watchTimer.stop();
    if (m_watch) {
        m_watch->disconnect(this);
        m_watch->stop();
        m_watch = nullptr;
    }
}

QCoro::Task<> EngineMonitor::refresh()
{
    if (m_disposed)
        co_return;
    QPointer<EngineMonitor> self(this);
    // One refresh at a time: this one begins when the one in flight ends.
    while (m_refreshing) {
        co_await qCoro(this, &EngineMonitor::refreshEnded);
        if (!self || m_disposed)
            co_return;
    }
    m_refreshing = true;
    const quint64 generation = ++m_generation;
    const EngineData data = m_data;
    const std::shared_ptr<OsBackend> os = m_os;

    // g++ 12 destroys temporaries of a co_await operand twice: await a local.
    auto reads = QtConcurrent::run([data, held = m_stamps, settle = qint64(m_timing.settle.count())] {
        Snapshot r;
        data.ensureDataDir();
        // The file system's clock, not the panel's (which tests move).
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Each stamp is taken before its read: a write after it shows in
        // the next one.
        auto readIfChanged = [&r, now, settle](const FileStamp& before, FileStamp& stamp, const QString& path,
                                               bool folder, auto read) {
            stamp = folder ? FileStamp::ofFolder(path, now, settle) : FileStamp::ofFile(path, now, settle);
            using Value = decltype(read());
            if (before.unchangedAt(stamp))
                return std::optional<Value>();
            ++r.reads;
            return std::optional<Value>(read());
        };
        r.alerts = readIfChanged(held.log, r.stamps.log, data.logFile(), false, [&] { return data.readAlerts(); });
        r.conns = readIfChanged(held.conns, r.stamps.conns, data.connsFile(), false,
                                [&] { return data.readConnsChecked(); });
        r.quarantine = readIfChanged(held.quarantine, r.stamps.quarantine, data.quarantineDir(), true,
                                     [&] { return data.readQuarantineChecked(); });
        r.stats = readIfChanged(held.stats, r.stamps.stats, data.statsFile(), false,
                                [&] { return data.readStatsChecked(); });
        if (r.stats)
            r.statsModified = QFileInfo(data.statsFile()).lastModified();
        r.filesPresent = data.engineFilesPresent();
        r.configStamp = DataFolderWatch::stampOf(data.configFile());
        return r;
    });
    Snapshot s = co_await reads;
    if (!self || m_disposed)
        co_return;
    s.generation = generation;
    s.running = co_await os->engineRunning();
    if (!self || m_disposed)
        co_return;
    m_refreshing = false;
    apply(s);
    Q_EMIT applied(m_alerts, m_running);
    if (!self || m_disposed)
        co_return;
    Q_EMIT refreshed();
    if (!self || m_disposed)
        co_return;
    Q_EMIT refreshEnded();
    if (self && !m_refreshing && std::exchange(m_refreshAgain, false))
        refresh();
}

void EngineMonitor::requestRefresh()
{
    // A file system that stalls keeps one reader waiting, not one more
    // every two seconds: a tick during a refresh asks for one more after it.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    refresh();
}

void EngineMonitor::apply(const Snapshot& s)
{
    m_lastReads = s.reads;
    bool newAlerts = false;
    // A value an action set after this refresh began is newer than the one
    // this refresh read: it stays.
    if (s.alerts && s.generation > m_alertsSetAt) {
        m_stamps.log = s.stamps.log;
        if (*s.alerts != m_alerts) {
            m_alerts = *s.alerts;
            newAlerts = true;
            Q_EMIT alertsChanged();
        }
    }
    if (s.conns) {
        m_stamps.conns = s.stamps.conns;
        if (!(*s.conns == m_conns)) {
            m_conns = *s.conns;
            Q_EMIT connsChanged();
        }
    }
    if (s.quarantine && s.generation > m_quarantineSetAt) {
        applyQuarantine(*s.quarantine);
        m_stamps.quarantine = s.stamps.quarantine;
    }
    if (s.stats) {
        m_stamps.stats = s.stamps.stats;
        if (!(*s.stats == m_stats) || s.statsModified != m_statsModified) {
            m_stats = *s.stats;
            m_statsModified = s.statsModified;
            Q_EMIT statsChanged();
        }
    }
    if (s.generation > m_runningSetAt)
        applyRunning(s.running);
    if (s.filesPresent != m_filesPresent) {
        m_filesPresent = s.filesPresent;
        Q_EMIT filesPresentChanged();
    }
    updateDerived(newAlerts);
    const bool configChanged = m_configStamp && *m_configStamp != s.configStamp;
    m_configStamp = s.configStamp;
    if (configChanged)
        Q_EMIT configFileChanged();
}

void EngineMonitor::setRunning(bool on)
{
    m_runningSetAt = m_generation;
    applyRunning(on);
}

void EngineMonitor::applyRunning(bool on)
{
    if (on == m_running)
        return;
    m_running = on;
    Q_EMIT runningChanged();
}

void EngineMonitor::clearAlerts()
{
    m_alertsSetAt = m_generation;
    m_stamps.log = {}; // the next refresh reads the log again
    if (m_alerts.isEmpty())
        return;
    m_alerts.clear();
    Q_EMIT alertsChanged();
    updateDerived(true);
}

void EngineMonitor::setQuarantine(const Checked<QList<QuarantineItem>>& read)
{
    m_quarantineSetAt = m_generation;
    m_stamps.quarantine = {}; // read by an action: no stamp goes with it
    applyQuarantine(read);
}

void EngineMonitor::applyQuarantine(const Checked<QList<QuarantineItem>>& read)
{
    if (read == m_quarantine)
        return;
    m_quarantine = read;
    Q_EMIT quarantineChanged();
}

QString EngineMonitor::statsKnownAt() const
{
    if (!m_statsModified.isValid())
        return {};
    const QDateTime local = m_statsModified.toLocalTime();
    return local.date() == m_clock.now().toLocalTime().date() ? view::hhmm(local) : view::dialogStamp(local);
}

int EngineMonitor::suspiciousCount() const
{
    return int(std::count_if(m_conns.value.cbegin(), m_conns.value.cend(),
                             [](const Conn& c) { return c.suspicious(); }));
}

void EngineMonitor::updateDerived(bool newAlerts)
{
    // The count and the verdict move with the clock; the last finding of
    // each source only with the alerts.
    const QDateTime now = m_clock.now();
    const int today = tarnwick::threatsToday(m_alerts, now);
    const auto worst = tarnwick::worstRecent(m_alerts, now);
    const int worstInt = worst ? int(*worst) : -1;
    QVariantList bySource = m_lastBySource;
    if (newAlerts || bySource.isEmpty()) {
        // The last alert of each source in log order, whatever its severity.
        std::array<std::optional<Alert>, 6> last;
        for (const Alert& a : m_alerts)
            last[static_cast<size_t>(a.source)] = a;
        bySource.clear();
        for (size_t i = 0; i < last.size(); ++i)
            bySource.append(sourceEntry(static_cast<Source>(i), last[i]));
    }
    if (today == m_threatsToday && worstInt == m_worstRecent && bySource == m_lastBySource)
        return;
    m_threatsToday = today;
    m_worstRecent = worstInt;
    m_lastBySource = bySource;
    Q_EMIT derivedChanged();
}

// ---- the data-folder watch ------------------------------------------------

void EngineMonitor::watchDataFolder()
{
    if (m_watch || m_disposed)
        return;
    // The log, stats, connections and configuration files, looked at on the
    // watch's own thread.
    m_watch = DataFolderWatch::start(m_data.dataDir(),
                                     {m_data.logFile(), m_data.statsFile(), m_data.connsFile(), m_data.configFile()});
    connect(m_watch, &DataFolderWatch::changed, this, &EngineMonitor::onDataFolderChanged, Qt::QueuedConnection);
}

void EngineMonitor::onDataFolderChanged()
{
    if (m_disposed || m_watchTimer.isActive())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 gap = m_timing.watchGap.count();
    const qint64 wait = m_lastWatchRefresh < 0 ? 0 : std::max<qint64>(0, m_lastWatchRefresh + gap - now);
    if (wait == 0) {
        m_lastWatchRefresh = now;
        requestRefresh();
        return;
    }
    m_watchTimer.start(int(wait));
}

} // namespace tarnwick
