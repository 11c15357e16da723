// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "FollowSystem.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::cli {

// Follows the alert log as `tail -F` follows a file: the findings appended to
// it, also after the log was emptied in place (even when new lines filled it
// past the old length before the next look) and after the engine rotated it
// (the log renamed to "….jsonl.1" and a new one begun: what the old file got
// before the rename is read first). A log that is missing is waited for.
class LogFollower {
public:
    explicit LogFollower(QString path);

    // The findings of the log's current tail, read as `findings` reads them
    // (oldest first); following begins right after them.
    QList<Alert> start();
    // The findings of the lines completed since the last call, in file order.
    QList<Alert> poll();

private:
    bool open();
    QByteArray readAt(qint64 offset, qint64 size);
    void readNew(QList<Alert>& out);
    bool rewritten(qint64 size);
    void take(const QByteArray& chunk, QList<Alert>& out);
    void emitLine(QList<Alert>& out);

    QString m_path;
    QFile m_file;
    std::optional<followsys::FileId> m_id;
    qint64 m_offset = 0;      // bytes of the file consumed
    QByteArray m_guard;       // the last bytes before m_offset, to notice a rewrite
    QByteArray m_line;        // the line being completed
    bool m_skipLf = false;    // a CR ended the last line; a LF right after belongs to it
    bool m_tooLong = false;   // the current line passed the limit and is skipped
};

} // namespace tarnwick::cli
