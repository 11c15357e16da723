// SPDX-License-Identifier: MIT
#include "events/FanotifyHub.h"
#include "io/ByteNames.h"

#include "io/SafeFiles.h"
#include "model/ProcessInfo.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Every write of the machine would be an event with FAN_MODIFY on a whole
// file system: changes are seen at the close after writing, and only the
// folders that ask for writes as they happen get them (watchWrites).
constexpr quint64 kMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_CLOSE_WRITE | FAN_ATTRIB
                        | FAN_ONDIR;
constexpr quint64 kWriteMask = FAN_MODIFY | FAN_EVENT_ON_CHILD;
// Reads of the queue (32 KiB each, a few hundred events) per turn of the
// event loop.
constexpr int kReadsPerTurn = 1;

QByteArray fsidOf(int fd)
{
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(&fs.f_fsid), sizeof fs.f_fsid);
}

} // namespace

bool takeFanotifyEvents(const char* buf, ssize_t len,
                        const std::function<void(const fanotify_event_metadata&, const char* record)>& each)
{
    bool known = true;
    // The length and version lead every record in every version; the
    // descriptor sits where it always has. Each record is copied out, as
    // one of another version need not keep the alignment of this one.
    for (ssize_t off = 0; off + ssize_t(sizeof(fanotify_event_metadata)) <= len;) {
        fanotify_event_metadata md;
        std::memcpy(&md, buf + off, sizeof md);
        if (md.event_len < sizeof md || off + ssize_t(md.event_len) > len)
            break;
        const char* record = buf + off;
        off += md.event_len;
        if (md.vers != FANOTIFY_METADATA_VERSION)
            known = false;
        if (known && each)
            each(md, record);
        if (md.fd >= 0)
            ::close(md.fd);
    }
    return known;
}

std::shared_ptr<FanotifyHub> FanotifyHub::create(QString* why)
{
    std::shared_ptr<FanotifyHub> hub(new FanotifyHub);
    hub->m_fd.reset(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME | FAN_REPORT_FID,
                                    O_RDONLY | O_CLOEXEC));
    if (!hub->m_fd) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    hub->m_notifier = std::make_unique<QSocketNotifier>(hub->m_fd.get(), QSocketNotifier::Read);
    // A slice at a time: the kernel's process records, handed over on the
    // same event loop, are not kept waiting behind thousands of file events.
    connect(hub->m_notifier.get(), &QSocketNotifier::activated, hub.get(), [hub = hub.get()] { hub->drain(kReadsPerTurn); });
    return hub;
}

FanotifyHub::~FanotifyHub()
{
    m_notifier.reset();
}

bool FanotifyHub::covers(const QString& dir)
{
    UniqueFd fd = safefiles::openFolder(dir, safefiles::Links::trusted);
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return false;
    if (m_byDev.contains(quint64(st.st_dev)))
        return true;
    if (::fanotify_mark(m_fd.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, fd.get(), nullptr) != 0)
        return false;
    const QByteArray fsid = fsidOf(fd.get());
    const int index = int(m_mounts.size());
    m_mounts.push_back(Mount{std::move(fd), fsid});
    m_byDev.insert(quint64(st.st_dev), index);
    m_byFsid.insert(fsid, index);
    return true;
}

bool FanotifyHub::watchWrites(int dirFd, bool on)
{
    // A mark on the folder's inode: it follows the folder, not its name.
    const unsigned flags = on ? FAN_MARK_ADD : FAN_MARK_REMOVE;
    return ::fanotify_mark(m_fd.get(), flags, kWriteMask, dirFd, nullptr) == 0;
}

namespace {

// Cached for a folder whose path is longer than the kernel will say: the
// asking is not repeated for it, nor for the folders made in it.
const QString& tooLong()
{
    static const QString marker(QChar(0));
    return marker;
}

} // namespace

quint64 FanotifyHub::startTimeOf(qint64 pid)
{
    if (pid <= 0)
        return 0;
    if (m_inBatch) {
        if (const auto it = m_starts.constFind(pid); it != m_starts.constEnd())
            return *it;
    }
    const auto st = readProcessStat(pid);
    const quint64 start = st ? st->startTime : 0;
    if (m_inBatch)
        m_starts.insert(pid, start);
    return start;
}

QString FanotifyHub::folderOf(int mount, const QByteArray& handle)
{
    const QByteArray key = QByteArray::number(mount) + ':' + handle;
    if (const QString* it = m_dirs.find(key))
        return *it == tooLong() ? QString() : *it;
    if (mount < 0 || size_t(mount) >= m_mounts.size())
        return {};
    QByteArray copy = handle; // open_by_handle_at wants it aligned and writable
    const UniqueFd fd(::open_by_handle_at(m_mounts[size_t(mount)].fd.get(),
                                          reinterpret_cast<file_handle*>(copy.data()), O_PATH | O_CLOEXEC));
    if (!fd)
        return {};
    char buf[4096];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd.get());
    const ssize_t n = ::readlink(proc.constData(), buf, sizeof buf - 1);
    if (n < 0 && errno == ENAMETOOLONG)
        m_dirs.insert(key, tooLong());
    if (n <= 0 || size_t(n) >= sizeof buf - 1)
        return {};
    const QByteArray path(buf, int(n));
    if (path.endsWith(" (deleted)") || !path.startsWith('/'))
        return {};
    const QString out = bytenames::fromBytes(path);
    m_dirs.insert(key, out);
    return out;
}

UniqueFd FanotifyHub::openFile(const FanEvent& e) const
{
    if (e.fileHandle.isEmpty() || e.mount < 0 || size_t(e.mount) >= m_mounts.size())
        return UniqueFd();
    QByteArray copy = e.fileHandle;
    UniqueFd fd(::open_by_handle_at(m_mounts[size_t(e.mount)].fd.get(), reinterpret_cast<file_handle*>(copy.data()),
                                    O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return UniqueFd();
    return fd;
}

void FanotifyHub::drain(int maxReads)
{
    if (!m_fd)
        return;
    alignas(fanotify_event_metadata) char buf[32768];
    for (int reads = 0; maxReads < 0 || reads < maxReads; ++reads) {
        const ssize_t n = ::read(m_fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        m_starts.clear();
        m_inBatch = true;
        // Records carrying names are not 8-byte aligned: each part is copied
        // out before it is read.
        takeFanotifyEvents(buf, n, [this](const fanotify_event_metadata& md, const char* record) {
            const char* info = record + md.metadata_len;
            const char* end = record + md.event_len;
            if (md.mask & FAN_Q_OVERFLOW) {
                m_dirs.clear();
                Q_EMIT overflow();
                return;
            }
            FanEvent ev;
            ev.mask = md.mask;
            ev.pid = md.pid;
            QByteArray dirHandle;
            int dirMount = -1;
            while (info + sizeof(fanotify_event_info_header) <= end) {
                fanotify_event_info_header hdr;
                std::memcpy(&hdr, info, sizeof hdr);
                if (hdr.len < sizeof hdr || info + hdr.len > end)
                    break;
                const char* recEnd = info + hdr.len;
                const char* fsid = info + offsetof(fanotify_event_info_fid, fsid);
                const char* handleAt = info + offsetof(fanotify_event_info_fid, handle);
                if (handleAt + sizeof(file_handle) <= recEnd) {
                    file_handle head;
                    std::memcpy(&head, handleAt, sizeof head);
                    const qsizetype whole = qsizetype(sizeof(file_handle) + head.handle_bytes);
                    if (head.handle_bytes <= MAX_HANDLE_SZ && handleAt + whole <= recEnd) {
                        const int mount = m_byFsid.value(QByteArray(fsid, sizeof(__kernel_fsid_t)), -1);
                        const QByteArray handle(handleAt, whole);
                        if (hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
                            const char* name = handleAt + whole;
                            ev.name = bytenames::fromBytes(QByteArrayView(name, qsizetype(::strnlen(name, size_t(recEnd - name)))));
                            dirHandle = handle;
                            dirMount = mount;
                        } else if (hdr.info_type == FAN_EVENT_INFO_TYPE_DFID) {
                            dirHandle = handle;
                            dirMount = mount;
                        } else if (hdr.info_type == FAN_EVENT_INFO_TYPE_FID) {
                            ev.fileHandle = handle;
                            ev.mount = mount;
                        }
                    }
                }
                info = recEnd;
            }
            if (dirHandle.isEmpty())
                return;
            ev.dir = folderOf(dirMount, dirHandle);
            if (ev.dir.isEmpty()) {
                // A folder made in one too deep to name is too deep too.
                const QString* parent = m_dirs.find(QByteArray::number(dirMount) + ':' + dirHandle);
                if (parent && *parent == tooLong() && (ev.mask & FAN_ONDIR) && (ev.mask & FAN_CREATE)
                    && !ev.fileHandle.isEmpty())
                    m_dirs.insert(QByteArray::number(ev.mount < 0 ? dirMount : ev.mount) + ':' + ev.fileHandle, tooLong());
                return;
            }
            if (ev.mount < 0)
                ev.mount = dirMount;
            // A folder that moves or goes takes its cached path with it.
            if ((ev.mask & FAN_ONDIR) && (ev.mask & (FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE)))
                m_dirs.clear();
            // A folder made is known by its parent's path and its name: the
            // kernel is not asked for the whole path of each (which costs
            // as much as the folder is deep, over and over in a deep tree).
            if ((ev.mask & FAN_ONDIR) && (ev.mask & FAN_CREATE) && !(ev.mask & (FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE))
                && !ev.fileHandle.isEmpty() && ev.mount >= 0 && !ev.name.isEmpty()) {
                const QString child = ev.dir + QLatin1Char('/') + ev.name;
                m_dirs.insert(QByteArray::number(ev.mount) + ':' + ev.fileHandle,
                              child.size() < 4000 ? child : tooLong());
            }
            Q_EMIT event(ev);
        });
        m_inBatch = false;
    }
}

} // namespace tarnwick::engine
