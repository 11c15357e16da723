// SPDX-License-Identifier: MIT
#include "events/FolderWatcher.h"
#include "io/ByteNames.h"

#include "events/InotifyWatcher.h"
#include "model/ProcessInfo.h"
#include "io/SafeFiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Turns fanotify bits into their inotify counterparts, so listeners see one vocabulary whichever
// source reported. Example: FAN_CREATE|FAN_ONDIR becomes IN_CREATE|IN_ISDIR; bits without a
// counterpart are dropped.
quint32 inotifyMask(quint64 fan)
{
    quint32 m = 0;
    if (fan & FAN_CREATE)
        m |= IN_CREATE;
    if (fan & FAN_DELETE)
        m |= IN_DELETE;
    if (fan & FAN_MOVED_FROM)
        m |= IN_MOVED_FROM;
    if (fan & FAN_MOVED_TO)
        m |= IN_MOVED_TO;
    if (fan & FAN_CLOSE_WRITE)
        m |= IN_CLOSE_WRITE;
    if (fan & FAN_ATTRIB)
        m |= IN_ATTRIB;
    if (fan & FAN_MODIFY)
        m |= IN_MODIFY;
    if (fan & FAN_ONDIR)
        m |= IN_ISDIR;
    return m;
}

} // namespace

// inotify is always set up as the fallback; its events carry no writer and no source. The hub is
// optional, and overflow from either source is forwarded.
FolderWatcher::FolderWatcher(std::shared_ptr<FanotifyHub> hub, QObject* parent) : QObject(parent), m_hub(std::move(hub))
{
    m_inotify = new InotifyWatcher(this);
    connect(m_inotify, &InotifyWatcher::event, this, [this](const QString& dir, const QString& name, quint32 mask) {
        Q_EMIT event(FileEvent{dir, name, mask, {}, {}});
    });
    connect(m_inotify, &InotifyWatcher::overflow, this, &FolderWatcher::overflow);
    if (m_hub) {
        connect(m_hub.get(), &FanotifyHub::event, this, &FolderWatcher::onFan);
        connect(m_hub.get(), &FanotifyHub::overflow, this, &FolderWatcher::overflow);
    }
}

FolderWatcher::~FolderWatcher() = default;

bool FolderWatcher::valid() const
{
    return m_hub || m_inotify->valid();
}

// fanotify is used only when the hub exists, the folder opens, its path is not a link, and its
// file system can be marked. Events arrive named by the kernel's path of the folder, so m_fan is
// keyed by that real path and m_real maps the caller's name to it; in every other case inotify
// takes the folder.
bool FolderWatcher::watch(const QString& dir, quint32 mask)
{
    if (isWatched(dir))
        return true;
    if (m_hub) {
        // The folder itself, not a link to one: the same rule as inotify's.
        // Its real path is what the kernel says of the descriptor (one
        // call), not a resolution of every folder on the way.
        const UniqueFd fd = safefiles::openFolder(dir, safefiles::Links::trusted);
        struct stat st{};
        // A failed lstat counts as a link and so also leads to inotify.
        const bool link = ::lstat(bytenames::toBytes(dir).constData(), &st) != 0 || S_ISLNK(st.st_mode);
        if (fd && !link && m_hub->covers(dir)) {
            char buf[4096];
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
            const ssize_t n = ::readlink(self.constData(), buf, sizeof buf - 1);
            // A failed readlink leaves the path empty, which fails the test below and falls back
            // to inotify.
            const QByteArray real(buf, n > 0 ? qsizetype(n) : 0);
            // Writes as they happen come from a mark on the folder itself;
            // without it, inotify watches the folder.
            const bool writes = mask & IN_MODIFY;
            // A path ending in " (deleted)" belongs to a folder already removed. When IN_MODIFY is
            // asked for and the write mark is refused, inotify watches the folder instead.
            if (real.startsWith('/') && !real.endsWith(" (deleted)") && (!writes || m_hub->watchWrites(fd.get(), true))) {
                const QString key = bytenames::fromBytes(real);
                m_fan.insert(key, Watch{dir, mask});
                m_real.insert(dir, key);
                return true;
            }
        }
    }
    return m_inotify->watch(dir, mask);
}

void FolderWatcher::unwatch(const QString& dir)
{
    if (const auto it = m_real.constFind(dir); it != m_real.constEnd()) {
        // Two names can resolve to one real path, and the later watch overwrites the entry; the
        // owner check keeps another name's watch alive. inotify is asked to drop the folder either
        // way.
        if (const auto w = m_fan.constFind(*it); w != m_fan.constEnd() && w->dir == dir) {
            if (w->mask & IN_MODIFY) {
                if (const UniqueFd fd = safefiles::openFolder(*it, safefiles::Links::trusted))
                    (void)m_hub->watchWrites(fd.get(), false);
            }
            m_fan.erase(w);
        }
        m_real.erase(it);
    }
    m_inotify->unwatch(dir);
}

void FolderWatcher::unwatchAll()
{
    for (auto it = m_fan.constBegin(); it != m_fan.constEnd(); ++it) {
        if (it->mask & IN_MODIFY) {
            if (const UniqueFd fd = safefiles::openFolder(it.key(), safefiles::Links::trusted))
                (void)m_hub->watchWrites(fd.get(), false);
        }
    }
    // Given back whole: a large tree watched once costs nothing after.
    m_fan = {};
    m_real = {};
    m_inotify->unwatchAll();
}

bool FolderWatcher::isWatched(const QString& dir) const
{
    if (m_inotify->isWatched(dir))
        return true;
    const auto it = m_real.constFind(dir);
    // An m_real entry counts only while its real path is still a key of m_fan.
    return it != m_real.constEnd() && m_fan.contains(*it);
}

qsizetype FolderWatcher::count() const
{
    return m_fan.size() + m_inotify->count();
}

void FolderWatcher::drain()
{
    // The hub is read with no limit, unlike its own per-turn reads.
    if (m_hub)
        m_hub->drain();
    m_inotify->drain();
}

void FolderWatcher::onFan(const FanEvent& e)
{
    const quint32 mask = inotifyMask(e.mask);
    FileWriter writer;
    // Fills the writer from the event's pid only when an event is actually emitted; a pid of 0 or
    // less leaves it empty.
    auto writerOf = [&] {
        if (!writer.known() && e.pid > 0) {
            writer.pid = e.pid;
            if (const auto st = readProcessStat(e.pid))
                writer.startTime = st->startTime;
        }
        return writer;
    };
    // A watched folder deleted or moved away, told by its parent.
    if ((e.mask & FAN_ONDIR) && (e.mask & (FAN_DELETE | FAN_MOVED_FROM))) {
        const auto self = m_fan.constFind(e.dir + QLatin1Char('/') + e.name);
        if (self != m_fan.constEnd()) {
            const QString dir = self->dir;
            m_fan.erase(self);
            m_real.remove(dir);
            Q_EMIT event(FileEvent{dir, QString(), (e.mask & FAN_DELETE) ? quint32(IN_DELETE_SELF) : quint32(IN_MOVE_SELF),
                                   writerOf(), e});
            Q_EMIT event(FileEvent{dir, QString(), IN_IGNORED, writerOf(), e});
        }
    }
    const auto it = m_fan.constFind(e.dir);
    // At least one bit besides IN_ISDIR must match the watch. Example: a watch for IN_CREATE
    // passes IN_CREATE|IN_ISDIR but drops a bare IN_ATTRIB.
    if (it == m_fan.constEnd() || !(mask & it->mask & ~quint32(IN_ISDIR)))
        return;
    Q_EMIT event(FileEvent{it->dir, e.name, mask, writerOf(), e});
}

UniqueFd FolderWatcher::openFile(const FileEvent& e) const
{
    // The handle reaches the file even after a rename; when it is absent or cannot be opened, the
    // folder and name are tried, and events with no name (a folder's own) give an invalid
    // descriptor.
    if (m_hub && !e.source.fileHandle.isEmpty()) {
        if (UniqueFd fd = m_hub->openFile(e.source))
            return fd;
    }
    if (e.name.isEmpty())
        return UniqueFd();
    const UniqueFd dir = safefiles::openFolder(e.dir, safefiles::Links::trusted);
    return dir ? safefiles::openRegularAt(dir.get(), bytenames::toBytes(e.name)) : UniqueFd();
}

} // namespace tarnwick::engine
