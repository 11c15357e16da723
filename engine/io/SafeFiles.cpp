// SPDX-License-Identifier: MIT
#include "io/SafeFiles.h"
#include "io/ByteNames.h"

#include "posix/FilesAt.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <vector>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::engine::safefiles {

namespace {

// Limit on links resolved across one whole walk, not per component; the 41st link fails with
// ELOOP, which also ends cycles such as a link that points at itself.
constexpr int kMaxLinks = 40;

// Splits a byte path on '/' and drops empty and "." parts, so "/etc//./x/" gives ["etc", "x"];
// ".." is kept for walk to handle.
QList<QByteArray> components(const QByteArray& path)
{
    QList<QByteArray> out;
    for (const QByteArray& c : path.split('/')) {
        if (!c.isEmpty() && c != ".")
            out << c;
    }
    return out;
}

// The owner test trustedLink applies to both the link and its folder: root, or the effective user
// the engine runs as.
bool ownerTrusted(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

// A link nobody weaker than the engine can replace: a trusted owner's, in a
// folder of a trusted owner that others cannot write to (in a sticky folder
// others cannot rename or remove it either).
bool trustedLink(int dirFd, const struct stat& link)
{
    struct stat dir{};
    if (!ownerTrusted(link.st_uid) || ::fstat(dirFd, &dir) != 0 || !ownerTrusted(dir.st_uid))
        return false;
    // The folder passes when neither group nor others may write (022 clear) or when it is sticky;
    // e.g. a root-owned 1777 folder passes by its sticky bit, while a root-owned 0775 one fails.
    return (dir.st_mode & 022) == 0 || (dir.st_mode & S_ISVTX) != 0;
}

UniqueFd openRoot()
{
    // Each walk starts from a fresh descriptor of "/", and every later component is opened
    // relative to the descriptor held, never by its full path text.
    return UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// One step of a walk: `name` in `dir`, a folder or (when `wantFile`) any
// file, never through a link. Links are left to the caller.
UniqueFd step(int dir, const QByteArray& name, bool wantFile, int fileFlags)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO or device at that name; O_NOFOLLOW makes a
    // link there fail instead of being followed.
    if (wantFile)
        return UniqueFd(::openat(dir, name.constData(), fileFlags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return UniqueFd(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Walks `path` from "/" component by component. With Links::trusted a
// trusted link is resolved by the walk itself (its target's components are
// walked under the same rule); any other link fails with ELOOP. The last
// component is a folder, or with `wantFile` the file opened with
// `fileFlags`, its link followed only when `followLast`.
UniqueFd walk(const QString& path, Links links, bool wantFile, int fileFlags, bool followLast)
{
    // cleanPath already folds ".." textually ("/etc/../x" becomes "/x"), so any ".." the loop
    // meets can only come from a link target spliced in below; a relative path is refused with
    // EINVAL.
    const QByteArray encoded = bytenames::toBytes(QDir::cleanPath(path));
    if (!encoded.startsWith('/')) {
        errno = EINVAL;
        return {};
    }
    QList<QByteArray> todo = components(encoded);
    UniqueFd cur = openRoot();
    if (!cur)
        return {};
    // The path is "/" itself: the root descriptor is the folder, and asking for a file there gives
    // EISDIR.
    if (todo.isEmpty()) {
        if (wantFile) {
            errno = EISDIR;
            return {};
        }
        return cur;
    }
    int followed = 0;
    while (!todo.isEmpty()) {
        const QByteArray name = todo.takeFirst();
        const bool last = todo.isEmpty();
        if (name == "..") {
            // Only a trusted link's target brings "..": it means the parent
            // of the folder the link lies in, which the walk holds.
            if (links == Links::none) {
                errno = EXDEV;
                return {};
            }
            // The parent is taken from the descriptor held, not from path text, so it is the real
            // parent of where the walk stands; at "/" the kernel keeps it at "/".
            UniqueFd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!up)
                return {};
            cur = std::move(up);
            continue;
        }
        UniqueFd next = step(cur.get(), name, last && wantFile, fileFlags);
        // These errors can come from a link met under O_NOFOLLOW; fstatat without following tells
        // whether the name really is a link, and any other cause is returned with its own errno.
        if (!next && (errno == ELOOP || errno == ENOTDIR || errno == EMLINK)) {
            // Saved because fstatat may overwrite errno.
            const int why = errno;
            struct stat st{};
            const bool isLink = ::fstatat(cur.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (!isLink) {
                errno = why;
                return {};
            }
            // Refused links all report ELOOP: links not allowed, a final file link when followLast
            // is off, a link trustedLink rejects, or the limit passed; readFile relies on ELOOP to
            // set isLink.
            if (links == Links::none || (last && wantFile && !followLast) || !trustedLink(cur.get(), st)
                || ++followed > kMaxLinks) {
                errno = ELOOP;
                return {};
            }
            // readlinkat does not add a terminator; an empty target, or one filling the whole
            // buffer and so possibly cut short, is refused with ELOOP.
            char buf[4096];
            const ssize_t n = ::readlinkat(cur.get(), name.constData(), buf, sizeof buf);
            if (n <= 0 || n >= ssize_t(sizeof buf)) {
                errno = ELOOP;
                return {};
            }
            const QByteArray target(buf, n);
            QList<QByteArray> more = components(target);
            more += todo;
            todo = more;
            // An absolute target restarts from "/"; a relative one goes on from the folder that
            // holds the link, which cur still is.
            if (target.startsWith('/')) {
                cur = openRoot();
                if (!cur)
                    return {};
            }
            if (todo.isEmpty()) {
                // A link to "/" or ".": the folder itself.
                if (wantFile) {
                    errno = EISDIR;
                    return {};
                }
                return cur;
            }
            continue;
        }
        // Any other failure, such as ENOENT or EACCES, is returned with openat's own errno.
        if (!next)
            return {};
        cur = std::move(next);
    }
    return cur;
}

// The kernel resolves the whole relative path in one call, refusing every symbolic or magic link
// and any step out of dirFd; errno is copied into err right after the call, and 0 on success.
UniqueFd openat2Beneath(int dirFd, const QByteArray& rel, int* err)
{
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, dirFd, rel.constData(), &how, sizeof how);
    *err = fd < 0 ? errno : 0;
    return UniqueFd(fd < 0 ? -1 : int(fd));
}

} // namespace

UniqueFd walkFolder(const QString& path, Links links)
{
    return walk(path, links, false, 0, false);
}

UniqueFd openFolder(const QString& path, Links links)
{
    // Only Links::none can use openat2: RESOLVE_NO_SYMLINKS would refuse even the links
    // trustedLink accepts, so Links::trusted always takes the walk.
    if (links == Links::none) {
        const QByteArray encoded = bytenames::toBytes(QDir::cleanPath(path));
        if (!encoded.startsWith('/')) {
            errno = EINVAL;
            return {};
        }
        UniqueFd root = openRoot();
        if (!root)
            return {};
        // "/" leaves no relative part to hand to openat2, so the root descriptor itself is the
        // answer.
        if (encoded == "/")
            return root;
        int err = 0;
        // mid(1) drops the leading '/', since the path is resolved beneath the root descriptor.
        UniqueFd fd = openat2Beneath(root.get(), encoded.mid(1), &err);
        if (fd)
            return fd;
        // Kernels before 5.6 lack openat2; seccomp filters may refuse it.
        if (err != ENOSYS && err != EPERM && err != E2BIG) {
            errno = err;
            return {};
        }
    }
    return walkFolder(path, links);
}

UniqueFd makeFolderAt(int dirFd, const QByteArray& name, mode_t mode, bool* created)
{
    if (created)
        *created = false;
    // One component only; "." and ".." would name dirFd itself or its parent.
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
        errno = EINVAL;
        return {};
    }
    UniqueFd fd(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // An existing folder is returned as it is, and any error but ENOENT (ELOOP for a link, ENOTDIR
    // for a file) is returned without creating anything.
    if (fd || errno != ENOENT)
        return fd;
    if (::mkdirat(dirFd, name.constData(), mode) != 0) {
        // EEXIST means another process made the name between the open and mkdirat; it is then
        // opened like an existing folder, with created left false.
        if (errno != EEXIST)
            return {};
    } else if (created) {
        *created = true;
    }
    // Reopened with O_NOFOLLOW | O_DIRECTORY, so whatever now stands at the name must be a real
    // folder.
    return UniqueFd(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openRegularAt(int dirFd, const QByteArray& name, int flags, mode_t mode)
{
    if (name.isEmpty() || name.contains('/')) {
        errno = EINVAL;
        return {};
    }
    // `mode` matters only when `flags` include O_CREAT.
    UniqueFd fd(::openat(dirFd, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd)
        return {};
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return {};
    // A FIFO, device or folder opened here is closed by UniqueFd as the function returns.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    // O_NONBLOCK was added only to keep the open from blocking, so it is cleared unless the caller
    // asked for it.
    if (!(flags & O_NONBLOCK)) {
        const int fl = ::fcntl(fd.get(), F_GETFL);
        if (fl >= 0)
            ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

bool readChunks(int fd, const std::function<bool(QByteArrayView)>& take)
{
    char buf[65536];
    off_t off = 0;
    for (;;) {
        // pread from offset 0 reads from the file's start whatever the descriptor's position, and
        // leaves that position unmoved.
        const ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        off += n;
        if (!take(QByteArrayView(buf, n)))
            return false;
    }
}

bool writeAll(int fd, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t w = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin without progress.
        if (w <= 0)
            return false;
        done += w;
    }
    return true;
}

std::optional<QByteArray> readCapped(int fd, qint64 cap)
{
    struct stat st{};
    // The size is checked before reading, so a file already larger than `cap` is refused without
    // reading any byte; a negative descriptor is refused too.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > cap)
        return std::nullopt;
    QByteArray out;
    if (!readChunks(fd, [&](QByteArrayView chunk) {
            out.append(chunk);
            // Stops a file that grows while read: with cap 100 and st_size 90, a file grown to 150
            // bytes passes 100, readChunks returns false and the result is nullopt.
            return out.size() <= cap;
        }))
        return std::nullopt;
    return out;
}

QByteArray readUpTo(int fd, qint64 cap)
{
    QByteArray out;
    char buf[16384];
    while (fd >= 0 && out.size() < cap) {
        // Each read asks for at most what is left below `cap`: with cap 20000, 16384 bytes, then
        // at most 3616; end of file or an error ends the loop with what was read.
        const ssize_t n = ::read(fd, buf, size_t(std::min<qint64>(qint64(sizeof buf), cap - out.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

std::optional<QByteArray> readFile(const QString& path, qint64 cap, Links links, FinalLink last, bool* isLink)
{
    if (isLink)
        *isLink = false;
    UniqueFd fd;
    // Here the folder and the leaf are opened apart, so a final link meets openRegularAt's
    // O_NOFOLLOW and fails with ELOOP; otherwise walk follows a final link under the same rule as
    // the folders.
    if (links == Links::none || last == FinalLink::refuse) {
        const PathParts parts = splitPath(QDir::cleanPath(path));
        const UniqueFd dir = openFolder(parts.folder, links);
        if (!dir)
            return std::nullopt;
        fd = openRegularAt(dir.get(), parts.leaf);
        if (!fd && errno == ELOOP && isLink)
            *isLink = true;
    } else {
        fd = walk(path, links, true, O_RDONLY, true);
        struct stat st{};
        // walk does not check the file type, so a FIFO or device reached this way is refused here.
        if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)))
            return std::nullopt;
    }
    if (!fd)
        return std::nullopt;
    return readCapped(fd.get(), cap);
}

bool isTemporaryName(const QString& name)
{
    return platformfiles::isTemporaryName(name);
}

bool writeAtomicAt(int dirFd, const QByteArray& name, const QByteArray& bytes, const NewFile& attrs)
{
    return platformfiles::replaceFileAt(dirFd, name, bytes, {attrs.mode, attrs.uid, attrs.gid, attrs.durable});
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    // Identity is device and inode only, so two hard links to one file count as the same.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool removeIfSame(int dirFd, const QByteArray& name, const struct stat& expected)
{
    struct stat now{};
    // AT_SYMLINK_NOFOLLOW compares a link now at the name as itself, so a link put in place of the
    // file gives ESTALE rather than matching its target.
    if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!sameFile(now, expected)) {
        errno = ESTALE;
        return false;
    }
    return ::unlinkat(dirFd, name.constData(), 0) == 0;
}

PathParts splitPath(const QString& absPath)
{
    // "/a" gives slash 0, so folder "/" and leaf "a"; "/a/b" gives slash 2, so "/a" and "b"; a
    // string with no slash gives slash -1, folder "/" and the whole string as leaf.
    const qsizetype slash = absPath.lastIndexOf(QLatin1Char('/'));
    PathParts p;
    p.folder = slash > 0 ? absPath.left(slash) : QStringLiteral("/");
    p.leaf = bytenames::toBytes(QStringView(absPath).mid(slash + 1));
    return p;
}

bool permits(const struct stat& st, uid_t uid, gid_t gid, int access)
{
    if (uid == 0)
        return true;
    // R_OK, W_OK and X_OK are 4, 2 and 1, the same bits as r, w and x in each three-bit class of
    // the mode.
    const mode_t want = mode_t(access & 07);
    // Once the account owns the file, only the owner bits decide: mode 0077 denies its owner even
    // though group and others may.
    if (st.st_uid == uid)
        return ((st.st_mode >> 6) & want) == want;
    bool inGroup = st.st_gid == gid;
    if (!inGroup) {
        if (const passwd* pw = ::getpwuid(uid)) {
            // getgrouplist returns -1 and stores the needed count in n when 64 slots are too few;
            // the list is then resized and asked again, and a second failure leaves no groups.
            int n = 64;
            std::vector<gid_t> groups(static_cast<size_t>(n));
            if (::getgrouplist(pw->pw_name, gid, groups.data(), &n) < 0 && n > 64) {
                groups.resize(size_t(n));
                if (::getgrouplist(pw->pw_name, gid, groups.data(), &n) < 0)
                    n = 0;
            }
            // Bounded by both n and the vector's size, whichever is smaller.
            for (int i = 0; i < n && size_t(i) < groups.size() && !inGroup; ++i)
                inGroup = groups[size_t(i)] == st.st_gid;
        }
    }
    if (inGroup)
        return ((st.st_mode >> 3) & want) == want;
    // Neither owner nor group member: the others bits decide.
    return (st.st_mode & want) == want;
}

bool folderOpenTo(const QString& path, uid_t uid, gid_t gid)
{
    if (uid == 0)
        return true;
    const QByteArray encoded = bytenames::toBytes(QDir::cleanPath(path));
    if (!encoded.startsWith('/'))
        return false;
    qsizetype end = 0;
    for (;;) {
        // Prefixes grow one component at a time: "/a/b" checks "/", "/a", then "/a/b", each of
        // which must be a folder.
        const QByteArray prefix = end == 0 ? QByteArray("/") : encoded.left(end);
        struct stat st{};
        if (::stat(prefix.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        // The last prefix is the whole path, or "/" when the path is "/" itself; only that one
        // also needs read permission.
        const bool last = end >= encoded.size() || (end == 0 && encoded == "/");
        if (!permits(st, uid, gid, last ? (R_OK | X_OK) : X_OK))
            return false;
        if (last)
            return true;
        const qsizetype next = encoded.indexOf('/', end + 1);
        // No further slash means the next prefix is the whole path.
        end = next < 0 ? encoded.size() : next;
    }
}

} // namespace tarnwick::engine::safefiles
