// SPDX-License-Identifier: MIT
#include "Notifier.h"

#include "DBusNotifier.h"
#include "OsKind.h"
#include "TrayMessageNotifier.h"

namespace tarnwick {

std::unique_ptr<Notifier> makeNotifier(TrayService& tray)
{
    // Windows routes messages through the tray icon. Every other host gets the session-bus
    // notifier, which does not use the tray.
    if (hostOs() == OsKind::Windows)
        return std::make_unique<TrayMessageNotifier>(tray);
    return std::make_unique<DBusNotifier>();
}

} // namespace tarnwick
