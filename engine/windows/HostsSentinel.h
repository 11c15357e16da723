// SPDX-License-Identifier: MIT
#pragma once

#include "HostsRules.h"

#include <QObject>

#include <memory>

class QWinEventNotifier;

namespace tarnwick::win {

// The hosts file, watched through a change notification on its folder and
// compared entry by entry with what it held before; each new entry is
// judged. Entries present at start are taken as they are. Resolver settings
// (DNS servers of the adapters) are not watched.
class HostsSentinel : public QObject {
    Q_OBJECT
public:
    explicit HostsSentinel(QString hostsPath, QObject* parent = nullptr);
    ~HostsSentinel() override;

    bool start();

Q_SIGNALS:
    void finding(const tarnwick::win::WinFinding& f);

private:
    void check();
    QList<HostsEntry> read() const;

    QString m_path;
    void* m_handle = nullptr;
    std::unique_ptr<QWinEventNotifier> m_notifier;
    QList<HostsEntry> m_entries;
};

} // namespace tarnwick::win
