// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <array>
#include <optional>

namespace tarnwick::engine {

struct Finding;

// The engine's state at one moment, beside the counters MetricsFile keeps.
struct EngineGauges {
    qint64 risk = 0;
    qint64 peakRisk = 0;
    qint64 quarantined = 0;
    QMap<QString, qint64> connections;          // by the engine's flag
    qint64 startTime = 0;                        // seconds since 1970
    QList<QPair<QString, bool>> sentinels;       // name, at full strength
    QList<QPair<QString, qint64>> outputFailures; // by output, since the start
    qint64 lostFindings = 0;                      // findings the alert log did not take
};

// The engine's counters in the Prometheus text format, in a file that
// node_exporter's textfile collector serves. It holds numbers and fixed
// label values only: no text of a finding, nothing from the configuration.
// Every series exists from the start at 0, so a rate or increase sees the
// first finding of a kind too.
class MetricsFile {
public:
    explicit MetricsFile(QString path);

    // Counts the finding and the responses carried out for it.
    void count(const Finding& finding);

    QByteArray text(const EngineGauges& gauges) const;
    // Replaces the file through a temporary file and a rename (a name not
    // ending in .prom, which the collector ignores). False on failure.
    bool write(const EngineGauges& gauges) const;

    QString path() const { return m_path; }

    // "suspend", "kill" or "quarantine" for an action text of the
    // responses; nullopt for any other.
    static std::optional<QString> actionKind(const QString& actionText);

private:
    QString m_path;
    std::array<std::array<qint64, 5>, 6> m_findings{}; // [source][severity]
    QMap<QString, qint64> m_actions;
};

} // namespace tarnwick::engine
