// SPDX-License-Identifier: MIT
#include "EngineFiles.h"

#include "AtomicWrite.h"

#include <QDir>

#include <windows.h>

namespace tarnwick::win {

namespace {

// The pointer is only valid while `s` lives and is unchanged, so it is used only within the call
// that builds it.
const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

} // namespace

EngineFiles::EngineFiles(EngineData data)
    : m_data(std::move(data))
{
}

EngineFiles::~EngineFiles()
{
    if (m_lock)
        ::CloseHandle(m_lock);
}

// The data folder must exist before the lock file can be created in it.
bool EngineFiles::lock(QString* error)
{
    if (!m_data.ensureDataDir()) {
        if (error)
            *error = QStringLiteral("cannot create the data folder %1").arg(QDir::toNativeSeparators(m_data.dataDir()));
        return false;
    }
    const QString path = QDir::toNativeSeparators(m_data.dataDir() + QStringLiteral("/Tarnwick.engine.lock"));
    // Sharing read but not write makes a second engine's GENERIC_WRITE open fail with
    // ERROR_SHARING_VIOLATION. OPEN_ALWAYS reuses a file left behind by an earlier run.
    const HANDLE h = ::CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (error)
            *error = code == ERROR_SHARING_VIOLATION
                         ? QStringLiteral("another engine watches this data folder")
                         : QStringLiteral("cannot open %1 (error %2)").arg(path).arg(code);
        return false;
    }
    // The handle is stored before the pid is written, so the destructor releases the lock even
    // though the write results are not checked.
    m_lock = h;
    const QByteArray pid = QByteArray::number(qint64(::GetCurrentProcessId())) + '\n';
    DWORD written = 0;
    ::SetEndOfFile(h);
    ::WriteFile(h, pid.constData(), DWORD(pid.size()), &written, nullptr);
    return true;
}

bool EngineFiles::appendAlert(const Alert& alert)
{
    const QByteArray line = alertLogLine(alert);
    // Delete sharing lets the log be removed or replaced while it is open here. OPEN_ALWAYS
    // creates it again on the next alert.
    const HANDLE h = ::CreateFileW(wide(QDir::toNativeSeparators(m_data.logFile())), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as failure.
    const bool ok = ::WriteFile(h, line.constData(), DWORD(line.size()), &written, nullptr)
                    && written == DWORD(line.size());
    ::CloseHandle(h);
    return ok;
}

bool EngineFiles::writeStats(const EngineCounters& counters)
{
    return writeFileAtomically(m_data.statsFile(), statsDocument(counters));
}

bool EngineFiles::writeConns(const QList<WatchedConn>& conns)
{
    const QByteArray doc = connsDocument(conns);
    // An unchanged connections document is not rewritten, and this counts as success.
    if (doc == m_lastConns)
        return true;
    if (!writeFileAtomically(m_data.connsFile(), doc))
        return false;
    // The last document is remembered only after a successful write, so a failed write is retried
    // on the next call even with the same content.
    m_lastConns = doc;
    return true;
}

} // namespace tarnwick::win
