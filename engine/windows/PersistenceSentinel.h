// SPDX-License-Identifier: MIT
#pragma once

#include "AutostartRules.h"
#include "ExeClassifier.h"
#include "WinFinding.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

namespace tarnwick::win {

// The Run and RunOnce keys of the machine (both registry views) and of every
// loaded user hive, and the common and per-user Startup folders, watched by
// change notification (RegNotifyChangeKeyValue, FindFirstChangeNotification)
// and compared with what they held before, so each added or changed entry
// is reported once, rated by what it runs. Entries present at start are
// taken as they are. Keys and folders that appear later (a user logs on)
// are picked up within `rescanMs`. An entry added and removed between two
// looks is not seen: the change is still noticed, but nothing is left to
// rate.
class PersistenceSentinel : public QObject {
    Q_OBJECT
public:
    PersistenceSentinel(int rescanMs, ExeClassifier& classifier, QObject* parent = nullptr);
    ~PersistenceSentinel() override;

    void start();
    void setWritableFolders(const WritableFolders& f) { m_folders = f; }

    // Removes an autostart entry a finding named: deletes the Run value, or
    // moves the Startup file away through `quarantine`. True when it is gone.
    bool remove(const WinFinding& f, const std::function<bool(const QString& path, QString* action)>& quarantine,
                QString* action);

Q_SIGNALS:
    void finding(const tarnwick::win::WinFinding& f);

private:
    struct Watch;
    void discover();
    void check(Watch& w);
    QHash<QString, QString> readEntries(Watch& w);
    AutostartEntry entryFor(const Watch& w, const QString& name, const QString& command);

    ExeClassifier& m_classifier;
    WritableFolders m_folders;
    QTimer m_rescan;
    std::vector<std::unique_ptr<Watch>> m_watches;
};

} // namespace tarnwick::win
