// SPDX-License-Identifier: MIT
#include "output/AlertLog.h"

#include "io/DataFolder.h"
#include "EngineRecords.h"
#include "io/UniqueFd.h"

#include <QFile>

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

AlertLog::AlertLog(const DataFolder& folder, qint64 maxBytes, int keep)
    : m_folder(folder), m_maxBytes(maxBytes), m_keep(keep)
{
}

bool AlertLog::rotate()
{
    const int dir = m_folder.fd();
    auto name = [](int i) {
        return QFile::encodeName(i == 0 ? fileName() : fileName() + QLatin1Char('.') + QString::number(i));
    };
    auto fail = [this](const QByteArray& what) {
        m_rotationProblem = QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    // renameat works on the names themselves, never through a link. A name
    // that is not there is no failure; anything else stops the rotation
    // where it is, so no older log is overwritten and the current one goes
    // on taking lines.
    if (::unlinkat(dir, name(m_keep).constData(), 0) != 0 && errno != ENOENT)
        return fail("cannot remove " + name(m_keep));
    for (int i = m_keep - 1; i >= 0; --i) {
        if (::renameat(dir, name(i).constData(), dir, name(i + 1).constData()) != 0 && errno != ENOENT)
            return fail("cannot rename " + name(i) + " to " + name(i + 1));
    }
    return true;
}

QString AlertLog::takeRotationProblem()
{
    return std::exchange(m_rotationProblem, QString());
}

bool AlertLog::append(const Alert& alert)
{
    const QByteArray line = alertLogLine(alert);
    m_error = 0;
    UniqueFd fd(m_folder.openAppend(m_folder.fd(), fileName()));
    if (!fd) {
        m_error = errno;
        return false;
    }
    struct stat st{};
    const bool stated = ::fstat(fd.get(), &st) == 0;
    if (stated)
        noteCut(st);
    if (stated && st.st_size > 0 && st.st_size + line.size() > m_maxBytes) {
        if (rotate()) {
            fd.reset(m_folder.openAppend(m_folder.fd(), fileName()));
            if (!fd) {
                m_error = errno;
                return false;
            }
        }
    }
    if (writeWholeLine(fd.get(), line)) {
        // Where this line ended, from the descriptor's own offset: the size
        // read now could already be another program's truncation.
        const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
        if (end >= 0 && ::fstat(fd.get(), &st) == 0)
            m_seen = {true, quint64(st.st_dev), quint64(st.st_ino), qint64(end)};
        return true;
    }
    m_error = errno ? errno : EIO;
    return false;
}

void AlertLog::noteCut(const struct stat& st)
{
    if (!m_seen.known || !S_ISREG(st.st_mode))
        return;
    if (quint64(st.st_dev) != m_seen.dev || quint64(st.st_ino) != m_seen.ino) {
        m_seen.known = false; // another file: the rotation's, or repair's business
        return;
    }
    if (qint64(st.st_size) < m_seen.end && m_emptied.isEmpty())
        m_emptied = QStringLiteral("The alert log was emptied or cut short by another program: it held %1 bytes and now "
                                   "holds %2.")
                        .arg(m_seen.end)
                        .arg(qint64(st.st_size));
    m_seen.end = qint64(st.st_size);
}

QString AlertLog::takeEmptied()
{
    struct stat st{};
    if (::fstatat(m_folder.fd(), QFile::encodeName(fileName()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        noteCut(st);
    return std::exchange(m_emptied, QString());
}

QString AlertLog::repair()
{
    const int dir = m_folder.fd();
    const QByteArray name = QFile::encodeName(fileName());
    struct stat st{};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (!S_ISREG(st.st_mode)) {
        const QByteArray aside = name + ".tampered-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        const bool moved = ::renameat(dir, name.constData(), dir, aside.constData()) == 0;
        const QString kind = S_ISLNK(st.st_mode) ? QStringLiteral("a symbolic link") : QStringLiteral("something other than a file");
        return moved ? QStringLiteral("The alert log had been replaced by %1; it was moved aside as %2 and a new log begun.")
                           .arg(kind, QFile::decodeName(aside))
                     : QStringLiteral("The alert log has been replaced by %1 that cannot be moved aside.").arg(kind);
    }
    const UniqueFd fd(::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0 || !(flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        return {};
    // Append-only lets lines in; immutable does not. Either way the
    // engine's own log was locked against it.
    const int cleared = flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
    const QString attr = (flags & FS_IMMUTABLE_FL) ? QStringLiteral("immutable") : QStringLiteral("append-only");
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &cleared) == 0)
        return QStringLiteral("The alert log had been made %1; the attribute was cleared.").arg(attr);
    return QStringLiteral("The alert log has been made %1 and the attribute cannot be cleared.").arg(attr);
}

bool AlertLog::writeWholeLine(int fd, const QByteArray& line)
{
    // One write of one whole line: O_APPEND makes it land at the end in one
    // piece, even after the panel has emptied the file.
    qsizetype done = 0;
    int error = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (done == line.size())
        return true;
    if (done > 0) {
        // A full disk or a file size limit cut the line short: take the
        // piece back out, or the next line would be glued to it and both
        // lost to a reader. Only while the file still ends where it did.
        struct stat st{};
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= done && ::fstat(fd, &st) == 0 && st.st_size == end)
            (void)::ftruncate(fd, end - done);
    }
    errno = error; // what stopped the line, not what the clean-up met
    return false;
}

} // namespace tarnwick::engine
