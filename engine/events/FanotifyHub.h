// SPDX-License-Identifier: MIT
#pragma once

#include "io/RecentMap.h"
#include "io/UniqueFd.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <sys/fanotify.h>

class QSocketNotifier;

namespace tarnwick::engine {

// One change a file system reported: the folder and the name it concerns,
// what happened (FAN_* bits), the process that did it, and a handle of the
// file itself (to open it even after a rename).
struct FanEvent {
    QString dir;
    QString name;
    quint64 mask = 0;
    qint64 pid = 0;
    QByteArray fileHandle; // struct file_handle, whole; empty when not given
    int mount = -1;        // which marked file system (for opening the handle)
};

// Hands each record of a buffer read from a fanotify group to `each` (its
// metadata, copied out, and the record's bytes) and closes its descriptor
// afterwards, on every path: a record of a version this engine does not
// know ends the reading, and its descriptor and those of the records after
// it are closed unread. False when that happened.
bool takeFanotifyEvents(const char* buf, ssize_t len,
                        const std::function<void(const fanotify_event_metadata&, const char* record)>& each);

// Whole file systems watched through one fanotify group (FAN_MARK_FILESYSTEM)
// that reports the folder and name of each change with the process that
// made it (FAN_REPORT_DFID_NAME, FAN_REPORT_FID): creations, closes after
// writing, moves in and out, deletions and attribute changes, for any file
// of a marked file system; writes as they happen only in the folders that
// ask for them (watchWrites). Kernel 5.9 and administrator rights
// (CAP_SYS_ADMIN; opening a file by its handle needs CAP_DAC_READ_SEARCH);
// `create` says why when it cannot be had, and the sentinels keep inotify.
class FanotifyHub : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<FanotifyHub> create(QString* why);
    ~FanotifyHub() override;

    // Marks the file system that holds the folder `dir` (once for each);
    // false when it cannot be (a file system without file handles).
    bool covers(const QString& dir);
    // Adds (or takes off) every write to the files of the folder open as
    // `dirFd` as it happens (FAN_MODIFY), which the file system marks leave
    // out: only closes after writing are seen there. The folder's file
    // system must be covered. False when the kernel refuses.
    bool watchWrites(int dirFd, bool on);
    // The file an event named, opened read-only through its handle; invalid
    // when it is gone or cannot be opened.
    UniqueFd openFile(const FanEvent& e) const;
    // Reads the queued events now: all of them, or at most `maxReads`
    // reads' worth (what is left waits for the next turn of the event
    // loop, so a storm of file events does not hold up the rest).
    void drain(int maxReads = -1);
    // How many file systems are marked.
    qsizetype markedCount() const { return m_mounts.size(); }
    // The start time of process `pid` (0 when it is gone), read from /proc
    // once for all the events of one read from the kernel: a writer of
    // thousands of files is not looked up thousands of times. Only while
    // an event is handed out; outside, read afresh.
    quint64 startTimeOf(qint64 pid);

Q_SIGNALS:
    void event(const tarnwick::engine::FanEvent& e);
    // The kernel's queue overflowed: events were lost.
    void overflow();

private:
    FanotifyHub() = default;
    QString folderOf(int mount, const QByteArray& handle);

    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct Mount {
        UniqueFd fd;          // the marked folder, for open_by_handle_at
        QByteArray fsid;
    };
    std::vector<Mount> m_mounts;
    QHash<quint64, int> m_byDev;       // st_dev -> index in m_mounts
    QHash<QByteArray, int> m_byFsid;   // fsid -> index in m_mounts
    RecentMap<QByteArray, QString> m_dirs{8192}; // mount + folder handle -> path (cleared when folders move)
    QHash<qint64, quint64> m_starts;  // pid -> start time, for the batch being handed out
    bool m_inBatch = false;
};

} // namespace tarnwick::engine
