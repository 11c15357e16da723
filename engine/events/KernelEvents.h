// SPDX-License-Identifier: MIT
#pragma once

#include "io/FileId.h"
#include "model/ProcessInfo.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <variant>

namespace tarnwick::engine {

// The kernel's records (see bpf/tw_events.h), in the engine's terms. Start
// times are in clock ticks since boot, as /proc gives them, so a record and
// a /proc read of the same process agree.

struct KernelFork {
    qint64 pid = 0;
    qint64 ppid = 0;
    quint64 start = 0;
    std::array<StdioFacts, 3> fds;
    uid_t uid = 0;            // real uid of parent and child at the fork
};

struct KernelExit {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;            // real uid at the end
};

// One of the standard descriptors replaced (dup2, dup3).
struct KernelStdio {
    qint64 pid = 0;
    quint64 start = 0;
    int fd = 0;
    StdioFacts facts;
};

// A TCP connect, or the first datagram of a UDP socket to a peer.
struct KernelConnect {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;
    QString comm;
    QString addr;
    quint16 port = 0;
    quint16 localPort = 0;
    bool udp = false;
    quint64 socketIno = 0;
    // "addr:port", IPv6 addresses in brackets.
    QString text() const;
};

struct KernelMemfd {
    qint64 pid = 0;
    quint64 start = 0;
    QString name;
    FileId creatorExe;
    quint32 flags = 0;
};

// The last descriptor of a socket a connect record named was closed.
struct KernelSockClose {
    quint64 socketIno = 0;
};

// A process asking for another's memory or registers (ptrace attach or
// seize, /proc/<pid>/mem, process_vm_readv/writev, pidfd_getfd).
struct KernelAccess {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;
    qint64 target = 0;
    quint64 targetStart = 0;
    uid_t targetUid = 0;
    bool throughFile = false; // /proc/<pid>/mem; else a system call
    int ret = 0;              // 0: allowed
    QString comm;
};

// init_module or finit_module, with the kernel's answer.
struct KernelModule {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;
    bool fromFile = false;
    qint64 ret = 0;
    FileId file;              // finit_module's file
};

// A new user namespace.
struct KernelUserns {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;
};

// FS_IOC_SETFLAGS asking for the immutable or append-only flag.
struct KernelInodeFlags {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;
    FileId file;
    quint32 flags = 0;
    QString path;
    bool immutable() const { return flags & 0x10; }
    bool appendOnly() const { return flags & 0x20; }
};

// A file of the secret list opened. The kernel side knows the file by its
// inode; the engine checks the device (or the path) against its list.
struct KernelSecretOpen {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;            // the reader's real uid
    uid_t euid = 0;
    uid_t fileUid = 0;
    FileId file;
    quint32 openFlags = 0;    // O_*
    QString path;
    QString comm;
};

// The capability sets of a security.capability value (struct
// vfs_cap_data, revisions 1 to 3).
struct FileCaps {
    bool valid = false;       // a revision the kernel takes, and long enough for it
    int revision = 0;
    bool effective = false;   // VFS_CAP_FLAGS_EFFECTIVE: the permitted set is raised at exec
    quint64 permitted = 0;
    quint64 inheritable = 0;
    uid_t rootUid = 0;        // revision 3: the namespace root it applies to
};
FileCaps decodeFileCaps(const quint8* value, size_t size);

// security.capability set on a file.
struct KernelFileCaps {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;
    QString path;             // as the caller named it, made absolute where the record allows
    FileCaps caps;
};

// Credentials gained outside an exec: uid or gid 0 newly held, or
// effective capabilities added (set*id, capset, or the kernel's own
// credential switch where that can be watched).
struct KernelCreds {
    qint64 pid = 0;
    quint64 start = 0;
    int call = 0;             // tw_creds_call; 0: not through a system call the record names
    uid_t oldUid = 0, oldEuid = 0, newUid = 0, newEuid = 0;
    gid_t oldGid = 0, oldEgid = 0, newGid = 0, newEgid = 0;
    quint64 oldCaps = 0, newCaps = 0;
    QString comm;
};

// A file mapped shared and writable (mmap MAP_SHARED with PROT_WRITE)
// that the kernel side found worth a look.
struct KernelSharedMap {
    qint64 pid = 0;
    quint64 start = 0;
    uid_t uid = 0;
    uid_t euid = 0;
    FileId file;
    uid_t fileUid = 0;
    quint32 fileMode = 0;
    bool secretMark = false;  // its inode is in the secret list (the engine checks the device)
    bool folderMark = false;  // its folder's inode is one the engine named
    QString path;
    QString comm;
};

using KernelEvent = std::variant<ProcessInfo, KernelFork, KernelExit, KernelStdio, KernelConnect, KernelMemfd,
                                 KernelSockClose, KernelAccess, KernelModule, KernelUserns, KernelInodeFlags,
                                 KernelSecretOpen, KernelFileCaps, KernelCreds, KernelSharedMap>;

// One ring-buffer record in the engine's terms; nullopt for a record that is
// too short or of an unknown kind.
std::optional<KernelEvent> decodeKernelRecord(const void* data, size_t size);

// Clock ticks since boot from the kernel's nanoseconds.
quint64 ticksFromNs(quint64 ns);
// A device number in the kernel's encoding as stat reports it.
quint64 devFromKernel(quint32 kdev);

} // namespace tarnwick::engine
