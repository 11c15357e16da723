// SPDX-License-Identifier: MIT
#pragma once

#include "rules/Finding.h"
#include "sentinels/SentinelContext.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>

namespace tarnwick::engine {

class FolderWatcher;
struct FileEvent;
struct FileWriter;

// The kinds of places where a program can make itself start again.
enum class PersistKind { cron, at, systemd, autostart, shell, preload, loaderPath, ssh, rcLocal, motd, sudoers, accounts };

// One watched place: a single file, or a folder whose files are entries
// (`depth` 1 also takes the files of its sub-folders, like systemd's
// "*.wants").
struct PersistLocation {
    QString path;
    bool folder = false;
    int depth = 0;
    PersistKind kind = PersistKind::cron;
    bool inHome = false;
    bool operator==(const PersistLocation&) const = default;
};

// What a place of that kind is, for people ("a cron table", "the account
// files"); `path` is the file, for the kinds that tell files apart.
QString persistPlaceName(PersistKind kind, const QString& path);
// Every place watched below `root`, the per-user ones in each of `homes`.
QList<PersistLocation> persistenceLocations(const QString& root, const QStringList& homes);
// The lines of a file that make up its entries: trimmed, not blank, not a
// comment.
QStringList entryLines(const QByteArray& content);
// The lines of `after` that `before` does not have, counting repeats.
QStringList addedEntries(const QStringList& before, const QStringList& after);
// The finding for new entries in the file `path` of kind `kind` (no
// responses yet).
Finding persistenceFinding(PersistKind kind, const QString& path, const QStringList& added, bool newFile);
// `content` without one occurrence of each of `entries` (the last one),
// other lines byte for byte as they were.
QByteArray withoutEntries(const QByteArray& content, const QStringList& entries);

// Watches cron and at jobs, systemd units and timers (the system's and each
// user's), XDG autostart, shell start-up and logout files, the dynamic
// linker's preload list and search path, SSH authorised keys, rc.local,
// the login message scripts, sudo's rules and the account files, and
// reports what appears there: through the file systems' events with their
// writers when they can be had, else inotify. What exists at the
// start is the baseline. After a lost event (queue overflow) everything is
// looked at again. With `auto_remove_persistence` (and automatic response
// at the finding's severity) a new entry goes into the quarantine.
class PersistenceSentinel : public QObject {
    Q_OBJECT
public:
    explicit PersistenceSentinel(SentinelContext ctx, QObject* parent = nullptr);
    ~PersistenceSentinel() override;

    // Takes the baseline and starts watching; false when inotify is unusable.
    bool start();
    // Looks at every place now (also what the watcher does after an overflow).
    void rescanAll();
    // Reads the queued events and looks at what they touched now, without
    // waiting for the short pause that gathers a burst of them.
    void flush();
    qsizetype watchCount() const;
    // How long after the package manager was last seen its changes are
    // still excused (it may have exited before the change is read).
    void setPackageManagerGrace(int ms) { m_pmGraceMs = ms; }
    // Whether the process behind each change is known (fanotify), so only
    // the package manager's own changes are excused while it works.
    bool knowsWriters() const;

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);

private:
    struct Snap {
        QStringList entries;
        QByteArray raw;
        bool link = false;
    };
    void refreshWatches();
    void onEvent(const FileEvent& e);
    void processPending();
    void scanLocation(const PersistLocation& loc, bool report);
    void scanFile(const PersistLocation& loc, const QString& path, bool report);
    // Whether the findings' reader could read the file at `path` themselves.
    bool readerMayRead(const QString& path) const;
    void forgetMissing(const PersistLocation& loc, const QSet<QString>& seen);
    bool isOwnPlace(const QString& folder) const;
    void respond(Finding& f, const PersistLocation& loc, const QString& path, const QStringList& added, bool newFile,
                 const Snap& now);

    SentinelContext m_ctx;
    QList<PersistLocation> m_locs;
    FolderWatcher* m_watcher = nullptr;
    QHash<QString, Snap> m_snap;
    QSet<int> m_pending; // indexes into m_locs
    bool m_pendingAll = false;
    QTimer m_debounce;
    // "path\nentries" -> quarantine id of what was removed, so a restore by
    // the user is told apart from the entry coming back.
    QHash<QString, QString> m_removed;
    // The package manager is looked for when the event arrives, since it
    // may have finished by the time the change is read; its changes are
    // then excused for a few seconds. A change whose writer is known is
    // excused only when that writer is the package manager or descends
    // from it; one whose writer is not known, while it is at work.
    void noteChange(const QString& path, const FileWriter& writer);
    bool excused(const QString& path);
    bool packageManagerNow();
    struct Verdict {
        bool excused = false;
        qint64 untilMs = 0;
    };
    QHash<QString, Verdict> m_verdicts; // path -> the verdict on its last known writer
    qint64 m_pmCheckedMs = 0;
    qint64 m_pmUntilMs = 0;
    int m_pmGraceMs = 5000;
};

} // namespace tarnwick::engine
