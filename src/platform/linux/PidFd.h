// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <sys/types.h>

namespace tarnwick {

// A descriptor that names one process for as long as it is open, so a
// signal sent through it can never reach a process that took over the pid.
class PidFd {
public:
    // The process `pid` as it is now; nullopt when there is none (or the
    // kernel has no pidfd_open).
    static std::optional<PidFd> open(pid_t pid);
    PidFd(PidFd&& other) noexcept;
    PidFd& operator=(PidFd&& other) noexcept;
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    ~PidFd();

    pid_t pid() const { return m_pid; }
    // 0 when sent, else the errno (EPERM: not ours to signal; ESRCH: gone).
    int signal(int sig) const;
    // Whether the process has ended (never waits).
    bool exited() const;

private:
    PidFd(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
    int m_fd = -1;
    pid_t m_pid = 0;
};

} // namespace tarnwick
