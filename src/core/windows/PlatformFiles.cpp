// SPDX-License-Identifier: MIT
// The file operations on Windows, and the host kind.
#include "PlatformFiles.h"

#include "OsKind.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace tarnwick {

OsKind hostOs()
{
    return OsKind::Windows;
}

namespace platformfiles {

bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    // The data folder holds no FIFOs on Windows; a folder or a missing file
    // is refused before the open.
    if (!QFileInfo(path).isFile())
        return false;
    if (mode != QIODevice::ReadOnly) {
        file.setFileName(path);
        return file.open(mode);
    }
    // A reader shares deletion too, so a writer that renames a new version
    // over the name (ours or the engine's) is never refused while we read.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                        GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return false;
    }
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return false;
    }
    return true;
}

bool openRegularFileNoFollow(QFile& file, const QString& path)
{
    if (QFileInfo(path).isSymLink())
        return false;
    return openRegularFile(file, path, QIODevice::ReadOnly);
}

bool createNewFile(QFile& file, const QString& path)
{
    // NewOnly fails on any existing name, a link included.
    file.setFileName(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool syncFile(QFile& file)
{
    return file.flush();
}

namespace {

bool replaceOnce(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes "<path>.XXXXXX" in the same folder, syncs it and
    // renames it over the target on commit; without the direct-write
    // fallback it never truncates the target in place.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    // Windows refuses to rename over a file that another program holds open
    // without sharing deletion (Qt's own readers, a virus scanner, an editor):
    // that lasts a moment, so the write is tried again for up to a second.
    QDeadlineTimer deadline(1000);
    while (!replaceOnce(path, bytes)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(25);
    }
    return true;
}

bool truncateRegularFile(const QString& path)
{
    // The name must still be a regular file.
    QFile file;
    if (!openRegularFile(file, path, QIODevice::WriteOnly | QIODevice::ExistingOnly))
        return false;
    return file.resize(0);
}

bool ownersMayWriteIn(const QStringList& paths, const QString& dir, const QString& name)
{
    Q_UNUSED(paths);
    Q_UNUSED(dir);
    Q_UNUSED(name);
    return true;
}

} // namespace platformfiles
} // namespace tarnwick
