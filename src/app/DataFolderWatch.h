// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

class QFileSystemWatcher;
class QThread;

namespace tarnwick {

// Watches the data folder and the engine's files in it on a thread of its
// own: adding a watch and looking at a file's size and time touch the file
// system, which may hang (a stalled network home), and the window must not
// wait for it. `changed` is emitted (to the owner's thread, queued) once
// the watch holds, then when a watched file's size or time differ from the
// last look, or a file appears or goes.
class DataFolderWatch : public QObject {
    Q_OBJECT
public:
    // Starts the watch on a new thread; the object lives there. `stop` ends
    // it without waiting: the thread and this object go when it is done.
    static DataFolderWatch* start(const QString& folder, const QStringList& files);
    void stop();

    // A file's last write time and size ((invalid, -1) when it is missing):
    // what "changed" is judged by.
    static QPair<QDateTime, qint64> stampOf(const QString& path);

Q_SIGNALS:
    void changed();

private:
    DataFolderWatch(QString folder, QStringList files);
    void begin();
    bool look();

    QString m_folder;
    QStringList m_files;
    QFileSystemWatcher* m_watcher = nullptr;
    QList<QPair<QDateTime, qint64>> m_stamps;
    QThread* m_thread = nullptr;
};

} // namespace tarnwick
