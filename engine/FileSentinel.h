// SPDX-License-Identifier: MIT
#pragma once

#include "BurstCounter.h"
#include "ForkTracker.h"
#include "Finding.h"
#include "RecentSet.h"
#include "SentinelContext.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

#include <sys/fanotify.h>

class QSocketNotifier;

namespace tarnwick::engine {

class InotifyWatcher;

// How the files sentinel learns who wrote a file.
enum class FileEventSource { automatic, fanotify, inotify };

// Names of shell history files.
bool isHistoryFileName(const QString& name);
// Paths whose writes never count toward a burst: compressed stores that
// tools fill by the hundred (git objects, caches).
bool isBurstExempt(const QString& path);
// Hands each event of a buffer read from a fanotify group to `each` and
// closes its descriptor afterwards, on every path: a record of a version
// this engine does not know ends the reading, and its descriptor and those
// of the records after it are closed unread. False when that happened.
bool takeFanotifyEvents(const char* buf, ssize_t len, const std::function<void(const fanotify_event_metadata&)>& each);

// The files sentinel:
// - the ransomware burst rule: `ransomware_burst_count` files written with
//   encrypted-looking content within `ransomware_window_secs` by one process
//   (or its parent, so a script's encryption loop counts as one writer)
//   under `watch_dirs`, or the users' homes when that list is empty. The
//   writer comes from fanotify when it is available; with inotify alone the
//   finding says that the process is unknown. The configuration is followed
//   while running.
// - a program given the set-user-ID or set-group-ID bit in a watched folder
//   or a temporary folder;
// - a shell history file deleted, emptied or pointed at /dev/null.
class FileSentinel : public QObject {
    Q_OBJECT
public:
    FileSentinel(SentinelContext ctx, FileEventSource source = FileEventSource::automatic, QObject* parent = nullptr);
    ~FileSentinel() override;

    // Starts watching; the text says how (for the engine's start finding).
    QString start();
    bool usesFanotify() const { return m_faFd >= 0; }
    // The folders the burst rule watches now.
    QStringList burstFolders() const { return m_burstDirs; }
    // Looks at the configuration again now (a timer also does it).
    void checkConfig();
    // Reads queued events now.
    void drain();

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);

private:
    void rebuildWatches();
    void watchTree(const QString& dir, int depthLeft);
    void onInotify(const QString& dir, const QString& name, quint32 mask);
    void readFanotify();
    void written(qint64 pid, const QString& path, const QByteArray& sample);
    void reportBurst(const QString& writer, qint64 pid, quint64 startTime);
    void checkSetuid(const QString& path);
    void checkHistory(const QString& home, const QString& name, quint32 mask);
    bool inBurstDirs(const QString& path) const;
    bool openFanotify(QString* why);

    SentinelContext m_ctx;
    FileEventSource m_source;
    InotifyWatcher* m_watcher = nullptr;
    int m_faFd = -1;
    std::unique_ptr<ForkTracker> m_forks;
    std::unique_ptr<QSocketNotifier> m_faNotifier;
    QString m_faWhy;
    QTimer m_configTimer;
    BurstCounter m_burst;
    QStringList m_burstDirs;
    QStringList m_homes;
    QStringList m_tmpDirs;
    QStringList m_lastWatchDirs;
    bool m_configSeen = false;
    QHash<QString, qint64> m_historySize;
    QHash<QString, QString> m_historyReported; // path -> what was said last
    RecentSet<QString> m_setuidSeen{4096}; // "path:inode" already reported
};

} // namespace tarnwick::engine
