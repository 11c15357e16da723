// SPDX-License-Identifier: MIT
// The file operations on POSIX systems, and the host kind.
#include "PlatformFiles.h"

#include "OsKind.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

OsKind hostOs()
{
    return OsKind::Posix;
}

namespace platformfiles {

bool openRegularFile(QFile& file, const QString& path, QIODevice::OpenMode mode)
{
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait
    // forever. The type is then checked on the descriptor itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || !file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool openRegularFileNoFollow(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool createNewFile(QFile& file, const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool syncFile(QFile& file)
{
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool replaceFile(const QString& path, const QByteArray& bytes)
{
    // Not QSaveFile: it follows a symbolic link at `path` and replaces the
    // link's target, so a link planted in the data folder would have the
    // panel write wherever it points. The temporary file lies beside the
    // name itself and is renamed over it, which replaces a link (or a FIFO)
    // rather than writing through it.
    const QFileInfo target(path);
    QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temp.open())
        return false;
    // An existing file keeps its permission bits, looked up on the name
    // itself (a link planted there lends none); a new one is readable by
    // all, like a file the folder's owner writes with the usual umask.
    struct stat st {};
    const bool existing = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
    const mode_t mode = existing ? (st.st_mode & 0777) : 0644;
    if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fchmod(temp.handle(), mode) != 0
        || ::fsync(temp.handle()) != 0)
        return false; // the temporary file is removed; the old file stays whole
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    temp.setAutoRemove(false);
    // The rename lives in the folder: synced too, or a crash may bring back
    // the old name (or neither).
    const int dir = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

} // namespace platformfiles
} // namespace tarnwick
