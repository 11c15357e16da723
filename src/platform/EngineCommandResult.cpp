// SPDX-License-Identifier: MIT
#include "EngineCommandResult.h"

namespace tarnwick {

// Gives each outcome its sentence. detail fills in the looked-at path for notInstalled and the
// last line for exitedAtOnce. For failed, detail stands alone when present.
QString EngineCommandResult::message() const
{
    switch (outcome) {
    case Outcome::started: return QStringLiteral("The engine is running.");
    case Outcome::launched: return QStringLiteral("The command was launched.");
    case Outcome::alreadyRunning: return QStringLiteral("The engine is already running.");
    case Outcome::stopped: return QStringLiteral("The engine was stopped.");
    case Outcome::notRunning: return QStringLiteral("No engine runs on this data folder.");
    case Outcome::notInstalled: return QStringLiteral("No engine is installed at %1.").arg(detail);
    case Outcome::consentRefused: return QStringLiteral("The administrator's consent was refused.");
    case Outcome::consentDismissed: return QStringLiteral("The consent prompt was dismissed.");
    case Outcome::exitedAtOnce:
        return detail.isEmpty() ? QStringLiteral("The engine exited at once.")
                                : QStringLiteral("The engine exited at once: %1").arg(detail);
    case Outcome::failed: return detail.isEmpty() ? QStringLiteral("The command failed.") : detail;
    }
    // Reached only for a value outside the listed enumerators, for example one made by a cast.
    return {};
}

} // namespace tarnwick
