// SPDX-License-Identifier: MIT
#pragma once

#include "BurstRules.h"
#include "WinFinding.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

namespace tarnwick::win {

// Ransomware bursts in the users' own folders (Documents, Desktop, Pictures,
// Music, Videos, Downloads of every profile, the public ones, and the
// configured extra folders), watched with ReadDirectoryChangesW. Each file
// written or renamed there is opened once things settle and its first 64 KiB
// judged; a burst is `count` encrypted-looking files within the window. The
// system does not say which process wrote a file, so a burst names the
// folder and files, not the program; a notification buffer that overflows
// loses the names of that moment's changes.
class FileSentinel : public QObject {
    Q_OBJECT
public:
    FileSentinel(int settleMs, QObject* parent = nullptr);
    ~FileSentinel() override;

    void start(const QStringList& extraDirs);
    void configure(int burstCount, int windowSecs);

Q_SIGNALS:
    void finding(const tarnwick::win::WinFinding& f);

private:
    struct Watch;
    void addWatch(const QString& dir);
    void drain(Watch& w);
    void judgePending();

    std::vector<std::unique_ptr<Watch>> m_watches;
    QSet<QString> m_pending;
    QTimer m_settle;
    QElapsedTimer m_clock;
    BurstWindow m_window{20, 10'000};
};

} // namespace tarnwick::win
