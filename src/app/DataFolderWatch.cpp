// SPDX-License-Identifier: MIT
#include "DataFolderWatch.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>

namespace tarnwick {

QPair<QDateTime, qint64> DataFolderWatch::stampOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? qMakePair(info.lastModified(), info.size()) : qMakePair(QDateTime(), qint64(-1));
}

DataFolderWatch::DataFolderWatch(QString folder, QStringList files)
    : m_folder(std::move(folder))
    , m_files(std::move(files))
{
}

DataFolderWatch* DataFolderWatch::start(const QString& folder, const QStringList& files)
{
    auto* watch = new DataFolderWatch(folder, files);
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("data folder watch"));
    watch->m_thread = thread;
    watch->moveToThread(thread);
    connect(thread, &QThread::started, watch, &DataFolderWatch::begin);
    connect(thread, &QThread::finished, watch, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return watch;
}

void DataFolderWatch::stop()
{
    // No more news, and the thread ends once what it is doing returns.
    disconnect(this, &DataFolderWatch::changed, nullptr, nullptr);
    if (m_thread)
        m_thread->quit();
}

void DataFolderWatch::begin()
{
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(m_folder);
    look(); // the present state, and the files that exist on the watch list
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (look())
            Q_EMIT changed();
    });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] {
        look();
        Q_EMIT changed();
    });
    // What changed between the owner's last read and the watch taking hold
    // would go unseen until the next poll: one look now covers it.
    Q_EMIT changed();
}

// Compares each file with its last seen size and time and keeps each
// existing one on the watch list (a file replaced by a rename drops off it).
bool DataFolderWatch::look()
{
    QList<QPair<QDateTime, qint64>> stamps;
    const QStringList watched = m_watcher->files();
    for (const QString& f : m_files) {
        stamps.append(stampOf(f));
        if (stamps.back().second >= 0 && !watched.contains(f))
            m_watcher->addPath(f);
    }
    const bool differs = stamps != m_stamps;
    m_stamps = stamps;
    return differs;
}

} // namespace tarnwick
