// SPDX-License-Identifier: MIT
#pragma once

#include "io/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>

// How the engine touches files in folders that other users may control (a
// home, the data folder, a watched tree). A root engine that checked a path
// as a string and then used it could be sent elsewhere by a link swapped in
// between; here every step is taken relative to a descriptor of a folder
// reached without following links, what was opened is checked with fstat,
// and a name is removed with unlinkat on that descriptor.
namespace tarnwick::engine::safefiles {

// Which symbolic links a walk to a folder may pass through.
enum class Links {
    // None: a link anywhere on the way makes the walk fail with ELOOP.
    none,
    // Only links no other user can change: owned by root (or by the engine's
    // own user) and lying in a folder only such an owner can write to (or a
    // sticky one). Used for system paths such as /etc, where links are the
    // administrator's.
    trusted,
};

// What to do with a symbolic link as the last part of a file's path.
enum class FinalLink {
    refuse, // never followed; reported as a link
    follow, // followed under the same rule as the folders on the way
};

// The folder at the absolute `path`. With Links::none it is opened with
// openat2(RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH) from "/" where the kernel
// has it, else by walkFolder. An invalid descriptor on failure, errno set.
UniqueFd openFolder(const QString& path, Links links = Links::none);
// The same walk component by component with O_NOFOLLOW | O_DIRECTORY, the
// way kernels without openat2 are served (exposed so both ways are tested).
UniqueFd walkFolder(const QString& path, Links links);
// The sub-folder `name` (one component) of `dirFd`, created with `mode`
// when missing; `created` tells which. Never through a link.
UniqueFd makeFolderAt(int dirFd, const QByteArray& name, mode_t mode, bool* created = nullptr);

// The entry `name` (one component) of `dirFd`, opened with `flags` plus
// O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, and kept only when fstat says it is a
// regular file (EINVAL otherwise; ELOOP for a link). The non-blocking flag is
// cleared again once the file is known to be regular.
UniqueFd openRegularAt(int dirFd, const QByteArray& name, int flags = O_RDONLY, mode_t mode = 0600);

// Reads the open descriptor from its start to its end, handing each chunk
// to `take`, which returns false to stop there. False when a read failed or
// `take` stopped; true at the end of the file.
bool readChunks(int fd, const std::function<bool(QByteArrayView)>& take);
// Writes all of `bytes` to `fd`, retrying short and interrupted writes.
bool writeAll(int fd, QByteArrayView bytes);

// The bytes of the open descriptor from its start when it is a regular file
// of at most `cap` bytes; nullopt otherwise (also when it grows past `cap`
// while being read).
std::optional<QByteArray> readCapped(int fd, qint64 cap);
// Up to `cap` bytes of a stream or a pseudo-file (/proc), whose size is not
// known beforehand, read from where it stands; the rest is left unread.
QByteArray readUpTo(int fd, qint64 cap);
// The bytes of the regular file at the absolute `path` (at most `cap`),
// its folders reached under `links`. nullopt when missing, refused or too
// large; `isLink` tells a refused final link apart.
std::optional<QByteArray> readFile(const QString& path, qint64 cap, Links links = Links::trusted,
                                   FinalLink last = FinalLink::refuse, bool* isLink = nullptr);

// Attributes of a file the atomic writer creates.
struct NewFile {
    mode_t mode = 0600;
    // Given to this owner when the engine runs as root.
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    // Synced to disk before the call returns (see platformfiles::NewFileAttrs).
    bool durable = true;
};

// Replaces `name` in `dirFd` with `bytes` through the product's one atomic
// writer (platformfiles::replaceFileAt): a temporary file beside it under a
// fresh hidden name (created exclusively, never through a link), written
// whole, given `attrs`, synced when durable, renamed over the name, and the
// folder synced when durable, so a reader never sees a mix. False on
// failure; the old file then stays as it was.
bool writeAtomicAt(int dirFd, const QByteArray& name, const QByteArray& bytes, const NewFile& attrs = {});
// Whether `name` is one of writeAtomicAt's temporary names (hidden and
// marked as the engine's), so watchers can pass over it.
bool isTemporaryName(const QString& name);

// Removes `name` from `dirFd` only while it is still the file `expected`
// (same device and inode), never following a link. False, errno set, when it
// is not (ESTALE) or the removal fails.
bool removeIfSame(int dirFd, const QByteArray& name, const struct stat& expected);
bool sameFile(const struct stat& a, const struct stat& b);

// The folder and the last component of an absolute path ("/a/b" gives "/a"
// and "b"; "/a" gives "/" and "a").
struct PathParts {
    QString folder;
    QByteArray leaf;
};
PathParts splitPath(const QString& absPath);

// Whether the account `uid` (primary group `gid`, and the groups it is a
// member of) has every permission of `access` (R_OK, W_OK, X_OK bits) on a
// file whose stat is `st`, by its mode bits; root has all.
bool permits(const struct stat& st, uid_t uid, gid_t gid, int access);
// Whether that account could list the folder at the absolute `path`: every
// folder on the way searchable, the folder itself readable and searchable.
bool folderOpenTo(const QString& path, uid_t uid, gid_t gid);

} // namespace tarnwick::engine::safefiles
