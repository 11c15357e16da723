// SPDX-License-Identifier: MIT
#include "ProcTable.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::proc {

namespace {

// The kernel keeps a process name of at most this many bytes.
constexpr qsizetype kCommLimit = 15;

QByteArray readSmallFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::array<char, 1024> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    ::close(fd);
    return n > 0 ? QByteArray(buffer.data(), n) : QByteArray();
}

std::optional<ProcessEntry> matchProcess(pid_t pid, const QByteArray& wanted)
{
    const QByteArray base = "/proc/" + QByteArray::number(pid);
    // "pid (comm) S ...": the name may itself hold ") ", so the last one ends it.
    const QByteArray stat = readSmallFile(base + "/stat");
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= stat.size())
        return std::nullopt;
    if (stat.mid(open + 1, close - open - 1) != wanted.left(kCommLimit))
        return std::nullopt;
    const char state = stat.at(close + 2);
    if (state == 'Z' || state == 'X' || state == 'x')
        return std::nullopt;

    // A longer name cut to the same 15 bytes is another program; the link
    // of another user's process may be unreadable, and then the name decides.
    std::array<char, 4096> link{};
    const ssize_t n = ::readlink((base + "/exe").constData(), link.data(), link.size() - 1);
    if (n > 0) {
        QByteArray exe(link.data(), n);
        if (exe.endsWith(" (deleted)"))
            exe.chop(10);
        if (exe.mid(exe.lastIndexOf('/') + 1) != wanted)
            return std::nullopt;
    }

    struct stat info {};
    if (::stat(base.constData(), &info) != 0)
        return std::nullopt;
    return ProcessEntry{pid, info.st_uid};
}

} // namespace

QList<ProcessEntry> findByName(const QString& name)
{
    QList<ProcessEntry> found;
    const QByteArray wanted = name.toUtf8();
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (const auto match = matchProcess(static_cast<pid_t>(pid), wanted))
            found.append(*match);
    }
    ::closedir(dir);
    return found;
}

bool isLive(pid_t pid, const QString& name)
{
    return matchProcess(pid, name.toUtf8()).has_value();
}

} // namespace tarnwick::proc
