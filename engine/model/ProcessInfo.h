// SPDX-License-Identifier: MIT
#pragma once

#include "io/FileId.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <array>
#include <optional>

namespace tarnwick::engine {

// What one of the standard descriptors (0, 1, 2) leads to.
struct StdioFacts {
    enum class Kind : quint8 { none, file, pipe, fifo, socket, tty, chr, other };
    Kind kind = Kind::none;
    quint64 ino = 0;          // the pipe's, FIFO's, socket's or file's inode
    quint32 major = 0;        // character devices
    quint32 minor = 0;
    int family = 0;           // sockets: AF_INET, AF_INET6, AF_UNIX...
    int sockType = 0;         // SOCK_STREAM, SOCK_DGRAM...
    int tcpState = 0;
    bool peerKnown = false;   // the fields below were filled in (a kernel record did)
    QString peerAddr;         // remote address of a connected internet socket
    quint16 peerPort = 0;
    quint16 localPort = 0;    // its own port (kernel records)
    bool accepted = false;    // a TCP connection accepted from a listener (kernel records)
    bool operator==(const StdioFacts&) const = default;

    bool isInet() const;
    // A connected internet socket whose peer is known.
    bool hasPeer() const;
    // What two processes share when this descriptor of each is the same
    // pipe, FIFO or terminal ("" for anything else): "pipe:123", "fifo:9",
    // "tty:136:4".
    QString channel() const;
};

// The folder a program file lies in, as the kernel or stat saw it.
struct FolderFacts {
    bool known = false;
    quint32 mode = 0;
    uid_t uid = 0;
    bool memoryFs = false;    // tmpfs or ramfs: shared memory
    // The highest folder on the path, this one included, where others can
    // put a program: world-writable, or on a memory file system and
    // writable by someone other than root. Empty when there is none or the
    // path was not looked at; a subfolder a user made in /tmp or /dev/shm
    // lies in that place as much as the place itself, a chain below it that
    // root made and only root can write does not.
    QString place;
    quint32 placeMode = 0;
    bool placeMemoryFs = false;
    bool operator==(const FolderFacts&) const = default;
    // Anyone may put a file there (the sticky bit keeps others' files, not
    // the right to add one).
    bool worldWritable() const { return known && (mode & 0002); }
    // Someone other than root may put a file there: a non-root owner, or
    // group or others allowed to write.
    bool userWritable() const { return known && (uid != 0 || (mode & 0022)); }
    // In a place others can fill: the folder itself or one above it.
    bool inWritablePlace() const { return worldWritable() || !place.isEmpty(); }
    // That place is shared memory.
    bool placeOnMemory() const { return place.isEmpty() ? memoryFs : placeMemoryFs; }
};

// What /proc (or the kernel's record of an exec) tells about one process at
// one moment.
struct ProcessInfo {
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 pgid = 0;
    qint64 sid = 0;
    quint64 startTime = 0;       // clock ticks since boot; (pid, startTime) names a process
    bool kernelThread = false;
    uid_t uid = 0;
    QString comm;
    QString exe;                 // resolved executable, without " (deleted)"
    FileId exeId;                // device and inode of the executable (invalid when unreadable)
    qint64 exeSize = -1;
    qint64 exeMtimeNs = 0;
    quint32 exeMode = 0;         // the executable's st_mode (0 when unknown): set-uid, set-gid bits
    uid_t exeUid = uid_t(-1);    // its owner (-1 when unknown)
    bool exeReadable = false;
    bool exeDeleted = false;
    bool memfd = false;
    bool memfdSealed = false;    // memfd that can no longer change (write, grow, shrink sealed)
    FolderFacts exeFolder;       // the executable's folder (unknown for memfds)
    QString script;              // the file a #! line made the kernel run through this interpreter
    QString cwd;                 // working folder, when it was read
    QStringList argv;
    bool argvTruncated = false;  // the command line was longer than what was read of it
    // The internet sockets it holds, by inode, when the whole list is known
    // (the kernel's record of the exec lists them after close-on-exec).
    std::optional<QList<quint64>> heldSockets;
    // Bit n: at the exec the parent held the other end of descriptor n (the
    // same pipe); only when parentHoldsKnown (the kernel's record).
    quint8 parentHolds = 0;
    bool parentHoldsKnown = false;
    std::optional<QString> ldPreload; // loader variables of the environment, when set and not empty
    std::optional<QString> ldAudit;
    std::optional<QString> ldLibraryPath;
    std::array<QString, 3> stdio; // link targets of fds 0-2 ("socket:[123]", "pipe:[9]", "/dev/pts/1")
    std::array<StdioFacts, 3> fds; // what fds 0-2 are
    bool fromKernel = false;     // read from the kernel's record of the exec, not /proc

    // The executable's file name, or the command name when the executable
    // cannot be read.
    QString image() const;
    QString cmdline() const { return argv.join(QLatin1Char(' ')); }
};

// Reads a process; nullopt when it is gone or hidden. `withEnv` also reads
// its environment (a little more costly). Every field comes from one open
// /proc/<pid> folder, so they all describe one process even if the pid is
// reused meanwhile.
std::optional<ProcessInfo> readProcess(qint64 pid, bool withEnv = true);
// The same through an open /proc/<pid> folder.
std::optional<ProcessInfo> readProcessAt(int procFd, qint64 pid, bool withEnv);
// Only the fields of /proc/<pid>/stat (ppid, pgid, sid, start time, kernel
// thread, comm); cheap, for ancestry walks.
std::optional<ProcessInfo> readProcessStat(qint64 pid);
// Every process id in /proc.
QList<qint64> listPids();
// Whether the process's standard input and output are one socket: the look
// of a process driven over a connection, told from two links alone.
bool stdioOnOneSocket(qint64 pid);
// The socket inode of a link target "socket:[123]", or 0.
quint64 socketInode(const QString& linkTarget);
// The pipe inode of a link target "pipe:[123]", or 0.
quint64 pipeInode(const QString& linkTarget);
// What the descriptor `fd` of the open /proc/<pid> folder `procFd` is.
StdioFacts stdioFactsAt(int procFd, int fd, QString* linkText = nullptr);
// What the folder at the absolute `dir` is (reached without untrusted
// links); unknown when it cannot be opened.
FolderFacts folderFacts(const QString& dir);
// Fills `facts.place` by looking at every folder on the absolute `dir`
// from the root down (at most a few hundred levels; stat only).
void findWritablePlace(FolderFacts& facts, const QString& dir);
// The loader variables of an environment block ("K=V\0K=V\0…").
void readLoaderVariables(const QByteArray& environ, ProcessInfo* p);

} // namespace tarnwick::engine
