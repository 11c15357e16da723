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

// A double-quoted value of curl's configuration syntax, or nullopt when the
// text holds a control character it has no escape for.
std::optional<QByteArray> quotedForCurl(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\v': out += "\\v"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return std::nullopt;
            out += c;
        }
    }
    return out + '"';
}

} // namespace

std::optional<Request> testPushRequest(const QString& server, const QString& topic)
{
    const QString bareTopic = topic.trimmed();
    if (bareTopic.isEmpty())
        return std::nullopt;
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    QString base = server;
    base.remove(trailingSlashes);
    const std::optional<QByteArray> url = quotedForCurl(base + QLatin1Char('/') + bareTopic);
    if (!url)
        return std::nullopt;
    Request request;
    request.args = QStringList{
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
        QStringLiteral("-K"),
        QStringLiteral("-"),
    };
    request.input = "url = " + *url + '\n';
    return request;
}

QCoro::Task<bool> sendTestPush(ProcessRunner& runner, GuardConfig config, QString curl)
{
    const std::optional<Request> request = testPushRequest(config.ntfyServer, config.ntfyTopic);
    if (!request)
        co_return false;
    const ProcessResult result = co_await runner.runWithInput(curl, request->args, request->input, kRunnerLimit);
    co_return result.started && result.exitCode == 0 && result.stdOut.contains("\"id\"");
}

} // namespace tarnwick::ntfy
