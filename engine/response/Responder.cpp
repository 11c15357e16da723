// SPDX-License-Identifier: MIT
#include "response/Responder.h"

#include "io/DataFolder.h"
#include "EngineRecords.h"
#include "model/ProcessInfo.h"
#include "rules/ProcessRules.h"
#include "model/ProcessHandle.h"
#include "QuarantineItem.h"
#include "io/SafeFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Reads errno when called, so it must run before any other call can change it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// An unknown name, or "info", gives nullopt, which turns automatic response off in planResponse().
std::optional<Severity> responseThreshold(const GuardConfig& config)
{
    const auto s = severityFromName(config.autoResponseMinSeverity.trimmed());
    if (!s || *s == Severity::info)
        return std::nullopt;
    return s;
}

// Checks run in order, and any failing check leaves the plan at none. For example, a critical
// finding with autoKillOnCritical set gives kill, and quarantine as configured; a lower severity
// at or above the threshold gives suspend.
ResponsePlan planResponse(const Finding& f, const GuardConfig& config)
{
    ResponsePlan plan;
    if (!config.autoResponseEnabled || f.source == Source::system || !f.pid)
        return plan;
    const auto threshold = responseThreshold(config);
    if (!threshold || f.severity < *threshold)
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

// Returns how many actions were taken: 0 when skipped or failed, 1 for a suspend or kill, 2 for a
// kill plus quarantine. SIGSTOP always comes first, so the process is frozen before its program
// file is opened.
int Responder::respond(Finding& f, const GuardConfig& config)
{
    const ResponsePlan plan = planResponse(f, config);
    if (plan.act == ResponsePlan::Act::none)
        return 0;
    const qint64 pid = *f.pid;
    // One attack is often seen by several sentinels: the first finding
    // ends the process, the later ones say who did.
    if (const QString* earlier = m_killed.find({pid, f.startTime})) {
        f.extra << QStringLiteral("Response skipped: process %1 was already killed in response to \"%2\".")
                       .arg(pid)
                       .arg(*earlier);
        return 0;
    }
    if (auto why = m_allow.protectedReason(pid, f.startTime)) {
        f.extra << QStringLiteral("Response skipped: %1 is protected (%2).").arg(pid).arg(*why);
        return 0;
    }
    // The finding names a process by pid and start time; a reused pid is
    // someone else.
    const auto handle = ProcessHandle::open(pid, f.startTime);
    const auto now = handle ? handle->read() : std::nullopt;
    if (!handle || !now) {
        f.extra << QStringLiteral("Response skipped: process %1 has already exited.").arg(pid);
        return 0;
    }
    const QString name = now->image();
    // The stop both carries out a suspend plan and keeps a kill target from running on while its
    // file is opened.
    if (!handle->signal(SIGSTOP)) {
        f.extra << QStringLiteral("Response failed: cannot signal process %1 (%2).").arg(pid).arg(errnoText());
        return 0;
    }
    if (plan.act == ResponsePlan::Act::suspend) {
        f.actions << QStringLiteral("Suspended process %1 (%2)").arg(pid).arg(name);
        return 1;
    }

    // Hold the program's file open while the process is frozen: after the
    // kill its /proc entry and the link to a deleted file are gone.
    UniqueFd exeFd;
    if (plan.quarantine)
        exeFd = handle->openExe();
    // If SIGKILL fails, the earlier SIGSTOP still holds, so the process is reported as suspended
    // and counts as one action.
    if (!handle->signal(SIGKILL)) {
        f.extra << QStringLiteral("Response failed: cannot kill process %1 (%2); it stays suspended.").arg(pid).arg(errnoText());
        f.actions << QStringLiteral("Suspended process %1 (%2)").arg(pid).arg(name);
        return 1;
    }
    f.actions << QStringLiteral("Killed process %1 (%2)").arg(pid).arg(name);
    // The handle's start time is recorded, so later findings for the same process are recognised.
    m_killed.insert({pid, handle->startTime()}, f.title);
    int taken = 1;
    if (plan.quarantine) {
        QString why;
        if (!exeFd) {
            f.extra << QStringLiteral("Quarantine failed: the program's file cannot be opened.");
        } else if (now->memfd) {
            f.extra << QStringLiteral("Quarantine skipped: the program had no file on disk.");
        } else if (isSystemPath(now->exe)) {
            f.extra << QStringLiteral("Quarantine skipped: %1 belongs to the installed system.").arg(now->exe);
        } else {
            QString id;
            // A deleted program has no name left to remove, so only a copy is made.
            if (now->exeDeleted) {
                id = quarantine(exeFd.get(), now->exe, nullptr, f.title, &why);
            } else {
                // The name is removed only from the very folder it was
                // found in, reached without a link on the way.
                const auto parts = safefiles::splitPath(now->exe);
                const UniqueFd dir = safefiles::openFolder(parts.folder);
                if (!dir) {
                    why = QStringLiteral("the way to %1 leads through a symbolic link or is gone").arg(now->exe);
                } else {
                    const Original original{dir.get(), parts.leaf};
                    id = quarantine(exeFd.get(), now->exe, &original, f.title, &why);
                }
            }
            // An empty id means failure, and `why` then holds the reason.
            if (id.isEmpty()) {
                f.extra << QStringLiteral("Quarantine failed: %1").arg(why);
            } else {
                f.actions << QStringLiteral("Quarantined %1 as %2").arg(now->exe, id);
                ++taken;
            }
        }
    }
    return taken;
}

// Each failed quarantine, whatever its cause, adds to m_quarantineFailures.
QString Responder::quarantine(int fd, const QString& shownPath, const Original* removeFrom, const QString& reason,
                              QString* why)
{
    QString id = copyIntoQuarantine(fd, shownPath, removeFrom, reason, why);
    if (id.isEmpty())
        ++m_quarantineFailures;
    return id;
}

// Steps: open the folder, check the held file, create the content file, copy and hash it, write
// the record, then remove the original. Each failure after the content file exists removes what
// was already written.
QString Responder::copyIntoQuarantine(int fd, const QString& shownPath, const Original* removeFrom,
                                      const QString& reason, QString* why)
{
    const UniqueFd dir(m_folder.openSubdir(QStringLiteral("quarantine")));
    if (!dir) {
        *why = QStringLiteral("the quarantine folder cannot be opened (%1)").arg(errnoText());
        return {};
    }
    struct stat src{};
    // fstat() on the descriptor held from the frozen process, so a file swapped in at the same
    // path is not what gets copied.
    if (::fstat(fd, &src) != 0 || !S_ISREG(src.st_mode)) {
        *why = QStringLiteral("the program is not a regular file");
        return {};
    }
    // A plain file name, unique enough to never meet an existing pair.
    const QString id = QStringLiteral("q%1-%2")
                           .arg(QDateTime::currentMSecsSinceEpoch())
                           .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QString binName = id + QStringLiteral(".bin");
    const QByteArray binFile = QFile::encodeName(binName);
    // The folder's owner gets the copy only of a file they could read
    // themselves; root's secrets stay root's (the record still lists it).
    const bool ownerMayRead = safefiles::permits(src, m_folder.ownerUid(), m_folder.ownerGid(), R_OK);
    UniqueFd out(m_folder.createExclusive(dir.get(), binName, ownerMayRead));
    if (!out) {
        *why = QStringLiteral("cannot create %1 (%2)").arg(binName, errnoText());
        return {};
    }
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 size = 0;
    bool ok = safefiles::readChunks(fd, [&](QByteArrayView chunk) {
        sha.addData(chunk);
        size += chunk.size();
        return safefiles::writeAll(out.get(), chunk);
    });
    // The copy is flushed to disk before the record points at it.
    ok = ok && ::fsync(out.get()) == 0;
    // The content file is closed before the record is written or anything is undone.
    out.reset();

    auto undo = [&](const QString& text) {
        ::unlinkat(dir.get(), binFile.constData(), 0);
        *why = text;
        return QString();
    };
    if (!ok)
        return undo(QStringLiteral("copying the program failed"));

    QuarantineItem item;
    item.id = id;
    item.originalPath = shownPath;
    item.reason = reason;
    item.ts = QDateTime::currentDateTime();
    item.size = size;
    // Only the permission bits are kept, not the file type.
    item.mode = int(src.st_mode & 07777);
    const QByteArray record = quarantineRecord(item, QString::fromLatin1(sha.result().toHex()));

    // The pair is complete before the original goes, so the bytes are
    // never only in a content file nobody lists.
    const QByteArray recordName = QFile::encodeName(id + QStringLiteral(".json"));
    if (!m_folder.writeAtomic(dir.get(), id + QStringLiteral(".json"), record))
        return undo(QStringLiteral("the record could not be written"));
    auto undoPair = [&](const QString& text) {
        ::unlinkat(dir.get(), recordName.constData(), 0);
        return undo(text);
    };

    // The name is removed only while it still points at the file that was copied (same stat). If
    // not, both quarantine files are removed and the original stays.
    if (removeFrom && !safefiles::removeIfSame(removeFrom->dirFd, removeFrom->name, src)) {
        // These errors mean the name now names another file or no file at all.
        if (errno == ESTALE || errno == ENOENT)
            return undoPair(QStringLiteral("%1 no longer holds the file that was found").arg(shownPath));
        return undoPair(QStringLiteral("cannot remove %1 (%2)").arg(shownPath, errnoText()));
    }
    return id;
}

} // namespace tarnwick::engine
