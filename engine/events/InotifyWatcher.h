// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace tarnwick::engine {

// One inotify instance read from the event loop. Watches are kept by folder
// path; an event names the folder and the entry it concerns.
class InotifyWatcher : public QObject {
    Q_OBJECT
public:
    explicit InotifyWatcher(QObject* parent = nullptr);
    ~InotifyWatcher() override;

    bool valid() const { return m_fd >= 0; }
    // Watches the folder `dir` (never through a link) for `mask`; true when
    // it is (or already was) watched.
    bool watch(const QString& dir, quint32 mask);
    void unwatch(const QString& dir);
    void unwatchAll();
    bool isWatched(const QString& dir) const { return m_byPath.contains(dir); }
    qsizetype count() const { return m_byPath.size(); }
    // Reads whatever is queued now (the event loop does this by itself).
    void drain();

Q_SIGNALS:
    // `name` is empty when the event concerns the folder itself.
    void event(const QString& dir, const QString& name, quint32 mask);
    // The kernel's queue overflowed: events were lost, look again.
    void overflow();

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QString> m_byWd;
    QHash<QString, int> m_byPath;
};

} // namespace tarnwick::engine
