// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "Clock.h"
#include "Conn.h"
#include "EngineData.h"
#include "FileStamp.h"
#include "GuardStats.h"
#include "QuarantineItem.h"
#include "ReadStatus.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <memory>


namespace tarnwick {

class OsBackend;
class DataFolderWatch;

// What the engine's files and the engine itself say, as last read: the
// refresh every two seconds (and soon after a watched file changes), the
// values read, how each file read, and the values derived from the alerts.
// Knows nothing of windows or screens.
class EngineMonitor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by DashboardState")

    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool filesPresent READ filesPresent NOTIFY filesPresentChanged)
    Q_PROPERTY(int alertCount READ alertCount NOTIFY alertsChanged)
    Q_PROPERTY(int connCount READ connCount NOTIFY connsChanged)
    Q_PROPERTY(int suspiciousCount READ suspiciousCount NOTIFY connsChanged)
    Q_PROPERTY(bool connsUnreadable READ connsUnreadable NOTIFY connsChanged)
    Q_PROPERTY(int connsSkipped READ connsSkipped NOTIFY connsChanged)
    Q_PROPERTY(int quarantineCount READ quarantineCount NOTIFY quarantineChanged)
    Q_PROPERTY(bool quarantineUnreadable READ quarantineUnreadable NOTIFY quarantineChanged)
    Q_PROPERTY(int quarantineSkipped READ quarantineSkipped NOTIFY quarantineChanged)
    Q_PROPERTY(int threatsToday READ threatsToday NOTIFY derivedChanged)
    Q_PROPERTY(int worstRecent READ worstRecent NOTIFY derivedChanged)
    Q_PROPERTY(QVariantList lastBySource READ lastBySource NOTIFY derivedChanged)
    Q_PROPERTY(qint64 totalAlerts READ totalAlerts NOTIFY statsChanged)
    Q_PROPERTY(qint64 actions READ actions NOTIFY statsChanged)
    Q_PROPERTY(qint64 uptimeSecs READ uptimeSecs NOTIFY statsChanged)
    Q_PROPERTY(qint64 peakRisk READ peakRisk NOTIFY statsChanged)
    Q_PROPERTY(QString uptimeLabel READ uptimeLabel NOTIFY statsChanged)
    Q_PROPERTY(bool statsUnreadable READ statsUnreadable NOTIFY statsChanged)
    // When the engine last wrote its counters ("14:05", or "14:05 · 3/3" on
    // another day); empty when there is no stats file.
    Q_PROPERTY(QString statsKnownAt READ statsKnownAt NOTIFY statsChanged)

public:
    struct Timing {
        std::chrono::milliseconds poll{2000};
        std::chrono::milliseconds watchGap{100}; // least time between file-change refreshes
        // How old a file's times must be before an unchanged look at it is
        // trusted instead of a read (FileStamp).
        std::chrono::milliseconds settle{FileStamp::kSettleMs};
    };

    // `clock` must outlive this. Nothing runs until start().
    EngineMonitor(EngineData data, std::shared_ptr<OsBackend> os, const Clock& clock, QObject* parent = nullptr);
    ~EngineMonitor() override;

    void setTiming(const Timing& t);
    const Timing& timing() const { return m_timing; }
    // The first refresh, the periodic timer and the data-folder watch.
    void start();
    // Stops polling; refreshes still in flight apply nothing.
    void dispose();
    bool disposed() const { return m_disposed; }

    // Reads every file off the UI thread and whether the engine runs, then
    // applies the values at once and emits applied() and refreshed(). A
    // file (or the quarantine folder) whose size and times show it as it
    // was at the last read is not read again. One runs at a time; one asked
    // for meanwhile follows it. A value that an action set after a refresh
    // began is not replaced by what that refresh read.
    QCoro::Task<> refresh();
    // The timer's and the watch's refresh: none is started while one is in
    // flight; one follows it instead.
    void requestRefresh();
    // How many of the last refresh's files were read (not found unchanged);
    // tests and benchmarks.
    int lastReads() const { return m_lastReads; }

    // A start or stop has just checked whether the engine runs.
    void setRunning(bool on);
    // The log was emptied: the alerts go at once.
    void clearAlerts();
    // The quarantine folder as read again after an action.
    void setQuarantine(const Checked<QList<QuarantineItem>>& read);

    const QList<Alert>& alerts() const { return m_alerts; }
    const QList<Conn>& conns() const { return m_conns.value; }
    const QList<QuarantineItem>& quarantineItems() const { return m_quarantine.value; }
    const GuardStats& stats() const { return m_stats.value; }

    bool running() const { return m_running; }
    bool filesPresent() const { return m_filesPresent; }
    int alertCount() const { return int(m_alerts.size()); }
    int connCount() const { return int(m_conns.value.size()); }
    int suspiciousCount() const;
    bool connsUnreadable() const { return m_conns.status.unreadable(); }
    int connsSkipped() const { return m_conns.status.skipped; }
    int quarantineCount() const { return int(m_quarantine.value.size()); }
    bool quarantineUnreadable() const { return m_quarantine.status.unreadable(); }
    int quarantineSkipped() const { return m_quarantine.status.skipped; }
    int threatsToday() const { return m_threatsToday; }
    int worstRecent() const { return m_worstRecent; }
    QVariantList lastBySource() const { return m_lastBySource; }
    qint64 totalAlerts() const { return m_stats.value.totalAlerts; }
    qint64 actions() const { return m_stats.value.actions; }
    qint64 uptimeSecs() const { return m_stats.value.uptimeSecs; }
    qint64 peakRisk() const { return m_stats.value.peakRisk; }
    QString uptimeLabel() const { return m_stats.value.uptimeLabel(); }
    bool statsUnreadable() const { return m_stats.status.unreadable(); }
    QString statsKnownAt() const;

Q_SIGNALS:
    void runningChanged();
    void filesPresentChanged();
    void alertsChanged();
    void connsChanged();
    void quarantineChanged();
    void derivedChanged();
    void statsChanged();
    // One refresh has applied its values: the alerts and whether the engine
    // runs, as just read (the threat pass and the watchdog follow these).
    void applied(const QList<tarnwick::Alert>& alerts, bool running);
    // The configuration file changed on disk since the last look.
    void configFileChanged();
    // After applied() (tests, benchmarks).
    void refreshed();
    // A refresh has ended; the next may begin.
    void refreshEnded();

private:
    struct Snapshot;
    // The stamps of the files whose values are held, each taken just
    // before the read that gave them.
    struct Stamps {
        FileStamp log;
        FileStamp conns;
        FileStamp quarantine;
        FileStamp stats;
    };
    void apply(const Snapshot& s);
    void applyRunning(bool on);
    void applyQuarantine(const Checked<QList<QuarantineItem>>& read);
    void updateDerived(bool newAlerts);
    void watchDataFolder();
    void onDataFolderChanged();

    EngineData m_data;
    std::shared_ptr<OsBackend> m_os;
    const Clock& m_clock;
    Timing m_timing;
    bool m_started = false;
    bool m_disposed = false;

    QTimer m_pollTimer;
    QTimer m_watchTimer;
    DataFolderWatch* m_watch = nullptr; // lives on its own thread
    qint64 m_lastWatchRefresh = -1;
    std::optional<QPair<QDateTime, qint64>> m_configStamp;

    Stamps m_stamps;
    int m_lastReads = 0;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    // Refreshes are numbered as they begin. A value set by an action carries
    // the number of the last refresh begun before it, and only a refresh
    // begun after that replaces it.
    quint64 m_generation = 0;
    quint64 m_alertsSetAt = 0;
    quint64 m_quarantineSetAt = 0;
    quint64 m_runningSetAt = 0;
    QList<Alert> m_alerts;
    Checked<QList<Conn>> m_conns;
    Checked<QList<QuarantineItem>> m_quarantine;
    Checked<GuardStats> m_stats;
    QDateTime m_statsModified;
    bool m_running = false;
    bool m_filesPresent = false;
    int m_threatsToday = 0;
    int m_worstRecent = -1;
    QVariantList m_lastBySource;
};

} // namespace tarnwick
