// SPDX-License-Identifier: MIT
#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace tarnwick::engine {

// Who last wrote, created, renamed into or changed the attributes of a file
// in the folders it is told to watch: a fanotify group that reports the
// folder and the name with the writing process (kernel 5.9 and
// administrator rights; without them it stays empty and every writer is
// unknown). inotify, which the sentinels watch with, never says who.
class WriterTracker {
public:
    struct Writer {
        qint64 pid = 0;
        quint64 startTime = 0; // 0 when the process had gone before it was read
        qint64 atMs = 0;
    };

    WriterTracker();
    bool valid() const { return m_fd.valid(); }
    // Also reports the files of `dir` (not its sub-folders). The folder is
    // reached without untrusted links; false when it cannot be watched.
    bool watch(const QString& dir);
    // Reads the queued events; call before asking about a file.
    void drain();
    // The last writer of `path` within the last `withinMs`.
    std::optional<Writer> writerOf(const QString& path, qint64 withinMs = 10000) const;

private:
    UniqueFd m_fd;
    QHash<QByteArray, QString> m_dirs;    // fsid + file handle -> folder path
    QHash<QString, Writer> m_writers;     // path -> last writer
};

} // namespace tarnwick::engine
