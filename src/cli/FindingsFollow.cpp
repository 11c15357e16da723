// SPDX-License-Identifier: MIT
#include "FindingsFollow.h"

#include "LogFollower.h"
#include "RecordJson.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// How often the log is looked at: a new finding shows within this.
constexpr int kPollMs = 200;

volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
    g_stop = 1;
}

enum class Written { ok, readerGone, failed };

// Writes straight to the descriptor: a reader that went away (EPIPE, with
// SIGPIPE ignored) ends the stream quietly, a stop signal ends the wait.
Written writeOut(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (g_stop)
                return Written::readerGone;
            continue;
        }
        return (n < 0 && errno == EPIPE) ? Written::readerGone : Written::failed;
    }
    return Written::ok;
}

QByteArray render(const CliContext& ctx, const Alert& a)
{
    if (ctx.json)
        return QByteArray::fromStdString(alertJson(a).dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
    return findingText(a).toUtf8();
}

} // namespace

QString findingText(const Alert& a)
{
    QString text = QStringLiteral("%1  %2  %3  %4")
                       .arg(a.ts.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            severityName(a.severity).toUpper().leftJustified(8), sourceLabel(a.source).leftJustified(11),
                            a.title);
    if (a.pid)
        text += QStringLiteral("  [pid %1]").arg(*a.pid);
    text += QLatin1Char('\n');
    const QString firstLine = a.detail.section(QLatin1Char('\n'), 0, 0);
    if (!firstLine.isEmpty())
        text += QStringLiteral("    %1\n").arg(firstLine);
    return text;
}

int followFindings(CliContext& ctx, std::optional<Source> source, qsizetype limit)
{
    struct sigaction stop{};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0; // no SA_RESTART: a blocked write or wait returns at once
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto wanted = [&](const Alert& a) { return !source || a.source == *source; };
    // nullopt: go on; else the exit code.
    auto print = [&](const Alert& a) -> std::optional<int> {
        switch (writeOut(render(ctx, a))) {
        case Written::ok:
            return std::nullopt;
        case Written::readerGone:
            return CliContext::kDone;
        case Written::failed:
            break;
        }
        ctx.error(QStringLiteral("cannot write the findings: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return CliContext::kFailed;
    };

    LogFollower follower(ctx.data.logFile());
    QList<Alert> tail;
    for (const Alert& a : follower.start()) {
        if (wanted(a))
            tail.append(a);
    }
    if (limit >= 0 && tail.size() > limit)
        tail = tail.mid(tail.size() - limit);
    for (const Alert& a : tail) {
        if (const auto code = print(a))
            return *code;
    }

    while (!g_stop) {
        // Waiting on standard output with no events asked still reports
        // a pipe whose reader closed it, so `| head -n 1` ends us at once.
        pollfd p{STDOUT_FILENO, 0, 0};
        const int n = ::poll(&p, 1, kPollMs);
        if (n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return CliContext::kDone;
        if (g_stop)
            break;
        for (const Alert& a : follower.poll()) {
            if (!wanted(a))
                continue;
            if (const auto code = print(a))
                return *code;
        }
    }
    return CliContext::kDone;
}

} // namespace tarnwick::cli
