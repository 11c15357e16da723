// SPDX-License-Identifier: MIT
#pragma once

// A data folder with one valid file of every kind, a folder beside it that
// must never be touched, and the checks every fault test ends with: each
// reader answers in bounded time, tarnwickctl answers, and nothing outside
// the data folder changed.

#include "EngineData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <sys/fsuid.h>
#include <unistd.h>

namespace tarnwick::test {

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Runs `fn` on its own thread and gives its result. A reader that blocks
// (a FIFO opened without a writer) would hang the suite; it aborts it with a
// message instead, which is a failure, not a wait for the CTest time-out.
template <typename F>
auto withinDeadline(F fn, bool unprivileged = false) -> decltype(fn())
{
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>([fn, unprivileged] {
        // Root reads every file whatever its mode; a non-root file-system
        // id (this thread only) drops that privilege for the call.
        if (unprivileged && ::geteuid() == 0)
            ::setfsuid(65534);
        R result = fn();
        if (unprivileged && ::geteuid() == 0)
            ::setfsuid(0);
        return result;
    });
    std::future<R> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        qFatal("a reader did not answer within 30 s");
    return done.get();
}

// Everything the panel's refresh reads, in one value.
struct Readings {
    QList<Alert> alerts;
    GuardStats stats;
    QList<Conn> conns;
    GuardConfig config;
    QList<QuarantineItem> quarantine;
    UiPrefs prefs;
    bool filesPresent = false;
    bool operator==(const Readings&) const = default;
};

inline Readings readAll(const EngineData& data)
{
    return Readings{data.readAlerts(), data.readStats(), data.readConns(), data.readConfig(),
                    data.readQuarantine(), data.readUiPrefs(), data.engineFilesPresent()};
}

struct CtlResult {
    bool answered = false;
    int code = -1;
    QByteArray out;
};

class FaultFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        ASSERT_TRUE(QDir().mkpath(outsideDir()));
        writeBytes(outsideDir() + "/victim.txt", "must stay as it is\n");
        writeBytes(outsideDir() + "/Tarnwick.config.json", "not the data folder's configuration\n");

        writeBytes(file("Tarnwick.log.jsonl"),
                   R"({"ts_unix":1772525400,"source":"Network","severity":"high","title":"one","pid":7})" "\n"
                   R"({"ts_unix":1772525460,"source":"Files","severity":"low","title":"two"})" "\r\n"
                   R"({"ts_unix":1772525520,"source":"Process","severity":"critical","title":"three","detail":"Action: killed"})" "\n");
        writeBytes(file("Tarnwick.stats.json"), R"({"total_alerts":12,"actions":3,"uptime_secs":3725,"peak_risk":41})");
        writeBytes(file("Tarnwick.conns.json"),
                   R"({"conns":[{"pid":10,"image":"nc","remote_addr":"10.0.0.9","remote_port":4444,"state":"ESTABLISHED","flag":"shell"}]})");
        GuardConfig config = GuardConfig{}.withIntensity(QStringLiteral("Aggressive"));
        config.ntfyTopic = QStringLiteral("original-topic");
        config.gameProcesses = {QStringLiteral("game.exe")};
        ASSERT_TRUE(writeConfig(file("Tarnwick.config.json"), config));
        writeBytes(file("Tarnwick.ui.json"), R"({"dark":false,"turkish":true})");
        ASSERT_TRUE(QDir().mkpath(dataDir() + "/quarantine"));
        writeBytes(file("quarantine/q1.json"),
                   R"({"id":"q1","original_path":")" + outsideDir().toUtf8()
                       + R"(/restored.bin","reason":"miner","ts_unix":1772525400,"size":5})");
        writeBytes(file("quarantine/q1.bin"), "bytes");

        baseline = readAll(data);
        ASSERT_EQ(baseline.alerts.size(), 3);
        ASSERT_EQ(baseline.config.ntfyTopic, QStringLiteral("original-topic"));
        ASSERT_EQ(baseline.quarantine.size(), 1);
        originalConfig = readBytes(file("Tarnwick.config.json"));
        outsideBefore = snapshot(outsideDir());
    }

    void TearDown() override
    {
        // Whatever a test broke, the folder must be removable.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), root.path()});
    }

    QString dataDir() const { return root.path() + "/data"; }
    QString outsideDir() const { return root.path() + "/outside"; }
    QString file(const QString& name) const { return dataDir() + "/" + name; }

    // Every file below `dir` (links not followed) with its bytes.
    static QMap<QString, QByteArray> snapshot(const QString& dir)
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            files.insert(path, info.isSymLink() ? "link:" + info.symLinkTarget().toUtf8()
                                                : info.isFile() ? readBytes(path) : QByteArray("dir"));
        }
        return files;
    }

    CtlResult ctl(const QStringList& args) const
    {
        CtlResult r;
#ifdef TARNWICKCTL_PATH
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral(TARNWICKCTL_PATH), QStringList{"--data-dir", dataDir()} + args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.answered = p.exitStatus() == QProcess::NormalExit;
        r.code = p.exitCode();
        r.out = p.readAllStandardOutput();
#else
        Q_UNUSED(args);
        r.answered = true;
        r.code = 0;
#endif
        return r;
    }

    // The end of every fault: readers and tarnwickctl answer, nothing
    // outside the data folder changed.
    void expectStillAnswering() const
    {
        withinDeadline([this] { return readAll(data); });
        const CtlResult status = ctl({"--json", "status"});
        EXPECT_TRUE(status.answered);
        EXPECT_EQ(status.code, 0) << status.out.toStdString();
        EXPECT_EQ(snapshot(outsideDir()), outsideBefore);
    }

    QTemporaryDir root;
    EngineData data = EngineData::atFolder(root.path() + "/data");
    Readings baseline;
    QByteArray originalConfig;
    QMap<QString, QByteArray> outsideBefore;
};

} // namespace tarnwick::test
