// SPDX-License-Identifier: MIT
#include "events/InotifyWatcher.h"
#include "io/ByteNames.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick::engine {

InotifyWatcher::InotifyWatcher(QObject* parent) : QObject(parent)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &InotifyWatcher::drain);
}

InotifyWatcher::~InotifyWatcher()
{
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InotifyWatcher::watch(const QString& dir, quint32 mask)
{
    if (m_fd < 0)
        return false;
    if (m_byPath.contains(dir))
        return true;
    // Besides the caller's bits, IN_ONLYDIR makes the call fail on anything but a folder,
    // IN_DONT_FOLLOW refuses a final symbolic link, and IN_EXCL_UNLINK stops events for entries
    // once they are unlinked.
    const int wd = ::inotify_add_watch(m_fd, bytenames::toBytes(dir).constData(),
                                       mask | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK);
    if (wd < 0)
        return false;
    // Two paths can name one folder (a bind mount); the kernel then hands
    // back the same descriptor and the later path wins.
    if (const auto old = m_byWd.constFind(wd); old != m_byWd.constEnd())
        m_byPath.remove(*old);
    m_byWd.insert(wd, dir);
    m_byPath.insert(dir, wd);
    return true;
}

void InotifyWatcher::unwatch(const QString& dir)
{
    const auto it = m_byPath.constFind(dir);
    if (it == m_byPath.constEnd())
        return;
    ::inotify_rm_watch(m_fd, *it);
    m_byWd.remove(*it);
    m_byPath.erase(it);
}

void InotifyWatcher::unwatchAll()
{
    // As in unwatch, the IN_IGNORED events these removals queue find no entry in m_byWd and are
    // dropped by drain.
    for (auto it = m_byWd.cbegin(); it != m_byWd.cend(); ++it)
        ::inotify_rm_watch(m_fd, it.key());
    m_byWd.clear();
    m_byPath.clear();
}

void InotifyWatcher::drain()
{
    if (m_fd < 0)
        return;
    // Aligned so the first record can be read in place. Each record is a header followed by `len`
    // name bytes.
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of zero, or an error (EAGAIN once the non-blocking queue is empty), ends the
        // drain.
        if (n <= 0)
            return;
        // Only whole headers are read. A tail shorter than one header is left alone.
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            // Advancing before any `continue` keeps every path moving forward. With a 16-byte
            // header and len 16, the next record starts 32 bytes on.
            off += ssize_t(sizeof(inotify_event)) + e->len;
            // The overflow record carries no real watch descriptor, so it is handled before the
            // lookup.
            if (e->mask & IN_Q_OVERFLOW) {
                Q_EMIT overflow();
                continue;
            }
            const auto dir = m_byWd.constFind(e->wd);
            if (dir == m_byWd.constEnd())
                continue;
            // Copied, because the removals below would otherwise leave it referring to a dropped
            // entry.
            const QString path = *dir;
            if (e->mask & IN_IGNORED) {
                // The kernel dropped this watch (folder gone, unmounted, or removed). Forgetting
                // both mappings lets the path be watched again, and the signal carries an empty
                // name.
                m_byPath.remove(path);
                m_byWd.remove(e->wd);
                Q_EMIT event(path, QString(), e->mask);
                continue;
            }
            // The kernel pads the name with NULs up to len; strnlen trims the padding.
            const QString name = e->len ? bytenames::fromBytes(QByteArrayView(e->name, qsizetype(::strnlen(e->name, e->len)))) : QString();
            Q_EMIT event(path, name, e->mask);
        }
    }
}

} // namespace tarnwick::engine
