// SPDX-License-Identifier: MIT
#include "NtfyTestPush.h"

#include "ProcessRunner.h"

#include <QRegularExpression>

namespace tarnwick::ntfy {

namespace {

// curl gives up after this many seconds; the runner's own limit lies well
// beyond it, so curl always reports the time-out itself.
constexpr auto kCurlLimitSecs = "8";
constexpr std::chrono::seconds kRunnerLimit{20};

} // namespace

std::optional<QStringList> testPushArguments(const QString& server, const QString& topic)
{
    const QString bareTopic = topic.trimmed();
    if (bareTopic.isEmpty())
        return std::nullopt;
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    QString base = server;
    base.remove(trailingSlashes);
    // The URL is curl's last argument; one that starts with a dash would be
    // taken as an option (-K reads a config file, -o writes one).
    if (base.startsWith(QLatin1Char('-')))
        return std::nullopt;
    return QStringList{
        QStringLiteral("-s"),
        QStringLiteral("--max-time"),
        QString::fromLatin1(kCurlLimitSecs),
        QStringLiteral("-H"),
        QStringLiteral("Title: Tarnwick test alert"),
        QStringLiteral("-H"),
        QStringLiteral("Priority: high"),
        QStringLiteral("-H"),
        QStringLiteral("Tags: white_check_mark"),
        QStringLiteral("-d"),
        QStringLiteral("If you can read this on your phone, Tarnwick phone alerts are working."),
        base + QLatin1Char('/') + bareTopic,
    };
}

QCoro::Task<bool> sendTestPush(ProcessRunner& runner, GuardConfig config)
{
    const std::optional<QStringList> args = testPushArguments(config.ntfyServer, config.ntfyTopic);
    if (!args)
        co_return false;
    const ProcessResult result = co_await runner.run(QStringLiteral("curl"), *args, kRunnerLimit);
    co_return result.started && result.exitCode == 0 && result.stdOut.contains("\"id\"");
}

} // namespace tarnwick::ntfy
