// SPDX-License-Identifier: MIT
#pragma once

// Seams for the panel's tests: a hand-moved clock, a scriptable engine
// backend, a notifier that records, and helpers that write engine files.

#include "Alert.h"
#include "Clock.h"
#include "DashboardState.h"
#include "EngineData.h"
#include "Notifier.h"
#include "OsBackend.h"
#include "TrayService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tarnwick::test {

class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start) : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void advance(std::chrono::seconds s) { m_now = m_now.addSecs(s.count()); }

private:
    QDateTime m_now;
};

// The engine as a flag: startEngine makes it run unless told to fail.
class FakeOsBackend final : public OsBackend {
public:
    bool running = false;
    bool startWorks = true;
    bool autoStart = false;
    bool pushResult = true;
    int starts = 0;
    int stops = 0;
    QList<bool> autoStartCalls;
    GuardConfig lastPushConfig;

    QString uiExeDir() const override { return QStringLiteral("/nonexistent"); }
    std::optional<QString> engineExePath() override { return QStringLiteral("/nonexistent/engine"); }
    // Answers on a later turn of the event loop, as a process query does.
    QCoro::Task<bool> engineRunning() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return running;
    }
    QCoro::Task<bool> isElevated() override { co_return true; }
    QCoro::Task<bool> startEngine() override
    {
        ++starts;
        if (startWorks)
            running = true;
        co_return startWorks;
    }
    QCoro::Task<bool> stopEngine() override
    {
        ++stops;
        running = false;
        co_return true;
    }
    QCoro::Task<bool> isAutoStartEnabled() override { co_return autoStart; }
    QCoro::Task<bool> setAutoStart(bool enable) override
    {
        autoStartCalls.append(enable);
        autoStart = enable;
        co_return true;
    }
    QCoro::Task<bool> sendTestPush(GuardConfig config) override
    {
        lastPushConfig = config;
        co_return pushResult;
    }
};

class RecordingNotifier final : public Notifier {
public:
    struct Shown {
        QString title;
        QString body;
    };
    QList<Shown> shown;
    void notify(const QString& title, const QString& body) override { shown.append({title, body}); }
    void click() { Q_EMIT activated(); }
};

// One engine log line as the engine writes it.
inline QByteArray logLine(const QDateTime& ts, Source source, Severity severity, const QString& title,
                          const QString& detail = {})
{
    QJsonObject o{
        {QStringLiteral("ts_unix"), ts.toSecsSinceEpoch()},
        {QStringLiteral("source"), sourceLabel(source)},
        {QStringLiteral("severity"), severityName(severity)},
        {QStringLiteral("title"), title},
        {QStringLiteral("detail"), detail},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

inline void appendFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A dashboard over a fresh data folder, a fake engine, a hand-moved clock
// and a recording notifier, with the waits shortened. Nothing polls unless
// the test calls start().
struct DashboardHarness {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::LocalTime)};
    FakeOsBackend* os = nullptr;
    RecordingNotifier* notifier = nullptr;
    std::unique_ptr<DashboardState> state;
    EngineData data = EngineData::atFolder(QString());

    DashboardHarness()
    {
        data = EngineData::atFolder(dir.path());
        auto backend = std::make_unique<FakeOsBackend>();
        os = backend.get();
        auto rec = std::make_unique<RecordingNotifier>();
        notifier = rec.get();
        auto tray = std::make_unique<TrayService>(std::move(rec));
        tray->overrideHostAvailable(true);
        state = std::make_unique<DashboardState>(data, std::move(backend), clock, std::move(tray));
        DashboardState::Timing t;
        t.poll = std::chrono::hours(1);
        t.afterStart = std::chrono::milliseconds(0);
        t.afterStop = std::chrono::milliseconds(0);
        t.watchGap = std::chrono::milliseconds(100);
        state->setTiming(t);
    }

    void log(const QDateTime& ts, Source source, Severity severity, const QString& title,
             const QString& detail = {})
    {
        appendFile(data.logFile(), logLine(ts, source, severity, title, detail));
    }
};

} // namespace tarnwick::test
