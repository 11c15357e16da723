// SPDX-License-Identifier: MIT
#include "WriterTracker.h"

#include "ProcessInfo.h"
#include "SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

constexpr quint64 kMask = FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_CREATE | FAN_ATTRIB | FAN_EVENT_ON_CHILD;
constexpr qsizetype kMaxWriters = 4096;

// The key of a folder as fanotify names it: its file system's id and its
// file handle.
QByteArray folderKey(const char* fsid, const file_handle* handle)
{
    QByteArray key(fsid, sizeof(__kernel_fsid_t));
    key.append(reinterpret_cast<const char*>(&handle->handle_type), sizeof handle->handle_type);
    key.append(reinterpret_cast<const char*>(handle->f_handle), int(handle->handle_bytes));
    return key;
}

} // namespace

WriterTracker::WriterTracker()
{
    m_fd.reset(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME, O_RDONLY | O_CLOEXEC));
}

bool WriterTracker::watch(const QString& dir)
{
    if (!m_fd)
        return false;
    const UniqueFd fd = safefiles::openFolder(dir, safefiles::Links::trusted);
    if (!fd)
        return false;
    struct statfs fs{};
    alignas(file_handle) char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buf);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::fstatfs(fd.get(), &fs) != 0 || ::name_to_handle_at(fd.get(), "", handle, &mountId, AT_EMPTY_PATH) != 0)
        return false;
    if (::fanotify_mark(m_fd.get(), FAN_MARK_ADD | FAN_MARK_ONLYDIR, kMask, fd.get(), nullptr) != 0)
        return false;
    m_dirs.insert(folderKey(reinterpret_cast<const char*>(&fs.f_fsid), handle), QDir::cleanPath(dir));
    return true;
}

void WriterTracker::drain()
{
    if (!m_fd)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    alignas(fanotify_event_metadata) char buf[16384];
    for (;;) {
        ssize_t n = ::read(m_fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (auto* md = reinterpret_cast<const fanotify_event_metadata*>(buf); FAN_EVENT_OK(md, n);
             md = FAN_EVENT_NEXT(md, n)) {
            // Reporting by handle, the group never receives descriptors.
            if (md->vers != FANOTIFY_METADATA_VERSION)
                return;
            const char* info = reinterpret_cast<const char*>(md) + md->metadata_len;
            const char* end = reinterpret_cast<const char*>(md) + md->event_len;
            while (info + sizeof(fanotify_event_info_header) <= end) {
                const auto* hdr = reinterpret_cast<const fanotify_event_info_header*>(info);
                if (hdr->len < sizeof *hdr || info + hdr->len > end)
                    break;
                if (hdr->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME
                    && hdr->len >= sizeof(fanotify_event_info_fid) + sizeof(file_handle)) {
                    const auto* fid = reinterpret_cast<const fanotify_event_info_fid*>(info);
                    const auto* handle = reinterpret_cast<const file_handle*>(fid->handle);
                    const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
                    if (name < info + hdr->len) {
                        const qsizetype nameLen = qsizetype(::strnlen(name, size_t(info + hdr->len - name)));
                        const auto dir = m_dirs.constFind(folderKey(reinterpret_cast<const char*>(&fid->fsid), handle));
                        if (dir != m_dirs.constEnd() && nameLen > 0) {
                            Writer w;
                            w.pid = md->pid;
                            w.atMs = now;
                            if (const auto st = readProcessStat(md->pid))
                                w.startTime = st->startTime;
                            if (m_writers.size() >= kMaxWriters)
                                m_writers.clear();
                            m_writers.insert(*dir + QLatin1Char('/') + QFile::decodeName(QByteArray(name, nameLen)), w);
                        }
                    }
                }
                info += hdr->len;
            }
        }
    }
}

std::optional<WriterTracker::Writer> WriterTracker::writerOf(const QString& path, qint64 withinMs) const
{
    const auto it = m_writers.constFind(path);
    if (it == m_writers.constEnd() || QDateTime::currentMSecsSinceEpoch() - it->atMs > withinMs)
        return std::nullopt;
    return *it;
}

} // namespace tarnwick::engine
