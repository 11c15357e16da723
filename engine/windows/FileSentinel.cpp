// SPDX-License-Identifier: MIT
#include "FileSentinel.h"

#include "EngineRecords.h"
#include "WinSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWinEventNotifier>

#include <windows.h>

namespace tarnwick::win {

struct FileSentinel::Watch {
    QString dir;
    HANDLE dirHandle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED overlapped{};
    // FILE_NOTIFY_INFORMATION records hold DWORD fields, so the buffer that receives them is
    // DWORD-aligned.
    alignas(DWORD) char buffer[64 * 1024];
    std::unique_ptr<QWinEventNotifier> notifier;

    // The notifier is reset first so no activation reaches drain mid-teardown. The pending read is
    // then cancelled and waited for, so the system has stopped writing into `buffer` and
    // `overlapped` before the handles close and the Watch is freed.
    ~Watch()
    {
        notifier.reset();
        if (dirHandle != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(dirHandle, &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(dirHandle, &overlapped, &ignored, TRUE);
            ::CloseHandle(dirHandle);
        }
        if (event)
            ::CloseHandle(event);
    }
    // Each call starts a new asynchronous read into the same buffer. It must only run after the
    // previous results have been read, and the event, being manual-reset, is cleared first. The
    // TRUE argument watches the whole subtree, reporting file names, writes and size changes.
    bool arm()
    {
        ::ResetEvent(event);
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        return ::ReadDirectoryChangesW(dirHandle, buffer, sizeof buffer, TRUE,
                                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE
                                           | FILE_NOTIFY_CHANGE_SIZE,
                                       nullptr, &overlapped, nullptr)
               != 0;
    }
};

FileSentinel::FileSentinel(int settleMs, QObject* parent)
    : QObject(parent)
{
    // The settle timer is single-shot and drain does not restart it while it runs. A batch is
    // therefore judged settleMs after its first change, not after its last one.
    m_settle.setInterval(settleMs);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &FileSentinel::judgePending);
    // The monotonic clock gives BurstWindow its millisecond times.
    m_clock.start();
}

FileSentinel::~FileSentinel() = default;

void FileSentinel::configure(int burstCount, int windowSecs)
{
    m_window.configure(burstCount, qint64(windowSecs) * 1000);
}

void FileSentinel::start(const QStringList& extraDirs)
{
    QStringList dirs;
    static const char16_t* own[] = {u"Documents", u"Desktop", u"Pictures", u"Music", u"Videos", u"Downloads"};
    // Each profile and each public folder contributes six subfolders, then the extra folders are
    // added. With two profiles and one public folder, that is 18 paths plus the extras.
    for (const UserProfile& p : userProfiles()) {
        for (const char16_t* d : own)
            dirs << p.path + QLatin1Char('\\') + QString::fromUtf16(d);
    }
    const WritableFolders f = writableFolders();
    for (const QString& pub : f.publicDirs) {
        for (const char16_t* d : own)
            dirs << pub + QLatin1Char('\\') + QString::fromUtf16(d);
    }
    dirs << extraDirs;
    // One watch per folder, however many names lead to it (Wine, and
    // redirected profile folders, give several known folders one place).
    QList<FileIdentity> seen;
    for (const QString& d : dirs) {
        const auto id = fileIdentity(d);
        // Paths whose identity cannot be read, that are not folders, or that lead to an already
        // watched folder are skipped.
        if (!id || seen.contains(*id) || !QFileInfo(d).isDir())
            continue;
        seen << *id;
        addWatch(QDir::toNativeSeparators(d));
    }
}

void FileSentinel::addWatch(const QString& dir)
{
    auto w = std::make_unique<Watch>();
    w->dir = dir;
    w->dirHandle = ::CreateFileW(reinterpret_cast<const wchar_t*>(dir.utf16()), FILE_LIST_DIRECTORY,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    // On any failure the unique_ptr destroys the Watch, closing what was opened, and nothing is
    // added.
    if (w->dirHandle == INVALID_HANDLE_VALUE)
        return;
    // The event is manual-reset and starts unsignalled, so it stays signalled until arm resets it.
    w->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!w->event || !w->arm())
        return;
    // The lambda keeps a raw pointer. The Watch's heap address stays fixed while m_watches owns
    // it, and its notifier is destroyed before it.
    Watch* raw = w.get();
    w->notifier = std::make_unique<QWinEventNotifier>(w->event);
    connect(w->notifier.get(), &QWinEventNotifier::activated, this, [this, raw] { drain(*raw); });
    m_watches.push_back(std::move(w));
}

void FileSentinel::drain(Watch& w)
{
    DWORD got = 0;
    // The call does not wait, since the event already fired. A count of zero means the buffer
    // overflowed, and that moment's names are lost.
    if (::GetOverlappedResult(w.dirHandle, &w.overlapped, &got, FALSE) && got > 0) {
        const char* p = w.buffer;
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(p);
            // Deletions and old rename names are ignored; only content that now exists under a
            // name is of interest.
            if (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED
                || info->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                // FileNameLength is in bytes, not characters, and the name is not null-terminated.
                const QString rel = QString::fromWCharArray(info->FileName, info->FileNameLength / sizeof(wchar_t));
                // A set collapses repeated changes to one file into one check.
                m_pending.insert(w.dir + QLatin1Char('\\') + rel);
            }
            if (info->NextEntryOffset == 0)
                break;
            p += info->NextEntryOffset;
        }
    }
    // Re-arming comes after the buffer is parsed, because the new read reuses that buffer.
    w.arm();
    if (!m_pending.isEmpty() && !m_settle.isActive())
        m_settle.start();
}

void FileSentinel::judgePending()
{
    // The exchange empties m_pending, so changes arriving later start a new batch.
    const QSet<QString> pending = std::exchange(m_pending, {});
    for (const QString& path : pending) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
            continue;
        // Only the first 64 KiB are read. Files under 1 KiB never look encrypted (see
        // looksEncrypted).
        if (!looksEncrypted(file.read(64 * 1024)))
            continue;
        // Only files that look encrypted enter the window. With the default 20 and 10,000 ms, the
        // 20th such file within ten seconds raises the finding.
        if (!m_window.add(m_clock.elapsed(), path))
            continue;
        const QStringList files = m_window.lastBurst();
        WinFinding f;
        f.source = Source::files;
        f.severity = Severity::critical;
        f.rule = QStringLiteral("ransomware-burst");
        f.title = QStringLiteral("Ransomware burst");
        f.summary = QStringLiteral("%1 files were rewritten with encrypted-looking content within the window")
                        .arg(files.size());
        // The folder named is that of the file that completed the burst, although the burst's
        // files may span several watched folders.
        f.path = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        f.extra << QStringLiteral("Folder: ") + f.path;
        // At most the first five files of the burst are listed, oldest first.
        for (qsizetype i = 0; i < std::min<qsizetype>(files.size(), 5); ++i)
            f.extra << QStringLiteral("File: ") + files[i];
        f.mitre = mitreLine(QStringLiteral("T1486"), QStringLiteral("Data Encrypted for Impact"), 9.6);
        Q_EMIT finding(f);
    }
}

} // namespace tarnwick::win
