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

// Opens the regular file at `path` for reading like openRegularFile, but
// never through a link standing at the name itself.
bool openRegularFileNoFollow(QFile& file, const QString& path);

// Creates a new file at `path` and opens it for writing: never over an
// existing file and never through a link planted at the name. Readable and
// writable by its owner only.
bool createNewFile(QFile& file, const QString& path);

// Flushes `file` and has the system write it to disk.
bool syncFile(QFile& file);

// Replaces the file at `path` (not empty) with `bytes` through a temporary
// file beside it, renamed over the target once written and synced. False
// when anything fails; the old file then stays as it was.
bool replaceFile(const QString& path, const QByteArray& bytes);

} // namespace tarnwick::platformfiles
