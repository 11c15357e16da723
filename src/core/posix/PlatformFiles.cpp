// SPDX-License-Identifier: MIT
// The file operations on POSIX systems, and the host kind.
#include "PlatformFiles.h"

#include "OsKind.h"
#include "posix/FilesAt.h"

#include <QFileInfo>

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
    // panel write wherever it points. replaceFileAt renames a file beside
    // the name over it, which replaces a link (or a FIFO) rather than
    // writing through it.
    const QFileInfo target(path);
    const int dir = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const QByteArray name = QFile::encodeName(target.fileName());
    // An existing file keeps its permission bits, looked up on the name
    // itself (a link planted there lends none); a new one is readable by
    // all, like a file the folder's owner writes with the usual umask.
    struct stat st {};
    const bool existing = ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    NewFileAttrs attrs;
    attrs.mode = existing ? (st.st_mode & 0777) : 0644;
    const bool ok = replaceFileAt(dir, name, bytes, attrs);
    ::close(dir);
    return ok;
}

} // namespace platformfiles
} // namespace tarnwick
