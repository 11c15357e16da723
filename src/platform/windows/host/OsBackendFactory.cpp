// SPDX-License-Identifier: MIT
// The backend factory of a Windows build, which holds only the Windows
// backend: POSIX commands do not exist there, so every kind gets it.
#include "OsBackend.h"

#include "windows/WindowsBackend.h"

namespace tarnwick {

std::unique_ptr<OsBackend> makeOsBackend(ProcessRunner& runner, OsKind, std::optional<QString> exeDir)
{
    return std::make_unique<WindowsBackend>(runner, std::move(exeDir));
}

} // namespace tarnwick
