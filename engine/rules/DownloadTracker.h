// SPDX-License-Identifier: MIT
#pragma once

#include "events/FanotifyHub.h"
#include "io/FileId.h"
#include "rules/ProcessRules.h"

#include <QHash>
#include <QObject>
#include <QQueue>

#include <functional>
#include <memory>

namespace tarnwick::engine {

class ExeCatalog;
class ProcessTable;

// Files written by programs that fetch from the network: a downloader by
// its executable (curl, wget, …), or any process that opened a connection
// to a peer that counts. Told by the file systems' events (every file
// closed after writing, anywhere on them), the writer looked up in the
// process table. A file is remembered by its identity for a while, so that
// running it, or handing it to a shell, is known to be running a download.
class DownloadTracker : public QObject {
    Q_OBJECT
public:
    // `peerCounts` says whether a connection's peer makes its holder a
    // downloader (loopback is left out unless asked).
    DownloadTracker(std::shared_ptr<FanotifyHub> hub, std::shared_ptr<ProcessTable> table,
                    std::shared_ptr<ExeCatalog> catalog, std::function<bool(const QString& addr)> peerCounts,
                    qint64 selfPid, QObject* parent = nullptr);

    std::optional<DownloadMark> downloaded(const FileId& id) const;

private:
    void onEvent(const FanEvent& e);

    std::shared_ptr<FanotifyHub> m_hub;
    std::shared_ptr<ProcessTable> m_table;
    std::shared_ptr<ExeCatalog> m_catalog;
    std::function<bool(const QString&)> m_peerCounts;
    qint64 m_selfPid = 0;
    struct Mark {
        DownloadMark mark;
        qint64 atMs = 0;
    };
    QHash<FileId, Mark> m_marks;
    QQueue<FileId> m_order;
};

} // namespace tarnwick::engine
