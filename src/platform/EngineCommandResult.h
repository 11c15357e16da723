// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tarnwick {

// What a start or stop of the engine came to, with what the user needs to
// know to act on a failure.
struct EngineCommandResult {
    enum class Outcome {
        started,          // the engine now runs on the data folder
        launched,         // the command was handed to the system; its effect is seen later
        alreadyRunning,   // an engine already held the data folder
        stopped,          // the engine that held the data folder is gone
        notRunning,       // no engine held the data folder
        notInstalled,     // no engine executable; `detail` is the path looked at
        consentRefused,   // the administrator's consent was refused
        consentDismissed, // the consent prompt was closed without an answer
        exitedAtOnce,     // the engine ended at once; `detail` is its last line
        failed,           // anything else; `detail` says what
    };
    Outcome outcome = Outcome::failed;
    QString detail;

    // The engine does (or, after a stop, does not) run as asked, or a start
    // was handed to the system and has not failed yet.
    bool ok() const
    {
        return outcome == Outcome::started || outcome == Outcome::launched || outcome == Outcome::alreadyRunning
            || outcome == Outcome::stopped || outcome == Outcome::notRunning;
    }
    // One English sentence for tarnwickctl.
    QString message() const;
};

} // namespace tarnwick
