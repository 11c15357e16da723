// SPDX-License-Identifier: MIT
#pragma once

#include "events/FanotifyHub.h"
#include "io/UniqueFd.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

namespace tarnwick::engine {

class InotifyWatcher;

// The process behind a change, when the source of the event names it.
struct FileWriter {
    qint64 pid = 0;
    quint64 startTime = 0; // 0 when it had gone before it was read
    bool known() const { return pid > 0; }
};

// One change in a watched folder, in inotify's terms (IN_* bits), with its
// writer when known.
struct FileEvent {
    QString dir;           // the watched folder, as it was given to watch()
    QString name;          // empty when the event concerns the folder itself
    quint32 mask = 0;
    FileWriter writer;
    FanEvent source;       // the file system's record, when it came from one
};

// Folders watched for the sentinels: through the file system marks of a
// fanotify hub when it covers the folder (so every event names its writer),
// else through inotify (the writer stays unknown). A folder's own deletion
// or move is reported as inotify reports it (IN_DELETE_SELF, IN_MOVE_SELF
// then IN_IGNORED) whichever way it is watched.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    // `hub` may be null: inotify alone.
    explicit FolderWatcher(std::shared_ptr<FanotifyHub> hub, QObject* parent = nullptr);
    ~FolderWatcher() override;

    bool valid() const;
    // Whether events name the process behind them.
    bool knowsWriters() const { return m_hub != nullptr; }
    // Watches the folder `dir` (never through a link) for the IN_* bits of
    // `mask`; true when it is (or already was) watched.
    bool watch(const QString& dir, quint32 mask);
    void unwatch(const QString& dir);
    void unwatchAll();
    bool isWatched(const QString& dir) const;
    qsizetype count() const;
    // Reads whatever is queued now.
    void drain();
    // The file an event concerns, opened read-only: through the file
    // system's handle when the event has one (it survives a rename), else
    // by its folder and name, never through a link.
    UniqueFd openFile(const FileEvent& e) const;

Q_SIGNALS:
    void event(const tarnwick::engine::FileEvent& e);
    // Events were lost: look again.
    void overflow();

private:
    void onFan(const FanEvent& e);

    std::shared_ptr<FanotifyHub> m_hub;
    InotifyWatcher* m_inotify = nullptr;
    struct Watch {
        QString dir;      // as given
        quint32 mask = 0;
    };
    QHash<QString, Watch> m_fan;     // real path -> watch
    QHash<QString, QString> m_real;  // path as given -> real path (each lookup one step)
};

} // namespace tarnwick::engine
