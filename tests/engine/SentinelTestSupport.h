// SPDX-License-Identifier: MIT
#pragma once

#include "rules/Finding.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QThread>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {

// Collects a sentinel's findings.
struct FindingSink {
    QList<engine::Finding> got;
    void operator()(const engine::Finding& f) { got << f; }
    bool has(const QString& mitrePrefix) const
    {
        for (const auto& f : got) {
            if (f.mitre().startsWith(QStringLiteral("MITRE ATT&CK: ") + mitrePrefix))
                return true;
        }
        return false;
    }
};

// Runs the event loop until `done` holds or `limitMs` passes; the limit is
// only a guard against a hang (sized for a loaded machine), the condition
// ends the wait.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 60000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets queued events and short debounce timers run for a while, to show
// that nothing arrives.
inline void settle(int ms = 400)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

inline bool writeFile(const QString& path, const QByteArray& bytes, bool append = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// Writes a file whose name is raw bytes (not necessarily UTF-8) into the
// existing folder `dir`, with `mode`.
inline bool writeRawName(const QString& dir, const QByteArray& name, const QByteArray& bytes, mode_t mode = 0644)
{
    const QByteArray path = QFile::encodeName(dir) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fchmod(fd, mode) == 0;
    return ::close(fd) == 0 && ok;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString detailLine(const engine::Finding& f, const QString& key)
{
    for (const QString& l : f.detail().split(QLatin1Char('\n'))) {
        if (l.startsWith(key + QStringLiteral(": ")))
            return l.mid(key.size() + 2);
    }
    return {};
}

} // namespace tarnwick::test
