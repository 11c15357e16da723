// SPDX-License-Identifier: MIT
// The file operations on POSIX systems, and the host kind.
#include "PlatformFiles.h"

#include "OsKind.h"
#include "posix/FilesAt.h"

#include <QFileInfo>

#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

bool truncateRegularFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return ok;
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

namespace {

// Whether `uid` (with its groups) may write into the folder described by `st`.
bool mayWriteFolder(uid_t uid, const struct stat& st)
{
    if (uid == 0)
        return true;
    if (st.st_uid == uid)
        return (st.st_mode & 0300) == 0300;
    bool inGroup = false;
    if (const passwd* pw = ::getpwuid(uid)) {
        int n = 64;
        std::vector<gid_t> groups(static_cast<size_t>(n));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0 && n > 64) {
            groups.resize(size_t(n));
            if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0)
                n = 0;
        }
        for (int i = 0; i < n && i < int(groups.size()); ++i)
            inGroup = inGroup || groups[size_t(i)] == st.st_gid;
    }
    if (inGroup)
        return (st.st_mode & 0030) == 0030;
    return (st.st_mode & 0003) == 0003;
}

} // namespace

bool ownersMayWriteIn(const QStringList& paths, const QString& dir, const QString& name)
{
    struct stat folder{};
    if (::stat(QFile::encodeName(dir).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return false;
    struct stat there{};
    const bool exists = ::lstat(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), &there) == 0;
    const uid_t self = ::geteuid();
    for (const QString& p : paths) {
        struct stat st{};
        if (::lstat(QFile::encodeName(p).constData(), &st) != 0)
            return false;
        const uid_t owner = st.st_uid;
        if (owner == self)
            continue;
        if (!mayWriteFolder(owner, folder))
            return false;
        // A sticky folder keeps each file to its owner and the folder's.
        if ((folder.st_mode & S_ISVTX) && exists && there.st_uid != owner && folder.st_uid != owner)
            return false;
    }
    return true;
}

} // namespace platformfiles
} // namespace tarnwick
