// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

// Replaces the file at `path` with `bytes` through a temporary file beside it
// that is renamed over the target, so readers and a crash see either the old
// or the new content, never a truncated one. False when anything fails; the
// old file then stays as it was. The folder is not created.
bool writeFileAtomically(const QString& path, const QByteArray& bytes);

} // namespace tarnwick
