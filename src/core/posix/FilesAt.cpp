// SPDX-License-Identifier: MIT
#include "posix/FilesAt.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platformfiles {

namespace {

// How many fresh temporary names are tried while each one collides with an existing entry
// (EEXIST).
constexpr int kNameAttempts = 16;

bool writeAll(int fd, const QByteArray& bytes)
{
    // Loops because write may take only part of the buffer; an interrupted call is simply retried.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write of zero bytes would loop forever, so it is reported as a full disk to leave
            // a meaningful errno.
            if (w == 0)
                errno = ENOSPC;
            return false;
        }
        done += w;
    }
    return true;
}

} // namespace

bool isTemporaryName(const QString& name)
{
    // Matches names such as ".state.tarnwick-4242-k3j9x.tmp", the form replaceFileAt builds.
    return name.startsWith(QLatin1Char('.')) && name.contains(QLatin1String(".tarnwick-"))
        && name.endsWith(QLatin1String(".tmp"));
}

bool replaceFileAt(int dirFd, const QByteArray& name, const QByteArray& bytes, const NewFileAttrs& attrs)
{
    // The name must be a single entry of dirFd; a slash or a dot name would reach another folder.
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
        errno = EINVAL;
        return false;
    }
    QByteArray tmp;
    int fd = -1;
    for (int i = 0; i < kNameAttempts && fd < 0; ++i) {
        // For name "state" and pid 4242 this gives ".state.tarnwick-4242-<random base 36>.tmp"
        // beside the target.
        tmp = '.' + name + ".tarnwick-" + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        fd = ::openat(dirFd, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name collision earns another try; any other open error ends the call with errno
        // as set.
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    // Ownership changes only as root and only when an id was given; an unset id becomes -1, which
    // fchown leaves unchanged.
    if (ok && ::geteuid() == 0 && (attrs.uid || attrs.gid))
        ok = ::fchown(fd, attrs.uid.value_or(uid_t(-1)), attrs.gid.value_or(gid_t(-1))) == 0;
    // Each step runs only if the ones before succeeded; fsync is skipped when the file need not be
    // durable.
    ok = ok && ::fchmod(fd, attrs.mode & 07777) == 0 && (!attrs.durable || ::fsync(fd) == 0);
    // errno is saved now because close, rename and unlink may overwrite it.
    int error = errno;
    // A close failure counts only when nothing failed earlier, so the first error is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(dirFd, tmp.constData(), dirFd, name.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(dirFd, tmp.constData(), 0);
        errno = error;
        return false;
    }
    // The rename itself lives in the folder: without this a crash may bring
    // back the old name, or neither.
    return !attrs.durable || ::fsync(dirFd) == 0;
}

} // namespace tarnwick::platformfiles
