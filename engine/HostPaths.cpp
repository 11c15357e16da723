// SPDX-License-Identifier: MIT
#include "HostPaths.h"

#include "ProcessInfo.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

// Trailing slashes of the root are dropped before joining: root "/mnt/x/" and "/home" give
// "/mnt/x/home"; an empty root or "/" returns the path unchanged.
QString underRoot(const QString& root, const QString& absPath)
{
    if (root.isEmpty() || root == QLatin1String("/"))
        return absPath;
    QString r = root;
    while (r.size() > 1 && r.endsWith(QLatin1Char('/')))
        r.chop(1);
    return r + absPath;
}

// Lists /root first, then each folder under /home in name order, hidden ones included; symbolic
// links are left out in both places.
QStringList userHomes(const QString& root)
{
    QStringList out;
    const QString rootHome = underRoot(root, QStringLiteral("/root"));
    if (QFileInfo(rootHome).isDir() && !QFileInfo(rootHome).isSymLink())
        out << rootHome;
    const QDir home(underRoot(root, QStringLiteral("/home")));
    for (const QFileInfo& fi : home.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (!fi.isSymLink())
            out << fi.absoluteFilePath();
    }
    return out;
}

bool pathWithin(const QString& path, const QString& base)
{
    if (path == base)
        return true;
    // The base gets a trailing slash so the match is by whole components: "/home/ab" is not within
    // "/home/a", while "/home/a/x" is.
    const QString b = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    return path.startsWith(b);
}

// Takes ownership of fd and closes it on every path. The size is checked before reading and again
// while reading, because the file can grow in between; more than cap bytes gives nullopt.
std::optional<QByteArray> readRegularFd(int fd, qint64 cap)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > cap) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, n);
        if (out.size() > cap)
            break;
    }
    ::close(fd);
    if (out.size() > cap)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 cap, bool* isLink)
{
    if (isLink)
        *isLink = false;
    const QByteArray p = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link in the last component fail with ELOOP, reported through
    // isLink; O_NONBLOCK keeps the open of a FIFO from waiting, and readRegularFd then rejects it.
    const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP && isLink)
            *isLink = true;
        return std::nullopt;
    }
    return readRegularFd(fd, cap);
}

QString linkTarget(const QString& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf - 1);
    // Empty when the path is not a link or cannot be read.
    return n > 0 ? QFile::decodeName(QByteArray(buf, int(n))) : QString();
}

bool isPackageManagerName(const QString& comm)
{
    // Matched against the process comm, which the kernel cuts to 15 characters, hence
    // "unattended-upgr".
    static const QStringList names = {
        QStringLiteral("dpkg"), QStringLiteral("dpkg-deb"), QStringLiteral("apt"), QStringLiteral("apt-get"),
        QStringLiteral("aptitude"), QStringLiteral("unattended-upgr"), QStringLiteral("packagekitd"),
        QStringLiteral("rpm"), QStringLiteral("dnf"), QStringLiteral("yum"), QStringLiteral("zypper"),
        QStringLiteral("pacman"), QStringLiteral("snapd"), QStringLiteral("flatpak")};
    return names.contains(comm);
}

bool packageManagerRunning()
{
    // Scans every process and stops at the first non-kernel one with a package manager's name.
    for (qint64 pid : listPids()) {
        const auto p = readProcessStat(pid);
        if (p && !p->kernelThread && isPackageManagerName(p->comm))
            return true;
    }
    return false;
}

bool hasPackageManagerAncestor(qint64 pid)
{
    qint64 cur = pid;
    // Checks the process itself and then up to 63 ancestors, stopping before pid 1; a failed read,
    // such as a process that has exited, gives false.
    for (int depth = 0; depth < 64 && cur > 1; ++depth) {
        const auto p = readProcessStat(cur);
        if (!p)
            return false;
        if (isPackageManagerName(p->comm))
            return true;
        cur = p->ppid;
    }
    return false;
}

// Shannon entropy in bits per byte, from 0 to 8: "abab" has two values at p = 0.5 each and gives
// 1.0.
double byteEntropy(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return 0.0;
    std::array<qint64, 256> counts{};
    for (char c : bytes)
        ++counts[static_cast<unsigned char>(c)];
    const double n = double(bytes.size());
    double h = 0.0;
    for (qint64 c : counts) {
        if (c > 0) {
            const double p = double(c) / n;
            h -= p * std::log2(p);
        }
    }
    return h;
}

bool looksEncrypted(const QByteArray& sample)
{
    if (sample.size() < 64)
        return false;
    // A random sample of n bytes cannot show more than log2(min(n, 256))
    // bits per byte, and shows a little less for small n because values
    // repeat. Text, code and object files stay far below 85 % of it.
    const double most = std::log2(std::min<double>(double(sample.size()), 256.0));
    return byteEntropy(sample) >= 0.85 * most;
}

} // namespace tarnwick::engine
