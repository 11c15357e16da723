// SPDX-License-Identifier: MIT
#include "LogFollower.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

constexpr qsizetype kGuardBytes = 64;
constexpr qsizetype kChunk = 64 * 1024;
// A longer line is no finding the engine wrote; it is skipped whole.
constexpr qsizetype kMaxLineBytes = 1024 * 1024;

QByteArray readAt(int fd, qint64 offset, qsizetype size)
{
    QByteArray buf(size, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buf.data() + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    buf.truncate(done);
    return buf;
}

} // namespace

LogFollower::LogFollower(QString path) : m_path(std::move(path)) {}

LogFollower::~LogFollower()
{
    close();
}

bool LogFollower::open()
{
    close();
    // Non-blocking, so a FIFO planted under the log's name cannot hang us.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_offset = 0;
    m_guard.clear();
    m_line.clear();
    m_skipLf = false;
    m_tooLong = false;
    return true;
}

void LogFollower::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QList<Alert> LogFollower::start()
{
    if (!open())
        return {};
    struct stat st{};
    if (::fstat(m_fd, &st) != 0)
        return {};
    const qint64 size = st.st_size;
    // The tail ends after the last whole line; a line still being written
    // is completed by the following.
    const qint64 from = std::max<qint64>(0, size - kChunk);
    const QByteArray last = readAt(m_fd, from, qsizetype(size - from));
    qsizetype cut = last.size();
    while (cut > 0 && last[cut - 1] != '\n' && last[cut - 1] != '\r')
        --cut;
    const qint64 end = (cut > 0 || from == 0) ? from + cut : size;

    QFile file;
    QList<Alert> alerts;
    if (file.open(m_fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        alerts = readAlerts(file, end);
    m_offset = end;
    m_guard = readAt(m_fd, std::max<qint64>(0, end - kGuardBytes), qsizetype(std::min<qint64>(end, kGuardBytes)));
    m_skipLf = !m_guard.isEmpty() && m_guard.back() == '\r';
    return alerts;
}

bool LogFollower::rewritten(qint64 size) const
{
    if (size < m_offset)
        return true;
    // Emptied and filled again past the old length between two looks: the
    // bytes before the old position are no longer the ones read.
    return !m_guard.isEmpty() && readAt(m_fd, m_offset - m_guard.size(), m_guard.size()) != m_guard;
}

void LogFollower::readNew(QList<Alert>& out)
{
    struct stat st{};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return;
    const qint64 size = st.st_size;
    if (rewritten(size)) {
        m_offset = 0;
        m_guard.clear();
        m_line.clear();
        m_skipLf = false;
        m_tooLong = false;
    }
    while (m_offset < size) {
        const QByteArray chunk = readAt(m_fd, m_offset, qsizetype(std::min<qint64>(kChunk, size - m_offset)));
        if (chunk.isEmpty())
            break;
        m_offset += chunk.size();
        m_guard = (m_guard + chunk).right(kGuardBytes);
        take(chunk.constData(), chunk.size(), out);
    }
}

void LogFollower::take(const char* data, qsizetype size, QList<Alert>& out)
{
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (m_skipLf) {
            m_skipLf = false;
            if (c == '\n')
                continue;
        }
        if (c == '\n' || c == '\r') {
            emitLine(out);
            m_skipLf = c == '\r';
            continue;
        }
        if (m_tooLong)
            continue;
        if (m_line.size() >= kMaxLineBytes) {
            m_line.clear();
            m_tooLong = true;
            continue;
        }
        m_line += c;
    }
}

void LogFollower::emitLine(QList<Alert>& out)
{
    if (!m_tooLong) {
        if (auto alert = Alert::tryParse(std::string_view(m_line.constData(), size_t(m_line.size()))))
            out.append(std::move(*alert));
    }
    m_line.clear();
    m_tooLong = false;
}

QList<Alert> LogFollower::poll()
{
    QList<Alert> out;
    if (m_fd < 0) {
        if (open())
            readNew(out);
        return out;
    }
    readNew(out);
    struct stat st{};
    const bool replaced = ::stat(QFile::encodeName(m_path).constData(), &st) != 0 || st.st_dev != m_dev
                       || st.st_ino != m_ino;
    if (replaced) {
        // Rotated: finish the old file (its last line is whole: the engine
        // rotates between two lines), then start on the new one.
        readNew(out);
        close();
        if (open())
            readNew(out);
    }
    return out;
}

} // namespace tarnwick::cli
