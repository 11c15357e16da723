// SPDX-License-Identifier: MIT
#include "io/DataFolder.h"

#include "io/ByteNames.h"
#include "io/SafeFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarnwick::engine {

namespace {

QByteArray enc(const QString& s)
{
    return QFile::encodeName(s);
}

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

} // namespace

std::optional<ServedUser> systemAccount(uid_t uid)
{
    // A lookup error, including a buffer too small for the entry, and an unknown uid both give
    // nullopt.
    struct passwd pw{};
    struct passwd* result = nullptr;
    char buf[4096];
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
    // Values above 32 bits would wrap in uid_t, and (uid_t)-1 means "leave unchanged" to chown
    // calls, so both are refused.
    if (!ok || uid > 0xFFFFFFFEull)
        return std::nullopt;
    return account(uid_t(uid));
}

QString servedHomeProblem(const ServedUser& user)
{
    if (!user.home.startsWith(QLatin1Char('/')))
        return QStringLiteral("the home folder \"%1\" is not an absolute path").arg(user.home);
    const UniqueFd home = safefiles::openFolder(user.home, safefiles::Links::trusted);
    struct stat st{};
    // Ownership is read from the opened descriptor, so it belongs to the folder that was actually
    // reached.
    if (!home || ::fstat(home.get(), &st) != 0)
        return QStringLiteral("the home folder %1 is missing or unusable").arg(user.home);
    if (st.st_uid != user.uid)
        return QStringLiteral("the home folder %1 is not the user's").arg(user.home);
    return {};
}

QString resolveDataDir(const EnvFn& env, const std::optional<ServedUser>& served)
{
    const QString name = QStringLiteral("/Tarnwick");
    // A served user's path ignores the environment entirely; cleanPath folds a trailing slash, so
    // "/home/ann/" gives "/home/ann/.local/share".
    if (served)
        return QDir::cleanPath(served->home + QStringLiteral("/.local/share")) + name;
    // An unset variable and an empty one both become an empty string, so an empty value falls
    // through to the next rule.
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
    // Dots and doubled slashes are folded before splitting: "/srv//x/../data" becomes "/srv/data",
    // and "/" leaves no parts.
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("not an absolute path"));
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return fail(QStringLiteral("not a folder of its own"));

    const bool root = ::geteuid() == 0;
    // prefix(0) is "/", and prefix(2) of ["srv", "data"] is "/srv/data".
    auto prefix = [&](qsizetype n) { return QLatin1Char('/') + QStringList(parts.mid(0, n)).join(QLatin1Char('/')); };
    // The deepest folder on the way that exists, reached without untrusted
    // links; what is missing below it is created.
    qsizetype have = parts.size() - 1;
    UniqueFd fd;
    // The search starts at the parent, so the last part always goes through makeFolderAt. For
    // "/srv/data/x" with only /srv present, "/srv/data" gives ENOENT, "/srv" opens, and "data" and
    // "x" are then made.
    for (; have >= 0; --have) {
        fd = safefiles::openFolder(prefix(have), safefiles::Links::trusted);
        if (fd)
            break;
        // Only a missing folder moves the search one level up; any other error ends it.
        if (errno != ENOENT) {
            const int e = errno;
            return fail(e == ELOOP || e == ENOTDIR
                            ? QStringLiteral("%1 leads through a symbolic link or is not a folder").arg(prefix(have))
                            : errnoText(e));
        }
    }
    // `have` ends at -1 when not even "/" could be opened.
    if (!fd)
        return fail(QStringLiteral("the file system root cannot be opened"));

    for (qsizetype i = have; i < parts.size(); ++i) {
        bool created = false;
        // Each part is opened or made relative to the descriptor of the one above it, so the path
        // is not looked up again by name.
        UniqueFd next = safefiles::makeFolderAt(fd.get(), enc(parts[i]), 0700, &created);
        if (!next) {
            const int e = errno;
            return fail(e == ELOOP || e == ENOTDIR ? QStringLiteral("%1 is a symbolic link or not a folder").arg(parts[i])
                                                   : errnoText(e));
        }
        // A root engine creating folders in a user's home gives them to
        // that user, or the user could no longer manage their own tree.
        // What it did not create keeps its owner and mode.
        if (created && root && owner)
            (void)::fchown(next.get(), owner->uid, owner->gid);
        fd = std::move(next);
    }

    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(errnoText(errno));
    std::unique_ptr<DataFolder> folder(new DataFolder);
    folder->m_path = clean;
    folder->m_fd = fd.release();
    // Without an owner, the folder's own owner is used: the existing owner, or the engine's user
    // for a folder it has just made.
    if (owner) {
        folder->m_uid = owner->uid;
        folder->m_gid = owner->gid;
    } else {
        folder->m_uid = st.st_uid;
        folder->m_gid = st.st_gid;
    }
    return folder;
}

QString DataFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

void DataFolder::adopt(int fd) const
{
    // Only root can give a file away; a failed chown leaves the file as it is.
    if (fd >= 0 && ::geteuid() == 0)
        (void)::fchown(fd, m_uid, m_gid);
}

int DataFolder::openAppend(int dirFd, const QString& name) const
{
    const QByteArray n = enc(name);
    // A second attempt covers two cases: another process creating the name between the two opens,
    // and the removal of a hard-linked name. After two failed attempts the result is -1.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool created = false;
        // An existing file is opened without O_CREAT, so it is never taken for one this call
        // created and is never handed over.
        UniqueFd fd = safefiles::openRegularAt(dirFd, n, O_WRONLY | O_APPEND);
        if (!fd && errno == ENOENT) {
            fd = safefiles::openRegularAt(dirFd, n, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600);
            created = fd.valid();
            // The name appeared after the first open missed it, so the next attempt opens that
            // file.
            if (!fd && errno == EEXIST)
                continue;
        }
        if (!fd)
            return -1;
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0)
            return -1;
        // removeIfSame receives the stat of what was opened, so a name that changed meanwhile is
        // not removed by mistake.
        if (st.st_nlink > 1) {
            // A hard link to a file elsewhere: write to a file of our own
            // instead of appending to whatever it points at.
            if (!safefiles::removeIfSame(dirFd, n, st))
                return -1;
            continue;
        }
        if (created)
            adopt(fd.get());
        return fd.release();
    }
    return -1;
}

int DataFolder::createExclusive(int dirFd, const QString& name, bool give) const
{
    const QByteArray n = enc(name);
    // O_EXCL with O_CREAT fails when anything, a link included, already holds the name.
    const int fd = ::openat(dirFd, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && give)
        adopt(fd);
    return fd;
}

bool DataFolder::writeAtomic(int dirFd, const QString& name, const QByteArray& bytes, bool durable) const
{
    safefiles::NewFile attrs;
    attrs.uid = m_uid;
    attrs.gid = m_gid;
    attrs.durable = durable;
    return safefiles::writeAtomicAt(dirFd, enc(name), bytes, attrs);
}

int DataFolder::openSubdir(const QString& name) const
{
    bool created = false;
    // Sub-folders are always made in the data folder itself, not in a caller's dirFd.
    UniqueFd fd = safefiles::makeFolderAt(m_fd, enc(name), 0700, &created);
    if (fd && created)
        adopt(fd.get());
    return fd.release();
}

namespace {

// Both kinds of lock on the lock file, so a probe of either kind sees the
// folder taken; both belong to the open file description, which a forked
// child shares.
bool lockFile(int fd)
{
    // A zeroed lock spans the whole file (l_start and l_len are 0), and F_OFD_SETLK needs l_pid to
    // be 0.
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return true;
    // The flock is dropped again so a half-taken lock is never held, and errno is put back so the
    // caller sees why the second lock failed.
    const int e = errno;
    ::flock(fd, LOCK_UN);
    errno = e;
    return false;
}

// The process id written in a lock file, when it is only a number: the
// file is the folder owner's to write.
QString pidIn(int fd)
{
    // At most 31 bytes are read. "  123\n" gives "123"; text that does not parse wholly as a
    // number gives an empty string.
    char buf[32] = {};
    const ssize_t r = ::pread(fd, buf, sizeof buf - 1, 0);
    const QString text = r > 0 ? QString::fromLatin1(buf, int(r)).trimmed() : QString();
    bool digits = false;
    text.toLongLong(&digits);
    return digits ? text : QString();
}

} // namespace

UniqueFd DataFolder::openLockFile() const
{
    const QByteArray n = enc(lockFileName());
    // Creating exclusively first ensures that only a file this call made is given to the owner; an
    // existing one is opened as it is.
    UniqueFd fd = safefiles::openRegularAt(m_fd, n, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd)
        adopt(fd.get());
    else if (errno == EEXIST)
        fd = safefiles::openRegularAt(m_fd, n, O_RDWR);
    return fd;
}

bool DataFolder::lock(QString* holder, int waitMs)
{
    UniqueFd fd = openLockFile();
    if (!fd)
        return false;
    // The folder itself is locked too: a lock file deleted and made again
    // does not let a second engine in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool folderLocked = false;
    bool locked = false;
    for (;;) {
        // Once held, the folder lock is kept across the retries and not taken again.
        if (!folderLocked && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            folderLocked = true;
        if (folderLocked && lockFile(fd.get())) {
            locked = true;
            break;
        }
        // errno comes from whichever lock failed last; an error other than "busy" or "interrupted"
        // ends the wait at once.
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!locked) {
        // The lock file's descriptor closes as `fd` goes out of scope, releasing anything it held.
        if (folderLocked)
            ::flock(m_fd, LOCK_UN);
        if (holder)
            *holder = pidIn(fd.get());
        return false;
    }
    // The folder flock stays on m_fd and both lock-file locks stay on m_lockFd until they are
    // closed.
    m_lockFd = fd.release();
    return true;
}

bool DataFolder::lockIntact() const
{
    struct stat held{};
    struct stat there{};
    // A link count of 0 means the locked file was unlinked; the name is then checked without
    // following a link.
    return m_lockFd >= 0 && ::fstat(m_lockFd, &held) == 0 && held.st_nlink > 0
        && ::fstatat(m_fd, enc(lockFileName()).constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && safefiles::sameFile(held, there);
}

bool DataFolder::relock(QString* holder)
{
    UniqueFd fd = openLockFile();
    if (!fd) {
        if (holder)
            holder->clear();
        return false;
    }
    if (!lockFile(fd.get())) {
        if (holder)
            *holder = pidIn(fd.get());
        return false;
    }
    // The old descriptor is closed only after the new lock is held.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = fd.release();
    return recordPid(::getpid());
}

bool DataFolder::takeBackName(QString* other, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Where this folder is now, by its descriptor.
    char buf[4096];
    // This path names the folder's current location, found by its descriptor; readlink does not
    // end it with NUL, so `n` gives its length.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    const ssize_t n = ::readlink(self.constData(), buf, sizeof buf - 1);
    if (n <= 0)
        return fail(QStringLiteral("where the folder went cannot be read (%1)").arg(errnoText(errno)));
    const QByteArray now(buf, qsizetype(n));
    // A removed folder's link ends in " (deleted)"; any other text that is not an absolute path is
    // refused too.
    if (now.endsWith(" (deleted)") || !now.startsWith('/'))
        return fail(QStringLiteral("the folder was deleted"));
    const auto from = safefiles::splitPath(bytenames::fromBytes(now));
    const auto to = safefiles::splitPath(m_path);
    const UniqueFd fromDir = safefiles::openFolder(from.folder, safefiles::Links::trusted);
    const UniqueFd toDir = safefiles::openFolder(to.folder, safefiles::Links::trusted);
    if (!fromDir || !toDir)
        return fail(QStringLiteral("the folders involved cannot be opened (%1)").arg(errnoText(errno)));
    struct stat mine{};
    struct stat found{};
    // The folder could have moved again after readlink, so the entry found there must still be
    // this folder.
    if (::fstat(m_fd, &mine) != 0 || ::fstatat(fromDir.get(), from.leaf.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0
        || !safefiles::sameFile(mine, found))
        return fail(QStringLiteral("the folder moved again"));
    struct stat there{};
    const bool taken = ::fstatat(toDir.get(), to.leaf.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (taken && !S_ISDIR(there.st_mode))
        return fail(QStringLiteral("a file stands at %1").arg(m_path));
    // An exchange when another folder holds the name (it ends up where this
    // one was, kept whole), else a plain move that replaces nothing.
    const unsigned flags = taken ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    // Both modes are atomic: NOREPLACE fails if something has appeared at the name, and EXCHANGE
    // fails if the name has meanwhile gone.
    if (::renameat2(fromDir.get(), from.leaf.constData(), toDir.get(), to.leaf.constData(), flags) != 0)
        return fail(QStringLiteral("the folder cannot be moved back (%1)").arg(errnoText(errno)));
    if (other)
        *other = taken ? bytenames::fromBytes(now) : QString();
    // The move is checked once more by the path, since the folder could have moved again in
    // between.
    return state() == State::same || fail(QStringLiteral("the folder moved again"));
}

bool DataFolder::recordPid(qint64 pid)
{
    if (m_lockFd < 0)
        return false;
    const QByteArray line = QByteArray::number(pid) + '\n';
    // Truncating first keeps no digits of a longer old pid: pid 4321 leaves exactly "4321\n", five
    // bytes.
    return ::ftruncate(m_lockFd, 0) == 0 && ::pwrite(m_lockFd, line.constData(), size_t(line.size()), 0) == line.size();
}

} // namespace tarnwick::engine

namespace tarnwick::engine {

DataFolder::State DataFolder::state() const
{
    struct stat mine{};
    // A folder that has been removed still has a descriptor but a link count of 0.
    if (::fstat(m_fd, &mine) != 0 || mine.st_nlink == 0)
        return State::gone;
    const auto parts = safefiles::splitPath(m_path);
    const UniqueFd parent = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    struct stat there{};
    if (!parent || ::fstatat(parent.get(), parts.leaf.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return State::gone;
    // A link, a file or a different folder at the path all count as replaced.
    if (!S_ISDIR(there.st_mode) || !safefiles::sameFile(mine, there))
        return State::replaced;
    return State::same;
}

bool DataFolder::reopen(QString* error)
{
    const auto parts = safefiles::splitPath(m_path);
    const UniqueFd parent = safefiles::openFolder(parts.folder, safefiles::Links::trusted);
    struct stat there{};
    // Only a non-folder is moved aside; a different folder at the path is opened by open and used
    // as it is.
    if (parent && ::fstatat(parent.get(), parts.leaf.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && !S_ISDIR(there.st_mode)) {
        // What stands in the folder's place is someone's: it is kept.
        const QByteArray aside = parts.leaf + ".tampered-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
        if (::renameat(parent.get(), parts.leaf.constData(), parent.get(), aside.constData()) != 0) {
            if (error)
                *error = QStringLiteral("cannot move %1 aside (%2)").arg(m_path, errnoText(errno));
            return false;
        }
    }
    // The home is not needed here; passing the owner hands any folder open creates to the same
    // user as before.
    ServedUser owner{m_uid, m_gid, QString()};
    std::unique_ptr<DataFolder> fresh = open(m_path, owner, error);
    if (!fresh)
        return false;
    QString holder;
    if (!fresh->lock(&holder, 1000)) {
        if (error)
            *error = QStringLiteral("another engine holds %1%2").arg(m_path, holder.isEmpty() ? QString() : QStringLiteral(" (pid %1)").arg(holder));
        return false;
    }
    // The pid is recorded before the old descriptors close; a failure to write it does not stop
    // the reopen.
    fresh->recordPid(::getpid());
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    if (m_fd >= 0)
        ::close(m_fd);
    // The exchanges leave -1 in `fresh`, so its destructor closes neither descriptor; the path and
    // owner stay as they were.
    m_fd = std::exchange(fresh->m_fd, -1);
    m_lockFd = std::exchange(fresh->m_lockFd, -1);
    return true;
}

} // namespace tarnwick::engine
