// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick::engine {

class ExeCatalog;
class ProcessTable;

// Whether the package manager is at work, told by what it is and what it
// holds rather than by any process name: a process holds one of dpkg's locks
// ("lock-frontend", "lock" in /var/lib/dpkg below the root prefix; only
// root can take them on a real system) and its executable is a package
// manager's. A writer is excused only when it is that process or descends
// from it.
class PackageActivity {
public:
    struct Holder {
        qint64 pid = 0;
        quint64 startTime = 0;
    };

    PackageActivity(QString rootPrefix, std::shared_ptr<ExeCatalog> catalog);

    // The genuine package manager holding a lock now, if any.
    std::optional<Holder> holder() const;
    // Whether the process `writer` (started at `writerStart`) is the holder
    // or one of its descendants: through /proc while it runs, through the
    // process table's lineage once it has exited. A writer that is not
    // known (the event did not say, or it left no trace) is excused while a
    // genuine holder is at work.
    bool excuses(std::optional<qint64> writer, quint64 writerStart = 0, const ProcessTable* table = nullptr) const;

    QStringList lockFiles() const { return m_locks; }

private:
    QStringList m_locks;
    std::shared_ptr<ExeCatalog> m_catalog;
};

} // namespace tarnwick::engine
