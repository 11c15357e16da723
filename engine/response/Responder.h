// SPDX-License-Identifier: MIT
#pragma once

#include "io/RecentMap.h"
#include "response/Allowlist.h"
#include "rules/Finding.h"
#include "GuardConfig.h"

#include <QString>

#include <optional>

namespace tarnwick::engine {

class DataFolder;

// What the configuration asks for one finding.
struct ResponsePlan {
    enum class Act { none, suspend, kill };
    Act act = Act::none;
    bool quarantine = false;
    bool operator==(const ResponsePlan&) const = default;
};

// The lowest severity automatic responses act on: low, medium, high or
// critical, in any case. Any other text means no automatic response at all
// (nullopt), never "everything".
std::optional<Severity> responseThreshold(const GuardConfig& config);

// The decision alone, pure: act when automatic response is on and the
// finding reaches the configured severity; network threats follow
// auto_stop_network_threat, other threats auto_response_suspend; at
// critical, auto_kill_on_critical kills instead of suspending, and
// auto_quarantine then moves the program's file away.
ResponsePlan planResponse(const Finding& f, const GuardConfig& config);

// Carries the plan out on the real process, within the allowlist. Each step
// done adds an "Action" text to the finding; a step refused or failed adds a
// plain "Response …" line instead.
class Responder {
public:
    Responder(const DataFolder& folder, const Allowlist& allowlist);

    // The number of actions taken.
    int respond(Finding& f, const GuardConfig& config);

    // Where the original of a quarantined file lies, for its removal: a
    // folder held open and the name in it.
    struct Original {
        int dirFd = -1;
        QByteArray name;
    };
    // Copies the file open at `fd` into the quarantine (record last, so the
    // pair is whole before anything goes) and then, when `removeFrom` is
    // given, removes the original from that folder, only while the name
    // still holds the very file copied. Returns the item's id, or an empty
    // text and a reason in `why` (nothing is left in the quarantine then).
    QString quarantine(int fd, const QString& shownPath, const Original* removeFrom, const QString& reason,
                       QString* why);

    // Files that could not be put into the quarantine since the start.
    qint64 quarantineFailures() const { return m_quarantineFailures; }

private:
    QString copyIntoQuarantine(int fd, const QString& shownPath, const Original* removeFrom, const QString& reason,
                               QString* why);
    const DataFolder& m_folder;
    const Allowlist& m_allow;
    // The processes killed last (pid and start time) and the finding that
    // did it, so that a later finding about one says so instead of "already
    // exited".
    RecentMap<QPair<qint64, quint64>, QString> m_killed{64};
    qint64 m_quarantineFailures = 0;
};

} // namespace tarnwick::engine
