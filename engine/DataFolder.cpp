// SPDX-License-Identifier: MIT
#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

QByteArray enc(const QString& s)
{
    return QFile::encodeName(s);
}

// Loops over short writes and retries EINTR; any other error returns false with errno from write,
// and empty bytes succeed at once.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// A link is trusted when the principal who owns it is not weaker than the
// engine: root's links, or the engine's own user's when it is not root.
bool trustedLink(int dirFd, const char* name)
{
    struct stat st{};
    // AT_SYMLINK_NOFOLLOW makes fstatat describe the link itself, so the owner checked is the
    // link's, not its target's; anything that is not a link gives false.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return false;
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

} // namespace

std::optional<ServedUser> systemAccount(uid_t uid)
{
    struct passwd pw{};
    struct passwd* result = nullptr;
    char buf[4096];
    // A user that does not exist and a passwd entry too large for the buffer both give nullopt.
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &result) != 0 || !result)
        return std::nullopt;
    return ServedUser{pw.pw_uid, pw.pw_gid, QFile::decodeName(pw.pw_dir)};
}

std::optional<ServedUser> pkexecUser(const EnvFn& env, const AccountFn& account)
{
    const auto text = env("PKEXEC_UID");
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qulonglong uid = text->toULongLong(&ok);
    // Text that is not a number, or above 0xFFFFFFFE, is refused instead of being cut down by the
    // uid_t cast.
    if (!ok || uid > 0xFFFFFFFEull)
        return std::nullopt;
    return account(uid_t(uid));
}

// A served user's home wins over every variable; then ProgramData, LOCALAPPDATA, an absolute
// XDG_DATA_HOME, HOME, and Qt's home path. With nothing served, ProgramData and LOCALAPPDATA unset
// and XDG_DATA_HOME "/x", the result is "/x/Tarnwick".
QString resolveDataDir(const EnvFn& env, const std::optional<ServedUser>& served)
{
    const QString name = QStringLiteral("/Tarnwick");
    if (served)
        return QDir::cleanPath(served->home + QStringLiteral("/.local/share")) + name;
    // An unset variable and an empty one are treated alike.
    auto nonEmpty = [&](const char* var) { return env(var).value_or(QString()); };
    if (QString v = nonEmpty("ProgramData"); !v.isEmpty())
        return v + name;
    if (QString v = nonEmpty("LOCALAPPDATA"); !v.isEmpty())
        return v + name;
    // A relative XDG_DATA_HOME is invalid and ignored.
    if (QString v = nonEmpty("XDG_DATA_HOME"); v.startsWith(QLatin1Char('/')))
        return v + name;
    QString home = nonEmpty("HOME");
    if (home.isEmpty())
        home = QDir::homePath();
    return home + QStringLiteral("/.local/share") + name;
}

DataFolder::~DataFolder()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<DataFolder> DataFolder::open(const QString& path, std::optional<ServedUser> owner,
                                             QString* error)
{
    auto fail = [&](const QString& why) -> std::unique_ptr<DataFolder> {
        if (error)
            *error = QStringLiteral("cannot use the data folder %1: %2").arg(path, why);
        return nullptr;
    };
    // cleanPath folds ".", ".." and doubled slashes before the absolute check, so the walk below
    // sees only plain names.
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("not an absolute path"));

    const bool root = ::geteuid() == 0;
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The path is walked one name at a time from "/", each name resolved against the folder
    // already held.
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));

    bool createdLast = false;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray comp = enc(parts[i]);
        const bool last = i + 1 == parts.size();
        // O_NOFOLLOW refuses a link at each step; a link is followed again only if it is not the
        // last name and is owned by root or the engine's user, so the final name must be a real
        // folder.
        int next = ::openat(fd, comp.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && !last && trustedLink(fd, comp.constData()))
            next = ::openat(fd, comp.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is accepted when another process made the folder between the failed open and
            // mkdirat; the open after it still refuses a link.
            if (::mkdirat(fd, comp.constData(), 0700) != 0 && errno != EEXIST) {
                const int e = errno;
                ::close(fd);
                return fail(QString::fromLocal8Bit(std::strerror(e)));
            }
            next = ::openat(fd, comp.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A root engine creating folders in a user's home gives them to
            // that user, or the user could no longer manage their own tree.
            if (next >= 0 && root && owner)
                (void)::fchown(next, owner->uid, owner->gid);
            // Set only when the final name was made here; it lets the root engine hand that folder
            // to its owner below.
            createdLast = last;
        }
        if (next < 0) {
            const int e = errno;
            ::close(fd);
            return fail(e == ELOOP || e == ENOTDIR
                            ? QStringLiteral("%1 is a symbolic link or not a folder").arg(parts[i])
                            : QString::fromLocal8Bit(std::strerror(e)));
        }
        ::close(fd);
        // The previous descriptor is closed at each step, so exactly one stays open after the loop
        // and becomes m_fd, closed by the destructor.
        fd = next;
    }

    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    std::unique_ptr<DataFolder> folder(new DataFolder);
    folder->m_path = clean;
    folder->m_fd = fd;
    // Without a served user, whoever owns the folder now owns what adopt gives away later.
    if (owner) {
        folder->m_uid = owner->uid;
        folder->m_gid = owner->gid;
    } else {
        folder->m_uid = st.st_uid;
        folder->m_gid = st.st_gid;
    }
    // Root only hands over a folder it just made or one opened for a served user, and only when
    // the uid differs. After that, the group and others write bits are cleared while the special
    // bits and the rest stay: 0777 and 0775 both become 0755.
    if (root && (createdLast || owner) && st.st_uid != folder->m_uid)
        (void)::fchown(fd, folder->m_uid, folder->m_gid);
    // Nobody else may plant files where a root engine writes.
    if ((st.st_mode & 022) != 0 && (st.st_uid == ::geteuid() || root))
        (void)::fchmod(fd, st.st_mode & 07755 & ~mode_t(022));
    return folder;
}

QString DataFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

void DataFolder::adopt(int fd) const
{
    // Only a root engine changes owners; a negative descriptor is ignored, so a failed open may be
    // passed straight in.
    if (fd >= 0 && ::geteuid() == 0)
        (void)::fchown(fd, m_uid, m_gid);
}

int DataFolder::openAppend(int dirFd, const QString& name) const
{
    const QByteArray n = enc(name);
    // At most two tries: one retry after losing a creation race or after removing a hard-linked
    // name; a second failure of either kind gives -1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool created = false;
        // O_NONBLOCK keeps open from waiting on a FIFO under this name; the regular-file check
        // below refuses whatever else opens.
        int fd = ::openat(dirFd, n.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(dirFd, n.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST)
                continue;
        }
        if (fd < 0)
            return -1;
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        if (st.st_nlink > 1) {
            // A hard link to a file elsewhere: write to a file of our own
            // instead of appending to whatever it points at.
            ::close(fd);
            if (::unlinkat(dirFd, n.constData(), 0) != 0)
                return -1;
            continue;
        }
        // Only a file this call created changes owner; an existing one keeps its own.
        if (created)
            adopt(fd);
        return fd;
    }
    return -1;
}

int DataFolder::createExclusive(int dirFd, const QString& name) const
{
    const QByteArray n = enc(name);
    // O_EXCL with O_NOFOLLOW fails on any existing name, link or not, so callers remove stale
    // names first.
    const int fd = ::openat(dirFd, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        adopt(fd);
    return fd;
}

bool DataFolder::writeAtomic(int dirFd, const QString& name, const QByteArray& bytes) const
{
    // The pid keeps two processes apart: "stats.json" written by pid 42 goes through
    // ".stats.json.42.tmp".
    const QString tmpName = QStringLiteral(".%1.%2.tmp").arg(name).arg(::getpid());
    const QByteArray tmp = enc(tmpName);
    ::unlinkat(dirFd, tmp.constData(), 0);
    // A leftover of this pid was removed just above, since createExclusive refuses an existing
    // name.
    const int fd = createExclusive(dirFd, tmpName);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, bytes);
    ::close(fd);
    // renameat swaps the name in one step, so readers get the old bytes or the new ones; on any
    // failure the temporary goes and the target is untouched.
    if (!ok || ::renameat(dirFd, tmp.constData(), dirFd, enc(name).constData()) != 0) {
        ::unlinkat(dirFd, tmp.constData(), 0);
        return false;
    }
    return true;
}

int DataFolder::openSubdir(const QString& name) const
{
    const QByteArray n = enc(name);
    int fd = ::openat(m_fd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a folder made here is adopted; an existing one keeps its owner, and a failed reopen
    // gives -1.
    if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(m_fd, n.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(m_fd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        adopt(fd);
    }
    return fd;
}

bool DataFolder::lock(QString* holder)
{
    const QByteArray n("Tarnwick.engine.lock");
    // No O_TRUNC, so a busy lock still shows the holder's pid text to read below.
    int fd = ::openat(m_fd, n.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // LOCK_NB returns at once when another open file holds the lock; up to 31 bytes of the file,
    // trimmed, become `holder`, empty when the file is empty.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (holder) {
            char buf[32] = {};
            const ssize_t r = ::pread(fd, buf, sizeof buf - 1, 0);
            *holder = r > 0 ? QString::fromLatin1(buf, int(r)).trimmed() : QString();
        }
        ::close(fd);
        return false;
    }
    adopt(fd);
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    // Truncated first, so a shorter pid leaves no old digits behind: "12345\n" becomes "987\n",
    // not "987\n5\n".
    if (::ftruncate(fd, 0) == 0)
        (void)::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    // The lock lasts while m_lockFd stays open; the destructor's close lets it go.
    m_lockFd = fd;
    return true;
}

} // namespace tarnwick::engine
