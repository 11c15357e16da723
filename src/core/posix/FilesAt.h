// SPDX-License-Identifier: MIT
#pragma once

// POSIX only (the engine and the POSIX side of the core): files replaced
// relative to an open folder. The one atomic writer of the product; the
// path-based writeFileAtomically of the core is built on it here.

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace tarnwick::platformfiles {

struct NewFileAttrs {
    mode_t mode = 0600;
    // Given to this owner when the writer runs as root.
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // Synced to disk (the file, then the folder's rename) before the call
    // returns. Files that are rewritten every few seconds and mean nothing
    // after a crash (stats, connections, metrics) go without: the rename
    // alone keeps readers from ever seeing half a file.
    bool durable = true;
};

// Replaces `name` (one component) in the folder open at `dirFd` with
// `bytes`: a new temporary file beside it under a fresh hidden name
// (created exclusively, never through a link, so nothing planted at a name
// can stand in the way), written whole, given `attrs`, then renamed over
// `name` (which replaces a link or anything else there rather than writing
// through it). False with errno set when anything fails; the old file then
// stays as it was and no temporary file is left.
bool replaceFileAt(int dirFd, const QByteArray& name, const QByteArray& bytes, const NewFileAttrs& attrs = {});

// Whether `name` is one of replaceFileAt's temporary names: hidden, with a
// ".tarnwick-" mark and ".tmp" at the end.
bool isTemporaryName(const QString& name);

} // namespace tarnwick::platformfiles
