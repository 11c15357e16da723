// SPDX-License-Identifier: MIT
#include "PidFd.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick {

std::optional<PidFd> PidFd::open(pid_t pid)
{
    // Only a positive pid names one process, so zero and negative values are turned away before
    // any syscall is made.
    if (pid <= 0)
        return std::nullopt;
    // The call goes through syscall() by number. Any failure, including a kernel without
    // pidfd_open, returns a negative value and so gives nullopt.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0)
        return std::nullopt;
    return PidFd(static_cast<int>(fd), pid);
}

PidFd::PidFd(PidFd&& other) noexcept
    : m_fd(other.m_fd)
    , m_pid(other.m_pid)
{
    // The moved-from object keeps its pid but holds fd -1, so its destructor closes nothing and
    // the descriptor keeps a single owner.
    other.m_fd = -1;
}

PidFd& PidFd::operator=(PidFd&& other) noexcept
{
    if (this != &other) {
        // The self-check stops a self-move from closing the very descriptor it is about to keep.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_pid = other.m_pid;
        other.m_fd = -1;
    }
    return *this;
}

PidFd::~PidFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int PidFd::signal(int sig) const
{
    if (::syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0) == 0)
        return 0;
    return errno;
}

bool PidFd::exited() const
{
    // A pidfd reads as ready once its process has ended.
    pollfd p{m_fd, POLLIN, 0};
    // A timeout of 0 makes poll return at once. An error (-1) and "not ready" (0) both read as not
    // exited.
    return ::poll(&p, 1, 0) > 0;
}

} // namespace tarnwick
