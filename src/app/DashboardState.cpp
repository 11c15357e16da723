// SPDX-License-Identifier: MIT
#include "DashboardState.h"

#include "AlertListModel.h"
#include "AlertSummary.h"
#include "AppMode.h"
#include "ConnListModel.h"
#include "L.h"
#include "OsBackend.h"
#include "QuarantineListModel.h"
#include "TrayService.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>
#include <array>

Q_LOGGING_CATEGORY(lcApp, "tarnwick.app", QtWarningMsg)

namespace tarnwick {

struct DashboardState::Snapshot {
    QList<Alert> alerts;
    QList<Conn> conns;
    QList<QuarantineItem> quarantine;
    GuardStats stats;
    bool running = false;
    bool filesPresent = false;
};

namespace {

// Runs a command of the backend to its end even when the dashboard goes
// away meanwhile: the task holds the backend alive.
QCoro::Task<> detachedStart(std::shared_ptr<OsBackend> os)
{
    co_await os->startEngine();
}

QCoro::Task<> detachedStop(std::shared_ptr<OsBackend> os)
{
    co_await os->stopEngine();
}

QVariantMap sourceEntry(Source source, const std::optional<Alert>& last)
{
    QVariantMap m;
    m.insert(QStringLiteral("source"), int(source));
    m.insert(QStringLiteral("has"), last.has_value());
    m.insert(QStringLiteral("title"), last ? last->title : QString());
    m.insert(QStringLiteral("severity"), last ? int(last->severity) : -1);
    m.insert(QStringLiteral("ts"), last ? last->ts : QDateTime());
    m.insert(QStringLiteral("hhmm"), last ? AlertListModel::hhmm(last->ts) : QString());
    return m;
}

} // namespace

DashboardState::DashboardState(EngineData data, std::unique_ptr<OsBackend> os, const Clock& clock,
                               std::unique_ptr<TrayService> tray, QObject* parent)
    : QObject(parent)
    , m_data(std::move(data))
    , m_os(std::move(os))
    , m_clock(clock)
    , m_tray(std::move(tray))
    , m_writes(std::make_unique<QThreadPool>())
    , m_lastNotified(clock.now())
    , m_lastRestart(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
    , m_feed(new AlertListModel(this))
    , m_connModel(new ConnListModel(this))
    , m_quarantineModel(new QuarantineListModel(this))
{
    m_writes->setMaxThreadCount(1);
    if (m_tray) {
        // The tray emits nothing before init(), which setupTray() calls.
        connect(m_tray.get(), &TrayService::showRequested, this, &DashboardState::showFromTray);
        connect(m_tray.get(), &TrayService::startRequested, this, [this] { detachedStart(m_os); });
        connect(m_tray.get(), &TrayService::stopRequested, this, [this] { detachedStop(m_os); });
        connect(m_tray.get(), &TrayService::quitRequested, this, &DashboardState::quit);
    }
    m_pollTimer.setInterval(m_timing.poll);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { refresh(); });
    m_watchTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, [this] {
        m_lastWatchRefresh = QDateTime::currentMSecsSinceEpoch();
        refresh();
    });
    updateDerived();
}

DashboardState::~DashboardState()
{
    dispose();
    m_writes->waitForDone();
}

void DashboardState::attachWindow(QWindow* window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

void DashboardState::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    loadUiPrefs();
    setupTray();
    refresh();
    m_pollTimer.setInterval(m_timing.poll);
    m_pollTimer.start();
    watchDataFolder();
}

void DashboardState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_pollTimer.stop();
    m_watchTimer.stop();
    if (m_watcher)
        m_watcher->disconnect(this);
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_tray)
        m_tray->dispose();
}

// ---- the refresh cycle ----------------------------------------------------

QCoro::Task<> DashboardState::refresh()
{
    if (m_disposed)
        co_return;
    QPointer<DashboardState> self(this);
    const EngineData data = m_data;
    const std::shared_ptr<OsBackend> os = m_os;

    // g++ 12 destroys temporaries of a co_await operand twice: await a local.
    auto reads = QtConcurrent::run([data] {
        Snapshot r;
        r.alerts = data.readAlerts();
        r.conns = data.readConns();
        r.quarantine = data.readQuarantine();
        r.stats = data.readStats();
        return r;
    });
    Snapshot s = co_await reads;
    if (!self || !self->alive())
        co_return;
    s.running = co_await os->engineRunning();
    if (!self || !self->alive())
        co_return;
    const bool needConfig = !m_configLoaded;
    auto lateReads = QtConcurrent::run([data, needConfig] {
        return std::make_pair(data.engineFilesPresent(),
                              needConfig ? std::optional<GuardConfig>(data.readConfig()) : std::nullopt);
    });
    const auto tail = co_await lateReads;
    if (!self || !self->alive())
        co_return;
    s.filesPresent = tail.first;
    // Only the first refresh adopts the file; a save made meanwhile wins.
    if (tail.second && !m_configLoaded) {
        m_configLoaded = true;
        adoptConfig(*tail.second);
    }
    apply(s);
    handleThreats(s.alerts);
    watchdog(s.running);
    Q_EMIT refreshed();
}

void DashboardState::apply(const Snapshot& s)
{
    if (s.alerts != m_alerts) {
        m_alerts = s.alerts;
        rebuildFeed();
        Q_EMIT alertsChanged();
    }
    if (s.conns != m_conns) {
        m_conns = s.conns;
        rebuildConns();
        Q_EMIT connsChanged();
    }
    setQuarantineList(s.quarantine);
    if (s.stats != m_stats) {
        m_stats = s.stats;
        Q_EMIT statsChanged();
    }
    setRunning(s.running);
    if (s.filesPresent != m_filesPresent) {
        m_filesPresent = s.filesPresent;
        Q_EMIT filesPresentChanged();
    }
    updateDerived();
}

void DashboardState::updateDerived()
{
    const QDateTime now = m_clock.now();
    const int today = tarnwick::threatsToday(m_alerts, now);
    const auto worst = tarnwick::worstRecent(m_alerts, now);
    // The last alert of each source in log order, whatever its severity.
    std::array<std::optional<Alert>, 6> last;
    for (const Alert& a : m_alerts)
        last[static_cast<size_t>(a.source)] = a;
    QVariantList bySource;
    for (size_t i = 0; i < last.size(); ++i)
        bySource.append(sourceEntry(static_cast<Source>(i), last[i]));
    const int worstInt = worst ? int(*worst) : -1;
    if (today == m_threatsToday && worstInt == m_worstRecent && bySource == m_lastBySource)
        return;
    m_threatsToday = today;
    m_worstRecent = worstInt;
    m_lastBySource = bySource;
    Q_EMIT derivedChanged();
}

void DashboardState::handleThreats(const QList<Alert>& alerts)
{
    const auto worst = tarnwick::worstRecent(alerts, m_clock.now());
    if (m_tray)
        m_tray->setThreatState(worst && *worst >= Severity::high);

    if (m_firstThreatPass) {
        // What is in the log at start is history: only move the watermark.
        m_firstThreatPass = false;
        for (const Alert& a : alerts)
            if (a.ts > m_lastNotified)
                m_lastNotified = a.ts;
        return;
    }
    const QDateTime mark = m_lastNotified;
    QDateTime newest = mark;
    for (const Alert& a : alerts) {
        if (a.source == Source::system || a.severity < Severity::high)
            continue;
        if (a.ts > mark) {
            if (m_tray)
                m_tray->notifyThreat(a);
            Q_EMIT threatNotified(a);
            if (a.ts > newest)
                newest = a.ts;
        }
    }
    m_lastNotified = newest;
}

void DashboardState::watchdog(bool runningNow)
{
    if (runningNow) {
        m_seenRunning = true;
        return;
    }
    if (!m_seenRunning || m_userStopped || m_busy)
        return;
    const QDateTime now = m_clock.now();
    if (m_lastRestart.msecsTo(now) <= m_timing.minRestartGap.count())
        return;
    m_lastRestart = now;
    m_seenRunning = false;
    detachedStart(m_os);
}

// ---- the data-folder watch ------------------------------------------------

void DashboardState::watchDataFolder()
{
    if (m_watcher)
        return;
    m_watcher = new QFileSystemWatcher(this);
    const QString dir = m_data.dataDir();
    m_watcher->addPath(dir);
    watchedFilesChanged(); // records the present state and watches the files
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (watchedFilesChanged())
            onDataFolderChanged();
    });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        watchedFilesChanged();
        onDataFolderChanged();
    });
}

// Compares the log, stats and connections files with their last seen size
// and time; keeps each existing one on the watch list (a file replaced by a
// rename drops off it).
bool DashboardState::watchedFilesChanged()
{
    const QStringList files{m_data.logFile(), m_data.statsFile(), m_data.connsFile()};
    QList<QPair<QDateTime, qint64>> stamps;
    const QStringList watched = m_watcher->files();
    for (const QString& f : files) {
        const QFileInfo info(f);
        stamps.append(info.exists() ? qMakePair(info.lastModified(), info.size())
                                    : qMakePair(QDateTime(), qint64(-1)));
        if (info.exists() && !watched.contains(f))
            m_watcher->addPath(f);
    }
    const bool changed = stamps != m_watchedStamps;
    m_watchedStamps = stamps;
    return changed;
}

void DashboardState::onDataFolderChanged()
{
    if (m_disposed || m_watchTimer.isActive())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 gap = m_timing.watchGap.count();
    const qint64 wait = m_lastWatchRefresh < 0 ? 0 : std::max<qint64>(0, m_lastWatchRefresh + gap - now);
    if (wait == 0) {
        m_lastWatchRefresh = now;
        refresh();
        return;
    }
    m_watchTimer.start(int(wait));
}

// ---- start-up pieces --------------------------------------------------------

QCoro::Task<> DashboardState::loadUiPrefs()
{
    QPointer<DashboardState> self(this);
    const EngineData data = m_data;
    const std::shared_ptr<OsBackend> os = m_os;
    auto work = QtConcurrent::run([data] { return data.readUiPrefs(); });
    const UiPrefs prefs = co_await work;
    if (!self || !self->alive())
        co_return;
    const bool autoStart = co_await os->isAutoStartEnabled();
    if (!self || !self->alive())
        co_return;
    if (m_autoStart != autoStart) {
        m_autoStart = autoStart;
        Q_EMIT autoStartChanged();
    }
    AppMode::instance().setDark(prefs.dark);
    AppMode::instance().setTurkish(prefs.turkish);
}

QCoro::Task<> DashboardState::setupTray()
{
    QPointer<DashboardState> self(this);
    m_preventClose = true;
    if (m_tray)
        m_tray->init();
    const std::shared_ptr<OsBackend> os = m_os;
    const bool running = co_await os->engineRunning();
    if (!self || !self->alive())
        co_return;
    if (!running)
        co_await os->startEngine();
}

// ---- window behaviour -------------------------------------------------------

bool DashboardState::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose && !m_disposed) {
        event->ignore();
        onWindowClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void DashboardState::onWindowClose()
{
    if (m_preventClose)
        hideToTray();
}

QCoro::Task<> DashboardState::hideToTray()
{
    if (!m_window)
        co_return;
    // Without a tray host a hidden window could never come back.
    if (m_tray && m_tray->hostAvailable())
        m_window->hide();
    else
        m_window->showMinimized();
    co_return;
}

void DashboardState::showFromTray()
{
    if (!m_window)
        return;
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void DashboardState::quit()
{
    m_preventClose = false;
    if (m_window)
        m_window->close();
    QCoreApplication::quit();
}

// ---- handlers -------------------------------------------------------------

void DashboardState::startEngine()
{
    startEngineTask();
}

void DashboardState::stopEngine()
{
    stopEngineTask();
}

QCoro::Task<> DashboardState::startEngineTask()
{
    return switchEngine(true);
}

QCoro::Task<> DashboardState::stopEngineTask()
{
    return switchEngine(false);
}

QCoro::Task<> DashboardState::switchEngine(bool start)
{
    if (m_busy || m_disposed)
        co_return; // one start or stop at a time
    QPointer<DashboardState> self(this);
    const std::shared_ptr<OsBackend> os = m_os;
    const auto settle = start ? m_timing.afterStart : m_timing.afterStop;
    m_userStopped = !start;
    setBusy(true);
    if (start)
        co_await os->startEngine();
    else
        co_await os->stopEngine();
    co_await QCoro::sleepFor(settle);
    const bool running = co_await os->engineRunning();
    if (!self || !self->alive())
        co_return;
    setRunning(running);
    setBusy(false);
}

QCoro::Task<> DashboardState::saveConfig(GuardConfig config)
{
    QPointer<DashboardState> self(this);
    const EngineData data = m_data;
    m_pendingConfig = config;
    auto work = QtConcurrent::run(m_writes.get(), [data, config] { return data.writeConfig(config); });
    co_await work;
    if (!self || !self->alive())
        co_return;
    if (m_pendingConfig == config)
        m_pendingConfig.reset();
    adoptConfig(config);
}

void DashboardState::saveCopy(const GuardConfig& copy)
{
    saveConfig(copy);
}

void DashboardState::adoptConfig(const GuardConfig& c)
{
    L::setPushServer(c.ntfyServer);
    if (c == m_config)
        return;
    m_config = c;
    Q_EMIT configChanged();
}

// Changes build on the newest configuration asked for, so two quick edits
// both survive even while the first is still being written.
static GuardConfig baseOf(const std::optional<GuardConfig>& pending, const GuardConfig& current)
{
    return pending ? *pending : current;
}

void DashboardState::setConfigValue(const QString& key, const QVariant& value)
{
    const QJsonValue json = QJsonValue::fromVariant(value);
    QByteArray text = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    text = text.mid(1, text.size() - 2); // the single element of "[…]"
    const auto next = baseOf(m_pendingConfig, m_config).withKey(key, std::string_view(text.constData(), text.size()));
    if (!next) {
        qCDebug(lcApp) << "ignored setting" << key;
        return;
    }
    saveCopy(*next);
}

void DashboardState::applyIntensity(const QString& name)
{
    saveCopy(baseOf(m_pendingConfig, m_config).withIntensity(name));
}

void DashboardState::setTopic(const QString& text)
{
    GuardConfig c = baseOf(m_pendingConfig, m_config);
    c.ntfyTopic = text.trimmed();
    saveCopy(c);
}

void DashboardState::addGame(const QString& text)
{
    const QString name = text.trimmed().toLower();
    GuardConfig c = baseOf(m_pendingConfig, m_config);
    if (name.isEmpty() || c.gameProcesses.contains(name))
        return;
    c.gameProcesses.append(name);
    saveCopy(c);
}

void DashboardState::removeGame(const QString& name)
{
    GuardConfig c = baseOf(m_pendingConfig, m_config);
    c.gameProcesses.removeAll(name);
    saveCopy(c);
}

qint64 DashboardState::stepped(qint64 value, int direction, qint64 min, qint64 max, qint64 step)
{
    const qint64 moved = direction > 0 ? value + step : direction < 0 ? value - step : value;
    return std::clamp(moved, min, max);
}

void DashboardState::stepBurst(int direction)
{
    GuardConfig c = baseOf(m_pendingConfig, m_config);
    c.ransomwareBurstCount = stepped(c.ransomwareBurstCount, direction, 10, 200, 5);
    saveCopy(c);
}

void DashboardState::stepWindow(int direction)
{
    GuardConfig c = baseOf(m_pendingConfig, m_config);
    c.ransomwareWindowSecs = stepped(c.ransomwareWindowSecs, direction, 3, 60, 1);
    saveCopy(c);
}

QCoro::Task<> DashboardState::actOnQuarantineItem(QuarantineItem item, bool restore)
{
    QPointer<DashboardState> self(this);
    const EngineData data = m_data;
    // Whatever the answer, the folder is read again: the list shows what is left.
    auto work = QtConcurrent::run(m_writes.get(), [data, item, restore] {
        if (restore)
            data.restoreQuarantine(item);
        else
            data.deleteQuarantine(item);
        return data.readQuarantine();
    });
    const auto items = co_await work;
    if (self && self->alive())
        setQuarantineList(items);
}

void DashboardState::restoreQuarantine(const QString& id)
{
    if (const auto item = m_quarantineModel->byId(id))
        actOnQuarantineItem(*item, true);
}

void DashboardState::deleteQuarantine(const QString& id)
{
    if (const auto item = m_quarantineModel->byId(id))
        actOnQuarantineItem(*item, false);
}

void DashboardState::clearLogs()
{
    Q_EMIT clearLogsRequested();
}

void DashboardState::confirmClearLogs()
{
    clearLogsConfirmed();
}

QCoro::Task<> DashboardState::clearLogsConfirmed()
{
    QPointer<DashboardState> self(this);
    const EngineData data = m_data;
    auto work = QtConcurrent::run(m_writes.get(), [data] { return data.clearLogs(); });
    co_await work;
    if (!self || !self->alive())
        co_return;
    if (!m_alerts.isEmpty()) {
        m_alerts.clear();
        rebuildFeed();
        Q_EMIT alertsChanged();
        updateDerived();
    }
    m_lastNotified = m_clock.now();
}

void DashboardState::setDark(bool on)
{
    AppMode::instance().setDark(on);
    saveUiPrefs();
}

void DashboardState::setTurkish(bool on)
{
    AppMode::instance().setTurkish(on);
    saveUiPrefs();
}

void DashboardState::saveUiPrefs()
{
    const EngineData data = m_data;
    const UiPrefs prefs{AppMode::instance().dark(), AppMode::instance().turkish()};
    // Not awaited: the switch holds whether or not the preferences file is
    // written. A plain (void) cast does not silence g++'s warn_unused_result.
    const auto write = QtConcurrent::run(m_writes.get(), [data, prefs] { return data.writeUiPrefs(prefs); });
    Q_UNUSED(write);
}

void DashboardState::setAutoStart(bool on)
{
    setAutoStartTask(on);
}

QCoro::Task<> DashboardState::setAutoStartTask(bool enable)
{
    QPointer<DashboardState> self(this);
    const std::shared_ptr<OsBackend> os = m_os;
    co_await os->setAutoStart(enable);
    const bool now = co_await os->isAutoStartEnabled();
    if (!self || !self->alive())
        co_return;
    if (m_autoStart != now) {
        m_autoStart = now;
        Q_EMIT autoStartChanged();
    }
}

QCoro::Task<bool> DashboardState::testPush()
{
    const std::shared_ptr<OsBackend> os = m_os;
    const GuardConfig config = m_config;
    const bool ok = co_await os->sendTestPush(config);
    co_return ok;
}

QCoro::Task<> DashboardState::runTestPush()
{
    QPointer<DashboardState> self(this);
    const bool ok = co_await testPush();
    if (self && self->alive())
        Q_EMIT testPushFinished(ok);
}

void DashboardState::sendTestPush()
{
    runTestPush();
}

void DashboardState::setTab(int tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
}

void DashboardState::setFeedFilter(int source)
{
    std::optional<Source> next;
    if (source >= 0 && source <= int(Source::system))
        next = static_cast<Source>(source);
    if (next == m_feedFilter)
        return;
    m_feedFilter = next;
    rebuildFeed();
    Q_EMIT feedFilterChanged();
}

void DashboardState::setSuspiciousOnly(bool on)
{
    if (on == m_suspiciousOnly)
        return;
    m_suspiciousOnly = on;
    rebuildConns();
    Q_EMIT suspiciousOnlyChanged();
}

// ---- small state updates -----------------------------------------------------

void DashboardState::setRunning(bool on)
{
    if (on == m_running)
        return;
    m_running = on;
    Q_EMIT runningChanged();
}

void DashboardState::setBusy(bool on)
{
    if (on == m_busy)
        return;
    m_busy = on;
    Q_EMIT busyChanged();
}

void DashboardState::setQuarantineList(const QList<QuarantineItem>& items)
{
    if (items == m_quarantine)
        return;
    m_quarantine = items;
    m_quarantineModel->setQuarantine(items);
    Q_EMIT quarantineChanged();
}

void DashboardState::rebuildFeed()
{
    m_feed->setAlerts(m_alerts, m_feedFilter);
}

void DashboardState::rebuildConns()
{
    m_connModel->setConns(m_conns, m_suspiciousOnly);
}

int DashboardState::suspiciousCount() const
{
    return int(std::count_if(m_conns.cbegin(), m_conns.cend(), [](const Conn& c) { return c.suspicious(); }));
}

int DashboardState::threatsToday() const
{
    return m_threatsToday;
}

int DashboardState::worstRecent() const
{
    return m_worstRecent;
}

QVariantList DashboardState::lastBySource() const
{
    return m_lastBySource;
}

} // namespace tarnwick
