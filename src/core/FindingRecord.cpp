// SPDX-License-Identifier: MIT
#include "FindingRecord.h"

#include <cmath>

namespace tarnwick {

QString cvssRating(double cvss)
{
    // The score is rounded before the level is picked, so the level agrees with the printed
    // decimal. For example, 8.96 becomes 9.0 and reads "CVSS 9.0 Critical", not High. Zero or a
    // negative score gives None.
    const double score = std::round(cvss * 10.0) / 10.0;
    const char* level = score >= 9.0 ? "Critical"
                      : score >= 7.0 ? "High"
                      : score >= 4.0 ? "Medium"
                      : score > 0.0  ? "Low"
                                     : "None";
    return QStringLiteral("CVSS %1 %2").arg(QString::number(score, 'f', 1), QLatin1String(level));
}

} // namespace tarnwick
