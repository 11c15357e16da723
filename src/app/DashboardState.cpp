// SPDX-License-Identifier: MIT
#include "DashboardState.h"

#include "AppMode.h"
#include "FindingsSearch.h"
#include "L.h"
#include "OsBackend.h"
#include "TrayService.h"
#include "ViewLogic.h"
#include "VisibleText.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace tarnwick {

DashboardState::DashboardState(EngineData data, std::unique_ptr<OsBackend> os, const Clock& clock,
                               std::unique_ptr<TrayService> tray, QObject* parent)
    : QObject(parent)
    , m_data(std::move(data))
    , m_os(std::move(os))
    , m_clock(clock)
    , m_tray(std::move(tray))
    , m_writes(std::make_unique<QThreadPool>())
    , m_searches(std::make_unique<QThreadPool>())
{
    // One thread per pool: writes run in the order they were queued, and a new search waits behind
    // the old one, which stops early once the generation moves on.
    m_writes->setMaxThreadCount(1);
    m_searches->setMaxThreadCount(1);
    // The backend learns the data folder before the monitor and engine control, which share it,
    // are built.
    m_os->setDataFolder(m_data.dataDir());
    // EngineControl takes the monitor by reference, so the monitor must exist first; ViewState
    // below likewise needs the feed model.
    m_monitor = new EngineMonitor(m_data, m_os, clock, this);
    m_engine = new EngineControl(m_os, clock, *m_monitor, this);
    m_settings = new SettingsModel(m_data, clock, this);
    m_threats = new ThreatNotifier(clock, m_tray.get(), this);
    m_window = new WindowBehaviour(m_tray.get(), this);
    m_feed = new AlertListModel(this);
    m_found = new AlertListModel(this);
    m_connModel = new ConnListModel(this);
    m_quarantineModel = new QuarantineListModel(this);
    m_view = new ViewState(*m_feed, this);

    // After each refresh: the threat pass, then the watchdog.
    connect(m_monitor, &EngineMonitor::applied, this, [this](const QList<Alert>& alerts, bool running) {
        // The threat pass sees the alerts of the same refresh before the watchdog acts on whether
        // the engine is running.
        m_threats->handle(alerts);
        m_engine->watchdog(running);
    });
    connect(m_monitor, &EngineMonitor::alertsChanged, this, &DashboardState::rebuildFeed);
    connect(m_monitor, &EngineMonitor::connsChanged, this, &DashboardState::rebuildConns);
    connect(m_monitor, &EngineMonitor::quarantineChanged, this, &DashboardState::rebuildQuarantine);
    connect(m_monitor, &EngineMonitor::configFileChanged, this, [this] { m_settings->reload(); });

    connect(m_engine, &EngineControl::userCommandFinished, this,
            [this](const EngineCommandResult& result, bool start, bool running) {
                // The outcome goes in as a plain int, together with the command's direction and
                // whether the engine now runs.
                Q_EMIT answered(ViewLogic::commandAnswer(int(result.outcome), result.detail, start, running));
            });

    if (m_tray) {
        // The tray emits nothing before init(), which setupTray() calls.
        m_tray->setEngineState(m_engine->state());
        connect(m_engine, &EngineControl::stateChanged, this, [this] { m_tray->setEngineState(m_engine->state()); });
        connect(m_tray.get(), &TrayService::showRequested, m_window, &WindowBehaviour::showWindow);
        connect(m_tray.get(), &TrayService::startRequested, m_engine, &EngineControl::startFromTray);
        connect(m_tray.get(), &TrayService::stopRequested, m_engine, &EngineControl::stopFromTray);
        connect(m_tray.get(), &TrayService::quitRequested, m_window, &WindowBehaviour::quit);
        connect(m_tray.get(), &TrayService::alertActivated, this, [this](const Alert& alert) {
            Q_EMIT detailRequested(AlertListModel::rolesOf(alert));
        });
    }
}

DashboardState::~DashboardState()
{
    // dispose() comes first so a running search stops reading; then this blocks until the queued
    // file writes and that search finish.
    dispose();
    m_writes->waitForDone();
    m_searches->waitForDone();
}

void DashboardState::setTiming(const Timing& t)
{
    m_monitor->setTiming(t.monitor);
    m_engine->setTiming(t.engine);
}

DashboardState::Timing DashboardState::timing() const
{
    return Timing{m_monitor->timing(), m_engine->timing()};
}

void DashboardState::start()
{
    // Runs once: a second call, or any call after dispose(), does nothing.
    if (m_started || m_disposed)
        return;
    m_started = true;
    // loadUiPrefs and setupTray return at their first suspension, so the monitor starts without
    // waiting for them.
    loadUiPrefs();
    m_settings->reload();
    setupTray();
    m_monitor->start();
}

void DashboardState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++*m_searchGeneration; // a search under way stops reading
    m_monitor->dispose();
    m_engine->dispose();
    m_settings->dispose();
    if (m_tray)
        m_tray->dispose();
}

// ---- start-up pieces --------------------------------------------------------

QCoro::Task<> DashboardState::loadUiPrefs()
{
    // Copies of the data folder and the backend are held locally; after each co_await, the
    // QPointer and m_disposed show whether this object may still be touched.
    QPointer<DashboardState> self(this);
    const EngineData data = m_data;
    const std::shared_ptr<OsBackend> os = m_os;
    auto work = QtConcurrent::run([data] { return data.readUiPrefs(); });
    const UiPrefs prefs = co_await work;
    if (!self || m_disposed)
        co_return;
    // Asked only after the preferences are read; the object may be gone after either wait, hence
    // the second check.
    const bool autoStart = co_await os->isAutoStartEnabled();
    if (!self || m_disposed)
        co_return;
    if (m_autoStart != autoStart) {
        m_autoStart = autoStart;
        Q_EMIT autoStartChanged();
    }
    // The display switches take the file's values only after both waits, so until then the AppMode
    // defaults hold.
    AppMode::instance().setDark(prefs.dark);
    AppMode::instance().setTurkish(prefs.turkish);
    AppMode::instance().setHighContrast(prefs.highContrast);
}

QCoro::Task<> DashboardState::setupTray()
{
    m_window->setPreventClose(true);
    if (m_tray)
        m_tray->init();
    // Awaited inside this task only; start() itself does not wait for the engine to come up.
    co_await m_engine->startIfStopped();
}

// ---- handlers -------------------------------------------------------------

QCoro::Task<> DashboardState::actOnQuarantineItem(QuarantineItem item, bool restore)
{
    QPointer<DashboardState> self(this);
    const EngineData data = m_data;
    // The time is taken here, on the calling thread, so the worker never reads m_clock.
    const QDateTime now = m_clock.now();
    struct Done {
        QuarantineResult restored;
        bool deleted = false;
        Checked<QList<QuarantineItem>> listed;
    };
    // Whatever the answer, the folder is read again: the list shows what is left.
    auto work = QtConcurrent::run(m_writes.get(), [data, item, restore, now] {
        // Runs on the writes pool, so it never overlaps a log clear or a preferences write, and it
        // runs after any write queued before it.
        Done d;
        if (restore)
            d.restored = data.restoreQuarantine(item, now);
        else
            d.deleted = data.deleteQuarantine(item);
        d.listed = data.readQuarantineChecked();
        return d;
    });
    const Done done = co_await work;
    if (!self || m_disposed)
        co_return;
    // The re-read listing goes to the monitor, which holds the items the quarantine list model is
    // rebuilt from.
    m_monitor->setQuarantine(done.listed);
    // An item with an empty file name is named by its id instead.
    const QString name = visible::line(item.fileName().isEmpty() ? item.id : item.fileName());
    const QString where = visible::line(item.originalPath);
    const auto answer = [](bool ok, const QString& key, const QStringList& args) {
        return QVariantMap{{QStringLiteral("ok"), ok}, {QStringLiteral("key"), key}, {QStringLiteral("args"), args}};
    };
    // A failed restore answers restore_failed with the name and the failure message; a restore
    // with an empty keptId answers restored_to, any other restored_kept, both with the name and
    // the original path.
    if (restore) {
        const bool ok = bool(done.restored);
        Q_EMIT quarantineActionFinished(
            ok, !ok ? answer(false, QStringLiteral("restore_failed"), {name, done.restored.message()})
                : done.restored.keptId.isEmpty() ? answer(true, QStringLiteral("restored_to"), {name, where})
                                                 : answer(true, QStringLiteral("restored_kept"), {name, where}));
    } else {
        // A delete answers deleted or delete_failed, with the name only.
        Q_EMIT quarantineActionFinished(
            done.deleted, answer(done.deleted, done.deleted ? QStringLiteral("deleted") : QStringLiteral("delete_failed"),
                                 {name}));
    }
}

void DashboardState::restoreQuarantine(const QString& id)
{
    // An id the model does not hold is ignored, with no answer.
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
    // Queued on the writes pool, behind any restore, delete or preferences write already waiting.
    auto work = QtConcurrent::run(m_writes.get(), [data] { return data.clearLogs(); });
    const bool cleared = co_await work;
    if (!self || m_disposed)
        co_return;
    // After the clear, the monitor and the threat notifier forget the old alerts, and an active
    // search runs again over the cleared log.
    m_monitor->clearAlerts();
    m_threats->logsCleared();
    if (!m_searchText.isEmpty())
        runSearch();
    Q_EMIT answered({{QStringLiteral("ok"), cleared},
                     {QStringLiteral("key"), cleared ? QStringLiteral("answer_cleared")
                                                     : QStringLiteral("answer_clear_failed")},
                     {QStringLiteral("args"), QStringList{data.logFile()}}});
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

void DashboardState::setHighContrast(bool on)
{
    AppMode::instance().setHighContrast(on);
    saveUiPrefs();
}

void DashboardState::saveUiPrefs()
{
    // The switch values are read now, on this thread; the worker reads the file, replaces just
    // these three fields and writes it back. With one writer thread, quick toggles land in order
    // and the last one stays.
    const EngineData data = m_data;
    const bool dark = AppMode::instance().dark();
    const bool turkish = AppMode::instance().turkish();
    const bool highContrast = AppMode::instance().highContrast();
    // Not awaited: the switch holds whether or not the preferences file is
    // written. The file is read first, for the renderer set in it by hand.
    // A plain (void) cast does not silence g++'s warn_unused_result.
    const auto write = QtConcurrent::run(m_writes.get(), [data, dark, turkish, highContrast] {
        UiPrefs prefs = data.readUiPrefs();
        prefs.dark = dark;
        prefs.turkish = turkish;
        prefs.highContrast = highContrast;
        return data.writeUiPrefs(prefs);
    });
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
    // The backend is asked again after the change, so the property shows what the system reports
    // rather than what was requested.
    co_await os->setAutoStart(enable);
    const bool now = co_await os->isAutoStartEnabled();
    if (!self || m_disposed)
        co_return;
    if (m_autoStart != now) {
        m_autoStart = now;
        Q_EMIT autoStartChanged();
    }
}

QCoro::Task<bool> DashboardState::testPush()
{
    // The backend and the configuration are copied before the wait, so the push reads nothing of
    // this object afterwards.
    const std::shared_ptr<OsBackend> os = m_os;
    const GuardConfig config = m_settings->config();
    const bool ok = co_await os->sendTestPush(config);
    co_return ok;
}

QCoro::Task<> DashboardState::runTestPush()
{
    QPointer<DashboardState> self(this);
    auto push = testPush();
    const bool ok = co_await push;
    if (self && !m_disposed)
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
    // Only 0 through int(Source::system) choose a source; -1 or any other number means all
    // sources, so setFeedFilter(-1) twice changes nothing.
    if (source >= 0 && source <= int(Source::system))
        next = static_cast<Source>(source);
    if (next == m_feedFilter)
        return;
    m_feedFilter = next;
    rebuildFeed();
    Q_EMIT feedFilterChanged();
    // The search query carries the filter, so an active search runs again under the new one.
    if (!m_searchText.isEmpty())
        runSearch();
}

// ---- the history search ----------------------------------------------------

QVariantMap DashboardState::search() const
{
    return {{QStringLiteral("active"), !m_searchText.isEmpty()},
            {QStringLiteral("text"), m_searchText},
            {QStringLiteral("busy"), m_searchBusy},
            {QStringLiteral("matched"), m_searchMatched},
            {QStringLiteral("shown"), m_found->count()}};
}

void DashboardState::searchHistory(const QString& text)
{
    // Text of only spaces counts as blank: searchHistory("  ") ends the search.
    const QString wanted = text.trimmed();
    if (wanted.isEmpty()) {
        clearSearch();
        return;
    }
    m_searchText = wanted;
    runSearch();
}

void DashboardState::clearSearch()
{
    ++*m_searchGeneration;
    // Measured before clearing, so searchChanged fires only when there was a search, a read under
    // way or results to remove.
    const bool changed = !m_searchText.isEmpty() || m_searchBusy || m_found->count() > 0;
    m_searchText.clear();
    m_searchBusy = false;
    m_searchMatched = 0;
    m_found->setAlerts({}, std::nullopt);
    if (changed)
        Q_EMIT searchChanged();
}

QCoro::Task<> DashboardState::runSearch()
{
    if (m_disposed || m_searchText.isEmpty())
        co_return;
    QPointer<DashboardState> self(this);
    // Each run takes a new generation, the value the pre-increment returns; any later run or clear
    // makes it stale.
    const quint64 generation = ++*m_searchGeneration;
    m_searchBusy = true;
    Q_EMIT searchChanged();
    FindingsQuery query;
    query.text = m_searchText;
    query.source = m_feedFilter;
    const QString log = m_data.logFile();
    // The worker holds its own share of the counter, so it can keep checking it even after this
    // object is destroyed.
    const auto current = m_searchGeneration;
    auto work = QtConcurrent::run(m_searches.get(), [log, query, generation, current] {
        // The callback lets the reader stop as soon as the generation moves on; at most
        // kSearchKeep of the newest matches come back, along with the count of all matches.
        return searchNewestFindings(log, query, kSearchKeep, [&] { return current->load() == generation; });
    });
    const FindingsFound found = co_await work;
    // A newer search, a clear or the end of the panel came first.
    if (!self || m_disposed || current->load() != generation)
        co_return;
    m_searchBusy = false;
    m_searchMatched = found.matched;
    // No filter is passed to the model, because the query has already applied the source.
    m_found->setAlerts(found.newest, std::nullopt);
    Q_EMIT searchChanged();
}

void DashboardState::setSuspiciousOnly(bool on)
{
    if (on == m_suspiciousOnly)
        return;
    m_suspiciousOnly = on;
    rebuildConns();
    Q_EMIT suspiciousOnlyChanged();
}

void DashboardState::setViewsShown(bool shown)
{
    if (shown == m_viewsShown)
        return;
    m_viewsShown = shown;
    // Hiding only records the state; showing again rebuilds just the lists that changed while
    // hidden.
    if (!shown)
        return;
    if (m_feedStale)
        rebuildFeed();
    if (m_connsStale)
        rebuildConns();
    if (m_quarantineStale)
        rebuildQuarantine();
}

void DashboardState::rebuildFeed()
{
    // A list that changes while hidden is only marked: if two refreshes arrive with no view shown,
    // setViewsShown(true) then rebuilds the feed once from the latest alerts.
    m_feedStale = !m_viewsShown;
    if (!m_feedStale)
        m_feed->setAlerts(m_monitor->alerts(), m_feedFilter);
}

void DashboardState::rebuildConns()
{
    m_connsStale = !m_viewsShown;
    if (!m_connsStale)
        m_connModel->setConns(m_monitor->conns(), m_suspiciousOnly);
}

void DashboardState::rebuildQuarantine()
{
    m_quarantineStale = !m_viewsShown;
    if (!m_quarantineStale)
        m_quarantineModel->setQuarantine(m_monitor->quarantineItems());
}

} // namespace tarnwick
