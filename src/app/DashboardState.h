// SPDX-License-Identifier: MIT
#pragma once

// DashboardState: the panel's one controller object for QML. It owns the
// parts, each with one job, and the state of the screen itself:
//   monitor   EngineMonitor   the engine's files and process, read every 2 s
//   engine    EngineControl   start, stop, watchdog, busy, the engine's state
//   settings  SettingsModel   the configuration and its edit rules
//   (C++)     ThreatNotifier  the tray's threat state and the notifications
//   (C++)     WindowBehaviour close to tray, show, quit
//   view      ViewState       where the user left the screen (scroll, window)
// Screen state (properties): tab (0 feed, 1 connections, 2 quarantine),
// feedFilter (Source, or -1 for all), suspiciousOnly, autoStart, and the
// lists feed, connections, quarantine. Acting (slots): the tab and filters,
// restoreQuarantine(id) and deleteQuarantine(id) (the screen asks first),
// clearLogs() and confirmClearLogs(), setDark/setTurkish/setAutoStart,
// sendTestPush(). Nothing here depends on the window existing: while no
// view is shown (setViewsShown), the list models are left as they are and
// catch up when one is.

#include "AlertListModel.h"
#include "Clock.h"
#include "ConnListModel.h"
#include "EngineControl.h"
#include "EngineData.h"
#include "EngineMonitor.h"
#include "QuarantineListModel.h"
#include "SettingsModel.h"
#include "ThreatNotifier.h"
#include "ViewState.h"
#include "WindowBehaviour.h"

#include <QObject>
#include <QThreadPool>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

namespace tarnwick {

class OsBackend;
class TrayService;

class DashboardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel at start-up")

    Q_PROPERTY(tarnwick::EngineMonitor* monitor READ monitor CONSTANT)
    Q_PROPERTY(tarnwick::EngineControl* engine READ engine CONSTANT)
    Q_PROPERTY(tarnwick::SettingsModel* settings READ settings CONSTANT)
    Q_PROPERTY(tarnwick::AlertListModel* feed READ feed CONSTANT)
    Q_PROPERTY(tarnwick::AlertListModel* found READ found CONSTANT)
    Q_PROPERTY(QVariantMap search READ search NOTIFY searchChanged)
    Q_PROPERTY(tarnwick::ConnListModel* connections READ connections CONSTANT)
    Q_PROPERTY(tarnwick::QuarantineListModel* quarantine READ quarantine CONSTANT)
    Q_PROPERTY(tarnwick::ViewState* view READ view CONSTANT)

    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(int feedFilter READ feedFilter WRITE setFeedFilter NOTIFY feedFilterChanged)
    Q_PROPERTY(bool suspiciousOnly READ suspiciousOnly WRITE setSuspiciousOnly NOTIFY suspiciousOnlyChanged)
    Q_PROPERTY(bool autoStart READ autoStart NOTIFY autoStartChanged)

public:
    // Delays of the cycle; tests shorten them.
    struct Timing {
        EngineMonitor::Timing monitor;
        EngineControl::Timing engine;
    };

    // `data` names the engine data folder, `os` runs the engine commands
    // (and is pointed at that folder), `clock` gives "now" (must outlive
    // this), `tray` may be null (no tray, no notifications). Nothing runs
    // until start().
    DashboardState(EngineData data, std::unique_ptr<OsBackend> os, const Clock& clock,
                   std::unique_ptr<TrayService> tray, QObject* parent = nullptr);
    ~DashboardState() override;

    void setTiming(const Timing& t);
    Timing timing() const;

    // Start-up: loads the preferences and the configuration, sets up the
    // tray (starting the engine when it is not running), runs the first
    // refresh, the 2-second timer and the data-folder watch. Nothing waits.
    void start();
    // Stops polling and forgets the tray's events; work still in flight
    // applies nothing.
    void dispose();
    bool disposed() const { return m_disposed; }

    QCoro::Task<> setupTray();
    QCoro::Task<> loadUiPrefs();
    // Restores (else deletes) the item, then reads the quarantine folder
    // again; answers with quarantineActionFinished.
    QCoro::Task<> actOnQuarantineItem(QuarantineItem item, bool restore);
    QCoro::Task<> clearLogsConfirmed();
    QCoro::Task<> setAutoStartTask(bool enable);
    QCoro::Task<bool> testPush();

    EngineMonitor* monitor() const { return m_monitor; }
    EngineControl* engine() const { return m_engine; }
    SettingsModel* settings() const { return m_settings; }
    ThreatNotifier* threats() const { return m_threats; }
    WindowBehaviour* windowBehaviour() const { return m_window; }
    ViewState* view() const { return m_view; }
    TrayService* tray() const { return m_tray.get(); }
    OsBackend& os() const { return *m_os; }
    const EngineData& data() const { return m_data; }

    AlertListModel* feed() const { return m_feed; }
    // The findings of the whole history that match the search, newest
    // first: at most kSearchKeep of them.
    AlertListModel* found() const { return m_found; }
    // {active, text, busy, matched, shown}: whether a search is on, what it
    // looks for, whether it is still reading, how many findings of the
    // history matched and how many of those `found` holds.
    QVariantMap search() const;
    static constexpr int kSearchKeep = 500;
    QCoro::Task<> runSearch();
    ConnListModel* connections() const { return m_connModel; }
    QuarantineListModel* quarantine() const { return m_quarantineModel; }
    int tab() const { return m_tab; }
    int feedFilter() const { return m_feedFilter ? int(*m_feedFilter) : -1; }
    bool suspiciousOnly() const { return m_suspiciousOnly; }
    bool autoStart() const { return m_autoStart; }

    // Whether a window shows the lists. While none does, a refresh that
    // changes them leaves the list models alone; they are brought up to
    // date when a view is shown again. Shown from the start.
    void setViewsShown(bool shown);
    bool viewsShown() const { return m_viewsShown; }

public Q_SLOTS:
    void restoreQuarantine(const QString& id);
    void deleteQuarantine(const QString& id);
    void clearLogs();
    void confirmClearLogs();
    void setDark(bool on);
    void setTurkish(bool on);
    void setHighContrast(bool on);
    void setAutoStart(bool on);
    void setTab(int tab);
    void setFeedFilter(int source);
    void setSuspiciousOnly(bool on);
    void sendTestPush();
    // Searches the log and its rotated files, off this thread, for `text`
    // (any letter case, in the title or the detail) within the feed's
    // filter; a new search or a filter change replaces the one running.
    // Blank text ends the search.
    void searchHistory(const QString& text);
    void clearSearch();

Q_SIGNALS:
    void tabChanged();
    void feedFilterChanged();
    void suspiciousOnlyChanged();
    void autoStartChanged();
    // The user asked to clear the logs: show the confirmation dialog
    // ("Clear logs?"), and call confirmClearLogs() on "Clear".
    void clearLogsRequested();
    void testPushFinished(bool ok);
    // A restore or delete finished: whether it worked, and what came of it
    // as {ok, key, args}, worded by ViewLogic.answerText in the language of
    // the moment (a switch words it again).
    void quarantineActionFinished(bool ok, const QVariantMap& answer);
    // An action the user asked for (start, stop, clear) finished: {ok, key,
    // args}, worded by ViewLogic.answerText.
    void answered(const QVariantMap& answer);
    void searchChanged();
    // A notification of this finding was clicked: show its detail. The map
    // has the feed's roles (title, detail, severity, source, ts, pid, hasPid).
    void detailRequested(const QVariantMap& alert);

private:
    QCoro::Task<> runTestPush();
    void rebuildFeed();
    void rebuildConns();
    void rebuildQuarantine();
    void saveUiPrefs();

    EngineData m_data;
    std::shared_ptr<OsBackend> m_os;   // shared with commands still running
    const Clock& m_clock;
    std::unique_ptr<TrayService> m_tray;
    std::unique_ptr<QThreadPool> m_writes; // file writes, one at a time, in order
    std::unique_ptr<QThreadPool> m_searches; // history searches, one at a time
    bool m_started = false;
    bool m_disposed = false;

    EngineMonitor* m_monitor = nullptr;
    EngineControl* m_engine = nullptr;
    SettingsModel* m_settings = nullptr;
    ThreatNotifier* m_threats = nullptr;
    WindowBehaviour* m_window = nullptr;
    AlertListModel* m_feed = nullptr;
    AlertListModel* m_found = nullptr;
    ConnListModel* m_connModel = nullptr;
    QuarantineListModel* m_quarantineModel = nullptr;
    ViewState* m_view = nullptr;

    std::optional<Source> m_feedFilter;
    // The search: what it looks for (empty: none), and its generation,
    // which a newer search, a clear or dispose() moves on; a search that
    // sees it moved stops reading and applies nothing.
    QString m_searchText;
    std::shared_ptr<std::atomic<quint64>> m_searchGeneration = std::make_shared<std::atomic<quint64>>(0);
    bool m_searchBusy = false;
    qint64 m_searchMatched = 0;
    int m_tab = 0;
    bool m_suspiciousOnly = false;
    bool m_autoStart = false;
    bool m_viewsShown = true;
    // Lists changed while no view was shown.
    bool m_feedStale = false;
    bool m_connsStale = false;
    bool m_quarantineStale = false;
};

} // namespace tarnwick
