// SPDX-License-Identifier: MIT
#pragma once

// DashboardState: the controller behind the one screen, for QML.
//
// Reading (all properties notify; bind to them):
//   engine:      running, filesPresent, busy, autoStart
//   selection:   tab (0 feed, 1 connections, 2 quarantine), feedFilter (-1 all,
//                else Source as int), suspiciousOnly
//   lists:       feed (AlertListModel, newest first, filtered by feedFilter),
//                connections (ConnListModel, filtered by suspiciousOnly),
//                quarantine (QuarantineListModel, newest first)
//   counts:      alertCount (all alerts read), connCount, suspiciousCount,
//                quarantineCount
//   derived:     threatsToday, worstRecent (-1 none, else Severity as int),
//                lastBySource (six maps in Source order:
//                {source, has, title, severity, ts, hhmm})
//   stats:       totalAlerts, actions, uptimeSecs, peakRisk, uptimeLabel
//   config:      intensity ("Monitor" … "Custom") and one property per
//                configuration field (toastMinSeverity, autoResponseEnabled,
//                …, gameProcesses, ransomwareBurstCount, ransomwareWindowSecs),
//                configLoaded
// Acting (Q_INVOKABLE; each configuration change builds a copy and saves it):
//   startEngine(), stopEngine()            ignored while busy
//   setConfigValue(key, value)             key = the file's JSON key
//                                          ("auto_response_enabled", "toast_min_severity")
//   applyIntensity(name)                   a preset chip
//   setTopic(text)                         stored trimmed
//   addGame(text) / removeGame(name)       trimmed, lower-cased, no duplicates /
//                                          every equal entry removed
//   stepBurst(direction), stepWindow(direction)  ±1 step, clamped
//   restoreQuarantine(id), deleteQuarantine(id)
//   clearLogs()          asks: emits clearLogsRequested for the QML dialog
//   confirmClearLogs()   run after the user answered "Clear"
//   setDark(b), setTurkish(b), setAutoStart(b)
//   setTab(i), setFeedFilter(source or -1), setSuspiciousOnly(b)
//   sendTestPush()       answers later with testPushFinished(ok)

#include "Alert.h"
#include "AlertListModel.h"
#include "Clock.h"
#include "ConnListModel.h"
#include "Conn.h"
#include "EngineData.h"
#include "GuardConfig.h"
#include "GuardStats.h"
#include "QuarantineItem.h"
#include "QuarantineListModel.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariantList>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace tarnwick {

class OsBackend;
class TrayService;

class DashboardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel at start-up")

    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool filesPresent READ filesPresent NOTIFY filesPresentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool autoStart READ autoStart NOTIFY autoStartChanged)

    Q_PROPERTY(int tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(int feedFilter READ feedFilter WRITE setFeedFilter NOTIFY feedFilterChanged)
    Q_PROPERTY(bool suspiciousOnly READ suspiciousOnly WRITE setSuspiciousOnly NOTIFY suspiciousOnlyChanged)

    Q_PROPERTY(tarnwick::AlertListModel* feed READ feed CONSTANT)
    Q_PROPERTY(tarnwick::ConnListModel* connections READ connections CONSTANT)
    Q_PROPERTY(tarnwick::QuarantineListModel* quarantine READ quarantine CONSTANT)

    Q_PROPERTY(int alertCount READ alertCount NOTIFY alertsChanged)
    Q_PROPERTY(int connCount READ connCount NOTIFY connsChanged)
    Q_PROPERTY(int suspiciousCount READ suspiciousCount NOTIFY connsChanged)
    Q_PROPERTY(int quarantineCount READ quarantineCount NOTIFY quarantineChanged)

    Q_PROPERTY(int threatsToday READ threatsToday NOTIFY derivedChanged)
    Q_PROPERTY(int worstRecent READ worstRecent NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList lastBySource READ lastBySource NOTIFY derivedChanged)

    Q_PROPERTY(qint64 totalAlerts READ totalAlerts NOTIFY statsChanged)
    Q_PROPERTY(qint64 actions READ actions NOTIFY statsChanged)
    Q_PROPERTY(qint64 uptimeSecs READ uptimeSecs NOTIFY statsChanged)
    Q_PROPERTY(qint64 peakRisk READ peakRisk NOTIFY statsChanged)
    Q_PROPERTY(QString uptimeLabel READ uptimeLabel NOTIFY statsChanged)

    Q_PROPERTY(bool configLoaded READ configLoaded NOTIFY configChanged)
    Q_PROPERTY(QString intensity READ intensity NOTIFY configChanged)
    Q_PROPERTY(QString toastMinSeverity READ toastMinSeverity NOTIFY configChanged)
    Q_PROPERTY(bool autoResponseEnabled READ autoResponseEnabled NOTIFY configChanged)
    Q_PROPERTY(QString autoResponseMinSeverity READ autoResponseMinSeverity NOTIFY configChanged)
    Q_PROPERTY(bool autoResponseSuspend READ autoResponseSuspend NOTIFY configChanged)
    Q_PROPERTY(bool autoRemovePersistence READ autoRemovePersistence NOTIFY configChanged)
    Q_PROPERTY(bool autoStopRansomware READ autoStopRansomware NOTIFY configChanged)
    Q_PROPERTY(bool autoStopNetworkThreat READ autoStopNetworkThreat NOTIFY configChanged)
    Q_PROPERTY(bool autoKillOnCritical READ autoKillOnCritical NOTIFY configChanged)
    Q_PROPERTY(bool autoQuarantine READ autoQuarantine NOTIFY configChanged)
    Q_PROPERTY(QString ntfyTopic READ ntfyTopic NOTIFY configChanged)
    Q_PROPERTY(QString ntfyServer READ ntfyServer NOTIFY configChanged)
    Q_PROPERTY(bool gameModeEnabled READ gameModeEnabled NOTIFY configChanged)
    Q_PROPERTY(QStringList gameProcesses READ gameProcesses NOTIFY configChanged)
    Q_PROPERTY(qint64 ransomwareBurstCount READ ransomwareBurstCount NOTIFY configChanged)
    Q_PROPERTY(qint64 ransomwareWindowSecs READ ransomwareWindowSecs NOTIFY configChanged)

public:
    // Delays of the cycle; tests shorten them.
    struct Timing {
        std::chrono::milliseconds poll{2000};
        std::chrono::milliseconds afterStart{2000};
        std::chrono::milliseconds afterStop{1000};
        std::chrono::milliseconds watchGap{100};   // least time between file-change refreshes
        std::chrono::milliseconds minRestartGap{15000}; // watchdog: restarts need strictly more
    };

    // `data` names the engine data folder, `os` runs the engine commands,
    // `clock` gives "now" (must outlive this), `tray` may be null (no tray,
    // no notifications). Nothing runs until start().
    DashboardState(EngineData data, std::unique_ptr<OsBackend> os, const Clock& clock,
                   std::unique_ptr<TrayService> tray, QObject* parent = nullptr);
    ~DashboardState() override;

    void setTiming(const Timing& t) { m_timing = t; }
    const Timing& timing() const { return m_timing; }

    // The window that closing hides to the tray and the tray shows again.
    void attachWindow(QWindow* window);
    QWindow* window() const { return m_window; }

    // Start-up: loads the preferences, sets up the tray (starting the engine
    // when it is not running), runs the first refresh, starts the 2-second
    // timer and the data-folder watch. Nothing is awaited.
    void start();
    // Stops polling and forgets the tray's events; updates of work still in
    // flight are dropped.
    void dispose();
    bool disposed() const { return m_disposed; }

    // One refresh: reads every file off the UI thread, then applies the
    // values at once, runs the threat pass and the watchdog.
    QCoro::Task<> refresh();
    // Decides whether to restart a vanished engine.
    void watchdog(bool runningNow);
    // Tray state and one notification per new high or critical finding.
    void handleThreats(const QList<Alert>& alerts);
    QCoro::Task<> setupTray();
    QCoro::Task<> loadUiPrefs();
    QCoro::Task<> saveConfig(GuardConfig config);
    // Restores (else deletes) the item, then re-reads the quarantine folder.
    QCoro::Task<> actOnQuarantineItem(QuarantineItem item, bool restore);
    QCoro::Task<> clearLogsConfirmed();
    QCoro::Task<> startEngineTask();
    QCoro::Task<> stopEngineTask();
    QCoro::Task<> setAutoStartTask(bool enable);
    QCoro::Task<bool> testPush();
    // The window's close button: hide to the tray (or minimise without a
    // tray host) while closing is prevented.
    void onWindowClose();
    // Tray "Quit": lift the close prevention and end the panel. The engine
    // keeps running.
    void quit();
    void showFromTray();

    // Plain values for C++ callers and tests.
    const QList<Alert>& alerts() const { return m_alerts; }
    const QList<Conn>& conns() const { return m_conns; }
    const QList<QuarantineItem>& quarantineItems() const { return m_quarantine; }
    const GuardConfig& config() const { return m_config; }
    const GuardStats& stats() const { return m_stats; }
    QDateTime lastNotified() const { return m_lastNotified; }
    bool seenRunning() const { return m_seenRunning; }
    bool userStopped() const { return m_userStopped; }
    QDateTime lastRestart() const { return m_lastRestart; }
    bool preventClose() const { return m_preventClose; }
    TrayService* tray() const { return m_tray.get(); }
    OsBackend& os() const { return *m_os; }
    const EngineData& data() const { return m_data; }

    bool running() const { return m_running; }
    bool filesPresent() const { return m_filesPresent; }
    bool busy() const { return m_busy; }
    bool autoStart() const { return m_autoStart; }
    int tab() const { return m_tab; }
    int feedFilter() const { return m_feedFilter ? int(*m_feedFilter) : -1; }
    bool suspiciousOnly() const { return m_suspiciousOnly; }
    AlertListModel* feed() const { return m_feed; }
    ConnListModel* connections() const { return m_connModel; }
    QuarantineListModel* quarantine() const { return m_quarantineModel; }
    int alertCount() const { return int(m_alerts.size()); }
    int connCount() const { return int(m_conns.size()); }
    int suspiciousCount() const;
    int quarantineCount() const { return int(m_quarantine.size()); }
    int threatsToday() const;
    int worstRecent() const;
    QVariantList lastBySource() const;
    qint64 totalAlerts() const { return m_stats.totalAlerts; }
    qint64 actions() const { return m_stats.actions; }
    qint64 uptimeSecs() const { return m_stats.uptimeSecs; }
    qint64 peakRisk() const { return m_stats.peakRisk; }
    QString uptimeLabel() const { return m_stats.uptimeLabel(); }
    bool configLoaded() const { return m_configLoaded; }
    QString intensity() const { return m_config.intensity(); }
    QString toastMinSeverity() const { return m_config.toastMinSeverity; }
    bool autoResponseEnabled() const { return m_config.autoResponseEnabled; }
    QString autoResponseMinSeverity() const { return m_config.autoResponseMinSeverity; }
    bool autoResponseSuspend() const { return m_config.autoResponseSuspend; }
    bool autoRemovePersistence() const { return m_config.autoRemovePersistence; }
    bool autoStopRansomware() const { return m_config.autoStopRansomware; }
    bool autoStopNetworkThreat() const { return m_config.autoStopNetworkThreat; }
    bool autoKillOnCritical() const { return m_config.autoKillOnCritical; }
    bool autoQuarantine() const { return m_config.autoQuarantine; }
    QString ntfyTopic() const { return m_config.ntfyTopic; }
    QString ntfyServer() const { return m_config.ntfyServer; }
    bool gameModeEnabled() const { return m_config.gameModeEnabled; }
    QStringList gameProcesses() const { return m_config.gameProcesses; }
    qint64 ransomwareBurstCount() const { return m_config.ransomwareBurstCount; }
    qint64 ransomwareWindowSecs() const { return m_config.ransomwareWindowSecs; }

    // Stepper rule: value ± step, clamped to [min, max] (also from outside it).
    static qint64 stepped(qint64 value, int direction, qint64 min, qint64 max, qint64 step);

public Q_SLOTS:
    void startEngine();
    void stopEngine();
    void setConfigValue(const QString& key, const QVariant& value);
    void applyIntensity(const QString& name);
    void setTopic(const QString& text);
    void addGame(const QString& text);
    void removeGame(const QString& name);
    void stepBurst(int direction);
    void stepWindow(int direction);
    void restoreQuarantine(const QString& id);
    void deleteQuarantine(const QString& id);
    void clearLogs();
    void confirmClearLogs();
    void setDark(bool on);
    void setTurkish(bool on);
    void setAutoStart(bool on);
    void setTab(int tab);
    void setFeedFilter(int source);
    void setSuspiciousOnly(bool on);
    void sendTestPush();

Q_SIGNALS:
    void runningChanged();
    void filesPresentChanged();
    void busyChanged();
    void autoStartChanged();
    void tabChanged();
    void feedFilterChanged();
    void suspiciousOnlyChanged();
    void alertsChanged();
    void connsChanged();
    void quarantineChanged();
    void derivedChanged();
    void statsChanged();
    void configChanged();
    // The user asked to clear the logs: show the confirmation dialog
    // ("Clear logs?"), and call confirmClearLogs() on "Clear".
    void clearLogsRequested();
    void testPushFinished(bool ok);
    // One refresh has applied its values (tests, benchmarks).
    void refreshed();
    // A notification was raised for `alert` (tests, benchmarks).
    void threatNotified(const tarnwick::Alert& alert);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Starts (else stops) the engine, waits for it to settle and re-checks it.
    QCoro::Task<> switchEngine(bool start);
    // Writes both display switches to the preferences file off the UI thread.
    void saveUiPrefs();
    struct Snapshot;
    void apply(const Snapshot& s);
    void setRunning(bool on);
    void setBusy(bool on);
    void setQuarantineList(const QList<QuarantineItem>& items);
    void adoptConfig(const GuardConfig& c);
    void rebuildFeed();
    void rebuildConns();
    void onDataFolderChanged();
    void watchDataFolder();
    QCoro::Task<> hideToTray();
    void saveCopy(const GuardConfig& copy);

    bool alive() const { return !m_disposed; }
    void updateDerived();
    bool watchedFilesChanged();
    QCoro::Task<> runTestPush();

    EngineData m_data;
    std::shared_ptr<OsBackend> m_os;   // shared with commands still running
    const Clock& m_clock;
    std::unique_ptr<TrayService> m_tray;
    Timing m_timing;
    QPointer<QWindow> m_window;

    QTimer m_pollTimer;
    QTimer m_watchTimer;
    QFileSystemWatcher* m_watcher = nullptr;
    qint64 m_lastWatchRefresh = -1;          // ms since epoch of the last file-change refresh
    QList<QPair<QDateTime, qint64>> m_watchedStamps;
    std::unique_ptr<QThreadPool> m_writes;   // file writes, one at a time, in order
    std::optional<GuardConfig> m_pendingConfig;
    int m_threatsToday = 0;
    int m_worstRecent = -1;
    QVariantList m_lastBySource;
    bool m_started = false;
    bool m_disposed = false;

    QList<Alert> m_alerts;
    QList<Conn> m_conns;
    QList<QuarantineItem> m_quarantine;
    GuardConfig m_config;
    GuardStats m_stats;
    bool m_running = false;
    bool m_filesPresent = false;
    std::optional<Source> m_feedFilter;
    bool m_configLoaded = false;
    int m_tab = 0;
    bool m_suspiciousOnly = false;
    bool m_busy = false;
    bool m_autoStart = false;
    QDateTime m_lastNotified;
    bool m_firstThreatPass = true;
    bool m_seenRunning = false;
    bool m_userStopped = false;
    QDateTime m_lastRestart;
    bool m_preventClose = false;

    AlertListModel* m_feed = nullptr;
    ConnListModel* m_connModel = nullptr;
    QuarantineListModel* m_quarantineModel = nullptr;
};

} // namespace tarnwick
