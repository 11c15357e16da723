// SPDX-License-Identifier: MIT
#pragma once

#include "io/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::engine {

// The account whose data folder the engine serves and who owns what it
// creates there.
struct ServedUser {
    uid_t uid = 0;
    gid_t gid = 0;
    QString home;
};

// Looks up an environment variable (nullopt when undefined).
using EnvFn = std::function<std::optional<QString>(const char*)>;
// Looks up an account by id (nullopt when unknown).
using AccountFn = std::function<std::optional<ServedUser>(uid_t)>;

std::optional<ServedUser> systemAccount(uid_t uid);

// The user a root engine works for when pkexec started it: PKEXEC_UID names
// them. nullopt when the variable is absent, malformed or names no account.
std::optional<ServedUser> pkexecUser(const EnvFn& env, const AccountFn& account);

// Why a root engine may not serve `user`'s home (it is missing, not a
// folder reached without untrusted links, or not theirs: the engine creates
// nothing above it, and nothing for them in someone else's folder); empty
// when it may.
QString servedHomeProblem(const ServedUser& user);

// The data folder path by the panel's rule on this system: a non-empty
// $ProgramData, else $LOCALAPPDATA, else an absolute $XDG_DATA_HOME, else
// $HOME/.local/share, followed by "Tarnwick". When `served` is given (pkexec cleared the environment) the
// folder is that user's: their home's ".local/share/Tarnwick". Nothing is
// created.
QString resolveDataDir(const EnvFn& env, const std::optional<ServedUser>& served);

// The open data folder. Every file is reached relative to the folder's
// descriptor and opened without following a symbolic link, so a link planted
// in the folder can never redirect a write of a root engine. Files and
// folders the engine creates are handed to the owner; what it finds there
// keeps its owner and mode.
class DataFolder {
public:
    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    // Opens (creating when missing, with missing parents) the folder at the
    // absolute `path`. `owner` receives what is created; without it the
    // owner of an existing folder does, else the engine's own user. On the
    // way only links no other user can change are followed (root's, or the
    // engine's own user's, in folders only they can write to); the folder
    // itself is never a link. On failure returns null and sets `error`.
    static std::unique_ptr<DataFolder> open(const QString& path, std::optional<ServedUser> owner,
                                            QString* error);

    QString path() const { return m_path; }
    QString filePath(const QString& name) const;
    int fd() const { return m_fd; }
    uid_t ownerUid() const { return m_uid; }
    gid_t ownerGid() const { return m_gid; }

    // Opens `name` in the folder `dirFd` for appending, creating it when
    // missing. A link, a non-regular file or a file with other hard links
    // is refused. -1 on failure.
    int openAppend(int dirFd, const QString& name) const;
    // Replaces `name` in `dirFd` with `bytes` through a temporary file, a
    // sync and a rename. False on failure; the old file then stays.
    bool writeAtomic(int dirFd, const QString& name, const QByteArray& bytes, bool durable = true) const;
    // A new file that must not exist yet, readable and writable by its
    // owner only: the folder's owner, or with `give` false the engine's own
    // user. -1 when it exists or fails.
    int createExclusive(int dirFd, const QString& name, bool give = true) const;
    // The sub-folder `name` (created when missing, never through a link); -1
    // on failure. The caller closes it.
    int openSubdir(const QString& name) const;
    // Gives a file or folder the engine created to the owner.
    void adopt(int fd) const;

    // What became of the folder since it was opened: still there, gone
    // (deleted), or replaced (another folder, a link or a file at its path).
    enum class State { same, gone, replaced };
    State state() const;
    // Opens the folder at its path again after it went or was replaced: a
    // link or file found there is moved aside ("<name>.tampered-<ms>", kept,
    // never deleted), a missing folder is created, and the engine's lock is
    // taken there again with its pid. On failure the old descriptor stays,
    // `error` says why.
    bool reopen(QString* error);

    // Takes the engine's lock in this folder: an flock and an open-file-
    // description lock on "Tarnwick.engine.lock", held until the process
    // (and any child it forks) closes it. A holder found there is waited for
    // up to `waitMs`, so a panel probing the lock for an instant does not
    // make a start fail. False when another engine holds it; `holder` then
    // names its process id as written in the file.
    bool lock(QString* holder, int waitMs = 1000);
    // Writes `pid` (one decimal line) into the lock file; only the holder
    // does, once it is the process that will run.
    bool recordPid(qint64 pid);
    // Whether the lock file at its name is still the one this holder locked
    // (not deleted, not replaced by another file).
    bool lockIntact() const;
    // Locks the lock file now at the name (made again when missing) and
    // writes this process's pid there, without waiting. False when another
    // process holds it; `holder` then names its pid as written in the file.
    bool relock(QString* holder);
    // Puts this folder back under its name after it was moved away: an
    // exchange when another folder holds the name (that folder goes where
    // this one was; `other` names that place), a plain move otherwise.
    // False, with `error`, when it cannot be done (a file holds the name,
    // the folder was deleted or keeps moving).
    bool takeBackName(QString* other, QString* error);
    static QString lockFileName() { return QStringLiteral("Tarnwick.engine.lock"); }

private:
    DataFolder() = default;
    UniqueFd openLockFile() const;
    QString m_path;
    int m_fd = -1;
    int m_lockFd = -1;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

} // namespace tarnwick::engine
