// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tarnwick {

// The outcome of restoring a quarantined file: done, or why not. A restore
// that found a different file at the original path first puts that file into
// the quarantine as a new item (`keptId`).
struct QuarantineResult {
    enum class Outcome {
        done,
        unsafeId,            // the id cannot name a file of the quarantine folder
        recordChanged,       // the record on disk no longer says what was listed
        contentMissing,      // no regular content file (or a link in its place)
        contentMismatch,     // the content does not match the recorded SHA-256
        tooLarge,            // more than the panel restores at once
        targetInvalid,       // the original path is relative or inside the quarantine
        targetFolderMissing, // the folder of the original path is gone
        targetNotAFile,      // a folder or device stands at the original path
        targetNotTheirs,     // the quarantine's owner could not write at the original path
        cannotKeepExisting,  // the file in the way could not be put into the quarantine
        writeFailed,         // the restored file could not be written
        cleanupFailed,       // restored, but the item's files could not be removed
    };
    Outcome outcome = Outcome::done;
    QString keptId;          // the new item holding the file that was in the way
    QString detail;          // a path or reason, for the message

    explicit operator bool() const { return outcome == Outcome::done; }
    // One English sentence for tarnwickctl ("the content does not match …").
    QString message() const;
};

} // namespace tarnwick
