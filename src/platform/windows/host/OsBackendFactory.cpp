// SPDX-License-Identifier: MIT
// The backend factory of a Windows build, which holds only the Windows
// backend: POSIX commands do not exist there, so every kind gets it. The
// system and program files folders come from the system itself, not from
// environment variables that whoever starts the panel can set.
#include "OsBackend.h"

#include "windows/WindowsBackend.h"

#include <windows.h>

#include <shlobj.h>

namespace tarnwick {

namespace {

QString systemFolder(const QString& fallback)
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return fallback;
    return QString::fromWCharArray(buffer, static_cast<qsizetype>(length));
}

QString programFilesFolder(const QString& fallback)
{
    PWSTR path = nullptr;
    QString folder = fallback;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path)) && path)
        folder = QString::fromWCharArray(path);
    ::CoTaskMemFree(path);
    return folder;
}

} // namespace

std::unique_ptr<OsBackend> makeOsBackend(ProcessRunner& runner, OsKind, std::optional<QString> exeDir)
{
    const WindowsFolders standard;
    const WindowsFolders folders{systemFolder(standard.system), programFilesFolder(standard.programFiles)};
    return std::make_unique<WindowsBackend>(runner, std::move(exeDir), folders);
}

} // namespace tarnwick
