// SPDX-License-Identifier: MIT
// The file operations on Windows, and the host kind.
#include "PlatformFiles.h"

#include "OsKind.h"

#include <QFileInfo>
#include <QSaveFile>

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
    file.setFileName(path);
    return file.open(mode);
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

bool replaceFile(const QString& path, const QByteArray& bytes)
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

} // namespace platformfiles
} // namespace tarnwick
