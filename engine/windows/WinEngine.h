// SPDX-License-Identifier: MIT
#pragma once

#include "EngineFiles.h"
#include "ExeClassifier.h"
#include "GuardConfig.h"
#include "WinFinding.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

namespace tarnwick::win {

class ProcessSentinel;
class NetworkSentinel;
class PersistenceSentinel;
class HostsSentinel;
class FileSentinel;
class Responder;

// How often each sentinel looks, in milliseconds.
struct EngineIntervals {
    int processMs = 250;
    int networkMs = 1000;
    int filesMs = 500;
    int statsMs = 2000;
};

// The Windows engine: starts the sentinels, hands every finding to the
// responder and the alert log, keeps the counters and re-reads the
// configuration when the panel rewrites it.
class WinEngine : public QObject {
    Q_OBJECT
public:
    WinEngine(EngineData data, EngineIntervals intervals, QObject* parent = nullptr);
    ~WinEngine() override;

    // Takes the data folder's lock and starts watching. False (nothing
    // started, and why in `error`) when another engine holds the folder or
    // it cannot be made.
    bool start(QString* error = nullptr);

public Q_SLOTS:
    void report(const tarnwick::win::WinFinding& f);

private:
    void tick();
    void reloadConfig();

    EngineFiles m_files;
    EngineIntervals m_intervals;
    GuardConfig m_config;
    QDateTime m_configStamp;
    EngineCounters m_counters;
    QElapsedTimer m_up;
    QTimer m_timer;
    ExeClassifier m_classifier;
    std::unique_ptr<Responder> m_responder;
    ProcessSentinel* m_process = nullptr;
    NetworkSentinel* m_network = nullptr;
    PersistenceSentinel* m_persistence = nullptr;
    HostsSentinel* m_hosts = nullptr;
    FileSentinel* m_filesSentinel = nullptr;
    QHash<QString, qint64> m_recent;   // finding key -> last report (ms since start)
};

} // namespace tarnwick::win
