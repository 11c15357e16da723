// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tarnwick {

// The Windows folders the backend starts programs from and looks for the
// engine in. The defaults are a standard installation's; the Windows build
// asks the system for them, tests put folders of their own.
struct WindowsFolders {
    // The system folder (%SystemRoot%\System32): tasklist, taskkill, reg,
    // curl, and PowerShell under WindowsPowerShell\v1.0.
    QString system = QStringLiteral("C:\\Windows\\System32");
    // The 64-bit program files folder; the installer puts Tarnwick in
    // "Tarnwick" below it.
    QString programFiles = QStringLiteral("C:\\Program Files");

    bool operator==(const WindowsFolders&) const = default;
};

} // namespace tarnwick
