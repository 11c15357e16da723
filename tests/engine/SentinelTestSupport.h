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
// only a guard against a hang, the condition ends the wait.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 5000)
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
