// SPDX-License-Identifier: MIT
#include "rules/files/RuleFolders.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Cap on one rule file's size in bytes (1 MiB); readAll and loadRuleFile both refuse a larger file
// whole rather than parse the first part of it.
constexpr qint64 kFileCap = 1024 * 1024;
// Subfolder levels allowed below a configured folder: loadFolder starts at depth 0, so a folder
// met at depth 4 is refused as too deep and its contents are never listed.
constexpr int kMaxDepth = 4;

// Owns one descriptor and closes it on destruction; it is move-only so each descriptor is closed
// once, and a moved-from Fd holds -1.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    // Closes the descriptor already held before taking the other's, so openCheckedFolder can step
    // from folder to folder with `cur = std::move(next)` without leaking the previous one.
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = std::exchange(o.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Reads errno as it stands, so callers build their message straight after the failing call, before
// anything else can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// For uid 1000 and mode 040757 this gives "owner uid 1000, mode 0757": only the permission bits
// (07777) are shown, as four octal digits padded with zeros.
QString modeText(const struct stat& st)
{
    return QStringLiteral("owner uid %1, mode %2").arg(st.st_uid).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// Why someone other than root or `owner` could change the folder `st`
// ("" when no one can). `above`: a folder on the way, where the sticky bit
// keeps others from moving what is not theirs.
QString folderProblem(const struct stat& st, uid_t owner, bool above)
{
    if (st.st_uid != 0 && st.st_uid != owner)
        return QStringLiteral("is owned by another user (%1)").arg(modeText(st));
    // 0022 are the group and other write bits. /tmp at mode 1777 passes as a folder on the way
    // (above, sticky), but the same mode on the final folder is refused.
    if ((st.st_mode & 0022) && !(above && (st.st_mode & S_ISVTX)))
        return QStringLiteral("can be written by other users (%1)").arg(modeText(st));
    return {};
}

// Opens `path` folder by folder without following links, checking each on
// the way; invalid with `why` set when a check fails.
Fd openCheckedFolder(const QString& path, uid_t owner, QString* why, bool* missing)
{
    *missing = false;
    // The walk below starts at "/", so a relative path has nothing to be resolved against and is
    // refused.
    if (!path.startsWith(QLatin1Char('/'))) {
        *why = QStringLiteral("is not an absolute path");
        return Fd();
    }
    // Each step opens the next name relative to the descriptor just checked, so renaming or
    // swapping an already checked folder cannot redirect the walk to another one.
    Fd cur(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString walked;
    // Runs parts.size()+1 times: for "/etc/x/rules" it checks "/", "/etc" and "/etc/x" as folders
    // on the way, then "/etc/x/rules" itself with above false, and stops.
    for (qsizetype i = 0; i <= parts.size(); ++i) {
        struct stat st{};
        if (!cur.valid() || ::fstat(cur.get(), &st) != 0) {
            *why = QStringLiteral("cannot be opened: %1").arg(errnoText());
            return Fd();
        }
        const bool last = i == parts.size();
        if (const QString p = folderProblem(st, owner, !last); !p.isEmpty()) {
            *why = last ? p : QStringLiteral("lies in %1, which %2").arg(walked.isEmpty() ? QStringLiteral("/") : walked, p);
            return Fd();
        }
        if (last)
            break;
        walked += QLatin1Char('/') + parts[i];
        const QByteArray name = QFile::encodeName(parts[i]);
        // O_NOFOLLOW makes a link as a component fail with ELOOP and a file gives ENOTDIR; both
        // are reported as reached through a link or a file.
        Fd next(::openat(cur.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Only a missing component sets `missing`, leaving `why` empty; the caller skips such
            // a folder without any refusal.
            if (errno == ENOENT) {
                *missing = true;
                return Fd();
            }
            *why = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("is reached through a link or a file (%1)").arg(walked)
                                                      : QStringLiteral("cannot be opened: %1").arg(errnoText());
            return Fd();
        }
        cur = std::move(next);
    }
    return cur;
}

// Reads to end of file, retrying on EINTR; gives nullopt on a read error or as soon as more than
// kFileCap bytes are held, so memory stays near the cap plus one buffer.
std::optional<QByteArray> readAll(int fd)
{
    QByteArray out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, n);
        if (out.size() > kFileCap)
            return std::nullopt;
    }
}

// Names with a leading dot are skipped even when they end in ".yml" or ".yaml".
bool isRuleFileName(const QString& name)
{
    return !name.startsWith(QLatin1Char('.')) && (name.endsWith(QLatin1String(".yml")) || name.endsWith(QLatin1String(".yaml")));
}

void loadFolder(int dirFd, const QString& path, uid_t owner, int depth, RuleFolderLoad* out)
{
    // fdopendir takes over the descriptor it gets and closedir closes it, so listing uses a
    // duplicate and dirFd stays open for the fstatat and openat calls below.
    const int listFd = ::dup(dirFd);
    DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!d) {
        if (listFd >= 0)
            ::close(listFd);
        out->refusals.append({path, -1, QStringLiteral("cannot be listed: %1").arg(errnoText())});
        return;
    }
    QStringList names;
    while (dirent* e = ::readdir(d)) {
        const QString n = QFile::decodeName(e->d_name);
        if (n != QLatin1String(".") && n != QLatin1String(".."))
            names << n;
    }
    ::closedir(d);
    // readdir returns names in no fixed order; sorting makes the load order, files and subfolders
    // interleaved by name, the same on every run.
    std::sort(names.begin(), names.end());
    for (const QString& n : std::as_const(names)) {
        const QByteArray raw = QFile::encodeName(n);
        const QString full = path + QLatin1Char('/') + n;
        struct stat st{};
        // An entry that vanished or cannot be stat'd is skipped without an error.
        // AT_SYMLINK_NOFOLLOW stats a link to a folder as a link, so it is never descended into
        // and meets the file checks below instead.
        if (::fstatat(dirFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (n.startsWith(QLatin1Char('.')))
                continue;
            if (depth >= kMaxDepth) {
                out->refusals.append({full, -1, QStringLiteral("lies too deep; rule folders go %1 levels down").arg(kMaxDepth)});
                continue;
            }
            // The subfolder is checked again on the descriptor actually opened, not on the fstatat
            // result, so the folder checked is the one listed; above is false, so a sticky bit
            // does not excuse a writable subfolder.
            Fd sub(::openat(dirFd, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat sst{};
            if (!sub.valid() || ::fstat(sub.get(), &sst) != 0)
                continue;
            if (const QString p = folderProblem(sst, owner, false); !p.isEmpty()) {
                out->refusals.append({full, -1, QStringLiteral("folder %1: its rules are not loaded").arg(p)});
                continue;
            }
            loadFolder(sub.get(), full, owner, depth + 1, out);
            continue;
        }
        if (!isRuleFileName(n))
            continue;
        // O_NONBLOCK keeps open from blocking on a FIFO named like a rule file, which S_ISREG then
        // refuses; O_NOFOLLOW makes a link fail with ELOOP.
        Fd f(::openat(dirFd, raw.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat fst{};
        if (!f.valid() || ::fstat(f.get(), &fst) != 0) {
            out->refusals.append({full, -1, errno == ELOOP ? QStringLiteral("is a link; rule files are read only as regular files")
                                                           : QStringLiteral("cannot be opened: %1").arg(errnoText())});
            continue;
        }
        if (!S_ISREG(fst.st_mode)) {
            out->refusals.append({full, -1, QStringLiteral("is no regular file")});
            continue;
        }
        // Same owner and write rules as for a folder, with no sticky-bit exception.
        if (fst.st_uid != 0 && fst.st_uid != owner) {
            out->refusals.append({full, -1, QStringLiteral("is owned by another user (%1): not loaded").arg(modeText(fst))});
            continue;
        }
        if (fst.st_mode & 0022) {
            out->refusals.append({full, -1, QStringLiteral("can be written by other users (%1): not loaded").arg(modeText(fst))});
            continue;
        }
        // Reads from the descriptor whose owner and mode were just checked, so the bytes parsed
        // belong to that file.
        const auto bytes = readAll(f.get());
        if (!bytes) {
            out->refusals.append({full, -1, QStringLiteral("cannot be read whole (at most %1 bytes)").arg(kFileCap)});
            continue;
        }
        // readFiles names each file that reached the parser, including one whose parse produced
        // errors.
        out->readFiles << full;
        out->files << parseRuleFile(*bytes, full);
    }
}

} // namespace

RuleFolderLoad loadRuleFolders(const QStringList& folders, uid_t owner)
{
    RuleFolderLoad out;
    for (const QString& folder : folders) {
        QString why;
        bool missing = false;
        const Fd dir = openCheckedFolder(folder, owner, &why, &missing);
        if (missing)
            continue;
        if (!dir.valid()) {
            out.refusals.append({folder, -1, QStringLiteral("rule folder %1: its rules are not loaded").arg(why)});
            continue;
        }
        // Trailing slashes are dropped only from the path used in messages, so "/etc/r/" gives
        // "/etc/r/a.yml"; a lone "/" is kept.
        QString path = folder;
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        loadFolder(dir.get(), path, owner, 0, &out);
    }
    return out;
}

// Opens the path through QFile, following links and checking neither owner nor mode; only the size
// cap is shared with loadRuleFolders.
RuleFileContent loadRuleFile(const QString& path)
{
    RuleFileContent out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.errors.append({path, -1, f.errorString()});
        return out;
    }
    // Asking for one byte over the cap tells a file of exactly kFileCap bytes, which is accepted,
    // from a larger one, which is refused.
    const QByteArray bytes = f.read(kFileCap + 1);
    if (bytes.size() > kFileCap) {
        out.errors.append({path, -1, QStringLiteral("larger than %1 bytes").arg(kFileCap)});
        return out;
    }
    return parseRuleFile(bytes, path);
}

} // namespace tarnwick::engine
