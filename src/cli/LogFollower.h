// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace tarnwick::cli {

// Follows the alert log as `tail -F` follows a file: the findings appended to
// it, also after the log was emptied in place (even when new lines filled it
// past the old length before the next look) and after the engine rotated it
// (the log renamed to "….jsonl.1" and a new one begun: what the old file got
// before the rename is read first). A log that is missing is waited for.
class LogFollower {
public:
    explicit LogFollower(QString path);
    ~LogFollower();
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // The findings of the log's current tail, read as `findings` reads them
    // (oldest first); following begins right after them.
    QList<Alert> start();
    // The findings of the lines completed since the last call, in file order.
    QList<Alert> poll();

private:
    bool open();
    void close();
    void readNew(QList<Alert>& out);
    bool rewritten(qint64 size) const;
    void take(const char* data, qsizetype size, QList<Alert>& out);
    void emitLine(QList<Alert>& out);

    QString m_path;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    qint64 m_offset = 0;      // bytes of the file consumed
    QByteArray m_guard;       // the last bytes before m_offset, to notice a rewrite
    QByteArray m_line;        // the line being completed
    bool m_skipLf = false;    // a CR ended the last line; a LF right after belongs to it
    bool m_tooLong = false;   // the current line passed the limit and is skipped
};

} // namespace tarnwick::cli
