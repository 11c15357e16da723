// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "output/AlertLog.h"
#include "response/Allowlist.h"
#include "EngineOptions.h"
#include "model/ExeCatalog.h"
#include "rules/Finding.h"
#include "GuardConfig.h"
#include "sentinels/NetworkSentinel.h"
#include "output/PhoneNotifier.h"
#include "sentinels/ProcessSentinel.h"
#include "response/Responder.h"
#include "sentinels/DnsSentinel.h"
#include "rules/DownloadTracker.h"
#include "EngineRecords.h"
#include "events/FanotifyHub.h"
#include "sentinels/FileSentinel.h"
#include "sentinels/GameMode.h"
#include "model/PackageActivity.h"
#include "output/MetricsFile.h"
#include "output/OutputHealth.h"
#include "sentinels/PersistenceSentinel.h"
#include "model/ProcessTable.h"
#include "output/RiskScore.h"
#include "output/SyslogForwarder.h"
#include "rules/RuleBook.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

namespace tarnwick::engine {

class DataFolder;

// The running engine: the sentinels, the configuration, the responses, the
// phone alerts and the files the panel reads.
class Engine : public QObject {
    Q_OBJECT
public:
    Engine(const EngineOptions& options, DataFolder& folder, QObject* parent = nullptr);
    ~Engine() override;

    // A line for the start finding (how the process was set up).
    void noteAtStart(const QString& line) { m_startNotes << line; }
    void start();
    // Says so in the log and writes the last counters.
    void stop();
    // Reads the rule folders again (SIGHUP, `tarnwickctl rules reload`).
    void reloadRules();

    static QString configFileName() { return QStringLiteral("Tarnwick.config.json"); }
    static QString statsFileName() { return QStringLiteral("Tarnwick.stats.json"); }
    static QString connsFileName() { return QStringLiteral("Tarnwick.conns.json"); }
    // Every rule the engine can raise, as it stands, for tarnwickctl.
    static QString rulesFileName() { return QStringLiteral("Tarnwick.rules.json"); }

private:
    void onFinding(Finding f);
    // Notices a data folder deleted or replaced, opens it again and says
    // so; and an alert log that refuses its line is put right if it can be.
    void guardFolder();
    // The lock file at its name is still the engine's; retaken when it was
    // deleted or replaced.
    void guardLock();
    void tamper(const QString& title, const QString& summary);
    // A finding no log could take: on standard error and to syslog.
    void sayBlind(const Alert& a, const QString& why);
    // A failure of one of the outputs: counted, and said at a rate limit.
    void outputFailed(OutputHealth::Channel channel, const QString& why);
    void flushFollowUps();
    void checkConfig(bool atStart);
    void writeFiles();
    // Says when the kernel's records found no room in the ring buffer.
    void checkLostEvents();
    bool watched(const ProcessInfo& p) const;
    qint64 countQuarantine() const;
    EngineGauges gauges(const EngineCounters& c) const;

    EngineOptions m_opt;
    DataFolder& m_folder;
    std::shared_ptr<ExeCatalog> m_catalog;
    std::shared_ptr<PackageActivity> m_packages;
    std::shared_ptr<ProcessTable> m_table;
    std::shared_ptr<FanotifyHub> m_hub;
    QString m_hubWhy;
    AlertLog m_log;
    Allowlist m_allow;
    Responder m_responder;
    PhoneNotifier m_phone;
    RiskScore m_risk;
    std::unique_ptr<ProcessSentinel> m_proc;
    std::unique_ptr<NetworkSentinel> m_net;
    std::unique_ptr<PersistenceSentinel> m_persist;
    std::unique_ptr<FileSentinel> m_files;
    std::unique_ptr<DnsSentinel> m_dns;
    std::unique_ptr<GameMode> m_game;
    std::unique_ptr<DownloadTracker> m_downloads;
    std::unique_ptr<SyslogForwarder> m_syslog;  // with --syslog
    std::unique_ptr<MetricsFile> m_metrics;     // with --metrics-file
    std::unique_ptr<RuleBook> m_rules;
    QList<QPair<QString, bool>> m_sentinelsUp;
    qint64 m_startedAt = 0;
    OutputHealth m_health;
    qint64 m_quarantineFailuresSeen = 0;
    QList<Finding> m_followUps; // findings about the outputs, said after the one in hand
    bool m_flushing = false;
    quint64 m_lostEvents = 0;  // kernel records lost, as last looked at
    bool m_losingEvents = false;
    bool m_lostUnknown = false;  // the loss counter could not be read last time
    quint64 m_fileOverflows = 0;     // times the file system events' queue overflowed
    quint64 m_fileOverflowsSeen = 0; // as last looked at
    bool m_losingFileEvents = false;
    GuardConfig m_config;
    QByteArray m_configStamp;
    QString m_warnedThreshold; // an auto_response_min_severity already warned about
    QTimer m_statsTimer;
    QTimer m_configTimer;
    QElapsedTimer m_uptime;
    qint64 m_total = 0;
    qint64 m_threats = 0;
    qint64 m_actions = 0;
    qint64 m_selfPid = 0;
    QStringList m_startNotes;
    bool m_repairing = false;
    // A spell of a data folder or lock file the engine could not take back:
    // said once, not at every write.
    bool m_folderLost = false;
    bool m_lockLost = false;
};

} // namespace tarnwick::engine
