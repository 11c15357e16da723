// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QList>

namespace tarnwick::engine {

// The engine's 0-100 risk score. Each non-system finding adds a weight by
// severity (info 0, low 5, medium 15, high 35, critical 70) that fades
// linearly to nothing over 15 minutes; the risk is the sum, capped at 100.
// The peak is the highest risk reached in the last 15 minutes, so one
// critical finding shows 70 at once and the score is 0 after a quiet
// quarter of an hour.
class RiskScore {
public:
    static constexpr qint64 kWindowSecs = 15 * 60;

    void add(Severity severity, qint64 nowSecs);
    qint64 current(qint64 nowSecs) const;
    qint64 peak(qint64 nowSecs);

    static int weight(Severity s);

private:
    struct Hit {
        qint64 at;
        int weight;
        qint64 riskAfter;
    };
    void prune(qint64 nowSecs);
    QList<Hit> m_hits;
};

} // namespace tarnwick::engine
