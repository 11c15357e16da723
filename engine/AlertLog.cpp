// SPDX-License-Identifier: MIT
#include "AlertLog.h"

#include "DataFolder.h"
#include "EngineRecords.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

AlertLog::AlertLog(const DataFolder& folder, qint64 maxBytes, int keep)
    : m_folder(folder), m_maxBytes(maxBytes), m_keep(keep)
{
}

void AlertLog::rotate()
{
    const int dir = m_folder.fd();
    auto name = [](int i) {
        return QFile::encodeName(i == 0 ? fileName() : fileName() + QLatin1Char('.') + QString::number(i));
    };
    // renameat works on the names themselves, never through a link.
    ::unlinkat(dir, name(m_keep).constData(), 0);
    for (int i = m_keep - 1; i >= 0; --i)
        ::renameat(dir, name(i).constData(), dir, name(i + 1).constData());
}

bool AlertLog::append(const Alert& alert)
{
    const QByteArray line = alertLogLine(alert);
    int fd = m_folder.openAppend(m_folder.fd(), fileName());
    if (fd < 0)
        return false;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size + line.size() > m_maxBytes) {
        ::close(fd);
        rotate();
        fd = m_folder.openAppend(m_folder.fd(), fileName());
        if (fd < 0)
            return false;
    }
    // One write of one whole line: O_APPEND makes it land at the end in one
    // piece, even after the panel has emptied the file.
    ssize_t n;
    do {
        n = ::write(fd, line.constData(), size_t(line.size()));
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == line.size();
}

} // namespace tarnwick::engine
