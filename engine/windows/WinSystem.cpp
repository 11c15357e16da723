// SPDX-License-Identifier: MIT
#include "WinSystem.h"

#include "CommandLine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <winternl.h>

#include <memory>
#include <vector>

namespace tarnwick::win {

namespace {

// QString is UTF-16 and wchar_t is 16 bits here. The pointer is valid only for the lifetime of the
// string, so a temporary argument lasts only to the end of the call's statement.
const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

// A negative length means the text runs to its terminating null. Otherwise exactly n characters
// are taken, with no terminator needed.
QString fromWide(const wchar_t* s, qsizetype n = -1)
{
    return n < 0 ? QString::fromWCharArray(s) : QString::fromWCharArray(s, n);
}

// Both null (what OpenProcess returns on failure) and INVALID_HANDLE_VALUE (what CreateFileW
// returns) are left unclosed, so one deleter serves both kinds of handle.
struct HandleCloser {
    void operator()(HANDLE h) const
    {
        if (h && h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// RRF_NOEXPAND keeps %VAR% references as stored, so callers can substitute values before
// expanding.
std::optional<QString> regString(HKEY root, const QString& sub, const QString& value)
{
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and learns the size in bytes, terminator included. The
    // buffer below adds one spare character, so it stays null-terminated.
    if (::RegGetValueW(root, wide(sub), wide(value), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                       nullptr, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
    if (::RegGetValueW(root, wide(sub), wide(value), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                       buf.data(), &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return fromWide(buf.data());
}

} // namespace

QString windowsFolder()
{
    wchar_t buf[MAX_PATH];
    // Success returns the length without the terminator. A length of MAX_PATH or more means the
    // buffer was too small, and 0 means failure; both fall back to the fixed folder.
    const UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? fromWide(buf, n) : QStringLiteral("C:\\Windows");
}

QString programDataFolder()
{
    PWSTR path = nullptr;
    QString out;
    // The shell allocates the returned string. It is freed in every case, since CoTaskMemFree
    // accepts null.
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)) && path)
        out = fromWide(path);
    ::CoTaskMemFree(path);
    return out;
}

QString systemFolder()
{
    wchar_t buf[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? fromWide(buf, n) : windowsFolder() + QStringLiteral("\\system32");
}

QString expandEnvironment(const QString& text)
{
    // With no buffer, the call returns the size needed, terminator included. A zero from either
    // call leaves the text unexpanded.
    const DWORD n = ::ExpandEnvironmentStringsW(wide(text), nullptr, 0);
    if (n == 0)
        return text;
    std::vector<wchar_t> buf(n + 1);
    if (::ExpandEnvironmentStringsW(wide(text), buf.data(), n + 1) == 0)
        return text;
    return fromWide(buf.data());
}

QList<UserProfile> userProfiles()
{
    QList<UserProfile> out;
    const QString list = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(list), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    // Walks the subkeys by index until enumeration fails, which ends the list. SIDs fit easily in
    // the 256-character name buffer.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        if (::RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const QString sid = fromWide(name, len);
        // Real users only: the well-known service accounts have no Run keys
        // a user could plant and no folders of their own worth watching.
        if (!sid.startsWith(QStringLiteral("S-1-5-21-")))
            continue;
        const auto path = regString(key, sid, QStringLiteral("ProfileImagePath"));
        if (!path || path->isEmpty())
            continue;
        UserProfile p;
        p.sid = sid;
        p.path = expandEnvironment(*path);
        HKEY hive = nullptr;
        // A hive under HKEY_USERS exists only while it is loaded, so a successful open is the
        // test. The key itself is closed at once.
        p.hiveLoaded = ::RegOpenKeyExW(HKEY_USERS, wide(sid), 0, KEY_READ, &hive) == ERROR_SUCCESS;
        if (hive)
            ::RegCloseKey(hive);
        out << p;
    }
    ::RegCloseKey(key);
    return out;
}

WritableFolders writableFolders()
{
    WritableFolders f;
    // Paths are normalised before the duplicate check, so two spellings of one folder are listed
    // once. Empty results are dropped.
    auto add = [](QStringList& list, const QString& dir) {
        const QString n = normalisedPath(dir);
        if (!n.isEmpty() && !list.contains(n))
            list << n;
    };
    wchar_t tmp[MAX_PATH + 1];
    // The return value is the length without the terminator. Zero (failure) or anything above
    // MAX_PATH (too small a buffer) skips the engine's own temp folder.
    if (const DWORD n = ::GetTempPathW(MAX_PATH + 1, tmp); n > 0 && n <= MAX_PATH)
        add(f.temp, fromWide(tmp, n));
    add(f.temp, windowsFolder() + QStringLiteral("\\Temp"));
    for (const UserProfile& p : userProfiles()) {
        add(f.temp, p.path + QStringLiteral("\\AppData\\Local\\Temp"));
        // A user's own TEMP setting, where their programs really put files.
        for (const QString& var : {QStringLiteral("TEMP"), QStringLiteral("TMP")}) {
            if (const auto v = regString(HKEY_USERS, p.sid + QStringLiteral("\\Environment"), var)) {
                QString t = *v;
                // The engine's %USERPROFILE% names its own account, not this user's. So the user's
                // profile path goes in first, and only the remaining variables are expanded from
                // the engine's environment.
                t.replace(QStringLiteral("%USERPROFILE%"), p.path, Qt::CaseInsensitive);
                add(f.temp, expandEnvironment(t));
            }
        }
        // Roaming only: per-user installs (editors, chat programs) live
        // under AppData\Local\Programs and would be reported at every start.
        add(f.appData, p.path + QStringLiteral("\\AppData\\Roaming"));
        add(f.downloads, p.path + QStringLiteral("\\Downloads"));
    }
    if (const auto pub = regString(HKEY_LOCAL_MACHINE,
                                   QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"),
                                   QStringLiteral("Public")))
        add(f.publicDirs, expandEnvironment(*pub));
    // Falls back to the drive of the Windows folder: C:\Windows gives absolutePath "C:/", left(3)
    // keeps "C:/", and the result is C:\Users\Public. The add() check drops it if the registry
    // value named the same folder.
    add(f.publicDirs, QDir::toNativeSeparators(QFileInfo(windowsFolder()).absolutePath().left(3))
                          + QStringLiteral("Users\\Public"));
    return f;
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    // Access 0 opens for attributes only, and backup semantics lets directories open too. The
    // sharing flags keep files in use by others from refusing the open.
    UniqueHandle h(::CreateFileW(wide(QDir::toNativeSeparators(path)), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info))
        return std::nullopt;
    // The two halves of the index form one number: high 1 and low 2 give 0x100000002.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

QString versionOriginalName(const QString& path)
{
    DWORD ignored = 0;
    // The version size call returns 0 for a file without a version resource, which ends in an
    // empty name.
    const DWORD size = ::GetFileVersionInfoSizeW(wide(path), &ignored);
    if (size == 0)
        return {};
    std::vector<char> data(size);
    if (!::GetFileVersionInfoW(wide(path), 0, size, data.data()))
        return {};
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* tr = nullptr;
    UINT trLen = 0;
    QStringList blocks;
    // The file's own first translation is tried first, formatted as language then code page, four
    // hex digits each: language 0x0409 and code page 0x04b0 give "040904b0". Two common blocks
    // follow, and the first block with a non-empty value wins.
    if (::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &trLen)
        && tr && trLen >= sizeof(Translation))
        blocks << QStringLiteral("%1%2").arg(tr->language, 4, 16, QLatin1Char('0')).arg(tr->codePage, 4, 16, QLatin1Char('0'));
    blocks << QStringLiteral("040904b0") << QStringLiteral("040904e4");
    for (const QString& block : blocks) {
        const QString key = QStringLiteral("\\StringFileInfo\\%1\\OriginalFilename").arg(block);
        wchar_t* value = nullptr;
        UINT len = 0;
        if (::VerQueryValueW(data.data(), wide(key), reinterpret_cast<void**>(&value), &len) && value && len > 0)
            return fromWide(value).trimmed().toLower();
    }
    return {};
}

std::optional<QByteArray> sha256OfFile(const QString& path)
{
    // Every sharing mode is requested so a running program's file can still be read.
    UniqueHandle h(::CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE)
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The file is hashed in 64 KiB chunks, and a zero-byte read marks its end. A read error
    // returns nullopt rather than the hash of a partial read.
    std::vector<char> buf(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h.get(), buf.data(), DWORD(buf.size()), &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buf.data(), got));
    }
    return hash.result();
}

namespace {

using NtQueryInformationProcessFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// The function is looked up once, thread-safely through the static initialiser, and reused. It is
// null when ntdll does not export it, and callers check for that.
NtQueryInformationProcessFn ntQuery()
{
    static const auto fn = reinterpret_cast<NtQueryInformationProcessFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return fn;
}

// The command line from the process's own parameters: the kernel's copy
// where the system offers it, else read from the process's memory.
QString commandLineOf(HANDLE process)
{
    const auto query = ntQuery();
    if (!query)
        return {};
    constexpr ULONG processCommandLineInformation = 60;
    ULONG need = 0;
    // The first call only learns the size needed. The size must exceed the UNICODE_STRING header,
    // which the text follows, and stay below 1 MiB; outside that range the memory read below is
    // used instead.
    query(process, processCommandLineInformation, nullptr, 0, &need);
    if (need > sizeof(UNICODE_STRING) && need < (1u << 20)) {
        std::vector<char> buf(need);
        if (query(process, processCommandLineInformation, buf.data(), need, &need) >= 0) {
            const auto* us = reinterpret_cast<const UNICODE_STRING*>(buf.data());
            if (us->Buffer && us->Length > 0)
                return fromWide(us->Buffer, us->Length / 2);
        }
    }
    PROCESS_BASIC_INFORMATION pbi{};
    // A negative NTSTATUS is failure. The memory read that follows needs PROCESS_VM_READ, which a
    // handle opened with limited rights lacks, so such processes give an empty command line here.
    if (query(process, ProcessBasicInformation, &pbi, sizeof pbi, nullptr) < 0 || !pbi.PebBaseAddress)
        return {};
    // PEB.ProcessParameters and RTL_USER_PROCESS_PARAMETERS.CommandLine of
    // a 64-bit process.
    PVOID params = nullptr;
    SIZE_T got = 0;
    if (!::ReadProcessMemory(process, reinterpret_cast<const char*>(pbi.PebBaseAddress) + 0x20, &params,
                             sizeof params, &got)
        || !params)
        return {};
    UNICODE_STRING cmd{};
    if (!::ReadProcessMemory(process, reinterpret_cast<const char*>(params) + 0x70, &cmd, sizeof cmd, &got)
        || !cmd.Buffer || cmd.Length == 0)
        return {};
    // One spare character beyond the Length/2 characters read. The result is cut to exactly
    // Length/2 characters, so no terminator is relied on.
    std::vector<wchar_t> text(cmd.Length / 2 + 1);
    if (!::ReadProcessMemory(process, cmd.Buffer, text.data(), cmd.Length, &got))
        return {};
    return fromWide(text.data(), cmd.Length / 2);
}

QString userOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    UniqueHandle guard(token);
    DWORD need = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    if (need == 0)
        return {};
    std::vector<char> buf(need);
    if (!::GetTokenInformation(token, TokenUser, buf.data(), need, &need))
        return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLen = 256;
    DWORD domainLen = 256;
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, user->User.Sid, name, &nameLen, domain, &domainLen, &use))
        return {};
    // On success both lengths exclude the terminator. The result is DOMAIN\name, or just the name
    // when the domain is empty.
    return domainLen ? fromWide(domain, domainLen) + QLatin1Char('\\') + fromWide(name, nameLen)
                     : fromWide(name, nameLen);
}

quint64 creationOf(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    // The two FILETIME halves form one 64-bit count. 0 doubles as "unknown", since every failure
    // above returns it.
    return (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

} // namespace

ProcessFacts queryProcess(qint64 pid)
{
    ProcessFacts f;
    // Full rights are tried first so the memory read can work. Limited rights still allow the
    // image name, start time and, where the system offers it, the kernel's command-line copy for
    // processes that refuse more.
    HANDLE h = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, DWORD(pid));
    if (!h)
        h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return f;
    UniqueHandle guard(h);
    f.startTime = creationOf(h);
    // 32768 characters is the longest path Windows accepts. len goes in as the buffer size and
    // comes back as the length written.
    wchar_t image[32768];
    DWORD len = 32768;
    if (::QueryFullProcessImageNameW(h, 0, image, &len))
        f.image = fromWide(image, len);
    f.cmdline = commandLineOf(h);
    f.user = userOf(h);
    return f;
}

quint64 processStartTime(qint64 pid)
{
    UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)));
    // Compared against a stored startTime, this tells whether the pid now belongs to a different
    // process.
    return h ? creationOf(h.get()) : 0;
}

} // namespace tarnwick::win
