// SPDX-License-Identifier: MIT
#include "events/FolderWatcher.h"

#include "events/InotifyWatcher.h"
#include "model/ProcessInfo.h"
#include "io/SafeFiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace tarnwick::engine {

namespace {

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

bool FolderWatcher::watch(const QString& dir, quint32 mask)
{
    if (isWatched(dir))
        return true;
    if (m_hub) {
        // The folder itself, not a link to one: the same rule as inotify's.
        const UniqueFd fd = safefiles::openFolder(dir, safefiles::Links::trusted);
        const QFileInfo info(dir);
        if (fd && !info.isSymLink() && m_hub->covers(dir)) {
            const QString real = info.canonicalFilePath();
            if (!real.isEmpty()) {
                m_fan.insert(real, Watch{dir, mask});
                return true;
            }
        }
    }
    return m_inotify->watch(dir, mask);
}

void FolderWatcher::unwatch(const QString& dir)
{
    for (auto it = m_fan.begin(); it != m_fan.end();) {
        if (it->dir == dir)
            it = m_fan.erase(it);
        else
            ++it;
    }
    m_inotify->unwatch(dir);
}

void FolderWatcher::unwatchAll()
{
    m_fan.clear();
    m_inotify->unwatchAll();
}

bool FolderWatcher::isWatched(const QString& dir) const
{
    if (m_inotify->isWatched(dir))
        return true;
    for (const Watch& w : m_fan) {
        if (w.dir == dir)
            return true;
    }
    return false;
}

qsizetype FolderWatcher::count() const
{
    return m_fan.size() + m_inotify->count();
}

void FolderWatcher::drain()
{
    if (m_hub)
        m_hub->drain();
    m_inotify->drain();
}

void FolderWatcher::onFan(const FanEvent& e)
{
    const quint32 mask = inotifyMask(e.mask);
    FileWriter writer;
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
            Q_EMIT event(FileEvent{dir, QString(), (e.mask & FAN_DELETE) ? quint32(IN_DELETE_SELF) : quint32(IN_MOVE_SELF),
                                   writerOf(), e});
            Q_EMIT event(FileEvent{dir, QString(), IN_IGNORED, writerOf(), e});
        }
    }
    const auto it = m_fan.constFind(e.dir);
    if (it == m_fan.constEnd() || !(mask & it->mask & ~quint32(IN_ISDIR)))
        return;
    Q_EMIT event(FileEvent{it->dir, e.name, mask, writerOf(), e});
}

UniqueFd FolderWatcher::openFile(const FileEvent& e) const
{
    if (m_hub && !e.source.fileHandle.isEmpty()) {
        if (UniqueFd fd = m_hub->openFile(e.source))
            return fd;
    }
    if (e.name.isEmpty())
        return UniqueFd();
    const UniqueFd dir = safefiles::openFolder(e.dir, safefiles::Links::trusted);
    return dir ? safefiles::openRegularAt(dir.get(), QFile::encodeName(e.name)) : UniqueFd();
}

} // namespace tarnwick::engine
