// SPDX-License-Identifier: MIT
#include "HostsSentinel.h"

#include <QFile>
#include <QFileInfo>
#include <QWinEventNotifier>

#include <windows.h>

namespace tarnwick::win {

HostsSentinel::HostsSentinel(QString hostsPath, QObject* parent)
    : QObject(parent)
    , m_path(std::move(hostsPath))
{
}

HostsSentinel::~HostsSentinel()
{
    // The notifier is destroyed before the handle it waits on is closed, so it never waits on a
    // handle that is already gone.
    m_notifier.reset();
    if (m_handle && m_handle != INVALID_HANDLE_VALUE)
        ::FindCloseChangeNotification(m_handle);
}

bool HostsSentinel::start()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    // The folder is watched rather than the file itself, with sub-folders ignored (FALSE). Any
    // rename, write or size change of any file in that folder wakes the watch, and check then
    // decides by comparing entries.
    m_handle = ::FindFirstChangeNotificationW(reinterpret_cast<const wchar_t*>(folder.utf16()), FALSE,
                                              FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE
                                                  | FILE_NOTIFY_CHANGE_SIZE);
    if (m_handle == INVALID_HANDLE_VALUE)
        return false;
    // The baseline is read only after the notification exists. A change made between the two still
    // signals the handle and leads to a check.
    m_entries = read();
    m_notifier = std::make_unique<QWinEventNotifier>(m_handle);
    connect(m_notifier.get(), &QWinEventNotifier::activated, this, [this] {
        check();
        ::FindNextChangeNotification(m_handle);
    });
    return true;
}

QList<HostsEntry> HostsSentinel::read() const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // At most 4 MiB (4 << 20 bytes) is parsed. A file that cannot be opened yields no entries.
    // When it opens again later, each of its entries then counts as new.
    return parseHosts(f.read(4 << 20));
}

void HostsSentinel::check()
{
    const QList<HostsEntry> now = read();
    for (const HostsEntry& e : now) {
        // contains uses HostsEntry's operator==, so a line counts as new when its address or its
        // name differs from every earlier entry. Removed lines produce no finding.
        if (!m_entries.contains(e))
            Q_EMIT finding(judgeHostsEntry(e, m_path));
    }
    m_entries = now;
}

} // namespace tarnwick::win
