// SPDX-License-Identifier: MIT
#pragma once

// Seams for the panel's tests: a hand-moved clock, a scriptable engine
// backend, a notifier that records, helpers that write engine files and a
// wait that is an assertion.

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
#include <QTest>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tarnwick::test {

// Handles events until `condition` holds; false when `ms` pass first. Use it
// as ASSERT_TRUE(waitUntil(...)): a wait that runs out is a failure.
template<typename Condition>
[[nodiscard]] bool waitUntil(Condition condition, int ms = 5000)
{
    return QTest::qWaitFor(condition, ms);
}

class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start) : m_now(std::move(start)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void advance(std::chrono::milliseconds d) { m_now = m_now.addMSecs(d.count()); }

private:
    QDateTime m_now;
};

// The engine as a flag: startEngine makes it run unless told how to fail.
class FakeOsBackend final : public OsBackend {
public:
    bool running = false;
    bool installed = true;
    // What a start comes to; `started` makes the engine run.
    EngineCommandResult::Outcome startOutcome = EngineCommandResult::Outcome::started;
    QString startDetail;
    bool autoStart = false;
    bool pushResult = true;
    int starts = 0;
    int stops = 0;
    QList<bool> autoStartCalls;
    GuardConfig lastPushConfig;

    QString uiExeDir() const override { return QStringLiteral("/opt/tarnwick"); }
    std::optional<QString> engineExePath() override
    {
        return installed ? std::optional<QString>(engineLookedAt()) : std::nullopt;
    }
    QString engineLookedAt() const override { return QStringLiteral("/opt/tarnwick/Tarnwick_engine"); }
    // Answers on a later turn of the event loop, as a process query does.
    QCoro::Task<bool> engineRunning() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return running;
    }
    QCoro::Task<bool> isElevated() override { co_return true; }
    QCoro::Task<bool> startEngine() override
    {
        const EngineCommandResult r = co_await startEngineChecked();
        co_return r.ok();
    }
    QCoro::Task<EngineCommandResult> startEngineChecked() override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!installed)
            co_return EngineCommandResult{EngineCommandResult::Outcome::notInstalled, engineLookedAt()};
        if (running)
            co_return EngineCommandResult{EngineCommandResult::Outcome::alreadyRunning, {}};
        ++starts;
        if (startOutcome == EngineCommandResult::Outcome::started)
            running = true;
        co_return EngineCommandResult{startOutcome, startDetail};
    }
    QCoro::Task<bool> stopEngine() override
    {
        ++stops;
        running = false;
        co_return true;
    }
    QCoro::Task<EngineCommandResult> stopEngineChecked() override
    {
        const bool was = running;
        co_await stopEngine();
        co_return EngineCommandResult{was ? EngineCommandResult::Outcome::stopped
                                          : EngineCommandResult::Outcome::notRunning,
                                      {}};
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
    QList<Notification> shown;
    void notify(const Notification& n) override { shown.append(n); }
    // A click on the i-th notification shown.
    void click(qsizetype i) { Q_EMIT activated(shown.at(i).token); }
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

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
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
        t.monitor.poll = std::chrono::hours(1);
        t.monitor.watchGap = std::chrono::milliseconds(100);
        t.engine.afterStart = std::chrono::milliseconds(0);
        t.engine.afterStop = std::chrono::milliseconds(0);
        state->setTiming(t);
    }

    void log(const QDateTime& ts, Source source, Severity severity, const QString& title,
             const QString& detail = {})
    {
        appendFile(data.logFile(), logLine(ts, source, severity, title, detail));
    }

    QStringList shownTitles() const
    {
        QStringList out;
        for (const Notification& n : notifier->shown)
            out << n.title;
        return out;
    }
};

} // namespace tarnwick::test
