// SPDX-License-Identifier: MIT
#pragma once

#include "rules/Finding.h"

#include <QString>

#include <array>
#include <optional>

namespace tarnwick::engine {

// How the engine's outputs fare. Every failure of a channel is counted; the
// first of an outage is said as a finding at once, and while the channel
// goes on failing, again at most once per `repeatMs`. Findings the alert log
// could not take are counted until it takes one again, and then said in one
// finding, so a full disk or a file in the way never loses findings without
// a word.
class OutputHealth {
public:
    enum class Channel { log, stats, connections, metrics, syslog, push, quarantine };
    static constexpr int kChannels = 7;
    static constexpr qint64 kRepeatMs = 10 * 60 * 1000;

    explicit OutputHealth(qint64 repeatMs = kRepeatMs) : m_repeatMs(repeatMs) {}

    // `count` failures of `channel` at `nowMs` because of `why`: the finding
    // to report now, or nullopt while the rate limit holds it back.
    std::optional<Finding> failed(Channel channel, const QString& why, qint64 nowMs, qint64 count = 1);
    // Failures that were already said elsewhere (syslog's own finding, a
    // quarantine failure in its finding's lines): counted only.
    void count(Channel channel, qint64 n) { m_state[size_t(channel)].total += n; }
    // The channel works again; its next failure is said at once.
    void succeeded(Channel channel);
    qint64 failures(Channel channel) const { return m_state[size_t(channel)].total; }
    bool failing(Channel channel) const { return m_state[size_t(channel)].failing; }

    // A finding of `severity` the alert log did not take, for `why`.
    void findingLost(Severity severity, const QString& why, qint64 nowSecs);
    // Findings lost since the engine started.
    qint64 lostTotal() const { return m_lostTotal; }
    // After a line was written again: the finding that says how many were
    // lost meanwhile, once; nullopt when none were.
    std::optional<Finding> takeLostReport(qint64 nowSecs);

    // "log", "stats", "connections", "metrics", "syslog", "push", "quarantine".
    static QString name(Channel channel);

private:
    struct State {
        qint64 total = 0;
        qint64 sinceReport = 0;
        qint64 reportedAtMs = 0;
        bool failing = false;
    };
    qint64 m_repeatMs;
    std::array<State, kChannels> m_state{};
    qint64 m_lostTotal = 0;
    qint64 m_lostPending = 0;
    qint64 m_lostSince = 0;
    Severity m_lostWorst = Severity::info;
    QString m_lostWhy;
};

} // namespace tarnwick::engine
