// SPDX-License-Identifier: MIT
// Following the alert log on POSIX systems.
#include "FollowSystem.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::cli::followsys {

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
    g_stop = 1;
}

std::optional<FileId> idOfStat(const struct stat& st)
{
    return FileId{quint64(st.st_dev), quint64(st.st_ino)};
}

} // namespace

bool openShared(QFile& file, const QString& path)
{
    // Non-blocking, so a FIFO planted under the log's name cannot hang us.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

std::optional<FileId> idOf(QFile& file)
{
    struct stat st{};
    if (file.handle() < 0 || ::fstat(file.handle(), &st) != 0)
        return std::nullopt;
    return idOfStat(st);
}

std::optional<FileId> idOf(const QString& path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return idOfStat(st);
}

void catchStopSignals()
{
    struct sigaction stop{};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0; // no SA_RESTART: a blocked write or wait returns at once
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);
    // A closed pipe shows as EPIPE on the write instead.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested()
{
    return g_stop != 0;
}

Written writeOut(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (g_stop)
                return Written::readerGone;
            continue;
        }
        return (n < 0 && errno == EPIPE) ? Written::readerGone : Written::failed;
    }
    return Written::ok;
}

bool waitForNextLook(int ms)
{
    // Waiting on standard output with no events asked still reports a pipe
    // whose reader closed it, so `| head -n 1` ends the follow at once.
    pollfd p{STDOUT_FILENO, 0, 0};
    const int n = ::poll(&p, 1, ms);
    return !(n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)));
}

} // namespace tarnwick::cli::followsys
