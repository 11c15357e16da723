// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QString>

#include <sys/stat.h>

namespace tarnwick::engine {

class DataFolder;

// The alert log: one line per finding, each appended whole (or not at all)
// so that a reader never sees two lines glued together. The file is opened for
// each line, so the panel may empty it in place at any time and the next
// line lands at its start. Past `maxBytes` the log is renamed to ".1" (older
// ones shift up to `keep`) and a fresh one begins.
class AlertLog {
public:
    AlertLog(const DataFolder& folder, qint64 maxBytes, int keep);

    bool append(const Alert& alert);
    // The errno of the last failed append (0 after a good one).
    int lastError() const { return m_error; }
    // Why the last rotation stopped ("" when none did since the last call);
    // the log goes on taking lines meanwhile.
    QString takeRotationProblem();
    // After a failed append: puts right what stands in the way, when it can,
    // and says what it found ("" when nothing): a link or another kind of
    // file in the log's place is moved aside (kept), the immutable or
    // append-only attribute of the engine's own log is cleared (a root
    // engine only).
    QString repair();
    // Whether another program emptied or cut short the log since the
    // engine's last line (the panel's "Clear logs", a truncation): what
    // it held and holds now, once; "" otherwise. A log replaced by another
    // file is left to repair and the folder guard.
    QString takeEmptied();

    static QString fileName() { return QStringLiteral("Tarnwick.log.jsonl"); }
    // Appends `line` to `fd` whole or not at all: a piece cut short (a full
    // disk, a size limit) is taken back out. True when all of it landed.
    static bool writeWholeLine(int fd, const QByteArray& line);

private:
    bool rotate();
    // Compares the log now (`st`) with where the engine's last line ended.
    void noteCut(const struct stat& st);
    struct Seen {
        bool known = false;
        quint64 dev = 0;
        quint64 ino = 0;
        qint64 end = 0;
    } m_seen;
    QString m_emptied;
    const DataFolder& m_folder;
    qint64 m_maxBytes;
    int m_keep;
    int m_error = 0;
    QString m_rotationProblem;
};

} // namespace tarnwick::engine
