// SPDX-License-Identifier: MIT
#pragma once

#include "ExeClassifier.h"
#include "ProcessRules.h"
#include "WinFinding.h"

#include <QHash>
#include <QObject>
#include <QTimer>

namespace tarnwick::win {

// New processes, found by comparing Toolhelp snapshots of the process list
// taken every `intervalMs`. A program that starts and ends between two
// snapshots is never seen, and the image and command line of one that ends
// before it is opened stay unknown; processes of other users or protected
// ones give no command line to an engine without the rights to open them.
// Processes already running at the first snapshot are taken as they are.
class ProcessSentinel : public QObject {
    Q_OBJECT
public:
    ProcessSentinel(int intervalMs, ExeClassifier& classifier, QObject* parent = nullptr);

    void start();
    // Takes one snapshot now.
    void scan();
    // The record of a living process seen by the last snapshots, if any.
    const ProcessRecord* find(qint64 pid) const;
    void setWritableFolders(const WritableFolders& f) { m_folders = f; }
    qint64 seen() const { return m_seen; }

Q_SIGNALS:
    void finding(const tarnwick::win::WinFinding& f);

private:
    QTimer m_timer;
    ExeClassifier& m_classifier;
    WritableFolders m_folders;
    QHash<qint64, ProcessRecord> m_live;
    QHash<qint64, QString> m_names;   // the snapshot's file name per pid
    bool m_baseline = true;
    qint64 m_seen = 0;
};

} // namespace tarnwick::win
