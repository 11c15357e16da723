// SPDX-License-Identifier: MIT
#pragma once

#include "Clock.h"
#include "ConfigChange.h"
#include "EngineData.h"
#include "GuardConfig.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>

namespace tarnwick {

// The engine configuration the settings panel shows and edits. Each edit is
// one change made on the file as it is at the moment of saving (so what
// tarnwickctl or another panel wrote meanwhile is kept), written in order on
// a worker; the screen follows what the file holds. A file that cannot be
// read is never lost: the defaults are shown with a banner naming the file
// and the error, and it is copied beside itself before the first write.
class SettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by DashboardState")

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

    // The banner: what is wrong with the configuration file, if anything.
    Q_PROPERTY(int problem READ problemValue NOTIFY problemChanged)
    Q_PROPERTY(QString problemFile READ problemFile NOTIFY problemChanged)
    Q_PROPERTY(QString problemError READ problemError NOTIFY problemChanged)
    Q_PROPERTY(QString keptCopy READ keptCopy NOTIFY problemChanged)

public:
    enum class Problem {
        none,
        unreadable, // the file exists but cannot be read; the defaults are shown
        kept,       // it was unreadable and is kept as `keptCopy`
        notSaved,   // the last change could not be written
    };
    Q_ENUM(Problem)

    // Stepper bounds of the ransomware burst rule.
    static constexpr qint64 kBurstMin = 10, kBurstMax = 200, kBurstStep = 5;
    static constexpr qint64 kWindowMin = 3, kWindowMax = 60, kWindowStep = 1;

    SettingsModel(EngineData data, const Clock& clock, QObject* parent = nullptr);
    ~SettingsModel() override;
    void dispose() { m_disposed = true; }

    // Reads the file again (in order with the saves).
    QCoro::Task<> reload();
    // Saves one change; `configChanged` or `problemChanged` follow.
    QCoro::Task<> change(ConfigEdit edit);

    // A key of the file set to a value read by the file's rules
    // ("auto_response_enabled", true).
    Q_INVOKABLE void setConfigValue(const QString& key, const QVariant& value);
    Q_INVOKABLE void applyIntensity(const QString& name);
    Q_INVOKABLE void setTopic(const QString& text);
    Q_INVOKABLE void addGame(const QString& text);
    Q_INVOKABLE void removeGame(const QString& name);
    Q_INVOKABLE void stepBurst(int direction);
    Q_INVOKABLE void stepWindow(int direction);
    // Hides the banner until something new goes wrong.
    Q_INVOKABLE void dismissProblem();

    const GuardConfig& config() const { return m_config; }
    bool configLoaded() const { return m_loaded; }
    Problem problem() const { return m_problem; }
    int problemValue() const { return int(m_problem); }
    QString problemFile() const;
    QString problemError() const { return m_problemError; }
    QString keptCopy() const { return m_keptCopy; }
    // Saves queued and not yet written.
    int pendingChanges() const { return m_pending; }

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

Q_SIGNALS:
    void configChanged();
    void problemChanged();
    // One change was written (or not).
    void saved(bool ok);

private:
    void adopt(const GuardConfig& c);
    void setProblem(Problem p, const QString& error, const QString& kept);

    EngineData m_data;
    const Clock& m_clock;
    std::unique_ptr<QThreadPool> m_io; // reads and writes of the file, one at a time, in order
    GuardConfig m_config;
    bool m_loaded = false;
    bool m_disposed = false;
    int m_pending = 0;         // changes queued, not yet applied here
    quint64 m_changesQueued = 0;
    Problem m_problem = Problem::none;
    QString m_problemError;
    QString m_keptCopy;
};

} // namespace tarnwick
