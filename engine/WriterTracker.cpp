// SPDX-License-Identifier: MIT
#include "WriterTracker.h"

#include "ProcessInfo.h"
#include "SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// EVENT_ON_CHILD makes a mark on a folder report these events for the folder's entries: close
// after writing, moved in, created and attributes changed.
constexpr quint64 kMask = FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_CREATE | FAN_ATTRIB | FAN_EVENT_ON_CHILD;
// When the table reaches this many paths it is emptied as a whole before the next insert, which
// bounds memory.
constexpr qsizetype kMaxWriters = 4096;

// The key of a folder as fanotify names it: its file system's id and its
// file handle.
QByteArray folderKey(const char* fsid, int handleType, const char* handle, unsigned int handleBytes)
{
    // The same layout (fsid bytes, handle type as raw int bytes, handle bytes) is built in watch
    // and in drain, so a folder's key from name_to_handle_at matches the key the events carry.
    QByteArray key(fsid, sizeof(__kernel_fsid_t));
    key.append(QByteArrayView(reinterpret_cast<const char*>(&handleType), sizeof handleType));
    key.append(QByteArrayView(handle, qsizetype(handleBytes)));
    return key;
}

} // namespace

WriterTracker::WriterTracker()
{
    // FAN_REPORT_DFID_NAME makes each event carry the parent folder's handle and the entry's name
    // instead of a descriptor. A failing init returns -1, and watch and drain both test m_fd
    // first.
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
    // Room for the header plus the largest handle. handle_bytes is set to that capacity, and
    // name_to_handle_at replaces it with the real size.
    alignas(file_handle) char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buf);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    // An empty name with AT_EMPTY_PATH names the opened folder itself. Its fsid and handle are
    // what fanotify will report for events inside it.
    if (::fstatfs(fd.get(), &fs) != 0 || ::name_to_handle_at(fd.get(), "", handle, &mountId, AT_EMPTY_PATH) != 0)
        return false;
    // FAN_MARK_ONLYDIR refuses the mark unless the descriptor is a directory.
    if (::fanotify_mark(m_fd.get(), FAN_MARK_ADD | FAN_MARK_ONLYDIR, kMask, fd.get(), nullptr) != 0)
        return false;
    // The path is cleaned, so "/tmp/x/" is stored as "/tmp/x" and joined paths later get a single
    // slash.
    m_dirs.insert(folderKey(reinterpret_cast<const char*>(&fs.f_fsid), handle->handle_type,
                            buf + sizeof(file_handle), handle->handle_bytes),
                  QDir::cleanPath(dir));
    return true;
}

void WriterTracker::drain()
{
    if (!m_fd)
        return;
    // One timestamp serves the whole drain, so every writer read in this call gets the same atMs.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    alignas(fanotify_event_metadata) char buf[16384];
    for (;;) {
        // The group is non-blocking: once the queue is empty, read returns -1 and the loop ends.
        ssize_t n = ::read(m_fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Records carrying names are not 8-byte aligned: each part is copied
        // out before it is read.
        for (ssize_t off = 0; off + ssize_t(sizeof(fanotify_event_metadata)) <= n;) {
            fanotify_event_metadata md;
            std::memcpy(&md, buf + off, sizeof md);
            // A record shorter than its header or running past the bytes read ends the parsing of
            // this buffer.
            if (md.event_len < sizeof md || off + ssize_t(md.event_len) > n)
                break;
            // Reporting by handle, the group never receives descriptors.
            if (md.vers != FANOTIFY_METADATA_VERSION)
                return;
            // Info records follow metadata_len bytes. `off` moves to the next event before they
            // are parsed, so a malformed info record only stops this event.
            const char* info = buf + off + md.metadata_len;
            const char* end = buf + off + md.event_len;
            off += md.event_len;
            while (info + sizeof(fanotify_event_info_header) <= end) {
                fanotify_event_info_header hdr;
                std::memcpy(&hdr, info, sizeof hdr);
                if (hdr.len < sizeof hdr || info + hdr.len > end)
                    break;
                const char* fidEnd = info + hdr.len;
                const char* fsid = info + offsetof(fanotify_event_info_fid, fsid);
                const char* handleAt = info + offsetof(fanotify_event_info_fid, handle);
                // Only folder-handle-plus-name records are used. The name follows the handle
                // bytes, NUL-terminated, and strnlen below keeps it within the record.
                if (hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME && handleAt + sizeof(file_handle) <= fidEnd) {
                    file_handle head;
                    std::memcpy(&head, handleAt, sizeof head);
                    const char* bytes = handleAt + sizeof(file_handle);
                    const char* name = bytes + head.handle_bytes;
                    if (head.handle_bytes <= MAX_HANDLE_SZ && name < fidEnd) {
                        const qsizetype nameLen = qsizetype(::strnlen(name, size_t(fidEnd - name)));
                        const auto dir = m_dirs.constFind(folderKey(fsid, head.handle_type, bytes, head.handle_bytes));
                        if (dir != m_dirs.constEnd() && nameLen > 0) {
                            Writer w;
                            w.pid = md.pid;
                            w.atMs = now;
                            // The start time is read at drain time; if the process has already
                            // gone it stays 0.
                            if (const auto st = readProcessStat(md.pid))
                                w.startTime = st->startTime;
                            if (m_writers.size() >= kMaxWriters)
                                m_writers.clear();
                            // For folder "/tmp/x" and name "a.sh" the key is "/tmp/x/a.sh", and a
                            // later write replaces the earlier writer.
                            m_writers.insert(*dir + QLatin1Char('/') + QFile::decodeName(QByteArray(name, nameLen)), w);
                        }
                    }
                }
                info = fidEnd;
            }
        }
    }
}

std::optional<WriterTracker::Writer> WriterTracker::writerOf(const QString& path, qint64 withinMs) const
{
    const auto it = m_writers.constFind(path);
    // The lookup matches only the exact spelling built in drain. With atMs at 1000 and now at
    // 12000, 11000 exceeds the default 10000, so there is no writer.
    if (it == m_writers.constEnd() || QDateTime::currentMSecsSinceEpoch() - it->atMs > withinMs)
        return std::nullopt;
    return *it;
}

} // namespace tarnwick::engine
