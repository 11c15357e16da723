// SPDX-License-Identifier: MIT
#pragma once

// The stand-in engine (TestSleeper) as tests see it on Linux: the record it
// writes once it is up, and whether a pid it gave still runs.

#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <sys/types.h>

namespace tarnwick::test {

// A zombie (a child of the test not yet reaped) counts as gone.
inline bool processAlive(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

struct SleeperRecord {
    pid_t pid = 0;
    QStringList args;
};

// Waits for the record at `path` (a deadline of a minute, for a loaded
// machine), reads it and removes it, so the next start writes a fresh one.
// A pid of 0 when none came, and a warning that names the file.
inline SleeperRecord waitForSleeperRecord(const QString& path)
{
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!QFile::exists(path) && !deadline.hasExpired())
        QThread::msleep(20);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("no stand-in engine wrote its record %s within 60 s", qPrintable(path));
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    file.remove();
    SleeperRecord r;
    if (!lines.isEmpty())
        r.pid = pid_t(lines.takeFirst().toInt());
    r.args = lines;
    return r;
}

} // namespace tarnwick::test
