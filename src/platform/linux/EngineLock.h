// SPDX-License-Identifier: MIT
#pragma once

// The engine's lock on its data folder, "Tarnwick.engine.lock": the engine
// holds an exclusive flock on it for as long as it runs on that folder and
// writes its pid into it. Holding that lock is what makes a process the
// engine of the folder; its name proves nothing.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace tarnwick::enginelock {

// Device and inode of the lock file, as the kernel's lock tables name it.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

struct Probe {
    enum class State {
        absent,   // no lock file: no engine ever ran here, or it was removed
        free,     // nobody holds the lock
        held,     // a process holds it
        unknown,  // the file could not be opened (no permission)
    };
    State state = State::unknown;
    FileId file;
};

// Looks at the lock without keeping it: opens a descriptor of its own (never
// through a link), asks for a shared lock without waiting and lets go at
// once. A shared lock never makes two lookers see each other as the engine;
// the engine retries its own lock for a moment at start.
Probe probe(const QString& lockPath);

// The pid written at the start of the lock file, if it reads as one.
std::optional<pid_t> recordedPid(const QString& lockPath);

enum class Holds { yes, no, unknown };
// Whether process `pid` holds the exclusive flock of `file` through one of
// its descriptors: the kernel lists the lock, with the file's device and
// inode, in that descriptor's fdinfo. Unknown when its descriptors cannot
// be read (another user's process). Never stats or opens what a
// descriptor leads to, so a descriptor into a stalled mount cannot hang it.
Holds holdsLock(pid_t pid, FileId file);

// "08:01:5678": the file as /proc/locks and fdinfo name it.
QByteArray lockFileName(FileId file);
// The processes that took an exclusive flock of `file`, as /proc/locks
// lists them (the taker, which need not hold it any more).
QList<pid_t> lockTakers(FileId file);

// Every process holding that lock, found by /proc/locks and fdinfo.
struct Holders {
    QList<pid_t> pids;
    bool unreadable = false; // some processes' descriptors could not be read
};
Holders findHolders(FileId file);

} // namespace tarnwick::enginelock
