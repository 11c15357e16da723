// SPDX-License-Identifier: MIT
#include "Responder.h"

#include "AtomicWrite.h"
#include "CommandLine.h"
#include "EngineRecords.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <windows.h>

#include <algorithm>

namespace tarnwick::win {

namespace {

const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

using NtSuspendProcessFn = LONG(NTAPI*)(HANDLE);

// Reads the volume serial and the 64-bit file index from an open handle, with the index's high
// word shifted above the low one (high 0x1, low 0x2 give 0x100000002). It returns nullopt when the
// query fails, and the quarantine treats that as a reason to refuse.
std::optional<FileIdentity> identityOf(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace

// The Windows folder is normalised once here, so later checks compare it against normalised paths.
Responder::Responder(EngineData data, QString ownExe)
    : m_data(std::move(data))
    , m_windows(normalisedPath(windowsFolder()))
{
    const QString dir = QFileInfo(ownExe).absolutePath();
    // The running executable and its two sibling programs are protected. If ownExe is itself one
    // of those names, the duplicate entry changes nothing.
    const QStringList mine{ownExe, dir + QStringLiteral("/tarnwick.exe"), dir + QStringLiteral("/tarnwickctl.exe")};
    for (const QString& p : mine) {
        m_protectedPaths << normalisedPath(QDir::toNativeSeparators(QFileInfo(p).absoluteFilePath()));
        // The identity is taken once, at construction. A program missing at that moment is
        // protected by its path only.
        if (const auto id = fileIdentity(p))
            m_protectedIds << *id;
    }
}

bool Responder::isOwnIdentity(const FileIdentity& id) const
{
    // By file index alone: one file reached through two drive letters (a
    // subst drive, Wine's Z:) shows two volume serials. A match on another
    // volume only spares a file, which is the safe side.
    return std::any_of(m_protectedIds.begin(), m_protectedIds.end(),
                       [&id](const FileIdentity& p) { return p.index == id.index; });
}

bool Responder::isOwnProgram(const QString& path) const
{
    const QString n = normalisedPath(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    // An empty normalised path counts as one of our own programs, so the callers refuse a path
    // they cannot resolve.
    if (n.isEmpty() || m_protectedPaths.contains(n))
        return true;
    const auto id = fileIdentity(path);
    return id && isOwnIdentity(*id);
}

bool Responder::isProtected(const QString& path) const
{
    const QString n = normalisedPath(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    // This adds the Windows-folder rule on top of isOwnProgram.
    return n.isEmpty() || isInside(n, m_windows) || isOwnProgram(path);
}

bool Responder::actOnProcess(qint64 pid, quint64 startTime, ProcessAction action)
{
    // Pids 0 and 4 are the idle and System processes. A zero start time cannot be checked against
    // the process, so the call refuses it, as it refuses the engine's own pid.
    if (pid <= 4 || startTime == 0 || pid == qint64(::GetCurrentProcessId()))
        return false;
    // The handle asks only for limited query rights plus the one right the action needs.
    const DWORD access = PROCESS_QUERY_LIMITED_INFORMATION
                         | (action == ProcessAction::terminate ? PROCESS_TERMINATE : PROCESS_SUSPEND_RESUME);
    const HANDLE h = ::OpenProcess(access, FALSE, DWORD(pid));
    if (!h)
        return false;
    bool ok = false;
    FILETIME created, exited, kernel, user;
    // The handle holds the process object: once its start time matches, the
    // pid cannot be handed to another process while we act.
    if (::GetProcessTimes(h, &created, &exited, &kernel, &user)
        && ((quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime) == startTime) {
        if (action == ProcessAction::terminate) {
            // The process ends with exit code 1.
            ok = ::TerminateProcess(h, 1) != 0;
        } else {
            // NtSuspendProcess is looked up once per engine run. If the lookup fails, the pointer
            // stays null and every suspend returns false.
            static const auto suspend = reinterpret_cast<NtSuspendProcessFn>(
                reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSuspendProcess")));
            // A negative NTSTATUS means failure.
            ok = suspend && suspend(h) >= 0;
        }
    }
    ::CloseHandle(h);
    return ok;
}

bool Responder::quarantine(const QString& path, const QString& reason, QString* action)
{
    if (path.isEmpty() || isProtected(path))
        return false;
    const QString native = QDir::toNativeSeparators(path);
    // Read through one handle that refuses writers meanwhile.
    const HANDLE src = ::CreateFileW(wide(native), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The open fails if the file is missing or another process holds it open for writing, because
    // no write sharing is granted.
    if (src == INVALID_HANDLE_VALUE)
        return false;
    // Where the opened file really is: a junction in the path (a Startup
    // folder turned into a link to System32) must not lead us there.
    wchar_t finalPath[32768];
    // 32768 wide characters is the longest path Windows allows.
    const DWORD finalLen = ::GetFinalPathNameByHandleW(src, finalPath, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A return of 0 (failure) or one too large for the buffer leaves the real location unknown,
    // and it is treated as inside the Windows folder, so the file is refused.
    const bool inWindows = finalLen == 0 || finalLen >= 32768
                           || isInside(normalisedPath(QString::fromWCharArray(finalPath, finalLen)), m_windows);
    const auto id = identityOf(src);
    if (inWindows || !id || isOwnIdentity(*id)) {
        ::CloseHandle(src);
        return false;
    }
    const QString qdir = m_data.quarantineDir();
    QDir().mkpath(qdir);
    // One UUID names both the .bin copy and its .json record.
    const QString itemId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString binPath = QDir::toNativeSeparators(qdir + QStringLiteral("\\") + itemId + QStringLiteral(".bin"));
    // CREATE_NEW with no sharing fails rather than overwrite an existing item.
    const HANDLE dst = ::CreateFileW(wide(binPath), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dst == INVALID_HANDLE_VALUE) {
        ::CloseHandle(src);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    bool copied = true;
    std::vector<char> buf(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(src, buf.data(), DWORD(buf.size()), &got, nullptr)) {
            copied = false;
            break;
        }
        if (got == 0)
            break;
        DWORD put = 0;
        if (!::WriteFile(dst, buf.data(), got, &put, nullptr) || put != got) {
            copied = false;
            break;
        }
        // The hash covers exactly the bytes written, so the recorded SHA-256 matches the .bin
        // file.
        hash.addData(QByteArrayView(buf.data(), got));
        size += got;
    }
    // The buffers are flushed even after a failed copy, and a failed flush also makes the copy
    // count as failed.
    copied = ::FlushFileBuffers(dst) && copied;
    ::CloseHandle(dst);
    // On failure the partial copy is deleted and the original is left untouched.
    if (!copied) {
        ::CloseHandle(src);
        ::DeleteFileW(wide(binPath));
        return false;
    }
    QuarantineItem item;
    item.id = itemId;
    item.originalPath = native;
    item.reason = reason;
    item.ts = QDateTime::currentDateTime();
    item.size = size;
    const QByteArray sha = hash.result().toHex();
    // The record is written only after a complete copy. If the record cannot be written, the copy
    // is removed, so no .bin file stays without its record.
    if (!writeFileAtomically(qdir + QStringLiteral("\\") + itemId + QStringLiteral(".json"),
                             quarantineRecord(item, QString::fromLatin1(sha)))) {
        ::CloseHandle(src);
        ::DeleteFileW(wide(binPath));
        return false;
    }
    // Delete by a second handle on the name, only if it is the file copied.
    bool removed = false;
    // This open can succeed while src is still held because src shares delete access, and this
    // handle in turn shares read for src.
    const HANDLE del = ::CreateFileW(wide(native), DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (del != INVALID_HANDLE_VALUE) {
        // A failed identity query yields nullopt, which never equals the known id, so a file that
        // cannot be identified is left in place.
        if (identityOf(del) == id) {
            FILE_DISPOSITION_INFO disp{};
            disp.DeleteFile = TRUE;
            // The file goes away once its last handle closes, which includes src below. If it is
            // not removed, the result is still true, with a different action text.
            removed = ::SetFileInformationByHandle(del, FileDispositionInfo, &disp, sizeof disp) != 0;
        }
        ::CloseHandle(del);
    }
    ::CloseHandle(src);
    *action = removed ? QStringLiteral("Quarantined %1 (sha256 %2)").arg(native, QString::fromLatin1(sha))
                      : QStringLiteral("Copied %1 to the quarantine (sha256 %2); the original could not be removed")
                            .arg(native, QString::fromLatin1(sha));
    return true;
}

QStringList Responder::act(const WinFinding& f, const GuardConfig& config)
{
    QStringList done;
    if (!config.autoResponseEnabled)
        return done;
    // Any configured minimum below high is raised to critical. A minimum of medium acts only on
    // critical findings, while a minimum of high acts on high and critical ones.
    const Severity min = severityFrom(config.autoResponseMinSeverity) >= Severity::high
                             ? severityFrom(config.autoResponseMinSeverity)
                             : Severity::critical;
    if (f.severity < min)
        return done;
    // Process findings are always eligible. Network findings are eligible only when
    // autoStopNetworkThreat is set.
    const bool allowed = f.source == Source::process || (f.source == Source::network && config.autoStopNetworkThreat);
    // A shell of the system folder is stopped like any other program; only
    // Tarnwick's own programs are spared.
    if (!allowed || !f.pid || f.path.isEmpty() || isOwnProgram(f.path))
        return done;
    // Termination needs a critical finding and autoKillOnCritical. Anything else falls back to
    // suspension, and only if that is enabled.
    const bool kill = f.severity == Severity::critical && config.autoKillOnCritical;
    if (!kill && !config.autoResponseSuspend)
        return done;
    // If the process has gone or was replaced, no action text is returned and nothing is
    // quarantined.
    if (!actOnProcess(*f.pid, f.startTime, kill ? ProcessAction::terminate : ProcessAction::suspend))
        return done;
    done << (kill ? QStringLiteral("Terminated PID %1").arg(*f.pid) : QStringLiteral("Suspended PID %1").arg(*f.pid));
    // Quarantine only follows a termination, and it gives the finding's title as the reason.
    if (kill && config.autoQuarantine) {
        QString a;
        if (quarantine(f.path, f.title, &a))
            done << a;
    }
    return done;
}

} // namespace tarnwick::win
