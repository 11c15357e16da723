// SPDX-License-Identifier: MIT
#include "output/RiskScore.h"

#include <cmath>

namespace tarnwick::engine {

int RiskScore::weight(Severity s)
{
    switch (s) {
    case Severity::critical: return 70;
    case Severity::high: return 35;
    case Severity::medium: return 15;
    case Severity::low: return 5;
    case Severity::info: return 0;
    }
    return 0;
}

void RiskScore::prune(qint64 nowSecs)
{
    while (!m_hits.isEmpty() && nowSecs - m_hits.front().at >= kWindowSecs)
        m_hits.removeFirst();
}

// Each hit fades linearly. For example, a critical hit (70) five minutes old adds 70 × (1 −
// 300/900) ≈ 46.7, which rounds to 47. Hits with a timestamp after nowSecs are skipped.
qint64 RiskScore::current(qint64 nowSecs) const
{
    double sum = 0;
    for (const Hit& h : m_hits) {
        const qint64 age = nowSecs - h.at;
        if (age < 0 || age >= kWindowSecs)
            continue;
        sum += h.weight * (1.0 - double(age) / double(kWindowSecs));
    }
    return std::min<qint64>(100, qint64(std::lround(sum)));
}

void RiskScore::add(Severity severity, qint64 nowSecs)
{
    prune(nowSecs);
    const int w = weight(severity);
    // Info weighs nothing, so it is not stored and cannot show up in peak().
    if (w == 0)
        return;
    m_hits << Hit{nowSecs, w, 0};
    // Records the risk right after this hit, which peak() later compares against.
    m_hits.back().riskAfter = current(nowSecs);
}

// The highest of the current risk and every stored hit's risk-after. A peak disappears once its
// hit is 15 minutes old and pruned.
qint64 RiskScore::peak(qint64 nowSecs)
{
    prune(nowSecs);
    qint64 best = current(nowSecs);
    for (const Hit& h : m_hits)
        best = std::max(best, h.riskAfter);
    return best;
}

} // namespace tarnwick::engine
