// SPDX-License-Identifier: MIT
#include "FindingsFollow.h"

#include "FollowSystem.h"
#include "LogFollower.h"
#include "RecordJson.h"
#include "VisibleText.h"

namespace tarnwick::cli {

namespace {

// How often the log is looked at: a new finding shows within this.
constexpr int kPollMs = 200;

// In JSON mode each finding is one compact object on its own line: no indentation, non-ASCII text
// kept as it is rather than escaped, and invalid UTF-8 replaced instead of making the dump throw.
// The text form comes from findingText, which already ends in a newline.
QByteArray render(const CliContext& ctx, const Alert& a)
{
    if (ctx.json)
        return QByteArray::fromStdString(alertJson(a).dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
    return findingText(a).toUtf8();
}

} // namespace
QString findingText(const Alert& a)
{
    // The severity is padded to 8 characters and the sentinel label to 11, so the titles of
    // consecutive findings start in the same column.
    QString text = QStringLiteral("%1  %2  %3  %4")
                       .arg(a.ts.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            severityName(a.severity).toUpper().leftJustified(8), sourceLabel(a.source).leftJustified(11),
                            visible::line(a.title));
    if (a.pid)
        text += QStringLiteral("  [pid %1]").arg(*a.pid);
    text += QLatin1Char('\n');
    // Taking section 0 keeps the detail up to its first newline, or the whole detail when it has
    // none. An empty detail adds no second line.
    const QString firstLine = a.detail.section(QLatin1Char('\n'), 0, 0);
    if (!firstLine.isEmpty())
        text += QStringLiteral("    %1\n").arg(visible::line(firstLine));
    return text;
}

int followFindings(CliContext& ctx, std::optional<Source> source, qsizetype limit)
{
    followsys::catchStopSignals();

    // With no source given, every finding passes.
    auto wanted = [&](const Alert& a) { return !source || a.source == *source; };
    // nullopt: go on; else the exit code.
    auto print = [&](const Alert& a) -> std::optional<int> {
        // A reader that went away ends the follow with kDone, as a stop signal does. Only a real
        // write failure prints an error and returns kFailed.
        switch (followsys::writeOut(render(ctx, a))) {
        case followsys::Written::ok:
            return std::nullopt;
        case followsys::Written::readerGone:
            return CliContext::kDone;
        case followsys::Written::failed:
            break;
        }
        ctx.error(QStringLiteral("cannot write the findings to standard output"));
        return CliContext::kFailed;
    };

    LogFollower follower(ctx.data.logFile());
    QList<Alert> tail;
    for (const Alert& a : follower.start()) {
        if (wanted(a))
            tail.append(a);
    }
    // A negative limit keeps the whole tail. For example, with 50 wanted findings and a limit of
    // 10, mid(40) keeps indexes 40 to 49: the newest ten, still oldest first.
    if (limit >= 0 && tail.size() > limit)
        tail = tail.mid(tail.size() - limit);
    for (const Alert& a : tail) {
        if (const auto code = print(a))
            return *code;
    }

    while (!followsys::stopRequested()) {
        if (!followsys::waitForNextLook(kPollMs))
            return CliContext::kDone; // the reader left
        // The wait returns early on a signal. Checking again here keeps one more poll and write
        // from following a Ctrl+C.
        if (followsys::stopRequested())
            break;
        // poll returns only the lines completed since the previous call, so no finding is printed
        // twice.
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
