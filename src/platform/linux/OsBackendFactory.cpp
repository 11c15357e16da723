// SPDX-License-Identifier: MIT
// The backend factory of a Linux build, which holds both backends: the
// Windows one answers for OsKind::Windows, so its commands are tested here.
#include "OsBackend.h"

#include "linux/LinuxBackend.h"
#include "windows/WindowsBackend.h"

namespace tarnwick {

std::unique_ptr<OsBackend> makeOsBackend(ProcessRunner& runner, OsKind os, std::optional<QString> exeDir)
{
    switch (os) {
    case OsKind::Windows:
        return std::make_unique<WindowsBackend>(runner, std::move(exeDir));
    case OsKind::Posix:
        break;
    }
    return std::make_unique<LinuxBackend>(runner, std::move(exeDir));
}

} // namespace tarnwick
