// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarnwick::engine {

// The ransomware burst rule, pure: `count` different files written by one
// writer within `windowSecs` seconds is a burst. A writer's burst is reported
// once; it may be reported again only after the writer has been quiet for a
// whole window.
class BurstCounter {
public:
    BurstCounter(qint64 count = 20, qint64 windowSecs = 10);

    // Out-of-range values of the configuration are brought into range: at
    // least two files (one file is no burst) and a window of 1 s to 1 h.
    void setRule(qint64 count, qint64 windowSecs);
    int count() const { return m_count; }
    int windowSecs() const { return int(m_windowMs / 1000); }

    // Records that `writer` wrote `path` at `nowMs`; true when this completes
    // a burst. A writer that stands for a group (a script starting one
    // program per file) names the `member` that did the write: the burst
    // then also needs `minMembers` different members in the window.
    bool add(const QString& writer, const QString& path, qint64 nowMs, const QString& member = {}, int minMembers = 1);
    // The different members of the writer's current window.
    int members(const QString& writer) const;
    // The different files of the writer's current window, oldest first.
    QStringList files(const QString& writer) const;
    void clear() { m_writers.clear(); }

private:
    struct Event {
        qint64 ms = 0;
        QString path;
        QString member;
    };
    struct Writer {
        QList<Event> events;
        bool fired = false;
        qint64 lastMs = 0;
    };
    void prune(Writer& w, qint64 nowMs) const;

    int m_count = 20;
    qint64 m_windowMs = 10000;
    QHash<QString, Writer> m_writers;
};

} // namespace tarnwick::engine
