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
};

struct KernelExit {
    qint64 pid = 0;
    quint64 start = 0;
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

using KernelEvent = std::variant<ProcessInfo, KernelFork, KernelExit, KernelStdio, KernelConnect, KernelMemfd,
                                 KernelSockClose, KernelAccess, KernelModule, KernelUserns, KernelInodeFlags>;

// One ring-buffer record in the engine's terms; nullopt for a record that is
// too short or of an unknown kind.
std::optional<KernelEvent> decodeKernelRecord(const void* data, size_t size);

// Clock ticks since boot from the kernel's nanoseconds.
quint64 ticksFromNs(quint64 ns);
// A device number in the kernel's encoding as stat reports it.
quint64 devFromKernel(quint32 kdev);

} // namespace tarnwick::engine
