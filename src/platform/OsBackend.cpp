// SPDX-License-Identifier: MIT
#include "OsBackend.h"

#include "linux/LinuxBackend.h"
#include "windows/WindowsBackend.h"

#include <QCoreApplication>

namespace tarnwick {

QString OsBackend::autoStartProgram() const
{
    return m_autoStartProgram.value_or(QCoreApplication::applicationFilePath());
}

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
