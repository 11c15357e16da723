// SPDX-License-Identifier: MIT
#include "output/OutputHealth.h"

#include <QDateTime>

namespace tarnwick::engine {

namespace {

// Fixed wording and severity for one channel: `title` becomes the finding's title, while `what`
// and `consequence` are joined around the caller's reason to form the summary.
struct ChannelText {
    const char* name;
    const char* title;
    const char* what;          // what failed, for the summary
    const char* consequence;   // what it means meanwhile
    Severity severity;
};

// In the order of OutputHealth::Channel.
constexpr std::array<ChannelText, OutputHealth::kChannels> kTexts{{
    {"log", "Alert log not rotated", "The alert log could not be rotated",
     "the engine goes on writing into the current log, which grows past its limit", Severity::medium},
    {"stats", "Stats file not written", "The stats file could not be written",
     "the panel shows counters that are no longer current", Severity::low},
    {"connections", "Connections file not written", "The connections file could not be written",
     "the panel shows connections that are no longer current", Severity::low},
    {"metrics", "Metrics file not written", "The metrics file could not be written",
     "Prometheus sees no new counters until it can", Severity::low},
    {"syslog", "Syslog messages dropped", "Findings could not be sent to syslog",
     "the alert log holds them all", Severity::medium},
    {"push", "Phone alert not sent", "A phone alert on a critical finding could not be sent",
     "the finding is in the alert log", Severity::medium},
    {"quarantine", "Quarantine failed", "A file could not be put into the quarantine",
     "it stays where it was", Severity::medium},
}};

// Formats seconds since the epoch as local-time "yyyy-MM-dd HH:mm:ss". The lost-findings report
// uses it to give the span over which findings went missing.
QString clock(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// Indexes kTexts by the enum's value, so the table must stay in Channel order. The result is also
// the suffix of the finding's rule, e.g. "output/push".
QString OutputHealth::name(Channel channel)
{
    return QLatin1String(kTexts[size_t(channel)].name);
}

// Both counters grow before the rate check, so failures that are held back still appear in the
// next "failures since the last word". For example, with repeatMs 600000 and a report at 1000, a
// failure at 300000 gives nullopt, and one at 700000 reports everything counted since 1000.
std::optional<Finding> OutputHealth::failed(Channel channel, const QString& why, qint64 nowMs, qint64 count)
{
    State& s = m_state[size_t(channel)];
    s.total += count;
    s.sinceReport += count;
    const bool first = !s.failing;
    s.failing = true;
    // A first failure skips the check, so after succeeded() the next outage is said at once, even
    // if the previous report was moments ago.
    if (!first && nowMs - s.reportedAtMs < m_repeatMs)
        return std::nullopt;
    const ChannelText& t = kTexts[size_t(channel)];
    // A first report reads "<what> (<why>); <consequence>.", and a repeat adds "still" and the
    // number of failures counted since the last report.
    QString summary = first ? QStringLiteral("%1 (%2); %3.").arg(QLatin1String(t.what), why, QLatin1String(t.consequence))
                            : QStringLiteral("%1 still (%2): %3 failures since the last word; %4.")
                                  .arg(QLatin1String(t.what), why)
                                  .arg(s.sinceReport)
                                  .arg(QLatin1String(t.consequence));
    Finding f = Finding::system(t.severity, QLatin1String(t.title), summary);
    // The rule is "output/" plus the channel's name, so each channel gets its own rule.
    f.rule = QStringLiteral("output/") + name(channel);
    f.extra << QStringLiteral("Failures since start: %1").arg(s.total);
    // Starts the next rate window here and clears only the per-report count; `total` keeps growing
    // for the extra line.
    s.reportedAtMs = nowMs;
    s.sinceReport = 0;
    return f;
}

// Clearing `failing` makes the next failed() a first failure. `reportedAtMs` is left stale, but it
// is not read for a first failure. `total` is kept.
void OutputHealth::succeeded(Channel channel)
{
    State& s = m_state[size_t(channel)];
    s.failing = false;
    s.sinceReport = 0;
}

// Gathers findings that the alert log refused until takeLostReport() reports them as one. Only the
// most recent reason is kept. The worst severity is raised with std::max, following the order in
// which Severity values compare.
void OutputHealth::findingLost(Severity severity, const QString& why, qint64 nowSecs)
{
    // A new batch starts here. Resetting the worst severity matters because takeLostReport()
    // leaves m_lostWorst as it was, so an old critical would otherwise carry over.
    if (m_lostPending == 0) {
        m_lostSince = nowSecs;
        m_lostWorst = severity;
    }
    ++m_lostPending;
    ++m_lostTotal;
    m_lostWorst = std::max(m_lostWorst, severity);
    m_lostWhy = why;
}

// Returns one finding per batch, then resets. For example, three lost findings whose worst was
// critical are reported at high severity as "3 findings could not be written ... between <first
// loss> and <now>".
std::optional<Finding> OutputHealth::takeLostReport(qint64 nowSecs)
{
    if (m_lostPending == 0)
        return std::nullopt;
    // A lost threat is itself one: said as high, else medium.
    const Severity severity = m_lostWorst >= Severity::high ? Severity::high : Severity::medium;
    Finding f = Finding::system(severity, QStringLiteral("Findings lost"),
                                QStringLiteral("%1 finding%2 could not be written to the alert log between %3 and %4 "
                                               "(last reason: %5); they went to standard error and syslog only.")
                                    .arg(m_lostPending)
                                    .arg(m_lostPending == 1 ? "" : "s")
                                    .arg(clock(m_lostSince), clock(nowSecs), m_lostWhy));
    f.rule = QStringLiteral("output/lost");
    // Gives the true worst severity, because the finding's own severity is capped at high.
    f.extra << QStringLiteral("Most severe lost: %1").arg(severityName(m_lostWorst));
    f.extra << QStringLiteral("Lost since start: %1").arg(m_lostTotal);
    // Clears the batch so that a second call returns nullopt until new losses arrive. m_lostTotal
    // keeps counting.
    m_lostPending = 0;
    m_lostWhy.clear();
    return f;
}

} // namespace tarnwick::engine
