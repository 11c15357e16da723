// SPDX-License-Identifier: MIT
#pragma once

// The few file operations whose safe form depends on the operating system.
// One implementation per system (posix/, windows/), chosen by the build; the
// portable readers and writers call only these.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarnwick::platformfiles {

// Opens `path` into `file` with `mode` only when it is a regular file (a
// link to one counts), without blocking on a FIFO or device.
bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode);

// Replaces the file at `path` (not empty) with `bytes` through a temporary
// file beside it, renamed over the target once written and synced. False
// when anything fails; the old file then stays as it was.
bool replaceFile(const QString& path, const QByteArray& bytes);

} // namespace tarnwick::platformfiles
