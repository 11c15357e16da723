// SPDX-License-Identifier: MIT
#pragma once

// The few file operations whose safe form depends on the operating system.
// One implementation per system (posix/, windows/), chosen by the build; the
// portable readers and writers call only these.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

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

// Empties the regular file at `path`: never through a link standing at the
// name, never a file with a second hard link (someone else's file made to
// look like this one). False, with nothing changed, when it is not such a
// file or cannot be opened.
bool truncateRegularFile(const QString& path);

// Flushes `file` and has the system write it to disk.
bool syncFile(QFile& file);

// Replaces the file at `path` (not empty) with `bytes` through a temporary
// file beside it, renamed over the target once written and synced. False
// when anything fails; the old file then stays as it was.
bool replaceFile(const QString& path, const QByteArray& bytes);

// Whether each owner of `paths` other than the caller (a folder someone
// else keeps, a record they wrote) could itself put a file named `name`
// into the folder `dir`: write permission there by owner, group or others,
// and, where the folder is sticky, no one else's file at that name. Where
// files have no such owners (Windows) this is always true.
bool ownersMayWriteIn(const QStringList& paths, const QString& dir, const QString& name);

} // namespace tarnwick::platformfiles
