// SPDX-License-Identifier: MIT
#include "ForkTracker.h"

#include <cerrno>
#include <cstring>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {
// Size at which the current map is retired: when it holds this many children, it becomes the older
// generation and the previous older one is dropped, so lookups cover at most twice this many
// recent forks.
constexpr qsizetype kGeneration = 20000;
}

ForkTracker::ForkTracker()
{
    // Non-blocking, so drain() stops at an empty queue instead of waiting; on any failure below
    // m_fd stays -1 and valid() is false.
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    if (fd < 0)
        return;
    // The forcing option may exceed the system's receive-buffer limit but needs administrator
    // rights; without them the plain option is tried, which the kernel caps.
    const int rcv = 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof rcv) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = CN_IDX_PROC;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    // The subscribe request is a netlink header, then a connector header, then the listen
    // operation as payload; the kernel sends process events only after it arrives.
    alignas(nlmsghdr) char msg[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* nl = reinterpret_cast<nlmsghdr*>(msg);
    nl->nlmsg_len = NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op));
    nl->nlmsg_type = NLMSG_DONE;
    auto* cn = static_cast<cn_msg*>(NLMSG_DATA(nl));
    cn->id.idx = CN_IDX_PROC;
    cn->id.val = CN_VAL_PROC;
    cn->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(cn->data, &op, sizeof op);
    if (::send(fd, msg, nl->nlmsg_len, 0) != ssize_t(nl->nlmsg_len)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

ForkTracker::~ForkTracker()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ForkTracker::drain()
{
    if (m_fd < 0)
        return;
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        // ENOBUFS means the socket overflowed and some forks were lost; reading goes on with what
        // is still queued.
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == ENOBUFS))
            continue;
        // Zero or any other error, including an empty non-blocking queue, ends the drain.
        if (n <= 0)
            return;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type != NLMSG_DONE)
                continue;
            const auto* cn = static_cast<const cn_msg*>(NLMSG_DATA(h));
            if (cn->id.idx != CN_IDX_PROC || cn->len < sizeof(proc_event))
                continue;
            proc_event ev;
            std::memcpy(&ev, cn->data, sizeof ev);
            // A fork whose child pid differs from its thread-group id created a thread, so only
            // new processes are recorded.
            if (ev.what != proc_event::PROC_EVENT_FORK
                || ev.event_data.fork.child_pid != ev.event_data.fork.child_tgid)
                continue; // a new thread, not a new process
            if (m_parent.size() >= kGeneration)
                m_older = std::exchange(m_parent, {});
            // A reused pid overwrites its old entry in the current generation.
            m_parent.insert(ev.event_data.fork.child_tgid, ev.event_data.fork.parent_tgid);
        }
    }
}

std::optional<qint64> ForkTracker::parentOf(qint64 pid) const
{
    // The current generation is searched first, so the newest parent of a reused pid wins.
    if (const auto it = m_parent.constFind(pid); it != m_parent.constEnd())
        return *it;
    if (const auto it = m_older.constFind(pid); it != m_older.constEnd())
        return *it;
    return std::nullopt;
}

} // namespace tarnwick::engine
