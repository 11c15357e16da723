// SPDX-License-Identifier: MIT
#pragma once

// A DashboardState over a copy of the screens' fixture data folder, with an
// engine that answers as told and a clock fixed a few minutes after the
// newest finding: the whole panel as the screen tests need it, without
// touching the system.

#include "Clock.h"
#include "DashboardState.h"
#include "EngineCommandResult.h"
#include "EngineData.h"
#include "OsBackend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace tarnwick::fixture {

// 2026-03-03 14:10:00 UTC, a few minutes after the fixture's newest finding.
class FixedClock final : public Clock {
public:
    qint64 secs = 1772547000;
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(secs); }
};

// The engine as a test needs it: running, or stopped with starts that come
// to `startOutcome`.
class ScriptedEngine final : public OsBackend {
public:
    bool running = true;
    bool installed = true;
    EngineCommandResult::Outcome startOutcome = EngineCommandResult::Outcome::started;
    QString uiExeDir() const override { return QStringLiteral("/usr/bin"); }
    QString engineLookedAt() const override { return QStringLiteral("/usr/bin/Tarnwick_engine"); }
    std::optional<QString> engineExePath() override
    {
        return installed ? std::optional<QString>(QStringLiteral("/usr/bin/Tarnwick_engine")) : std::nullopt;
    }
    QCoro::Task<bool> engineRunning() override { co_return running; }
    QCoro::Task<bool> isElevated() override { co_return false; }
    QCoro::Task<bool> startEngine() override { co_return false; }
    QCoro::Task<bool> stopEngine() override
    {
        running = false;
        co_return true;
    }
    QCoro::Task<EngineCommandResult> startEngineChecked() override
    {
        if (!installed)
            co_return EngineCommandResult{EngineCommandResult::Outcome::notInstalled, engineLookedAt()};
        co_return EngineCommandResult{startOutcome, {}};
    }
    QCoro::Task<bool> isAutoStartEnabled() override { co_return true; }
    QCoro::Task<bool> setAutoStart(bool) override { co_return true; }
    QCoro::Task<bool> sendTestPush(GuardConfig) override { co_return true; }
};

inline bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    const QDir src(from);
    for (const QFileInfo& fi : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir()) {
            if (!copyTree(fi.filePath(), target))
                return false;
        } else if (!QFile::copy(fi.filePath(), target)) {
            return false;
        }
    }
    return true;
}

// Lays out the fixture in `dir` with the named configuration (a file of
// configs/) and the given display preferences.
inline bool prepareFixture(const QString& fixture, const QString& dir, const QString& config, bool dark, bool turkish,
                           bool highContrast = false)
{
    if (!copyTree(fixture, dir))
        return false;
    QDir(dir + QStringLiteral("/configs")).removeRecursively();
    if (!QFile::copy(fixture + QStringLiteral("/configs/") + config, dir + QStringLiteral("/Tarnwick.config.json")))
        return false;
    QFile prefs(dir + QStringLiteral("/Tarnwick.ui.json"));
    if (!prefs.open(QIODevice::WriteOnly))
        return false;
    prefs.write(QStringLiteral("{\"dark\": %1, \"turkish\": %2, \"high_contrast\": %3}")
                    .arg(dark ? QStringLiteral("true") : QStringLiteral("false"),
                         turkish ? QStringLiteral("true") : QStringLiteral("false"),
                         highContrast ? QStringLiteral("true") : QStringLiteral("false"))
                    .toUtf8());
    return true;
}

} // namespace tarnwick::fixture
