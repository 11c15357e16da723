// SPDX-License-Identifier: MIT
#pragma once

#include "rules/BurstCounter.h"
#include "rules/ContentSample.h"
#include "events/FanotifyHub.h"
#include "io/FileId.h"
#include "rules/Finding.h"
#include "events/FolderWatcher.h"
#include "io/RecentMap.h"
#include "sentinels/SentinelContext.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

namespace tarnwick::engine {

class ProcessTable;

// How the files sentinel learns who wrote a file.
enum class FileEventSource { automatic, fanotify, inotify };

// Names of shell history files.
bool isHistoryFileName(const QString& name);
// Paths whose writes never count toward a burst: compressed stores that
// tools fill by the hundred (git objects, caches).
bool isBurstExempt(const QString& path);
// The name of the decoy file planted in each watched folder.
QString decoyFileName();

// The files sentinel:
// - the ransomware burst rule: `ransomware_burst_count` files written with
//   encrypted-looking content (judged at several places of each file, and
//   through base64) by one process within `ransomware_window_secs`, or half
//   again as many within six times that window (a slow pace), under
//   `watch_dirs` (the users' homes when that list is empty). A file
//   encrypted elsewhere and moved in counts for the process that wrote it.
//   A script that starts one encrypting program per file counts as one
//   group. What a compressor (known by its executable) writes in its own
//   format is no encryption, nor a new whole file of a known format (a
//   copy, a backup, an import), unless it replaces the user's file: written
//   over it, renamed from it, or its original deleted soon after. The finding blames the writer; the only other
//   process ever stopped is a script (never an interactive shell) whose
//   writers have already gone.
// - decoy files in the watched folders: one rewritten with encrypted-looking
//   content is a burst at once.
// - a program given the set-user-ID or set-group-ID bit in a watched folder
//   or a temporary folder;
// - a shell history file deleted, emptied or pointed at /dev/null.
// The writer comes from fanotify when it is available; with inotify alone
// the finding says that the process is unknown. The configuration is
// followed while running.
class FileSentinel : public QObject {
    Q_OBJECT
public:
    FileSentinel(SentinelContext ctx, FileEventSource source = FileEventSource::automatic, QObject* parent = nullptr);
    ~FileSentinel() override;

    // Starts watching; the text says how (for the engine's start finding).
    QString start();
    bool usesFanotify() const;
    // The folders the burst rule watches now.
    QStringList burstFolders() const { return m_burstDirs; }
    // Looks at the configuration again now (a timer also does it).
    void checkConfig();
    // Reads queued events now.
    void drain();
    // Takes the planted decoys away (the engine stops).
    void removeDecoys();

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);

private:
    struct Writer {
        qint64 pid = 0;
        quint64 startTime = 0;
    };
    void rebuildWatches();
    // Watches `dir` (lying `depth` levels below the watched folder `root`)
    // and the folders below it, breadth first, within the caps: a slice now,
    // the rest in later turns of the event loop, so events are handled in
    // between however large the tree.
    void watchTree(const QString& dir, const QString& root, int depth);
    void walkSlice(int budget);
    // Says once per set of watches that a cap kept folders unwatched.
    void sayLimited(const QString& key, const QString& text);
    void onEvent(const FileEvent& e);
    void onRawEvent(const FanEvent& e);
    // `fresh`: the file is new (made or moved in by its writer), not the
    // user's own file overwritten or renamed.
    void written(const Writer& w, const QString& path, const ContentSample& sample, bool fresh);
    // Counts a file written with encrypted-looking content for its writer.
    void count(const Writer& w, const QString& path);
    // Whether `path` was made a moment ago (its creation seen).
    bool madeLately(const QString& path) const;
    // An original deleted: the copy that appeared beside it a moment ago
    // was its replacement, and counts after all.
    void originalDeleted(const QString& path);
    bool compressorOutput(const Writer& w, const ContentSample& sample);
    void reportBurst(const QString& rule, const Writer& writer, const std::optional<Writer>& group,
                     const QStringList& files, int windowSecs, int writers);
    void checkSetuid(const QString& path, const FileWriter& writer);
    void checkHistory(const QString& home, const QString& name, quint32 mask);
    bool inBurstDirs(const QString& path) const;
    void plantDecoys();
    void decoyTouched(const FileEvent& e);
    std::optional<ProcessInfo> processOf(const Writer& w) const;
    // The writer as first seen: its start time and executable, remembered
    // by pid so its later writes (read after it exited) are still put down
    // to the same process and judged by the same file.
    Writer known(const Writer& w);
    std::optional<FileId> exeOf(const Writer& w);

    SentinelContext m_ctx;
    FileEventSource m_source;
    FolderWatcher* m_watcher = nullptr;
    QTimer m_configTimer;
    BurstCounter m_burst;     // the configured window
    BurstCounter m_slow;      // six times the window, half again as many files
    QStringList m_burstDirs;
    QStringList m_homes;
    QStringList m_tmpDirs;
    QStringList m_lastWatchDirs;
    bool m_configSeen = false;
    QHash<QString, qint64> m_historySize;
    QHash<QString, QString> m_historyReported; // path -> what was said last
    RecentSet<QString> m_setuidSeen{4096}; // "path:inode" already reported
    RecentSet<QString> m_reportedWriters{4096}; // "pid:start" of writers reported
    QHash<QString, FileId> m_decoys;       // folder -> its decoy's identity
    QSet<QString> m_capsSaid;              // caps already announced since the watches were set
    struct WalkStep {
        QString path;
        QString root;
        int level = 0;
    };
    QList<WalkStep> m_walk;                // folders still to watch, breadth first
    qsizetype m_walkNext = 0;
    bool m_walkQueued = false;
    // Who last wrote each file anywhere on the marked file systems, so a
    // file encrypted in a staging folder and moved in is put down to its
    // writer, not to the mover. Keyed by file handle, bounded.
    RecentMap<QByteArray, Writer> m_contentWriters{8192};
    // Files made lately in the watched folders, by path: when.
    RecentMap<QString, qint64> m_made{16384};
    // The last file moved away in each watched folder: folder -> its name,
    // whether it was made lately, when.
    struct MovedAway {
        QString name;
        bool made = false;
        qint64 ms = 0;
    };
    RecentMap<QString, MovedAway> m_movedAway{1024};
    // Whole files of a known format written new beside others (a copy, a
    // backup, an import): not encryption, unless the file they stand beside
    // is deleted soon after. Keyed by folder and name without its last
    // extension.
    struct Twin {
        Writer writer;
        QString path;
        qint64 ms = 0;
    };
    RecentMap<QString, Twin> m_twins{8192};
    struct Seen {
        quint64 startTime = 0;
        FileId exe;
    };
    RecentMap<qint64, Seen> m_writers{8192};
};

} // namespace tarnwick::engine
