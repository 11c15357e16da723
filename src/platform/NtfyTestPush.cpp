// SPDX-License-Identifier: MIT
#include "NtfyTestPush.h"

#include "ProcessRunner.h"

#include "CurlConfig.h"

namespace tarnwick::ntfy {

namespace {

// curl gives up after this many seconds; the runner's own limit lies well
// beyond it, so curl always reports the time-out itself.
constexpr int kCurlLimitSecs = 8;
constexpr std::chrono::seconds kRunnerLimit{20};

} // namespace

std::optional<Request> testPushRequest(const QString& server, const QString& topic)
{
    // The same form as the engine's phone alerts: every part of the request
    // on curl's standard input, curl bound to HTTP(S) and to no .curlrc.
    const auto input = curlconfig::post(server, topic,
                                        {{QStringLiteral("Title"), QStringLiteral("Tarnwick test alert")},
                                         {QStringLiteral("Priority"), QStringLiteral("high")},
                                         {QStringLiteral("Tags"), QStringLiteral("white_check_mark")}},
                                        QStringLiteral("If you can read this on your phone, Tarnwick phone alerts are working."));
    if (!input)
        return std::nullopt;
    return Request{curlconfig::args(kCurlLimitSecs), *input};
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
