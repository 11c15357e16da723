// SPDX-License-Identifier: MIT
#pragma once

// What following the alert log needs from the operating system. One
// implementation per system (posix/, windows/), chosen by the build; the
// follower and the findings command call only these.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

namespace tarnwick::cli::followsys {

// Which file a name or an open file is: a renamed file keeps it, a new file
// under the old name has another.
struct FileId {
    quint64 volume = 0;
    quint64 index = 0;
    bool operator==(const FileId&) const = default;
};

// Opens the regular file at `path` for reading into `file`, without blocking
// on a FIFO and without keeping its writer from renaming or emptying it.
bool openShared(QFile& file, const QString& path);
std::optional<FileId> idOf(QFile& file);
std::optional<FileId> idOf(const QString& path);

// From now on the interrupt and terminate signals (Ctrl+C and its kin on
// Windows) only set stopRequested().
void catchStopSignals();
bool stopRequested();

enum class Written { ok, readerGone, failed };
// Writes to standard output; a reader that went away (a closed pipe) or a
// stop that interrupts the write is readerGone.
Written writeOut(const QByteArray& bytes);

// Waits up to `ms` (less when a stop comes). False when the reader of
// standard output has gone away meanwhile, where the system can tell.
bool waitForNextLook(int ms);

} // namespace tarnwick::cli::followsys
