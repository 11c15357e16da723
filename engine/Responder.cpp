// SPDX-License-Identifier: MIT
#include "Responder.h"

#include "DataFolder.h"
#include "EngineRecords.h"
#include "ProcessInfo.h"
#include "ProcessRules.h"
#include "QuarantineItem.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// A handle on exactly one process, immune to pid reuse once opened.
class PidFd {
public:
    explicit PidFd(qint64 pid) : m_fd(int(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~PidFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    bool signal(int sig) const { return ::syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0) == 0; }

private:
    int m_fd;
};

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

ResponsePlan planResponse(const Finding& f, const GuardConfig& config)
{
    ResponsePlan plan;
    if (!config.autoResponseEnabled || f.source == Source::system || !f.pid)
        return plan;
    if (f.severity < severityFrom(config.autoResponseMinSeverity))
        return plan;
    if (!(f.networkThreat ? config.autoStopNetworkThreat : config.autoResponseSuspend))
        return plan;
    if (f.severity == Severity::critical && config.autoKillOnCritical) {
        plan.act = ResponsePlan::Act::kill;
        plan.quarantine = config.autoQuarantine;
    } else {
        plan.act = ResponsePlan::Act::suspend;
    }
    return plan;
}

Responder::Responder(const DataFolder& folder, const Allowlist& allowlist) : m_folder(folder), m_allow(allowlist) {}

int Responder::respond(Finding& f, const GuardConfig& config)
{
    const ResponsePlan plan = planResponse(f, config);
    if (plan.act == ResponsePlan::Act::none)
        return 0;
    // planResponse gives no act when the finding names no pid, so the optional holds a value here.
    const qint64 pid = *f.pid;
    if (auto why = m_allow.protectedReason(pid)) {
        f.extra << QStringLiteral("Response skipped: %1 is protected (%2).").arg(pid).arg(*why);
        return 0;
    }
    // The handle is opened before /proc is read, so a start time that still matches the finding
    // proves the handle is on that same process. A finding with start time 0 skips the comparison
    // and trusts the pid alone.
    PidFd handle(pid);
    const auto now = readProcess(pid, false);
    // The finding names a process by pid and start time; a reused pid is
    // someone else.
    if (!handle.valid() || !now || (f.startTime != 0 && now->startTime != f.startTime)) {
        f.extra << QStringLiteral("Response skipped: process %1 has already exited.").arg(pid);
        return 0;
    }
    const QString name = now->image();
    // Both plans begin with SIGSTOP. For a suspend that is the whole action. For a kill it keeps
    // the process still while its executable is opened below.
    if (!handle.signal(SIGSTOP)) {
        f.extra << QStringLiteral("Response failed: cannot signal process %1 (%2).").arg(pid).arg(errnoText());
        return 0;
    }
    if (plan.act == ResponsePlan::Act::suspend) {
        f.actions << QStringLiteral("Suspended process %1 (%2)").arg(pid).arg(name);
        return 1;
    }

    // Hold the program's file open while the process is frozen: after the
    // kill its /proc entry and the link to a deleted file are gone.
    int exeFd = -1;
    // Opening /proc/<pid>/exe yields a descriptor on the very file that ran, even when its name
    // was deleted or replaced, so the copy and the inode check in quarantine both use it.
    if (plan.quarantine) {
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        exeFd = ::open(link.constData(), O_RDONLY | O_CLOEXEC);
    }
    // When the kill fails the earlier SIGSTOP still holds, so the result is reported as a
    // suspension and counts as one action.
    if (!handle.signal(SIGKILL)) {
        f.extra << QStringLiteral("Response failed: cannot kill process %1 (%2); it stays suspended.").arg(pid).arg(errnoText());
        f.actions << QStringLiteral("Suspended process %1 (%2)").arg(pid).arg(name);
        if (exeFd >= 0)
            ::close(exeFd);
        return 1;
    }
    f.actions << QStringLiteral("Killed process %1 (%2)").arg(pid).arg(name);
    int taken = 1;
    // Cases are tried in order: no descriptor, an in-memory program, a system path, then the copy.
    // Only a successful copy raises the count to 2.
    if (plan.quarantine) {
        QString why;
        if (exeFd < 0) {
            f.extra << QStringLiteral("Quarantine failed: the program's file cannot be opened.");
        } else if (now->memfd) {
            f.extra << QStringLiteral("Quarantine skipped: the program had no file on disk.");
        } else if (isSystemPath(now->exe)) {
            f.extra << QStringLiteral("Quarantine skipped: %1 belongs to the installed system.").arg(now->exe);
        } else {
            const QString id = quarantine(exeFd, now->exe, now->exeDeleted, f.title, &why);
            if (id.isEmpty()) {
                f.extra << QStringLiteral("Quarantine failed: %1").arg(why);
            } else {
                f.actions << QStringLiteral("Quarantined %1 as %2").arg(now->exe, id);
                ++taken;
            }
        }
    }
    if (exeFd >= 0)
        ::close(exeFd);
    return taken;
}

// Returns the new item's id, or an empty string with `why` set. The steps are: open the quarantine
// folder, check for a regular file, create <id>.bin, copy and hash, fsync, write <id>.json, then
// remove the original name. Each failure after the .bin exists removes what was made so far.
QString Responder::quarantine(int exeFd, const QString& exePath, bool deleted, const QString& reason, QString* why)
{
    const int dir = m_folder.openSubdir(QStringLiteral("quarantine"));
    if (dir < 0) {
        *why = QStringLiteral("the quarantine folder cannot be opened (%1)").arg(errnoText());
        return {};
    }
    struct stat src{};
    // The device and inode of the file that ran are kept in `src` and compared later with what the
    // path names now.
    if (::fstat(exeFd, &src) != 0 || !S_ISREG(src.st_mode)) {
        ::close(dir);
        *why = QStringLiteral("the program is not a regular file");
        return {};
    }
    // A plain file name, unique enough to never meet an existing pair.
    const QString id = QStringLiteral("q%1-%2")
                           .arg(QDateTime::currentMSecsSinceEpoch())
                           .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    // An id looks like q<milliseconds>-<16 hex digits>; the random part is zero-padded, so a value
    // of 255 becomes 00000000000000ff.
    const QString binName = id + QStringLiteral(".bin");
    const int out = m_folder.createExclusive(dir, binName);
    if (out < 0) {
        ::close(dir);
        *why = QStringLiteral("cannot create %1 (%2)").arg(binName, errnoText());
        return {};
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 size = 0;
    bool ok = true;
    char buf[65536];
    off_t off = 0;
    // pread reads at an explicit offset from 0, so the descriptor's own position does not matter.
    // An interrupted read is retried, and a read of 0 bytes ends the copy.
    for (;;) {
        const ssize_t n = ::pread(exeFd, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        off += n;
        sha.addData(QByteArrayView(buf, n));
        // write may store only part of a chunk, so it loops until all n bytes are out. A return of
        // 0 counts as failure so the loop cannot spin forever.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
        // `size` counts only fully written chunks and becomes the record's size.
        size += n;
    }
    // The content is flushed before the record that names it is written; a failed fsync discards
    // the copy.
    ok = ok && ::fsync(out) == 0;
    ::close(out);

    // undo removes the .bin, closes the folder and returns an empty id, so each failure path can
    // end with `return undo(...)`.
    auto undo = [&](const QString& text) {
        ::unlinkat(dir, QFile::encodeName(binName).constData(), 0);
        ::close(dir);
        *why = text;
        return QString();
    };
    if (!ok)
        return undo(QStringLiteral("copying the program failed"));

    QuarantineItem item;
    item.id = id;
    item.originalPath = exePath;
    item.reason = reason;
    item.ts = QDateTime::currentDateTime();
    item.size = size;
    const QByteArray record = quarantineRecord(item, QString::fromLatin1(sha.result().toHex()));

    // The pair is complete before the original goes, so the bytes are
    // never only in a content file nobody lists.
    const QByteArray recordName = QFile::encodeName(id + QStringLiteral(".json"));
    // If the record cannot be written, only the .bin is removed.
    if (!m_folder.writeAtomic(dir, id + QStringLiteral(".json"), record))
        return undo(QStringLiteral("the record could not be written"));
    // After the record exists, a failure removes the record first and then the .bin.
    auto undoPair = [&](const QString& text) {
        ::unlinkat(dir, recordName.constData(), 0);
        return undo(text);
    };

    // A deleted executable has no name left to remove; the copy came from the held descriptor.
    if (!deleted) {
        // Remove the original only if the name still holds the very file
        // that ran, looked up without following links past its folder.
        const qsizetype slash = exePath.lastIndexOf(QLatin1Char('/'));
        // For "/opt/x/run" the parent is "/opt/x" and the leaf is "run". For "/run" (slash at 0)
        // the parent is "/". With no slash at all (-1) the parent is "/" and the leaf is the whole
        // string.
        const QByteArray parent = QFile::encodeName(slash > 0 ? exePath.left(slash) : QStringLiteral("/"));
        const QByteArray leaf = QFile::encodeName(exePath.mid(slash + 1));
        const int pdir = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat cur{};
        // With AT_SYMLINK_NOFOLLOW a link sitting at the leaf is examined as itself and has its
        // own inode, so it never matches `src` and is left alone.
        if (pdir < 0 || ::fstatat(pdir, leaf.constData(), &cur, AT_SYMLINK_NOFOLLOW) != 0
            || cur.st_dev != src.st_dev || cur.st_ino != src.st_ino) {
            if (pdir >= 0)
                ::close(pdir);
            return undoPair(QStringLiteral("%1 no longer holds the program that ran").arg(exePath));
        }
        // The name is unlinked through the same parent descriptor it was just checked in.
        if (::unlinkat(pdir, leaf.constData(), 0) != 0) {
            const QString e = errnoText();
            ::close(pdir);
            return undoPair(QStringLiteral("cannot remove %1 (%2)").arg(exePath, e));
        }
        ::close(pdir);
    }
    ::close(dir);
    return id;
}

} // namespace tarnwick::engine
